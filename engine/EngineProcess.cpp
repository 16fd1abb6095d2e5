#include "EngineProcess.h"

#include "ModalBoxes.h"
#include "Platform.h"
#include "WindowsArgument.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#endif

namespace tessel {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

EngineProcess::EngineProcess(ModalBoxes& boxes, QObject* parent)
    : QObject(parent), m_boxes(boxes), m_process(new QProcess(this)), m_killTimer(new QTimer(this))
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_killTimer->setSingleShot(true);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &EngineProcess::readOutput);
    connect(m_process, &QProcess::finished, this, &EngineProcess::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // Reported from the event loop: Execute may be on the stack.
        const QString text = QStringLiteral("Could not start \"%1\": %2")
                                 .arg(m_process->program(), m_process->errorString());
        QMetaObject::invokeMethod(this, [this, text] { startFailed(text); }, Qt::QueuedConnection);
    });
    connect(m_killTimer, &QTimer::timeout, m_process, &QProcess::kill);
#if defined(Q_OS_UNIX)
    m_process->setChildProcessModifier([] {
        // Runs in the child before the engine does, and the child is started
        // vfork-like: in the program's memory, on a stack of a few KiB right
        // above the frames of the thread that waits for it, which an overflow
        // would overwrite. So only a few plain system calls: nothing that
        // allocates, locks or needs much stack.
        // The program's own signal handlers must not run in the engine.
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::setsid();
        // Tied before the engine runs: a kill of the program that comes at
        // once after the start still finds the engine tied.
        tieChildToProgramEnd();
    });
#elif defined(Q_OS_WIN)
    // A console of its own without a window, also when the program has a
    // console: the Ctrl+C that asks the engine to stop must reach nobody else.
    m_process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
}

EngineProcess::~EngineProcess()
{
    // Waiting below would deliver output and the end; nobody may hear of them.
    disconnect();
    m_process->disconnect(this);
    m_killTimer->stop();
    letGo();
    if (m_process->state() == QProcess::NotRunning)
        return;
    // A second signal would end an engine half-way through its unmount.
    if (!m_stopRequested) {
        askChildToStop(m_process->processId());
        m_stopDeadline.setRemainingTime(m_stopGraceMs);
    }
    if (!m_process->waitForFinished(int(m_stopDeadline.remainingTime()))) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

void EngineProcess::setCommandLine(const QString& commandLine)
{
    m_commandLine = commandLine;
    m_programAndArguments = splitCommandLine(commandLine);
}

void EngineProcess::setCommand(const QString& commandLine, const QStringList& programAndArguments)
{
    m_commandLine = commandLine;
    m_programAndArguments = programAndArguments;
}

void EngineProcess::Execute()
{
    if (m_running)
        return;
    m_running = true;
    m_stopRequested = false;
    ++m_runCount;
    m_output.clear();
    QStringList arguments = m_programAndArguments;
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
#if defined(Q_OS_WIN)
    // Windows hands a program one command line; each argument is quoted so
    // that the program's splitter gives it back exactly.
    m_process->setProgram(program);
    m_process->setArguments({});
    m_process->setNativeArguments(windowsArguments(arguments));
    m_process->start();
    m_tiedPid = m_process->processId();
    stopChildAtProgramEnd(m_tiedPid);
#else
    // The child ties itself to the program's life; the guard must run by then.
    startChildGuard();
    m_process->start(program, arguments);
    // Also the child of a start that fails has tied itself: it is let go when
    // the failure is handled.
    m_tiedPid = m_process->processId();
#endif
}

void EngineProcess::letGo()
{
    letChildGo(m_tiedPid);
    m_tiedPid = 0;
}

void EngineProcess::Stop()
{
    if (!m_running || m_stopRequested)
        return;
    m_stopRequested = true;
    m_stopDeadline.setRemainingTime(m_stopGraceMs);
    if (m_process->state() == QProcess::NotRunning)
        return;
    letGo();
    // A console engine never sees the close message of QProcess::terminate().
    askChildToStop(m_process->processId());
    m_killTimer->start(m_stopGraceMs);
}

QString EngineProcess::windowsArguments(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted << QString::fromStdWString(quoteWindowsArgument(argument.toStdWString()));
    return quoted.join(u' ');
}

QStringList EngineProcess::splitCommandLine(const QString& commandLine)
{
    QStringList arguments;
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    while (i < n && isBlank(commandLine[i]))
        ++i;
    if (i == n)
        return arguments;

    // The program: quotes only group, backslashes are path separators.
    QString program;
    bool quoted = false;
    for (; i < n && (quoted || !isBlank(commandLine[i])); ++i) {
        if (commandLine[i] == u'"')
            quoted = !quoted;
        else
            program += commandLine[i];
    }
    arguments << program;

    for (;;) {
        while (i < n && isBlank(commandLine[i]))
            ++i;
        if (i == n)
            break;
        QString argument;
        quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            const QChar c = commandLine[i];
            if (c == u'\\') {
                qsizetype backslashes = 0;
                for (; i < n && commandLine[i] == u'\\'; ++i)
                    ++backslashes;
                if (i < n && commandLine[i] == u'"') {
                    argument += QString(backslashes / 2, u'\\');
                    // An odd one escapes the quote; after an even number the
                    // quote is a delimiter, handled in the next round.
                    if (backslashes % 2 == 1) {
                        argument += u'"';
                        ++i;
                    }
                } else {
                    argument += QString(backslashes, u'\\');
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
                    argument += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += c;
                ++i;
            }
        }
        arguments << argument;
    }
    return arguments;
}

void EngineProcess::readOutput()
{
    m_output.read(m_process->readAll(), m_pending);
    deliver();
}

void EngineProcess::processFinished()
{
    m_killTimer->stop();
    letGo();
    m_output.read(m_process->readAll(), m_pending);
    m_output.finish(m_pending);
    if (m_stopRequested)
        m_endReason = EndReason::Stopped;
    else if (m_process->exitStatus() == QProcess::CrashExit)
        m_endReason = EndReason::Crashed;
    else
        m_endReason = EndReason::Exited;
    m_exitCode = m_process->exitCode();
    m_endPending = true;
    deliver();
}

void EngineProcess::startFailed(const QString& text)
{
    letGo();
    const QPointer<EngineProcess> self(this);
    m_boxes.showError(text);
    if (!self)
        return;
    m_endReason = m_stopRequested ? EndReason::Stopped : EndReason::FailedToStart;
    m_exitCode = 0;
    m_endPending = true;
    deliver();
}

void EngineProcess::deliver()
{
    if (m_delivering)
        return;
    m_delivering = true;
    const QPointer<EngineProcess> self(this);
    while (!m_pending.empty()) {
        const EngineOutput::Text next = std::move(m_pending.front());
        m_pending.pop_front();
        emit OnNewLine(this, next.text,
                       next.entireLine ? OutputType::EntireLine : OutputType::BeginningOfLine);
        if (!self)
            return;
    }
    m_delivering = false;
    if (m_endPending) {
        m_endPending = false;
        m_running = false;
        emit OnTerminated(this);
    }
}

} // namespace tessel
