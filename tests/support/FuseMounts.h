#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tessel::test {

// Gives the calling thread, and the processes it starts from now on, a mount
// namespace of their own whose mounts nobody else sees. False without the
// rights to mount.
inline bool enterPrivateMountNamespace()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A FUSE mount of the source at the folder (created when missing) whose
// engine, the holder of the returned device, answers nothing until the test
// serves the device or closes it: every look at the mount waits meanwhile,
// as at a mount whose server hangs. -1 when it cannot be mounted here.
inline int mountFuse(const QString& folder, const QString& source)
{
    QDir().mkpath(folder);
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const QByteArray options = "fd=" + QByteArray::number(fd) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount(source.toLocal8Bit().constData(), QFile::encodeName(folder).constData(), "fuse.tessel_test",
                MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Lets the engine of a mount made by mountFuse go, so that whatever waits on
// the mount ends, and detaches the mounts at the folders, so that the test's
// folder can be removed.
inline void releaseMounts(int device, const QList<QString>& folders)
{
    if (device >= 0)
        ::close(device);
    for (const QString& folder : folders)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

} // namespace tessel::test
