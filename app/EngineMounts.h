#pragma once

#include "Platform.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace tessel {

class EngineProcess;

// Makes the folders of engines ready on workers, since a mount that does not
// answer, or an unmount helper that hangs, may take seconds, and a path
// beneath a mount whose server hangs may never answer: before an engine
// mounts, what stands at its folder is detached, and after its end, what it
// left there. Each folder has a worker of its own at once, so that one that
// waits holds up no other; a job for a folder whose worker still runs waits
// behind the jobs before it, so that a path that hangs holds one thread,
// however often it is asked about. The exit waits for the workers within a
// limit: one that has not returned by then is given up and makes no further
// call.
class MountDetacher : public QObject {
    Q_OBJECT
public:
    // How long the exit waits for the detaches by default: one mount that
    // does not answer its probe (2 s) and both of its unmount helpers that
    // hang (10 s each).
    static constexpr int kExitWaitMs = 22000;

    // What a folder's preparation found and did.
    struct Prepared {
        StaleMount stood = StaleMount::None;
        // The folder as the mount table would name the engine's mount
        // (Platform::resolveMountFolder), once the folder is there.
        QString mountPath;
        // Why the folder could not be created, in the system's words; "" when
        // it was not to be created or is there.
        QString folderError;
    };
    // What stood at the folder, on this object's thread.
    using Done = std::function<void(StaleMount)>;
    // What a preparation found and did, on this object's thread.
    using PreparedDone = std::function<void(const Prepared&)>;

    explicit MountDetacher(Platform& platform, QObject* parent = nullptr);
    // Waits for nothing: workers that still run are given up, and their
    // results are dropped. A worker given up makes no further call on the
    // platform (one that waits inside a call may still return from it).
    ~MountDetacher() override;

    // Detaches what stands at the mount's folder, unless it is a live mount
    // of something else, and then calls done (unless this object has gone by
    // then).
    void release(const EngineMount& mount, Done done);
    // The same before an engine mounts there; with createFolder the folder
    // is then created where nothing stays in the way, and named as the mount
    // table would name the engine's mount.
    void prepare(const EngineMount& mount, bool createFolder, PreparedDone done);
    // At exit: detaches what stands at each of the folders, all at once, and
    // waits until these and the detaches after engines' ends that still run
    // are over, or waitMs has passed; preparations are not waited for, other
    // than by a detach of the same folder behind them. Then every worker that
    // still runs is given up. Nobody hears of any of them.
    void releaseAllAndWait(const QList<EngineMount>& mounts, int waitMs);

private:
    struct Lanes;
    struct Job;
    void enqueue(const QString& folder, Job job);

    std::shared_ptr<Lanes> m_lanes;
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
