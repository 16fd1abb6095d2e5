#include "FakePlatform.h"

#include "MountMarker.h"
#include "Processes.h"

#include <QFile>

namespace tessel::test {

FakePlatform::FakePlatform(const QString& rootFolder) : root(rootFolder)
{
    QDir().mkpath(root + QStringLiteral("/roaming"));
    QDir().mkpath(root + QStringLiteral("/tmp"));
}

QString FakePlatform::machineGuid()
{
    calls << QStringLiteral("machineGuid");
    return guid;
}

QString FakePlatform::roamingDataFolder()
{
    return root + QStringLiteral("/roaming");
}

QString FakePlatform::tempFolder()
{
    return root + QStringLiteral("/tmp/");
}

DiskSpace FakePlatform::diskSpace()
{
    calls << QStringLiteral("diskSpace");
    return disk;
}

DriveType FakePlatform::driveType(QChar letter)
{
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
    calls << QStringLiteral("isDriverInstalled");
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

bool FakePlatform::forceDirectories(const QString& path)
{
    calls << QStringLiteral("forceDirectories");
    return QDir().mkpath(path);
}

StaleMount FakePlatform::releaseStaleMount(const QString& folder, const QString& remote)
{
    calls << QStringLiteral("releaseStaleMount ") + folder + u' ' + remote;
    if (foreignMounts.contains(folder))
        return StaleMount::InUse;
    const QString marker = fake_engine::mountMarker(folder);
    if (!QFile::exists(marker))
        return StaleMount::None;
    if (detachFails || !QFile::remove(marker))
        return StaleMount::DetachFailed;
    return StaleMount::Detached;
}

StaleMount FakePlatform::releaseDeadMount(const QString& folder)
{
    calls << QStringLiteral("releaseDeadMount ") + folder;
    if (foreignMounts.contains(folder))
        return StaleMount::InUse;
    const QString marker = fake_engine::mountMarker(folder);
    if (!QFile::exists(marker))
        return StaleMount::None;
    if (processIsAlive(fake_engine::mountMarkerPid(folder)))
        return StaleMount::InUse;
    if (detachFails || !QFile::remove(marker))
        return StaleMount::DetachFailed;
    return StaleMount::Detached;
}

} // namespace tessel::test
