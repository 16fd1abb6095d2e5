#include "EngineMounts.h"

#include "EngineProcess.h"

#include <QDir>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tessel {

// A job of a folder's worker.
struct MountDetacher::Job {
    std::function<void(Lanes&)> work;
    // The exit waits for it.
    bool awaited = false;
};

// What the workers share with the detacher; kept by those that outlive it.
struct MountDetacher::Lanes {
    Lanes(Platform& backend, QObject* detacher) : platform(backend), receiver(detacher) {}

    // False once the workers are given up: a job then makes no further call.
    bool goOn()
    {
        const std::lock_guard lock(mutex);
        return !givenUp;
    }

    // Hands a result to the detacher's thread, unless the detacher has gone.
    void post(std::function<void()> result)
    {
        const std::lock_guard lock(mutex);
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::move(result), Qt::QueuedConnection);
    }

    // The worker of a folder: runs its jobs in order until none is left, or
    // the workers are given up.
    void run(const QString& folder)
    {
        for (;;) {
            Job job;
            {
                const std::lock_guard lock(mutex);
                const auto lane = waiting.find(folder);
                if (givenUp || lane->second.empty()) {
                    waiting.erase(lane);
                    return;
                }
                job = std::move(lane->second.front());
                lane->second.pop_front();
            }
            job.work(*this);
            if (job.awaited) {
                const std::lock_guard lock(mutex);
                --awaited;
                changed.notify_all();
            }
        }
    }

    // Makes the folder ready for the engine's mount; false when the workers
    // were given up meanwhile.
    bool prepare(const EngineMount& mount, bool createFolder, Prepared& prepared)
    {
        prepared.stood = platform.releaseStaleMount(mount.folder, mount.remote);
        prepared.mountPath = mount.folder;
        if (!createFolder || (prepared.stood != StaleMount::None && prepared.stood != StaleMount::Detached))
            return true;
        if (!goOn())
            return false;
        if (!platform.forceDirectories(mount.folder, &prepared.folderError)) {
            if (prepared.folderError.isEmpty())
                prepared.folderError = QStringLiteral("unknown error");
            return true;
        }
        if (!goOn())
            return false;
        prepared.mountPath = platform.resolveMountFolder(mount.folder);
        return true;
    }

    // Under the lock.
    void giveUp()
    {
        givenUp = true;
        for (auto& [folder, jobs] : waiting)
            jobs.clear();
    }

    Platform& platform;
    std::mutex mutex;
    std::condition_variable changed;
    // Null once the detacher has gone.
    QObject* receiver;
    bool givenUp = false;
    // The jobs that wait, by folder; a folder is listed while its worker runs.
    std::map<QString, std::deque<Job>> waiting;
    // Awaited jobs not yet over.
    int awaited = 0;
};

MountDetacher::MountDetacher(Platform& platform, QObject* parent)
    : QObject(parent), m_lanes(std::make_shared<Lanes>(platform, this))
{
}

MountDetacher::~MountDetacher()
{
    const std::lock_guard lock(m_lanes->mutex);
    m_lanes->receiver = nullptr;
    m_lanes->giveUp();
}

void MountDetacher::release(const EngineMount& mount, Done done)
{
    enqueue(mount.folder, {[mount, done = std::move(done)](Lanes& lanes) {
                               const StaleMount stood = lanes.platform.releaseStaleMount(mount.folder, mount.remote);
                               lanes.post([done, stood] { done(stood); });
                           },
                           true});
}

void MountDetacher::prepare(const EngineMount& mount, bool createFolder, PreparedDone done)
{
    enqueue(mount.folder, {[mount, createFolder, done = std::move(done)](Lanes& lanes) {
                               Prepared prepared;
                               if (lanes.prepare(mount, createFolder, prepared))
                                   lanes.post([done, prepared] { done(prepared); });
                           },
                           false});
}

void MountDetacher::releaseAllAndWait(const QList<EngineMount>& mounts, int waitMs)
{
    for (const EngineMount& mount : mounts) {
        enqueue(mount.folder, {[mount](Lanes& lanes) { lanes.platform.releaseStaleMount(mount.folder, mount.remote); },
                               true});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock lock(m_lanes->mutex);
    m_lanes->changed.wait_until(lock, deadline, [this] { return m_lanes->awaited == 0; });
    m_lanes->giveUp();
}

void MountDetacher::enqueue(const QString& folder, Job job)
{
    // One worker per folder, however it is spelt.
    const QString lane = QDir::cleanPath(folder);
    {
        const std::lock_guard lock(m_lanes->mutex);
        if (m_lanes->givenUp)
            return;
        if (job.awaited)
            ++m_lanes->awaited;
        const auto [jobs, fresh] = m_lanes->waiting.try_emplace(lane);
        jobs->second.push_back(std::move(job));
        // A running worker takes it after the jobs before it.
        if (!fresh)
            return;
    }
    // A thread of its own, which may be given up and left running: no pool
    // that waits for its threads when it goes.
    QThread* worker = QThread::create([lanes = m_lanes, lane] { lanes->run(lane); });
    worker->setObjectName(QStringLiteral("mount folder"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

MountWatch::MountWatch(Platform& platform, QObject* parent)
    : QObject(parent), m_platform(platform), m_timer(new QTimer(this))
{
    m_timer->setInterval(kIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &MountWatch::look);
}

void MountWatch::watch(const EngineProcess* engine, const EngineMount& mount)
{
    m_engines.insert(engine, {mount, false});
    if (!m_timer->isActive())
        m_timer->start();
}

void MountWatch::forget(const EngineProcess* engine)
{
    m_engines.remove(engine);
}

bool MountWatch::hasSeenMount(const EngineProcess* engine) const
{
    return m_engines.value(engine).seen;
}

void MountWatch::look()
{
    QList<const EngineProcess*> asked;
    QList<EngineMount> mounts;
    for (auto it = m_engines.begin(); it != m_engines.end();) {
        const EngineProcess* engine = it.key();
        if (it->seen) {
            ++it;
            continue;
        }
        if (!engine->IsRunning() || engine->StopRequested()) {
            it = m_engines.erase(it);
            continue;
        }
        asked << engine;
        mounts << it->mount;
        ++it;
    }
    const QList<bool> standing = asked.isEmpty() ? QList<bool>() : m_platform.standingMounts(mounts);
    QList<const EngineProcess*> seen;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        if (standing.value(i)) {
            m_engines[asked[i]].seen = true;
            seen << asked[i];
        }
    }
    if (seen.size() == asked.size())
        m_timer->stop();
    const QPointer<MountWatch> self(this);
    for (const EngineProcess* engine : seen) {
        emit mountStands(engine);
        if (!self)
            return;
    }
}

} // namespace tessel
