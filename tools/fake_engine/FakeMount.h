#pragma once

#include <QObject>
#include <QString>

// The mount the engine stands for. It stands from mount() until the engine
// has unmounted: a stop takes the unmount delay; a second stop signal during
// that delay ends the process by the signal, half-way, and leaves the mount
// dead, as does every end that does not unmount (a crash, a kill).
class FakeMount : public QObject {
    Q_OBJECT
public:
    FakeMount(const QString& mountPoint, int unmountDelayMs, QObject* parent = nullptr);

    // Mounts at the mount point; the reason on failure. A mount point that is
    // no existing folder mounts without a trace.
    QString mount();
    void setUnmountDelay(int ms) { m_unmountDelayMs = ms; }
    // A stop signal: the first one unmounts (after the delay), then the engine
    // writes its stopped line and ends with code 0.
    void stop(int signalNumber);
    // Unmounts at once and ends the process with the code.
    [[noreturn]] void exitCleanly(int exitCode);

private:
    void unmount();

    const QString m_mountPoint;
    int m_unmountDelayMs;
    bool m_mounted = false;
    bool m_stopping = false;
};
