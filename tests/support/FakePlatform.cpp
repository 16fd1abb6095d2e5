/*
 * Answers from the public fields the test sets and notes calls by name in calls under one mutex.
 * forceDirectories, resolveMountFolder and releaseStaleMount, the calls a worker may make, each
 * hold a WorkerCall while they run. This lets the destructor release held calls and then wait
 * until no call is inside. The folders that resolveMountFolder returns are remembered, and they
 * later decide what standingMounts reports.
 */
#include "FakePlatform.h"

#include "MountMarker.h"
#include "Processes.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace tessel::test {

namespace {

// Counts a call that a worker may make while it runs.
class WorkerCall {
public:
    // Increments on entry and decrements on destruction, so the count covers every return path of
    // the call.
    explicit WorkerCall(std::atomic<int>& calls) : m_calls(calls) { ++m_calls; }
    ~WorkerCall() { --m_calls; }
    WorkerCall(const WorkerCall&) = delete;
    WorkerCall& operator=(const WorkerCall&) = delete;

private:
    std::atomic<int>& m_calls;
};

} // namespace

FakePlatform::FakePlatform(const QString& rootFolder) : root(rootFolder)
{
    QDir().mkpath(root + QStringLiteral("/roaming"));
    QDir().mkpath(root + QStringLiteral("/tmp"));
}

FakePlatform::~FakePlatform()
{
    // Clearing the hold first lets releaseStaleMount calls that spin on it finish; otherwise this
    // wait would never end.
    holdReleases = false;
    while (m_workerCalls > 0)
        QThread::msleep(5);
}

QString FakePlatform::machineGuid()
{
    note(QStringLiteral("machineGuid"));
    return guid;
}

QString FakePlatform::roamingDataFolder()
{
    return root + QStringLiteral("/roaming");
}

QString FakePlatform::tempFolder()
{
    // Unlike roamingDataFolder, ends with a slash.
    return root + QStringLiteral("/tmp/");
}

DiskSpace FakePlatform::diskSpace()
{
    note(QStringLiteral("diskSpace"));
    return disk;
}

DriveType FakePlatform::driveType(QChar letter)
{
    // Without drive letters, every letter answers NoDriveLetters, whatever drives holds.
    if (!driveLetters)
        return DriveType::NoDriveLetters;
    return drives.value(letter, DriveType::NoRootDir);
}

QString FakePlatform::computerName()
{
    return name;
}

bool FakePlatform::isDriverInstalled()
{
    note(QStringLiteral("isDriverInstalled"));
    return driverInstalled;
}

void FakePlatform::openUrl(const QString& url)
{
    openedUrls << url;
}

void FakePlatform::openFolder(const QString& path)
{
    openedFolders << path;
}

bool FakePlatform::forceDirectories(const QString& path, QString* reason)
{
    const WorkerCall call(m_workerCalls);
    note(QStringLiteral("forceDirectories"));
    // A folder that already exists succeeds, even beneath a read-only folder.
    if (QFileInfo(path).isDir())
        return true;
    for (const QString& readOnly : readOnlyFolders) {
        // The added slash keeps a read-only "/r/ro" from matching "/r/robin" while still matching
        // "/r/ro/x".
        if (path == readOnly || path.startsWith(readOnly + u'/')) {
            if (reason)
                *reason = QStringLiteral("Read-only file system");
            return false;
        }
    }
    return QDir().mkpath(path);
}

QString FakePlatform::resolveMountFolder(const QString& folder)
{
    const WorkerCall call(m_workerCalls);
    note(QStringLiteral("resolveMountFolder ") + folder);
    // Locked only after note() returns, since note() takes the same non-recursive mutex itself.
    const QMutexLocker lock(&m_callsLock);
    m_resolved << folder;
    return folder;
}

StaleMount FakePlatform::releaseStaleMount(const QString& folder, const QString& remote)
{
    const WorkerCall call(m_workerCalls);
    note(QStringLiteral("releaseStaleMount ") + folder + u' ' + remote);
    if (releaseDelayMs > 0)
        QThread::msleep(releaseDelayMs);
    while (holdReleases)
        QThread::msleep(5);
    // In use wins over the marker: a foreign mount is never detached.
    if (foreignMounts.contains(folder))
        return StaleMount::InUse;
    const QString marker = fake_engine::mountMarker(folder);
    if (!QFile::exists(marker))
        return StaleMount::None;
    // With detachFails the marker stays, so a later call finds the same mount again.
    if (detachFails || !QFile::remove(marker))
        return StaleMount::DetachFailed;
    return StaleMount::Detached;
}

QList<bool> FakePlatform::standingMounts(const QList<EngineMount>& mounts)
{
    note(QStringLiteral("standingMounts %1").arg(mounts.size()));
    QStringList resolved;
    {
        // Copies the resolved folders under the lock, then judges the mounts without holding it.
        const QMutexLocker lock(&m_callsLock);
        resolved = m_resolved;
    }
    QList<bool> standing;
    for (const EngineMount& mount : mounts) {
        // One answer per mount, in the order asked.
        standing << (mountsVisible && resolved.contains(mount.folder)
                     && processIsAlive(fake_engine::mountMarkerPid(mount.folder)));
    }
    return standing;
}

QStringList FakePlatform::callsSoFar() const
{
    const QMutexLocker lock(&m_callsLock);
    return calls;
}

void FakePlatform::note(const QString& call)
{
    const QMutexLocker lock(&m_callsLock);
    calls << call;
}

} // namespace tessel::test
