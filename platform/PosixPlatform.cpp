#include "PosixPlatform.h"

#include "PosixMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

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

// How long a FUSE mount may take to answer whether it still lives; one whose
// engine hangs counts as live.
constexpr auto kProbeTimeout = std::chrono::seconds(2);
constexpr int kDetachTimeoutMs = 10000;

// The absolute path of a folder, its parent's links resolved; the folder
// itself is not looked at, since a dead mount cannot be. May hang beneath a
// mount that does not answer: never on the main thread.
QString mountPath(const QString& folder)
{
    const QFileInfo info(QDir::cleanPath(QDir(folder).absolutePath()));
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    if (parent.isEmpty())
        return {};
    return parent == u"/" ? parent + info.fileName() : parent + u'/' + info.fileName();
}

// The identity (mountinfo's mount ID) of the mount that an open file lies
// on; -1 when it cannot be read.
int mountIdOf(int fd)
{
    const QByteArray name = "/proc/self/fdinfo/" + QByteArray::number(fd);
    const int info = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return -1;
    char text[512];
    const ssize_t got = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (got <= 0)
        return -1;
    const QByteArray fields = QByteArray(text, got);
    const qsizetype at = fields.indexOf("mnt_id:");
    if (at < 0)
        return -1;
    const qsizetype end = fields.indexOf('\n', at);
    bool ok = false;
    const int id = fields.mid(at + 7, end < 0 ? -1 : end - at - 7).trimmed().toInt(&ok);
    return ok ? id : -1;
}

// A probe's answer when its path no longer led to the mount it was started for.
constexpr int kOtherMount = -1;

// The probes of mounts, by the mount's identity, until their answer is in. A
// mount whose engine does not answer holds its probe's thread for as long as
// it does not: one probe per mount at a time, however often it is asked
// about. A probe answers only for the mount it was started for, never for a
// later one at the same path.
class MountProbes {
public:
    // The probe of the mount that runs, or a new one: statvfs's error code,
    // 0 when it succeeded, kOtherMount when the path led elsewhere by then.
    std::shared_future<int> probe(const QString& path, int mountId)
    {
        const std::lock_guard lock(m_mutex);
        if (const auto running = m_running.find(mountId); running != m_running.end())
            return running->second;
        auto answer = std::make_shared<std::promise<int>>();
        std::shared_future<int> probe = answer->get_future().share();
        m_running.emplace(mountId, probe);
        // A thread of its own, which may be left behind.
        std::thread([this, answer, mountId, encoded = QFile::encodeName(path)] {
            // Opened only to refer to it, which asks no file system; held
            // until the answer is handed on, so that no later mount can take
            // the identity meanwhile.
            const int root = ::open(encoded.constData(), O_PATH | O_CLOEXEC);
            int code = root < 0 ? errno : kOtherMount;
            if (root >= 0 && mountIdOf(root) == mountId) {
                struct statvfs info {};
                code = ::fstatvfs(root, &info) == 0 ? 0 : errno;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_running.erase(mountId);
            }
            answer->set_value(code);
            if (root >= 0)
                ::close(root);
        }).detach();
        return probe;
    }

private:
    std::mutex m_mutex;
    std::map<int, std::shared_future<int>> m_running;
};

// True when the FUSE mount at the path, the one with that identity, has lost
// its engine. The question goes to the engine: the attributes of the mount's
// root may still be served from the kernel's cache for a while after the
// engine has gone.
bool isDeadMount(const QString& path, int mountId)
{
    // Never destroyed: a probe left behind may end after every other object.
    static auto* const probes = new MountProbes;
    const std::shared_future<int> probe = probes->probe(path, mountId);
    if (probe.wait_for(kProbeTimeout) != std::future_status::ready)
        return false;
    const int code = probe.get();
    return code == ENOTCONN || code == ECONNABORTED;
}

// Creates the folder and the missing folders above it: 0, or the error code
// of the step that failed.
int makeFolders(const QByteArray& path)
{
    const auto isFolder = [&] {
        struct stat info {};
        return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    int error = errno;
    if (error == EEXIST)
        return isFolder() ? 0 : EEXIST;
    const qsizetype cut = path.lastIndexOf('/');
    if (error != ENOENT || cut <= 0)
        return error;
    if (const int above = makeFolders(path.left(cut)))
        return above;
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    error = errno;
    return error == EEXIST && isFolder() ? 0 : error;
}

bool lazyUnmount(const QString& path)
{
    for (const QString& tool : {QStringLiteral("fusermount3"), QStringLiteral("fusermount")}) {
        const QString program = QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            continue;
        QProcess unmount;
        unmount.start(program, {QStringLiteral("-u"), QStringLiteral("-z"), path});
        if (unmount.waitForFinished(kDetachTimeoutMs) && unmount.exitStatus() == QProcess::NormalExit
            && unmount.exitCode() == 0)
            return true;
        unmount.kill();
        unmount.waitForFinished();
    }
    return false;
}

// Detaches the FUSE mount at the folder when its engine has gone, or when
// the remote is its source.
StaleMount detachFuseMount(const QString& folder, const QString& remote)
{
    const QString path = mountPath(folder);
    if (path.isEmpty())
        return StaleMount::None;
    const std::optional<posix::MountEntry> mount = posix::mountAt(path);
    if (!mount)
        return StaleMount::None;
    const bool ofRemote = mount->source == remote;
    if (!posix::isFuse(mount->fsType) || (!ofRemote && !isDeadMount(path, mount->id)))
        return StaleMount::InUse;
    if (!lazyUnmount(path))
        return StaleMount::DetachFailed;
    const std::optional<posix::MountEntry> left = posix::mountAt(path);
    return left && left->fsType == mount->fsType && left->source == mount->source
               ? StaleMount::DetachFailed
               : StaleMount::Detached;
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

StaleMount PosixPlatform::releaseStaleMount(const QString& folder, const QString& remote)
{
    return detachFuseMount(folder, remote);
}

QString PosixPlatform::resolveMountFolder(const QString& folder)
{
    const QString path = mountPath(folder);
    return path.isEmpty() ? QDir::cleanPath(folder) : path;
}

QList<bool> PosixPlatform::standingMounts(const QList<EngineMount>& mounts)
{
    QList<bool> standing(mounts.size(), false);
    if (mounts.isEmpty())
        return standing;
    const QList<posix::MountEntry> table = posix::readMountTable();
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        // Compared as given: resolving the path could hang.
        const QString path = QDir::cleanPath(mounts[i].folder);
        if (path.isEmpty())
            continue;
        const std::optional<posix::MountEntry> mount = posix::mountAt(table, path);
        standing[i] = mount && posix::isFuse(mount->fsType) && mount->source == mounts[i].remote;
    }
    return standing;
}

bool PosixPlatform::forceDirectories(const QString& path, QString* reason)
{
    const int error = path.isEmpty() ? ENOENT : makeFolders(QFile::encodeName(QDir::cleanPath(path)));
    if (error != 0 && reason)
        *reason = QString::fromLocal8Bit(std::strerror(error));
    return error == 0;
}

} // namespace tessel
