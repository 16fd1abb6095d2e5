#pragma once

#include <QByteArray>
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

    // How long a stopped engine may take to unmount and flush before it is
    // killed.
    static constexpr int kStopGraceMs = 10000;

    explicit EngineProcess(ModalBoxes& boxes, QObject* parent = nullptr);
    // Stops a process that still runs and waits for its end (at most the grace
    // period, then it is killed).
    ~EngineProcess() override;

    // The program and its arguments as one line; arguments are separated by
    // blanks and may be enclosed in double quotes.
    void setCommandLine(const QString& commandLine) { m_commandLine = commandLine; }
    const QString& commandLine() const { return m_commandLine; }

    // Starts the command line and returns at once. Does nothing while a process
    // runs. A process that cannot be created is reported in an error box, and
    // then ends like any other.
    void Execute();
    // Asks the process to end (SIGTERM on POSIX, so that the engine can
    // unmount and finish its uploads) and returns at once; a process that has
    // not ended after the grace period is killed. Does nothing when none runs.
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
    // Tests shorten the grace period; the program keeps kStopGraceMs.
    void setStopGraceMs(int ms) { m_stopGraceMs = ms; }

    // Splits a command line into the program and its arguments the way a
    // Windows program splits its own command line.
    static QStringList splitCommandLine(const QString& commandLine);

signals:
    // A line of the output, or the beginning of one, in output order. Later
    // texts wait while a handler runs, even one that shows a modal box.
    void OnNewLine(tessel::EngineProcess* sender, const QString& line, OutputType outputType);
    // The process has ended (or could not start) and all its output has been
    // delivered; IsRunning is already false.
    void OnTerminated(tessel::EngineProcess* sender);

private:
    struct Delivery {
        QString line;
        OutputType outputType;
    };

    void readOutput();
    void splitOutput();
    void processFinished();
    void startFailed(const QString& text);
    void deliver();

    ModalBoxes& m_boxes;
    QString m_commandLine;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_stopRequested = false;
    std::atomic<quint64> m_runCount = 0;
    int m_stopGraceMs = kStopGraceMs;
    QProcess* m_process;
    QTimer* m_killTimer;
    // Output bytes of the line not yet ended; never holds a line end.
    QByteArray m_unfinished;
    // Texts split off but not yet handed out, oldest first. They are handed
    // out one at a time, so a handler that runs a nested event loop never sees
    // a later text before it returns.
    std::deque<Delivery> m_pending;
    bool m_delivering = false;
    // The process has ended; OnTerminated follows the pending texts.
    bool m_endPending = false;
};

} // namespace tessel
