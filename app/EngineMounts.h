#pragma once

#include "Platform.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>

class QTimer;

namespace tessel {

class EngineProcess;

// Makes the folders of engines ready on workers, since a mount that does not
// answer, or an unmount helper that hangs, may take seconds: before an engine
// mounts, what stands at its folder is detached, and after its end, what it
// left there. Each detach has a worker of its own at once, so that one that
// waits holds up no other.
class MountDetacher : public QObject {
    Q_OBJECT
public:
    // What a folder's preparation found and did.
    struct Prepared {
        StaleMount stood = StaleMount::None;
        // Why the folder could not be created, in the system's words; "" when
        // it was not to be created or is there.
        QString folderError;
    };
    // What stood at the folder, on this object's thread.
    using Done = std::function<void(StaleMount)>;
    // What a preparation found and did, on this object's thread.
    using PreparedDone = std::function<void(const Prepared&)>;

    explicit MountDetacher(Platform& platform, QObject* parent = nullptr);
    // Waits for the detaches that still run; their results are dropped.
    ~MountDetacher() override;

    // Detaches what stands at the mount's folder, unless it is a live mount
    // of something else, and then calls done (unless this object has gone by
    // then).
    void release(const EngineMount& mount, Done done);
    // The same before an engine mounts there; with createFolder the folder
    // is then created where nothing stays in the way.
    void prepare(const EngineMount& mount, bool createFolder, PreparedDone done);
    // Detaches what stands at each of the folders, all at once, and waits
    // for these and every other detach that still runs; nobody hears of them.
    void releaseAllAndWait(const QList<EngineMount>& mounts);

private:
    void start(std::function<void()> work);

    Platform& m_platform;
    QThreadPool m_workers;
    // Detaches started and not yet over; workers count them down.
    std::atomic<int> m_inFlight = 0;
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
