#pragma once

#include "EngineOutput.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>

class QProcess;
class QTimer;

namespace tessel {

class ModalBoxes;

// Runs one sync engine process and hands its console output, line by line, to
// the main thread. Standard output and standard error are read as one stream;
// standard input is a pipe; the working folder and the environment are the
// program's own.
class EngineProcess : public QObject {
    Q_OBJECT
public:
    // How a delivered text ends: a whole line, or the part of a line that a
    // read of the output ended in (the whole line follows later).
    enum class OutputType { EntireLine, BeginningOfLine };

    // How the last run ended.
    enum class EndReason {
        Stopped,       // Stop asked for it
        FailedToStart, // the process could not be created
        Exited,        // the process ended by itself with an exit code
        Crashed,       // the process was ended by a signal that Stop did not send
    };

    // How long a stopped engine may take to unmount and flush before it is
    // killed.
    static constexpr int kStopGraceMs = 10000;

    // Every engine is tied to the program's life: in a session of its own, so
    // that a terminal's interrupt or hang-up reaches only the program, which
    // then stops it, and sent one stop signal when the program ends in any
    // other way, a kill included.
    explicit EngineProcess(ModalBoxes& boxes, QObject* parent = nullptr);
    // Stops a process that still runs, unless a stop was asked for already,
    // and waits for its end until the grace period of that stop is over; then
    // it is killed.
    ~EngineProcess() override;

    // The program and its arguments as one line; arguments are separated by
    // blanks and may be enclosed in double quotes, and are split as a Windows
    // program splits its command line.
    void setCommandLine(const QString& commandLine);
    // The program and its arguments exactly as the process gets them, with the
    // command line as it is shown.
    void setCommand(const QString& commandLine, const QStringList& programAndArguments);
    const QString& commandLine() const { return m_commandLine; }

    // Starts the command and returns at once. Does nothing while a process
    // runs. A process that cannot be created is reported in an error box, and
    // then ends like any other.
    void Execute();
    // Asks the process to end (SIGTERM; on Windows Ctrl+C in the engine's own
    // console), so that the engine can unmount and finish its uploads, and
    // returns at once; a process that has not ended after the grace period is
    // killed. Sends one request per run: does nothing when a stop was asked
    // for already, or when none runs.
    void Stop();
    // True from Execute until the end of the process has been handled. Safe to
    // ask from any thread.
    bool IsRunning() const { return m_running; }
    // True from a Stop of this run until the next Execute. Safe to ask from
    // any thread.
    bool StopRequested() const { return m_stopRequested; }
    // How many times Execute started a run; tells one run from the next. Safe
    // to ask from any thread.
    quint64 runCount() const { return m_runCount; }
    // How the last run ended and its exit code; from OnTerminated until the
    // next Execute.
    EndReason endReason() const { return m_endReason; }
    int exitCode() const { return m_exitCode; }
    // Tests shorten the grace period; the program keeps kStopGraceMs.
    void setStopGraceMs(int ms) { m_stopGraceMs = ms; }

    // Splits a command line into the program and its arguments the way a
    // Windows program splits its own command line.
    static QStringList splitCommandLine(const QString& commandLine);
    // The arguments as one Windows command line that splits back into them.
    static QString windowsArguments(const QStringList& arguments);

signals:
    // A line of the output, or the beginning of one, in output order. Later
    // texts wait while a handler runs, even one that shows a modal box.
    void OnNewLine(tessel::EngineProcess* sender, const QString& line, OutputType outputType);
    // The process has ended (or could not start) and all its output has been
    // delivered; IsRunning is already false.
    void OnTerminated(tessel::EngineProcess* sender);

private:
    void readOutput();
    void processFinished();
    // The program stops the engine itself from now on, or it has ended.
    void letGo();
    void startFailed(const QString& text);
    void deliver();

    ModalBoxes& m_boxes;
    QString m_commandLine;
    QStringList m_programAndArguments;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_stopRequested = false;
    std::atomic<quint64> m_runCount = 0;
    int m_stopGraceMs = kStopGraceMs;
    // When the grace period of the stop of this run ends.
    QDeadlineTimer m_stopDeadline;
    EndReason m_endReason = EndReason::Exited;
    // The engine that gets a stop signal when the program ends without
    // stopping it; 0 for none.
    qint64 m_tiedPid = 0;
    int m_exitCode = 0;
    QProcess* m_process;
    QTimer* m_killTimer;
    EngineOutput m_output;
    // Texts split off but not yet handed out, oldest first. They are handed
    // out one at a time, so a handler that runs a nested event loop never sees
    // a later text before it returns.
    std::deque<EngineOutput::Text> m_pending;
    bool m_delivering = false;
    // The process has ended; OnTerminated follows the pending texts.
    bool m_endPending = false;
};

} // namespace tessel
