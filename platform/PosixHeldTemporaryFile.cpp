#include "HeldTemporaryFile.h"

#include "DurableRename.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The hold is an exclusive flock on the open file. The system drops it when
// the last descriptor of that opening closes, at the latest when the process
// ends, so a killed write leaves its file unheld.

namespace tessel {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool HeldTemporaryFile::hold(QFile& file)
{
    if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    // A removal that took the file between its creation and this hold has
    // let go of it only once it was gone.
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(file.handle(), &opened) == 0
           && ::lstat(QFile::encodeName(file.fileName()).constData(), &named) == 0 && sameFile(opened, named);
}

void HeldTemporaryFile::removeUnheld(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat named = {};
    if (::lstat(path.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return;
    // Opened for writing, as a file system that keeps flocks as record locks
    // wants for an exclusive one; never through a link, and never waiting for
    // a FIFO that took the name meanwhile.
    const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened = {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && sameFile(opened, named)
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A writer lets go only once its file bears the target's name, so the
        // name is still the file's unless that happened before the hold.
        struct stat now = {};
        if (::lstat(path.constData(), &now) == 0 && sameFile(now, opened))
            ::unlink(path.constData());
    }
    ::close(fd);
}

bool HeldTemporaryFile::takeTargetName(QString& errorText)
{
    // Renamed while held; the hold goes with the close.
    if (!renameDurably(m_file.fileName(), m_target, errorText))
        return false;
    m_tookName = true;
    m_file.close();
    return true;
}

} // namespace tessel
