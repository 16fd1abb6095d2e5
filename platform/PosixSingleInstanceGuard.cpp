#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

QString lockFilePath(const QString& name)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo runtime(runtimeDir);
    if (!runtimeDir.isEmpty() && runtime.isDir() && runtime.isWritable())
        return runtimeDir + QLatin1Char('/') + name + QStringLiteral(".lock");
    return QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-')
        + QString::number(getuid()) + QStringLiteral(".lock");
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name)
    : m_handle(std::make_unique<Handle>())
{
    const QByteArray path = QFile::encodeName(lockFilePath(name));
    int fd;
    do {
        fd = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_lastError = static_cast<unsigned>(errno);
        return;
    }

    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        m_lastError = errno == EWOULDBLOCK ? kErrorAlreadyExists : static_cast<unsigned>(errno);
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
