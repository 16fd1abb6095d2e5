#pragma once

#include "Platform.h"

#include <QDir>
#include <QMap>
#include <QMutex>
#include <QStringList>

#include <atomic>

namespace tessel::test {

// A platform whose answers the test sets. Folders live below a folder the test
// owns; every call is recorded by name in `calls`.
class FakePlatform : public Platform {
public:
    explicit FakePlatform(const QString& root);
    // Lets held calls go on and waits until no worker is inside a call any
    // more: a program gives up workers that wait, and they may still be here.
    ~FakePlatform() override;

    QString machineGuid() override;
    QString roamingDataFolder() override;
    QString tempFolder() override;
    DiskSpace diskSpace() override;
    DriveType driveType(QChar letter) override;
    QString computerName() override;
    bool isDriverInstalled() override;
    DriverName driverName() const override { return driver; }
    void openUrl(const QString& url) override;
    void openFolder(const QString& path) override;
    // A missing folder beneath one of readOnlyFolders cannot be created.
    bool forceDirectories(const QString& path, QString* reason = nullptr) override;
    QChar pathDelimiter() const override { return QLatin1Char('/'); }
    bool pathsIgnoreCase() const override { return ignoreCase; }
    // A folder the fake engine marked mounted is a mount to detach: the mark
    // goes, unless detachFails. Folders in foreignMounts are in use. Called
    // on workers too: it notes its call under the lock.
    StaleMount releaseStaleMount(const QString& folder, const QString& remote) override;
    // The folder as given; noted, and remembered for standingMounts.
    QString resolveMountFolder(const QString& folder) override;
    // With mountsVisible, a folder marked mounted by a fake engine that still
    // runs has its mount standing, once resolveMountFolder has named it; the
    // remote is not looked at. Each call is noted as "standingMounts <number
    // of mounts asked about>".
    QList<bool> standingMounts(const QList<EngineMount>& mounts) override;

    // The calls so far, safe while workers call.
    QStringList callsSoFar() const;
    // How many calls workers are inside now.
    int callsInProgress() const { return m_workerCalls; }

    QString guid = QStringLiteral("4f1c2b7e-0d3a-4c55-9e61-2a7b8c9d0e1f");
    QString root;
    DiskSpace disk{50, 100};
    QMap<QChar, DriveType> drives;     // letters not listed answer NoRootDir
    QString name = QStringLiteral("TESTBOX");
    bool driverInstalled = true;
    DriverName driver{QStringLiteral("WinFsp"), QString(), QString()};
    bool ignoreCase = false;
    // False: a system without drive letters, where every letter answers NoDriveLetters.
    bool driveLetters = true;
    QStringList foreignMounts;
    bool detachFails = false;
    QStringList readOnlyFolders;
    bool mountsVisible = false;
    // How long releaseStaleMount takes, as with a mount that answers slowly.
    int releaseDelayMs = 0;
    // While set, releaseStaleMount waits, as with a mount that does not
    // answer; the test clears it to let the waiting calls go on.
    std::atomic<bool> holdReleases = false;
    QStringList openedUrls;
    QStringList openedFolders;
    QStringList calls;

private:
    void note(const QString& call);
    mutable QMutex m_callsLock;
    // Calls that workers may make, while they run.
    std::atomic<int> m_workerCalls = 0;
    // What resolveMountFolder gave; under m_callsLock.
    QStringList m_resolved;
};

} // namespace tessel::test
