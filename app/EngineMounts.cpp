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
    QList<const EngineProcess*> standing;
    bool waiting = false;
    for (auto it = m_engines.begin(); it != m_engines.end();) {
        const EngineProcess* engine = it.key();
        Watched& watched = it.value();
        if (watched.seen) {
            ++it;
            continue;
        }
        if (!engine->IsRunning() || engine->StopRequested()) {
            it = m_engines.erase(it);
            continue;
        }
        if (m_platform.mountStands(watched.mount.folder, watched.mount.remote)) {
            watched.seen = true;
            standing << engine;
        } else {
            waiting = true;
        }
        ++it;
    }
    if (!waiting)
        m_timer->stop();
    const QPointer<MountWatch> self(this);
    for (const EngineProcess* engine : standing) {
        emit mountStands(engine);
        if (!self)
            return;
    }
}

} // namespace tessel
