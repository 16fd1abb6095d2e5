#include "EngineMounts.h"

#include "EngineProcess.h"

#include <QList>
#include <QPointer>
#include <QTimer>

namespace tessel {

namespace {

// Detaches are rare and each may wait on a mount that does not answer: one
// must not hold up the next.
constexpr int kMaxWorkers = 16;

} // namespace

MountDetacher::MountDetacher(Platform& platform, QObject* parent)
    : QObject(parent), m_platform(platform)
{
    m_workers.setMaxThreadCount(kMaxWorkers);
}

MountDetacher::~MountDetacher()
{
    // No worker may hand a result to this object once it has gone; results
    // still queued go with it.
    waitForAll();
}

void MountDetacher::release(const EngineMount& mount, std::function<void()> done)
{
    m_workers.start([this, mount, done = std::move(done)] {
        m_platform.releaseStaleMount(mount.folder, mount.remote);
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    });
}

void MountDetacher::waitForAll()
{
    m_workers.waitForDone();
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
