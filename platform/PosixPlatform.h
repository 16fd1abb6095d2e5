#pragma once

#include "Platform.h"

namespace tessel {

// The backend of Linux and the other POSIX systems: freedesktop.org locations,
// FUSE as the file-system driver, xdg-open as the desktop's opener.
class PosixPlatform : public Platform {
public:
    QString machineGuid() override;
    QString roamingDataFolder() override;
    QString tempFolder() override;
    DiskSpace diskSpace() override;
    DriveType driveType(QChar letter) override;
    QString computerName() override;
    bool isDriverInstalled() override;
    DriverName driverName() const override;
    void openUrl(const QString& url) override;
    void openFolder(const QString& path) override;
    bool forceDirectories(const QString& path, QString* reason = nullptr) override;
    QChar pathDelimiter() const override { return QLatin1Char('/'); }
    bool pathsIgnoreCase() const override { return false; }
    // A FUSE mount at the folder whose engine has gone, or whose source is the
    // remote, is detached lazily with fusermount3 (or fusermount).
    StaleMount releaseStaleMount(const QString& folder, const QString& remote) override;
    // The folder's parent with its links resolved, as /proc/self/mountinfo
    // lists mount points.
    QString resolveMountFolder(const QString& folder) override;
    // A mount stands when a FUSE mount of its remote is on top at its folder,
    // as /proc/self/mountinfo shows it, read once for all the mounts.
    QList<bool> standingMounts(const QList<EngineMount>& mounts) override;
};

} // namespace tessel
