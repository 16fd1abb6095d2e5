#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the event loop: the handler only
// writes the signal's number into a socket pair that the loop watches.
class StopSignal : public QObject {
    Q_OBJECT
public:
    explicit StopSignal(QObject* parent = nullptr);

    // Ends the process by that signal, as an engine without a handler for it.
    [[noreturn]] static void dieBy(int signalNumber);

signals:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
