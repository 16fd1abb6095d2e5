#include "FuseMounts.h"
#include "Processes.h"
#include "PosixMounts.h"
#include "PosixPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tessel;
using tessel::test::mountFuse;
using tessel::test::threadCount;

namespace {

TEST(PosixMounts, ReadsTheMountTable)
{
    const QByteArray table =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "36 35 98:0 /mnt1 /mnt/my\\040photos rw,noatime master:1 shared:3 - fuse.rcbrd photos:media01 rw\n"
        "37 36 0:40 / /home/u/back\\134slash\\011tab rw - fuse /dev/fuse rw\n"
        "garbage line\n"
        "38 36 0:41 / /mnt/my\\040photos rw - tmpfs tmpfs rw\n"
        "x9 1 0:22 / /sys rw - sysfs sysfs rw\n";
    const QList<posix::MountEntry> mounts = posix::parseMountInfo(table);
    ASSERT_EQ(mounts.size(), 4) << "a line without a mount's identity is no mount";
    EXPECT_EQ(mounts[0].id, 22);
    EXPECT_EQ(mounts[0].mountPoint, QStringLiteral("/proc"));
    EXPECT_EQ(mounts[1].id, 36);
    EXPECT_EQ(mounts[3].id, 38) << "a mount on top of another at the same place has an identity of its own";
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

// A tiny engine that serves the root of a FUSE mount on a thread of its own:
// it answers the kernel's handshake, the root's attributes (valid for
// kAttributeSeconds, as a real engine keeps them for a while) and the file
// system's statistics, until it is stopped, when its device closes as when an
// engine dies.
class TinyEngine {
public:
    static constexpr std::uint64_t kAttributeSeconds = 30;

    explicit TinyEngine(int device) : m_device(device), m_thread([this] { serve(); }) {}
    ~TinyEngine() { stop(); }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        ::close(m_device);
    }
    int attributeRequests() const { return m_attributeRequests; }
    int statisticsRequests() const { return m_statisticsRequests; }

private:
    void serve()
    {
        // The kernel takes no read shorter than this.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
        while (!m_stop) {
            pollfd ready{m_device, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = ::read(m_device, buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;
            if (got < ssize_t(sizeof(fuse_in_header)))
                return; // unmounted
            fuse_in_header in{};
            std::memcpy(&in, buffer.data(), sizeof in);
            answer(in, buffer.data() + sizeof in);
        }
    }

    void reply(const fuse_in_header& in, int error, const void* body = nullptr, std::size_t size = 0)
    {
        fuse_out_header out{std::uint32_t(sizeof out + size), error, in.unique};
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
        ::writev(m_device, parts, body ? 2 : 1);
    }

    void answer(const fuse_in_header& in, const char* arguments)
    {
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            std::memcpy(&init, arguments, 2 * sizeof(std::uint32_t));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_write = 4096;
            reply(in, 0, &out, sizeof out);
            return;
        }
        case FUSE_GETATTR: {
            ++m_attributeRequests;
            fuse_attr_out out{};
            out.attr_valid = kAttributeSeconds;
            out.attr.ino = FUSE_ROOT_ID;
            out.attr.mode = S_IFDIR | 0755;
            out.attr.nlink = 2;
            reply(in, 0, &out, sizeof out);
            return;
        }
        case FUSE_STATFS: {
            ++m_statisticsRequests;
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in, 0, &out, sizeof out);
            return;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            return;
        default:
            reply(in, -ENOSYS);
        }
    }

    const int m_device;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_attributeRequests = 0;
    std::atomic<int> m_statisticsRequests = 0;
    std::thread m_thread;
};

// Real mounts, in a mount namespace of this test's own. Needs the rights to
// mount and /dev/fuse; skipped without them.
class RealMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::enterPrivateMountNamespace())
            GTEST_SKIP() << "no rights to mount here";
        ASSERT_TRUE(dir.isValid());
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

// What an engine left when it ended is detached; a mount of something else
// that is served is not, nor is any other mount.
TEST_F(RealMounts, AfterAnEndOnlyDeadMountsAreDetached)
{
    const QString remote = QStringLiteral("photos:media01");
    const QString dead = dir.filePath(QStringLiteral("dead"));
    const QString live = dir.filePath(QStringLiteral("live"));
    const QString tmpfs = dir.filePath(QStringLiteral("tmpfs"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    if (!mountDeadFuse(dead, QStringLiteral("other:thing")))
        GTEST_SKIP() << "FUSE cannot be mounted here";
    const int engine = mountFuse(live, QStringLiteral("other:thing"));
    ASSERT_GE(engine, 0);
    QDir().mkpath(tmpfs);
    QDir().mkpath(plain);
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(tmpfs).constData(), "tmpfs", 0, nullptr), 0);

    EXPECT_EQ(platform.releaseStaleMount(dead, remote), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(dead));
    EXPECT_EQ(platform.releaseStaleMount(live, remote), StaleMount::InUse)
        << "an engine that does not answer in time counts as live";
    EXPECT_TRUE(posix::mountAt(live)) << "a served mount is left alone";
    EXPECT_EQ(platform.releaseStaleMount(tmpfs, remote), StaleMount::InUse);
    EXPECT_TRUE(posix::mountAt(tmpfs));
    EXPECT_EQ(platform.releaseStaleMount(plain, remote), StaleMount::None);

    // Its engine gone, that mount is dead too.
    ::close(engine);
    EXPECT_EQ(platform.releaseStaleMount(live, remote), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(live));
    ::umount2(QFile::encodeName(tmpfs).constData(), MNT_DETACH);
}

// A mount whose engine does not answer holds the probe that asks it: however
// often its folder is asked about meanwhile, one probe waits on it, and once
// the engine has gone, the mount is found dead and the probe ends.
TEST_F(RealMounts, AMountThatDoesNotAnswerHoldsOneProbeHoweverOftenItIsAsked)
{
    const QString remote = QStringLiteral("photos:media01");
    const QString hung = dir.filePath(QStringLiteral("hung"));
    const int engine = mountFuse(hung, QStringLiteral("other:thing"));
    if (engine < 0)
        GTEST_SKIP() << "FUSE cannot be mounted here";
    const int threadsBefore = threadCount();

    std::atomic<int> inUse = 0;
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
        askers.emplace_back([&] {
            if (platform.releaseStaleMount(hung, remote) == StaleMount::InUse)
                ++inUse;
        });
    }
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(inUse, 4) << "a mount that does not answer counts as live";
    EXPECT_EQ(platform.releaseStaleMount(hung + u'/', remote), StaleMount::InUse);
    EXPECT_EQ(threadCount(), threadsBefore + 1) << "one probe waits on the mount";

    ::close(engine);
    EXPECT_EQ(platform.releaseStaleMount(hung, remote), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(hung));
    for (int i = 0; i < 200 && threadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), threadsBefore) << "the probe has ended";
}

// An engine that had the root's attributes cached for a while, and had the
// root looked at, then died: the kernel still answers stat() of the root from
// its cache, yet the mount is dead and is detached. While the engine answers,
// its mount stays, unless it is one of the bucket's own remote.
TEST_F(RealMounts, AMountIsDeadOnceItsEngineIsGoneWhateverTheKernelCached)
{
    const QString remote = QStringLiteral("photos:media01");
    const QString folder = dir.filePath(QStringLiteral("cached"));
    const QString own = dir.filePath(QStringLiteral("own"));
    const int device = mountFuse(folder, QStringLiteral("other:thing"));
    if (device < 0)
        GTEST_SKIP() << "FUSE cannot be mounted here";
    TinyEngine engine(device);
    const QByteArray root = QFile::encodeName(folder);
    struct stat info {};
    ASSERT_EQ(::stat(root.constData(), &info), 0) << "the engine answers";
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_GE(engine.attributeRequests(), 1) << "the root was looked at through the engine";

    EXPECT_EQ(platform.releaseStaleMount(folder, remote), StaleMount::InUse);
    EXPECT_TRUE(posix::mountAt(folder)) << "a mount whose engine answers is left alone";
    EXPECT_GE(engine.statisticsRequests(), 1) << "the engine was asked";

    engine.stop();
    ASSERT_EQ(::stat(root.constData(), &info), 0) << "the root's attributes still come from the cache";
    EXPECT_EQ(platform.releaseStaleMount(folder, remote), StaleMount::Detached);
    EXPECT_FALSE(posix::mountAt(folder));

    const int ownDevice = mountFuse(own, remote);
    ASSERT_GE(ownDevice, 0);
    TinyEngine ownEngine(ownDevice);
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &info), 0);
    EXPECT_EQ(platform.releaseStaleMount(own, remote), StaleMount::Detached)
        << "what an engine of the bucket left at its folder goes, answering or not";
    EXPECT_FALSE(posix::mountAt(own));
}

// A mount stands for a bucket when a FUSE mount of the bucket's remote is on
// top at its folder. One call answers for every mount asked about, in order.
TEST_F(RealMounts, AMountStandsOnlyForAFuseMountOfTheRemote)
{
    const QString remote = QStringLiteral("photos:media01");
    const QString fuse = dir.filePath(QStringLiteral("fuse"));
    const QString covered = dir.filePath(QStringLiteral("covered"));
    const QString tmpfs = dir.filePath(QStringLiteral("tmpfs"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    if (!mountDeadFuse(fuse, remote) || !mountDeadFuse(covered, remote))
        GTEST_SKIP() << "FUSE cannot be mounted here";
    QDir().mkpath(tmpfs);
    QDir().mkpath(plain);
    for (const QString& folder : {tmpfs, covered}) {
        ASSERT_EQ(::mount(remote.toLatin1().constData(), QFile::encodeName(folder).constData(), "tmpfs", 0, nullptr),
                  0);
    }

    const struct {
        EngineMount mount;
        bool stands;
    } cases[] = {
        {{fuse, remote}, true},
        {{fuse + u'/', remote}, true},
        {{fuse, QStringLiteral("photos:media02")}, false},
        {{tmpfs, remote}, false}, // not a FUSE mount
        {{covered, remote}, false}, // another mount stands on top of it
        {{plain, remote}, false},
        {{dir.filePath(QStringLiteral("missing/x")), remote}, false},
    };
    QList<EngineMount> asked;
    QList<bool> expected;
    for (const auto& c : cases) {
        asked << c.mount;
        expected << c.stands;
    }
    EXPECT_EQ(platform.standingMounts(asked), expected);
    EXPECT_TRUE(platform.standingMounts({}).isEmpty());
    for (const QString& folder : {tmpfs, covered, covered, fuse})
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

// Runs the call on a thread of its own and waits up to timeoutMs for its
// answer; none when it has not answered by then, and the thread is left to
// end whenever the call does.
template <class Call>
std::optional<std::invoke_result_t<Call>> answerWithin(Call call, int timeoutMs)
{
    auto answer = std::make_shared<std::promise<std::invoke_result_t<Call>>>();
    std::future<std::invoke_result_t<Call>> future = answer->get_future();
    std::thread([answer, call] { answer->set_value(call()); }).detach();
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// A probe answers only for the mount it was started for: one that still
// waits on a mount whose engine hangs, after that mount was detached, does
// not answer for a later, live mount of another source at the same folder,
// which gets a probe of its own and stays.
TEST_F(RealMounts, AProbeAnswersOnlyForTheMountItWasStartedFor)
{
    const QString remote = QStringLiteral("photos:media01");
    const QString folder = dir.filePath(QStringLiteral("photos"));
    const int hanging = mountFuse(folder, QStringLiteral("other:thing"));
    if (hanging < 0)
        GTEST_SKIP() << "FUSE cannot be mounted here";
    EXPECT_EQ(platform.releaseStaleMount(folder, remote), StaleMount::InUse) << "its probe waits on its engine";
    ASSERT_EQ(::umount2(QFile::encodeName(folder).constData(), MNT_DETACH), 0);
    const int liveDevice = mountFuse(folder, QStringLiteral("music:media02"));
    ASSERT_GE(liveDevice, 0);
    TinyEngine live(liveDevice);

    std::future<StaleMount> asked =
        std::async(std::launch::async, [&] { return platform.releaseStaleMount(folder, remote); });
    // The first mount's engine goes while the question waits: the first
    // probe's answer then says dead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (live.statisticsRequests() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(hanging);

    EXPECT_EQ(asked.get(), StaleMount::InUse);
    EXPECT_GE(live.statisticsRequests(), 1) << "the live mount was asked itself";
    const std::optional<posix::MountEntry> standing = posix::mountAt(folder);
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->source, QStringLiteral("music:media02")) << "the live mount stays";
    live.stop();
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

// Whether an engine's mount stands is told from the mount table alone, by
// its folder as resolveMountFolder named it: through a link, and beneath a
// mount whose engine hangs, which would hold up any look at the path.
TEST_F(RealMounts, AStandingMountIsToldWithoutLookingAtThePath)
{
    const QString remote = QStringLiteral("photos:media01");
    const QString base = dir.filePath(QStringLiteral("base"));
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString hung = dir.filePath(QStringLiteral("hung"));
    if (!mountDeadFuse(base + QStringLiteral("/photos"), remote))
        GTEST_SKIP() << "FUSE cannot be mounted here";
    ASSERT_TRUE(QFile::link(base, link));
    const int engine = mountFuse(hung, QStringLiteral("other:thing"));
    ASSERT_GE(engine, 0);

    const QString resolved = platform.resolveMountFolder(link + QStringLiteral("/photos"));
    EXPECT_EQ(resolved, base + QStringLiteral("/photos"));
    const std::optional<QList<bool>> standing = answerWithin(
        [&] {
            return platform.standingMounts({{resolved, remote}, {hung + QStringLiteral("/buckets/photos"), remote}});
        },
        5000);
    EXPECT_EQ(standing, std::optional(QList<bool>{true, false})) << "the look waited on the mount that hangs";
    test::releaseMounts(engine, {hung, base + QStringLiteral("/photos")});
}

// A folder that cannot be created is told in the system's words.
TEST_F(RealMounts, AFolderThatCannotBeCreatedGivesTheSystemsReason)
{
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    const QString file = dir.filePath(QStringLiteral("file"));
    QDir().mkpath(readOnly);
    const QByteArray mountPoint = QFile::encodeName(readOnly);
    ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, nullptr), 0);
    QDir().mkpath(readOnly + QStringLiteral("/there"));
    ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    QFile(file).open(QIODevice::WriteOnly);

    const struct {
        QString path;
        bool made;
        QString reason;
    } cases[] = {
        {readOnly + QStringLiteral("/new/deeper"), false, QString::fromLocal8Bit(std::strerror(EROFS))},
        {readOnly + QStringLiteral("/there"), true, QString()},
        {file + QStringLiteral("/below"), false, QString::fromLocal8Bit(std::strerror(ENOTDIR))},
        {file, false, QString::fromLocal8Bit(std::strerror(EEXIST))},
        {dir.filePath(QStringLiteral("plain/a/b/")), true, QString()},
    };
    for (const auto& c : cases) {
        QString reason;
        EXPECT_EQ(platform.forceDirectories(c.path, &reason), c.made) << c.path.toStdString();
        EXPECT_EQ(reason, c.reason) << c.path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("plain/a/b"))).isDir());
    ::umount2(mountPoint.constData(), MNT_DETACH);
}

} // namespace
