#include "PosixPlatform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tessel {

namespace {

QString withoutFinalSeparator(const QString& path)
{
    QString clean = QDir::cleanPath(path);
    if (clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

// FUSE's mount helper; systems that still carry the older FUSE 2 have it
// under the older name.
const QString kMountHelper = QStringLiteral("fusermount3");
const QString kOlderMountHelper = QStringLiteral("fusermount");

void openWithDesktop(const QString& target)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {target});
}

} // namespace

QString PosixPlatform::machineGuid()
{
    for (const char* name : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromLatin1(file.readAll()).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return {};
}

QString PosixPlatform::roamingDataFolder()
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configHome))
        return withoutFinalSeparator(configHome);
    return withoutFinalSeparator(QDir::homePath() + QStringLiteral("/.config"));
}

QString PosixPlatform::tempFolder()
{
    const QString temp = QDir::tempPath();
    return temp.endsWith(QLatin1Char('/')) ? temp : temp + QLatin1Char('/');
}

DiskSpace PosixPlatform::diskSpace()
{
    struct statvfs fs {};
    if (statvfs(".", &fs) != 0)
        return {};
    const auto unit = static_cast<qint64>(fs.f_frsize);
    return {static_cast<qint64>(fs.f_bavail) * unit, static_cast<qint64>(fs.f_blocks) * unit};
}

DriveType PosixPlatform::driveType(QChar)
{
    return DriveType::NoDriveLetters;
}

QString PosixPlatform::computerName()
{
    return QSysInfo::machineHostName();
}

bool PosixPlatform::isDriverInstalled()
{
    struct stat device {};
    if (stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode))
        return false;
    return !QStandardPaths::findExecutable(kMountHelper).isEmpty()
        || !QStandardPaths::findExecutable(kOlderMountHelper).isEmpty();
}

DriverName PosixPlatform::driverName() const
{
    return {QStringLiteral("FUSE"), QStringLiteral("fuse3"), kMountHelper};
}

void PosixPlatform::openUrl(const QString& url)
{
    openWithDesktop(url);
}

void PosixPlatform::openFolder(const QString& path)
{
    openWithDesktop(path);
}

bool PosixPlatform::forceDirectories(const QString& path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}

} // namespace tessel
