#include "EngineMounts.h"

#include "EngineProcess.h"

#include <QList>
#include <QPointer>
#include <QTimer>

namespace tessel {

MountDetacher::MountDetacher(Platform& platform, QObject* parent)
    : QObject(parent), m_platform(platform)
{
}

MountDetacher::~MountDetacher()
{
    // No worker may hand a result to this object once it has gone; results
    // still queued go with it.
    m_workers.waitForDone();
}

void MountDetacher::release(const EngineMount& mount, Done done)
{
    prepare(mount, false, [done = std::move(done)](const Prepared& prepared) { done(prepared.stood); });
}

void MountDetacher::prepare(const EngineMount& mount, bool createFolder, PreparedDone done)
{
    start([this, mount, createFolder, done = std::move(done)] {
        Prepared prepared;
        prepared.stood = m_platform.releaseStaleMount(mount.folder, mount.remote);
        if (createFolder && (prepared.stood == StaleMount::None || prepared.stood == StaleMount::Detached)
            && !m_platform.forceDirectories(mount.folder, &prepared.folderError) && prepared.folderError.isEmpty())
            prepared.folderError = QStringLiteral("unknown error");
        QMetaObject::invokeMethod(this, [done, prepared] { done(prepared); }, Qt::QueuedConnection);
    });
}

void MountDetacher::releaseAllAndWait(const QList<EngineMount>& mounts)
{
    for (const EngineMount& mount : mounts)
        start([this, mount] { m_platform.releaseStaleMount(mount.folder, mount.remote); });
    m_workers.waitForDone();
}

void MountDetacher::start(std::function<void()> work)
{
    const int inFlight = ++m_inFlight;
    if (inFlight > m_workers.maxThreadCount())
        m_workers.setMaxThreadCount(inFlight);
    m_workers.start([this, work = std::move(work)] {
        work();
        --m_inFlight;
    });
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
