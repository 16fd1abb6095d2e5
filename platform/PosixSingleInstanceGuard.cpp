#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The guard is an exclusive flock on a per-user lock file. The system drops the
// lock when its holder dies, so a crashed instance never blocks the next start.
// The file itself stays: deleting it would let two starters lock two different
// files of the same name.

namespace tessel {

struct SingleInstanceGuard::Handle {
    int fd = -1;
};

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder of the lock file: the user's runtime folder, or else the user's
// own folder, made with access for the user alone when it is missing. Sets
// errno and gives "" when neither is usable.
QString lockFolder(const QString& privateFolder)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtime(runtimeDir);
    if (!runtimeDir.isEmpty() && runtime.isDir() && runtime.isWritable())
        return runtimeDir;
    if (privateFolder.isEmpty()) {
        errno = ENOENT;
        return {};
    }
    const QString folder = QDir::cleanPath(privateFolder);
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return folder;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name, const QString& privateFolder)
    : m_handle(std::make_unique<Handle>())
{
    const QString folder = lockFolder(privateFolder);
    if (folder.isEmpty()) {
        const int error = errno;
        m_lastError = static_cast<unsigned>(error);
        m_errorText = QStringLiteral("No folder for the lock file \"%1\": %2")
                          .arg(QDir::cleanPath(privateFolder), systemText(error));
        return;
    }
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
    const QByteArray nativePath = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        m_lastError = static_cast<unsigned>(error);
        m_errorText = QStringLiteral("Cannot open the lock file \"%1\": %2").arg(path, systemText(error));
        return;
    }

    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            m_lastError = kErrorAlreadyExists;
        } else {
            m_lastError = static_cast<unsigned>(error);
            m_errorText = QStringLiteral("Cannot lock the file \"%1\": %2").arg(path, systemText(error));
        }
        ::close(fd);
        return;
    }
    m_handle->fd = fd;
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

void SingleInstanceGuard::release()
{
    if (m_handle->fd < 0)
        return;
    ::flock(m_handle->fd, LOCK_UN);
    ::close(m_handle->fd);
    m_handle->fd = -1;
}

} // namespace tessel
