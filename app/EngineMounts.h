#pragma once

#include "Platform.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

class QTimer;

namespace tessel {

class EngineProcess;

// Leaves the folders of ended engines usable: what an engine left at its
// folder is detached on a worker, since a mount that does not answer, or an
// unmount helper that hangs, may take seconds.
class MountDetacher : public QObject {
    Q_OBJECT
public:
    explicit MountDetacher(Platform& platform, QObject* parent = nullptr);
    // Waits for the detaches that still run; their results are dropped.
    ~MountDetacher() override;

    // Detaches what stands at the mount's folder, unless it is a live mount
    // of something else, and then calls done on this object's thread (unless
    // this object has gone by then).
    void release(const EngineMount& mount, std::function<void()> done);
    // Waits for the detaches that still run.
    void waitForAll();

private:
    Platform& m_platform;
    QThreadPool m_workers;
};

// Tells when a started engine's mount stands at its folder, for engines that
// do not report themselves started: the mount table is looked at every
// kIntervalMs from the start until the mount stands, the engine is asked to
// stop, or it has ended. Each look reads the table once for all the engines
// still waited for. Main thread only.
class MountWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 200;

    explicit MountWatch(Platform& platform, QObject* parent = nullptr);

    // Watches for the mount of the engine's run that has just started.
    void watch(const EngineProcess* engine, const EngineMount& mount);
    // Stops watching the engine and forgets whether its mount was seen.
    void forget(const EngineProcess* engine);
    // True once mountStands was signalled for the engine's run.
    bool hasSeenMount(const EngineProcess* engine) const;

signals:
    // Once per run of the engine.
    void mountStands(const tessel::EngineProcess* engine);

private:
    void look();

    struct Watched {
        EngineMount mount;
        bool seen = false;
    };
    Platform& m_platform;
    QTimer* m_timer;
    QHash<const EngineProcess*, Watched> m_engines;
};

} // namespace tessel
