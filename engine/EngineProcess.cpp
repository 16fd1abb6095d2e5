#include "EngineProcess.h"

#include "ModalBoxes.h"

#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

namespace tessel {

namespace {

QString withoutNul(QString text)
{
    text.remove(QChar(u'\0'));
    return text;
}

QString decodeLine(const QByteArray& bytes)
{
    return withoutNul(QString::fromLocal8Bit(bytes));
}

// The beginning of a line: a character whose bytes have not all arrived yet is
// left out; it comes with the whole line.
QString decodeBeginning(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    return withoutNul(decoder.decode(bytes));
}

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
}

EngineProcess::~EngineProcess()
{
    // Waiting below would deliver output and the end; nobody may hear of them.
    disconnect();
    m_process->disconnect(this);
    m_killTimer->stop();
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(m_stopGraceMs)) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

void EngineProcess::Execute()
{
    if (m_running)
        return;
    m_running = true;
    m_stopRequested = false;
    ++m_runCount;
    m_unfinished.clear();
    QStringList arguments = splitCommandLine(m_commandLine);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    m_process->start(program, arguments);
}

void EngineProcess::Stop()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_killTimer->isActive())
        m_killTimer->start(m_stopGraceMs);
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
    splitOutput();
    deliver();
}

// One read: everything available. Ended lines are queued whole; the text of a
// line the read ended in is queued as its beginning, and its bytes stay.
void EngineProcess::splitOutput()
{
    const qsizetype scanned = m_unfinished.size();
    m_unfinished += m_process->readAll();
    const qsizetype size = m_unfinished.size();
    if (size == scanned)
        return;
    qsizetype lineStart = 0;
    for (qsizetype i = scanned; i < size; ++i) {
        const char c = m_unfinished[i];
        if (c != '\r' && c != '\n')
            continue;
        m_pending.push_back({decodeLine(m_unfinished.sliced(lineStart, i - lineStart)),
                             OutputType::EntireLine});
        if (c == '\r' && i + 1 < size && m_unfinished[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    m_unfinished.remove(0, lineStart);
    if (!m_unfinished.isEmpty())
        m_pending.push_back({decodeBeginning(m_unfinished), OutputType::BeginningOfLine});
}

void EngineProcess::processFinished()
{
    m_killTimer->stop();
    splitOutput();
    if (!m_unfinished.isEmpty()) {
        m_pending.push_back({decodeLine(m_unfinished), OutputType::EntireLine});
        m_unfinished.clear();
    }
    m_endPending = true;
    deliver();
}

void EngineProcess::startFailed(const QString& text)
{
    const QPointer<EngineProcess> self(this);
    m_boxes.showError(text);
    if (!self)
        return;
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
        const Delivery next = std::move(m_pending.front());
        m_pending.pop_front();
        emit OnNewLine(this, next.line, next.outputType);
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
