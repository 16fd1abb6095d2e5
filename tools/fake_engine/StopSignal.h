#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the event loop: the handler only
// writes a byte into a socket pair that the loop watches.
class StopSignal : public QObject {
    Q_OBJECT
public:
    explicit StopSignal(QObject* parent = nullptr);

signals:
    void received();

private:
    QSocketNotifier* m_notifier = nullptr;
};
