#pragma once

#include "Platform.h"

namespace tessel {

// The backend of Windows: the system's folders, registry, drives and shell,
// through the Windows calls in win32/.
class WindowsPlatform : public Platform {
public:
    QString machineGuid() override;
    QString roamingDataFolder() override;
    QString tempFolder() override;
    DiskSpace diskSpace() override;
    DriveType driveType(QChar letter) override;
    QString computerName() override;
    bool isDriverInstalled() override;
    // The driver comes with an installer of its own and needs no program beside it.
    DriverName driverName() const override { return {QStringLiteral("WinFsp"), QString(), QString()}; }
    void openUrl(const QString& url) override;
    void openFolder(const QString& path) override;
    bool forceDirectories(const QString& path, QString* reason = nullptr) override;
    QChar pathDelimiter() const override { return QLatin1Char('\\'); }
    bool pathsIgnoreCase() const override { return true; }
};

} // namespace tessel
