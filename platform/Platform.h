#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace tessel {

// Free and total bytes of the drive that holds the process's current folder;
// -1 each when the system cannot report them.
struct DiskSpace {
    qint64 free = -1;
    qint64 size = -1;
};

// Answers of the system's drive-type query for a drive root. Systems without
// drive letters answer NoDriveLetters for every letter.
enum class DriveType : int {
    NoDriveLetters = -1,
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// The file-system driver that isDriverInstalled() looks for, named the way
// its users find and install it.
struct DriverName {
    QString name;     // the driver itself
    QString package;  // the package that installs it; "" where it comes with an installer of its own
    QString program;  // the program the check needs beside the driver; "" when none
};

// Everything the program takes from the operating system, behind one interface:
// one backend per system, a fake in tests.
class Platform {
public:
    virtual ~Platform() = default;

    // The machine's installation identifier; "" when it cannot be read.
    virtual QString machineGuid() = 0;
    // The user's roaming application-data folder, without a final separator.
    virtual QString roamingDataFolder() = 0;
    // The system temporary folder, ending with a separator.
    virtual QString tempFolder() = 0;
    virtual DiskSpace diskSpace() = 0;
    virtual DriveType driveType(QChar letter) = 0;
    virtual QString computerName() = 0;
    // True when the file-system driver that the engine mounts with is usable.
    virtual bool isDriverInstalled() = 0;
    virtual DriverName driverName() const = 0;
    // Hands a web address to the browser; the result is not reported.
    virtual void openUrl(const QString& url) = 0;
    // Opens a folder (or a drive root) in the file manager.
    virtual void openFolder(const QString& path) = 0;
    // Creates every missing folder of a path; false on failure, no error.
    virtual bool forceDirectories(const QString& path) = 0;
    // The separator that joins folder names in this system's paths.
    virtual QChar pathDelimiter() const = 0;
    // True when this system's file names ignore letter case, so that a path may
    // be shown and stored in upper case.
    virtual bool pathsIgnoreCase() const = 0;
};

// The backend of the system the program was built for.
std::unique_ptr<Platform> createSystemPlatform();

// Guards the program against a second running instance of the same user.
class SingleInstanceGuard {
public:
    // Claims the name. lastError() is 0 when this process now holds it.
    // privateFolder is a folder of the user's own (created when missing) for
    // a system that keeps the guard in a file and finds no per-user runtime
    // folder; the file never goes to a folder that other users can write to.
    SingleInstanceGuard(const QString& name, const QString& privateFolder);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // 0 when the guard is held; 183 when another instance holds the name;
    // any other value when the guard could not be set up.
    unsigned lastError() const { return m_lastError; }
    // Why the guard could not be set up; empty while lastError() is 0 or 183.
    const QString& errorText() const { return m_errorText; }
    // Gives the name up; the destructor does the same.
    void release();

private:
    struct Handle;
    unsigned m_lastError = 0;
    QString m_errorText;
    std::unique_ptr<Handle> m_handle;
};

constexpr unsigned kErrorAlreadyExists = 183;

} // namespace tessel
