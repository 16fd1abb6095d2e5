/*
 * Checks PosixPlatform's answers against the environment it reads. Each test prepares that
 * environment first, using ScopedEnv variables, temporary folders or small shell scripts placed on
 * PATH. It then builds a fresh PosixPlatform and compares the result with what the machine or the
 * setup says. The tests that read /etc/machine-id or /dev/fuse skip when the machine lacks them.
 * ScopedEnv puts each variable back when its scope ends, so cases inside a loop do not leak into
 * one another.
 */
#include "PosixPlatform.h"
#include "ScopedEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessel;
using tessel::test::ScopedEnv;

namespace {

// ASSERT_TRUE inside this void helper leaves only the helper on failure, so the calling test
// carries on after the failure is recorded.
void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    // Permissions are set after the content is written, so a mode without write permission still
    // gets its content.
    ASSERT_TRUE(file.setPermissions(permissions));
}

// Owner read, write and execute, so a PATH lookup finds the file runnable.
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

TEST(PosixPlatform, MachineGuidIsTheMachineIdFile)
{
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "this machine has no /etc/machine-id";
    // trimmed() drops the trailing newline so that only the id itself is compared.
    const QString expected = QString::fromLatin1(file.readAll()).trimmed();
    if (expected.isEmpty())
        GTEST_SKIP() << "/etc/machine-id is empty";

    EXPECT_EQ(PosixPlatform().machineGuid(), expected);
}

TEST(PosixPlatform, RoamingDataFolderIsTheUserConfigHome)
{
    // A trailing slash is stripped, as in "/srv/cfg/" giving "/srv/cfg". An unset, empty or
    // relative XDG_CONFIG_HOME falls back to HOME plus "/.config", giving "/home/tester/.config".
    const struct {
        std::optional<QByteArray> configHome;
        QString expected;
    } cases[] = {
        {QByteArray("/srv/cfg"), QStringLiteral("/srv/cfg")},
        {QByteArray("/srv/cfg/"), QStringLiteral("/srv/cfg")},
        {std::nullopt, QStringLiteral("/home/tester/.config")},
        {QByteArray(""), QStringLiteral("/home/tester/.config")},
        {QByteArray("relative/cfg"), QStringLiteral("/home/tester/.config")},
    };
    // HOME is fixed once, outside the loop, so the fallback cases have a known answer.
    ScopedEnv home("HOME", QByteArray("/home/tester"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configHome ? c.configHome->constData() : "(unset)");
        // Set inside the loop, so each case's value is undone at the end of its iteration.
        ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(PosixPlatform().roamingDataFolder(), c.expected);
    }
}

TEST(PosixPlatform, TempFolderEndsWithOneSeparator)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // TMPDIR is tried both with and without a trailing slash. Both must give exactly one slash,
    // not zero or two.
    for (const QString& tmpdir : {dir.path(), dir.path() + QLatin1Char('/')}) {
        SCOPED_TRACE(tmpdir.toStdString());
        ScopedEnv env("TMPDIR", QFile::encodeName(tmpdir));
        EXPECT_EQ(PosixPlatform().tempFolder(), dir.path() + QLatin1Char('/'));
    }
}

// The numbers belong to the file system of the current folder: a tmpfs and the
// root file system differ in size on every ordinary machine.
TEST(PosixPlatform, DiskSpaceIsThatOfTheCurrentFolder)
{
    // The current folder belongs to the whole process, so it is saved here and restored at the
    // end.
    const QString before = QDir::currentPath();
    for (const QString& folder : {QDir::rootPath(), QStringLiteral("/dev/shm")}) {
        if (!QDir(folder).exists())
            continue;
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir::setCurrent(folder));
        const DiskSpace space = PosixPlatform().diskSpace();
        const QStorageInfo storage(folder);

        EXPECT_GE(space.free, 0);
        EXPECT_LE(space.free, space.size);
        // Inside a chroot the mount table may not list the folder at all, and
        // the reference then has nothing to compare with.
        if (storage.bytesTotal() <= 0)
            continue;
        EXPECT_EQ(space.size, storage.bytesTotal());
        // Free space can change between the two reads because other processes write to the disk,
        // hence the 256 MiB tolerance. The total size is compared exactly.
        EXPECT_NEAR(double(space.free), double(storage.bytesAvailable()), 256.0 * 1024 * 1024);
    }
    QDir::setCurrent(before);
}

TEST(PosixPlatform, NoLetterIsADrive)
{
    PosixPlatform platform;
    // All 26 letters, A to Z, must report NoDriveLetters.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        EXPECT_EQ(platform.driveType(QLatin1Char(letter)), DriveType::NoDriveLetters) << letter;
}

TEST(PosixPlatform, ForceDirectoriesCreatesNestedFoldersButNotBelowAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file whose path a later call tries to use as a folder.
    writeFile(dir.filePath(QStringLiteral("plain")), "x", QFile::ReadOwner | QFile::WriteOwner);
    PosixPlatform platform;

    const QString nested = dir.filePath(QStringLiteral("brindle/Tessel/cache"));
    EXPECT_TRUE(platform.forceDirectories(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // Creating a folder that already exists must also return true.
    EXPECT_TRUE(platform.forceDirectories(nested)) << "an existing folder is no failure";

    const QString belowFile = dir.filePath(QStringLiteral("plain/sub/folder"));
    EXPECT_FALSE(platform.forceDirectories(belowFile));
    EXPECT_FALSE(QFileInfo::exists(belowFile));
    // An empty path is refused.
    EXPECT_FALSE(platform.forceDirectories(QString()));
}

// The driver counts as installed only with both the FUSE device and a mount
// helper on PATH.
TEST(PosixPlatform, DriverNeedsTheFuseDeviceAndAMountHelper)
{
    struct stat device {};
    // Only a character device at /dev/fuse counts. Without one, every case below would expect
    // false, so the test skips.
    if (stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode))
        GTEST_SKIP() << "this machine has no FUSE device";

    // The cases cover no helper, fusermount3 or fusermount runnable, fusermount3 present but not
    // executable, and a runnable program under another name. Only the first two names, when
    // executable, count.
    const struct {
        const char* helper;
        QFile::Permissions permissions;
        bool expected;
    } cases[] = {
        {nullptr, {}, false},
        {"fusermount3", kExecutable, true},
        {"fusermount", kExecutable, true},
        {"fusermount3", QFile::ReadOwner | QFile::WriteOwner, false},
        {"fuse-helper", kExecutable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper ? c.helper : "(no helper)");
        QTemporaryDir bin;
        ASSERT_TRUE(bin.isValid());
        if (c.helper)
            writeFile(bin.filePath(QString::fromLatin1(c.helper)), "#!/bin/sh\n", c.permissions);
        // PATH is replaced by the temporary folder alone, so helpers installed on the machine
        // cannot satisfy the check.
        ScopedEnv path("PATH", QFile::encodeName(bin.path()));
        EXPECT_EQ(PosixPlatform().isDriverInstalled(), c.expected);
    }

    // The program that the driver page tells the user to install is one the
    // check accepts.
    const DriverName driver = PosixPlatform().driverName();
    QTemporaryDir bin;
    // The file is named after driverName().program, whatever that name is.
    writeFile(bin.filePath(driver.program), "#!/bin/sh\n", kExecutable);
    ScopedEnv path("PATH", QFile::encodeName(bin.path()));
    EXPECT_TRUE(PosixPlatform().isDriverInstalled()) << driver.program.toStdString();
}

// A stand-in for the desktop's opener on PATH records its argument and stays
// busy for a while; the platform must hand the argument over unchanged and
// return without waiting for it.
TEST(PosixPlatform, OpenUrlAndFolderGoToTheDesktopOpenerWithoutWaiting)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened"));
    // The script appends its first argument to the record file. It then becomes sleep 3 with its
    // streams detached, so a call that waited for the opener would take at least 3 seconds.
    writeFile(bin.filePath(QStringLiteral("xdg-open")),
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(record) + "'\nexec sleep 3 </dev/null >/dev/null 2>&1\n",
              kExecutable);
    // /usr/bin and /bin follow the script's folder, so the script can find sleep.
    ScopedEnv path("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");

    // The "&", "?" and "$HOME" would be altered or split if the argument passed through a shell.
    const QString url = QStringLiteral("https://www.brindle.example/a?b=1&c=$HOME");
    // The space and "; ls" test the same for a folder path.
    const QString folder = bin.filePath(QStringLiteral("my folder; ls"));
    PosixPlatform platform;
    QElapsedTimer clock;
    clock.start();
    platform.openUrl(url);
    platform.openFolder(folder);
    // The 2000 ms limit sits below the script's 3 second sleep.
    EXPECT_LT(clock.elapsed(), 2000);

    QByteArray opened;
    // The openers run on their own, so the record is polled every 50 ms for up to 10 seconds until
    // it holds two lines.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QFile file(record);
        if (file.open(QIODevice::ReadOnly))
            opened = file.readAll();
        if (opened.count('\n') >= 2)
            break;
        QThread::msleep(50);
    }
    const QStringList lines = QString::fromUtf8(opened).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly two lines means each call started the opener once.
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains(url)) << opened.constData();
    EXPECT_TRUE(lines.contains(folder)) << opened.constData();
}
