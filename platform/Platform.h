#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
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

// Where an engine mounts its remote.
struct EngineMount {
    QString folder;
    QString remote; // "<bucket>:<id>"
};

// What stood at a folder that an engine is about to mount onto.
enum class StaleMount {
    None,         // no mount: the engine can mount there
    Detached,     // a dead mount, or one an earlier engine of the remote left, was detached
    InUse,        // a live mount of something else; left alone
    DetachFailed, // a mount to detach stays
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
    // With reason, a failure's reason is put there in the system's words (as
    // "Read-only file system"). May hang where the path lies beneath a mount
    // that does not answer.
    virtual bool forceDirectories(const QString& path, QString* reason = nullptr) = 0;
    // The separator that joins folder names in this system's paths.
    virtual QChar pathDelimiter() const = 0;
    // True when this system's file names ignore letter case, so that a path may
    // be shown and stored in upper case.
    virtual bool pathsIgnoreCase() const = 0;
    // Makes a folder ready for an engine of the remote ("<bucket>:<id>") to
    // mount onto, and leaves it usable after that remote's engine has ended: a
    // mount there that no engine serves any more, or whose source is the
    // remote, is detached; a live mount of anything else stays (InUse).
    // Systems whose engines leave no mounts behind have nothing to do. May
    // take seconds when a mount does not answer, and hang for good where the
    // path lies beneath one; safe on any thread.
    virtual StaleMount releaseStaleMount(const QString& folder, const QString& remote)
    {
        Q_UNUSED(folder);
        Q_UNUSED(remote);
        return StaleMount::None;
    }
    // The folder as the system's mount table would name a mount there (its
    // parent's links resolved), for standingMounts; the folder as given when
    // that cannot be told. May hang where the path lies beneath a mount that
    // does not answer; safe on any thread.
    virtual QString resolveMountFolder(const QString& folder) { return folder; }
    // For each of the mounts, in their order: true when the engine of its
    // remote has its mount standing at its folder, named as
    // resolveMountFolder gave it. One look at the system's mount table
    // answers for them all; no path is looked at. Systems that cannot tell
    // answer false; their engines report themselves started. Never waits for
    // a mount.
    virtual QList<bool> standingMounts(const QList<EngineMount>& mounts)
    {
        return QList<bool>(mounts.size(), false);
    }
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

// A child process tied to the program's life gets, once the program has
// ended, however it ended (a kill included), one request to stop (SIGTERM; on
// Windows Ctrl+C in the child's own console), so that it can finish its work
// and end, unless the program let it go before.
#if defined(Q_OS_UNIX)
// The child ties itself, before it runs its program, so that no kill of the
// program finds it running untied. The guard also keeps a reader of the pipe
// on the child's standard output until the child has ended: a child that
// writes into a pipe whose readers have all gone dies of SIGPIPE, and an
// engine writes while it stops. The guard leaves that pipe unread while the
// program runs, and reads and drops what the child still writes once the
// program has gone.
// Starts the guard, once; the program calls it on its main thread before it
// creates a child that ties itself. False when the guard could not be started:
// such a child then runs untied.
bool startChildGuard();
// Called in the child, between its fork (or vfork) and the exec of its
// program, once its standard output is in place: a pipe of the program's own,
// or else no reader is handed. Only plain system calls on a few hundred bytes
// of stack. The child holds the program's end of the guard's socket until the
// exec, so that the guard sees the program's end only after the tie.
void tieChildToProgramEnd();
#elif defined(Q_OS_WIN)
// Ties a running child to the program's life; main thread only.
void stopChildAtProgramEnd(qint64 pid);
#endif
// The program stops the child itself from now on, or the child has ended.
void letChildGo(qint64 pid);
// Asks a running child to stop, once: SIGTERM; on Windows one Ctrl+C in the
// child's own console, which the program itself does not take for a request
// to end. False when the request could not be sent. Main thread only.
bool askChildToStop(qint64 pid);

// Hands the system's requests to end the program (on POSIX the signals
// SIGTERM, SIGINT and SIGHUP: a logout, a kill, a closed terminal; on Windows
// Ctrl+C, Ctrl+Break, a closed console and the end of the session) to the event
// loop of the thread that creates it, which calls onRequest. Requests that
// come while no event loop runs, as during the shutdown, wait or are dropped:
// they never end the process half-way. One watcher per process.
class EndRequestWatcher {
public:
    explicit EndRequestWatcher(std::function<void()> onRequest);
    ~EndRequestWatcher();
    EndRequestWatcher(const EndRequestWatcher&) = delete;
    EndRequestWatcher& operator=(const EndRequestWatcher&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Set for good the moment the system asks the program to end, before the
// event loop hears of it, so that a call that holds up the main thread (a
// request to the service) can give up at once. Any thread may read it.
const std::atomic<bool>& endRequest();
inline bool endRequested()
{
    return endRequest().load();
}

} // namespace tessel
