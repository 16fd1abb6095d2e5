#include "PosixMounts.h"
#include "PosixPlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace tessel;

namespace {

TEST(PosixMounts, ReadsTheMountTable)
{
    const QByteArray table =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "36 35 98:0 /mnt1 /mnt/my\\040photos rw,noatime master:1 shared:3 - fuse.rcbrd photos:media01 rw\n"
        "37 36 0:40 / /home/u/back\\134slash\\011tab rw - fuse /dev/fuse rw\n"
        "garbage line\n"
        "38 36 0:41 / /mnt/my\\040photos rw - tmpfs tmpfs rw\n";
    const QList<posix::MountEntry> mounts = posix::parseMountInfo(table);
    ASSERT_EQ(mounts.size(), 4);
    EXPECT_EQ(mounts[0].mountPoint, QStringLiteral("/proc"));
    EXPECT_EQ(mounts[1].mountPoint, QStringLiteral("/mnt/my photos"));
    EXPECT_EQ(mounts[1].fsType, QStringLiteral("fuse.rcbrd"));
    EXPECT_EQ(mounts[1].source, QStringLiteral("photos:media01"));
    EXPECT_EQ(mounts[2].mountPoint, QStringLiteral("/home/u/back\\slash\ttab"));
    EXPECT_EQ(mounts[3].fsType, QStringLiteral("tmpfs"));
    for (const char* fuse : {"fuse", "fuseblk", "fuse.rcbrd"})
        EXPECT_TRUE(posix::isFuse(QString::fromLatin1(fuse))) << fuse;
    for (const char* other : {"tmpfs", "fusectl", "ext4"})
        EXPECT_FALSE(posix::isFuse(QString::fromLatin1(other))) << other;
}

// Real mounts, in a mount namespace of this test's own. Needs the rights to
// mount and /dev/fuse; skipped without them.
class RealMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no rights to mount here";
        ASSERT_TRUE(dir.isValid());
    }

    // A FUSE mount whose engine, the holder of the returned device, never
    // answers; -1 when it cannot be mounted.
    int mountFuse(const QString& folder, const QString& source)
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

    // A FUSE mount whose engine has gone: the device is closed before it
    // answered anything.
    bool mountDeadFuse(const QString& folder, const QString& source)
    {
        const int fd = mountFuse(folder, source);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

    QTemporaryDir dir;
    PosixPlatform platform;
};

TEST_F(RealMounts, DeadOrLeftoverFuseMountsAreDetachedOthersStay)
{
    const QString dead = dir.filePath(QStringLiteral("dead mount"));
    const QString leftover = dir.filePath(QStringLiteral("leftover"));
    const QString tmpfs = dir.filePath(QStringLiteral("tmpfs"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    if (!mountDeadFuse(dead, QStringLiteral("other:thing")) || !mountDeadFuse(leftover, QStringLiteral("photos:media01")))
        GTEST_SKIP() << "FUSE cannot be mounted here";
    QDir().mkpath(tmpfs);
    QDir().mkpath(plain);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(tmpfs).constData(), "tmpfs", 0, nullptr), 0);
    ASSERT_TRUE(posix::mountAt(dead));

    EXPECT_EQ(platform.releaseStaleMount(dead, QStringLiteral("photos:media01")), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(dead));
    EXPECT_TRUE(QDir(dead).exists()) << "the folder is usable again";
    EXPECT_EQ(platform.releaseStaleMount(leftover + u'/', QStringLiteral("photos:media01")), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(leftover));

    EXPECT_EQ(platform.releaseStaleMount(tmpfs, QStringLiteral("photos:media01")), StaleMount::InUse);
    EXPECT_TRUE(posix::mountAt(tmpfs)) << "a mount of something else is left alone";
    EXPECT_EQ(platform.releaseStaleMount(plain, QStringLiteral("photos:media01")), StaleMount::None);
    EXPECT_EQ(platform.releaseStaleMount(dir.filePath(QStringLiteral("missing/x")), QStringLiteral("photos:media01")),
              StaleMount::None);
    ::umount2(QFile::encodeName(tmpfs).constData(), MNT_DETACH);
}

// What an engine left when it ended is detached; a mount that is served, even
// of the same remote, is not, nor is any other mount.
TEST_F(RealMounts, AfterAnEndOnlyDeadMountsAreDetached)
{
    const QString dead = dir.filePath(QStringLiteral("dead"));
    const QString live = dir.filePath(QStringLiteral("live"));
    const QString tmpfs = dir.filePath(QStringLiteral("tmpfs"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    if (!mountDeadFuse(dead, QStringLiteral("photos:media01")))
        GTEST_SKIP() << "FUSE cannot be mounted here";
    const int engine = mountFuse(live, QStringLiteral("photos:media01"));
    ASSERT_GE(engine, 0);
    QDir().mkpath(tmpfs);
    QDir().mkpath(plain);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(tmpfs).constData(), "tmpfs", 0, nullptr), 0);

    EXPECT_EQ(platform.releaseDeadMount(dead), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(dead));
    EXPECT_EQ(platform.releaseDeadMount(live), StaleMount::InUse);
    EXPECT_TRUE(posix::mountAt(live)) << "a served mount is left alone";
    EXPECT_EQ(platform.releaseDeadMount(tmpfs), StaleMount::InUse);
    EXPECT_TRUE(posix::mountAt(tmpfs));
    EXPECT_EQ(platform.releaseDeadMount(plain), StaleMount::None);

    // Its engine gone, that mount is dead too.
    ::close(engine);
    EXPECT_EQ(platform.releaseDeadMount(live), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(live));
    ::umount2(QFile::encodeName(tmpfs).constData(), MNT_DETACH);
}

} // namespace
