#include "EngineMounts.h"
#include "FakePlatform.h"
#include "FuseMounts.h"
#include "PosixPlatform.h"
#include "Processes.h"
#include "Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

using tessel::EngineMount;
using tessel::MountDetacher;
using tessel::StaleMount;
using tessel::test::FakePlatform;
using tessel::test::threadCount;
using tessel::test::waitFor;

namespace {

class MountDetacherTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakePlatform platform{dir.path()};
    const int threadsBefore = threadCount();

    EngineMount mountAt(const QString& name) const
    {
        return {dir.filePath(QStringLiteral("mnt/") + name), name + QStringLiteral(":id")};
    }
    qsizetype releasesOf(const EngineMount& mount) const
    {
        return platform.callsSoFar().count(QStringLiteral("releaseStaleMount ") + mount.folder + u' '
                                           + mount.remote);
    }
    // Lets held calls go on and waits until every worker has ended.
    bool letWorkersEnd()
    {
        platform.holdReleases = false;
        return waitFor([&] { return threadCount() == threadsBefore; });
    }
};

// A job for a folder whose worker still runs waits behind the jobs before it,
// on the same worker, and runs in its turn; another folder's job runs at once
// on a worker of its own. A preparation creates the folder and names it as
// the mount table would.
TEST_F(MountDetacherTest, AJobWaitsBehindTheJobsOfItsFolder)
{
    const EngineMount photos = mountAt(QStringLiteral("photos"));
    const EngineMount music = mountAt(QStringLiteral("music"));
    MountDetacher detacher(platform);
    QStringList done;
    QList<MountDetacher::Prepared> prepared;
    const auto prepare = [&](const EngineMount& mount, const QString& name) {
        detacher.prepare(mount, true, [&, name](const MountDetacher::Prepared& result) {
            done << name;
            prepared << result;
        });
    };
    platform.holdReleases = true;

    prepare(photos, QStringLiteral("first photos"));
    prepare(photos, QStringLiteral("second photos"));
    detacher.release(photos, [&](StaleMount) { done << QStringLiteral("photos released"); });
    prepare(music, QStringLiteral("music"));
    ASSERT_TRUE(waitFor([&] { return releasesOf(photos) == 1 && releasesOf(music) == 1; }));
    EXPECT_EQ(threadCount(), threadsBefore + 2) << "one worker per folder";
    QTest::qWait(50);
    EXPECT_EQ(releasesOf(photos), 1) << "the later jobs of the folder wait";
    EXPECT_TRUE(done.isEmpty());

    ASSERT_TRUE(letWorkersEnd());
    ASSERT_TRUE(waitFor([&] { return done.size() == 4; }));
    done.removeOne(QStringLiteral("music"));
    EXPECT_EQ(done, (QStringList{QStringLiteral("first photos"), QStringLiteral("second photos"),
                                 QStringLiteral("photos released")}));
    EXPECT_EQ(releasesOf(photos), 3);
    for (const MountDetacher::Prepared& result : prepared) {
        EXPECT_EQ(result.stood, StaleMount::None);
        EXPECT_TRUE(result.folderError.isEmpty());
    }
    EXPECT_TRUE(QDir(photos.folder).exists());
    EXPECT_TRUE(platform.callsSoFar().contains(QStringLiteral("resolveMountFolder ") + photos.folder));
}

// The exit waits for the detaches that run after engines' ends and its own,
// for its bound at most, and for no preparation other than one that a
// detach of its folder waits behind. A worker given up makes no further call,
// nobody hears of it, and the detacher goes without waiting for it.
TEST_F(MountDetacherTest, TheExitWaitsForDetachesWithinItsBoundAndNotForPreparations)
{
    constexpr int kBoundMs = 400;
    enum class Held { Nothing, Preparation, DetachAfterAnEnd, DetachAtExit, DetachAtExitBehindAPreparation };
    const struct {
        const char* name;
        Held held;
        bool waits;
    } cases[] = {
        {"nothing held", Held::Nothing, false},
        {"a preparation held for good", Held::Preparation, false},
        {"a detach after an engine's end held for good", Held::DetachAfterAnEnd, true},
        {"a detach at exit held for good", Held::DetachAtExit, true},
        {"a detach at exit behind a preparation held for good", Held::DetachAtExitBehindAPreparation, true},
    };
    const EngineMount photos = mountAt(QStringLiteral("photos"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.calls.clear();
        platform.holdReleases = c.held != Held::Nothing;
        QStringList heard;
        QList<EngineMount> atExit;
        auto detacher = std::make_unique<MountDetacher>(platform);
        switch (c.held) {
        case Held::Nothing:
        case Held::DetachAtExit:
            atExit << photos;
            break;
        case Held::Preparation:
            detacher->prepare(photos, true, [&](const MountDetacher::Prepared&) { heard << QStringLiteral("prepared"); });
            break;
        case Held::DetachAfterAnEnd:
            detacher->release(photos, [&](StaleMount) { heard << QStringLiteral("released"); });
            break;
        case Held::DetachAtExitBehindAPreparation:
            detacher->prepare(photos, true, [&](const MountDetacher::Prepared&) { heard << QStringLiteral("prepared"); });
            atExit << photos;
            break;
        }
        if (c.held != Held::Nothing && c.held != Held::DetachAtExit) {
            ASSERT_TRUE(waitFor([&] { return releasesOf(photos) == 1; }));
        }

        QElapsedTimer clock;
        clock.start();
        detacher->releaseAllAndWait(atExit, c.waits ? kBoundMs : 60000);
        const qint64 exit = clock.elapsed();
        clock.restart();
        detacher.reset();
        const qint64 gone = clock.elapsed();

        if (c.waits) {
            EXPECT_GE(exit, kBoundMs * 95 / 100) << "the exit did not wait for the detach";
        }
        EXPECT_LT(exit, (c.waits ? kBoundMs : 0) + 2000) << "the exit waited past its bound";
        EXPECT_LT(gone, 1000) << "the detacher waited for its workers";
        EXPECT_EQ(releasesOf(photos), 1);
        ASSERT_TRUE(letWorkersEnd());
        QTest::qWait(20);
        EXPECT_TRUE(heard.isEmpty());
        EXPECT_FALSE(platform.callsSoFar().contains(QStringLiteral("forceDirectories"))) << "a given-up worker went on";
        EXPECT_EQ(releasesOf(photos), 1) << "a job queued behind a given-up one ran";
    }
}

// A folder beneath a real mount whose server hangs: its preparation waits in
// the kernel for good. Every later job of the folder waits behind it, so
// that it holds one thread in all; the exit ends at its bound and the
// detacher goes at once. Once the mount's server has gone, the given-up
// worker ends.
TEST(MountDetacherOnAHungMount, HoldsOneThreadAndNoExit)
{
    QTemporaryDir dir;
    if (!tessel::test::enterPrivateMountNamespace())
        GTEST_SKIP() << "no rights to mount here";
    const QString hung = dir.filePath(QStringLiteral("hung"));
    const int device = tessel::test::mountFuse(hung, QStringLiteral("share:export"));
    if (device < 0)
        GTEST_SKIP() << "FUSE cannot be mounted here";
    tessel::PosixPlatform platform;
    const EngineMount photos{hung + QStringLiteral("/buckets/photos"), QStringLiteral("photos:media01")};
    const int threadsBefore = threadCount();
    auto detacher = std::make_unique<MountDetacher>(platform);
    bool heard = false;

    for (int i = 0; i < 3; ++i)
        detacher->prepare(photos, true, [&](const MountDetacher::Prepared&) { heard = true; });
    detacher->release(photos, [&](StaleMount) { heard = true; });
    ASSERT_TRUE(waitFor([&] { return tessel::test::threadStates().count("D") == 1; }))
        << "no worker waits on the mount";
    EXPECT_EQ(threadCount(), threadsBefore + 1);

    QElapsedTimer clock;
    clock.start();
    detacher->releaseAllAndWait({photos}, 500);
    EXPECT_GE(clock.elapsed(), 475);
    EXPECT_LT(clock.elapsed(), 2500);
    clock.restart();
    detacher.reset();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_EQ(threadCount(), threadsBefore + 1) << "a given-up worker is left as it is";

    tessel::test::releaseMounts(device, {hung});
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }));
    EXPECT_FALSE(heard);
}

} // namespace
