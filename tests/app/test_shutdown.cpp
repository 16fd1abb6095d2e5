#include "LiveWindow.h"
#include "MountMarker.h"
#include "Processes.h"

#include <QElapsedTimer>

#include <csignal>

using namespace tessel::test;

namespace {

// Engines that take their time to unmount, as real ones do.
class ShutdownWithEngines : public LiveWindow {
protected:
    static constexpr int kUnmountDelayMs = 800;

    void TearDown() override
    {
        if (forms.FrmMain)
            LiveWindow::TearDown();
        qunsetenv("FAKE_ENGINE_DIR");
    }

    // Lists the buckets, each mounted below base, each engine running the script.
    void listEngines(const QString& base, const QStringList& buckets, const QByteArray& script)
    {
        QList<std::pair<QString, QByteArray>> files;
        for (const QString& bucket : buckets) {
            files.append({bucket, "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"});
            writeBytes(engineDir.filePath(bucket + QStringLiteral(".ctl")), script);
        }
        listBuckets(files);
    }

    // Connects the buckets; the process ids of their engines, once their
    // mounts stand.
    QList<qint64> connectEngines(const QString& base, const QStringList& buckets)
    {
        QList<qint64> engines;
        for (const QString& bucket : buckets) {
            connectEngine(bucket);
            EXPECT_TRUE(waitFor([&] { return fake_engine::mountMarkerPid(base + u'/' + bucket) != 0; }))
                << bucket.toStdString();
            engines << fake_engine::mountMarkerPid(base + u'/' + bucket);
        }
        return engines;
    }
};

// Disconnect, a second Disconnect and Exit each send an engine one stop
// signal; the program waits for all of them at once, and no mount is left
// dead.
TEST_F(ShutdownWithEngines, EveryEngineGetsOneSignalAndUnmounts)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QStringList buckets{QStringLiteral("photos"), QStringLiteral("music"), QStringLiteral("video")};
    listEngines(base, buckets, "unmount-delay " + QByteArray::number(kUnmountDelayMs) + "\nstarted\n");
    const QList<qint64> engines = connectEngines(base, buckets);
    ASSERT_FALSE(HasFailure());

    window->disconnectBucket(QStringLiteral("photos"));
    QTest::qWait(kUnmountDelayMs / 4);
    window->disconnectBucket(QStringLiteral("photos"));
    QTest::qWait(kUnmountDelayMs / 4);

    // Exit, in the program's order: the engines are stopped, then the windows
    // and the engine components go.
    QElapsedTimer clock;
    clock.start();
    window->TFrmMain::disconnectAll();
    {
        const tessel::Forms closing = std::move(forms);
    }
    const qint64 shutdown = clock.elapsed();

    EXPECT_GE(shutdown, kUnmountDelayMs * 9 / 10) << "the program waits for its engines";
    EXPECT_LT(shutdown, kUnmountDelayMs * 2) << "the engines are waited for at the same time";
    for (qsizetype i = 0; i < buckets.size(); ++i) {
        EXPECT_FALSE(processIsAlive(engines[i])) << buckets[i].toStdString();
        EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(base + u'/' + buckets[i])))
            << buckets[i].toStdString() << ": a second signal left the mount dead";
    }
}

// At exit nothing stays mounted: an engine that does not unmount within its
// time is killed and its mount detached, and a detach that still runs for an
// engine that ended before is waited for; it reports to nobody.
TEST_F(ShutdownWithEngines, NothingStaysMountedAfterExit)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString slow = base + QStringLiteral("/photos");
    const QString crashed = base + QStringLiteral("/music");
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"},
                 {QStringLiteral("music"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media02\r\n"}});
    writeBytes(engineDir.filePath(QStringLiteral("photos.ctl")), "unmount-delay 60000\nstarted\n");
    writeBytes(engineDir.filePath(QStringLiteral("music.ctl")), "started\n");
    connectEngine(QStringLiteral("photos"));
    connectEngine(QStringLiteral("music"));
    ASSERT_TRUE(waitFor([&] {
        return fake_engine::mountMarkerPid(slow) != 0 && fake_engine::mountMarkerPid(crashed) != 0;
    }));
    const qint64 slowEngine = fake_engine::mountMarkerPid(slow);
    tessel::test::recordOf(*window, QStringLiteral("photos")).process->setStopGraceMs(300);
    TMount& music = tessel::test::recordOf(*window, QStringLiteral("music"));

    platform.releaseDelayMs = 600;
    ::kill(pid_t(fake_engine::mountMarkerPid(crashed)), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !music.process->IsRunning(); }));
    ASSERT_TRUE(window->isBucketConnected(QStringLiteral("music"))) << "its detach runs";
    boxes.shown.clear();

    window->TFrmMain::disconnectAll();
    {
        const tessel::Forms closing = std::move(forms);
    }

    EXPECT_FALSE(processIsAlive(slowEngine));
    EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(slow))) << "the killed engine's mount stayed";
    EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(crashed))) << "the detach was not waited for";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// At exit the mounts that engines killed at the end of their time left are
// detached all at once: the exit waits for the longest detach, not for their
// sum. A Connect that still makes its folder ready starts no engine.
TEST_F(ShutdownWithEngines, ExitDetachesEveryMountAtOnce)
{
    constexpr int kGraceMs = 300;
    constexpr int kDetachMs = 1200;
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QStringList buckets{QStringLiteral("photos"), QStringLiteral("music"), QStringLiteral("video")};
    listEngines(base, buckets + QStringList{QStringLiteral("album")}, "unmount-delay 60000\nstarted\n");
    const QList<qint64> engines = connectEngines(base, buckets);
    ASSERT_FALSE(HasFailure());
    for (const QString& bucket : buckets)
        tessel::test::recordOf(*window, bucket).process->setStopGraceMs(kGraceMs);
    platform.releaseDelayMs = kDetachMs;
    window->connectBucket(QStringLiteral("album"));

    QElapsedTimer clock;
    clock.start();
    window->TFrmMain::disconnectAll();
    {
        const tessel::Forms closing = std::move(forms);
    }
    const qint64 shutdown = clock.elapsed();

    EXPECT_GE(shutdown, kGraceMs + kDetachMs * 9 / 10) << "the program waits for the detaches";
    EXPECT_LT(shutdown, kGraceMs + kDetachMs * 2) << "the detaches run at the same time";
    for (qsizetype i = 0; i < buckets.size(); ++i) {
        EXPECT_FALSE(processIsAlive(engines[i])) << buckets[i].toStdString();
        EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(base + u'/' + buckets[i]))) << buckets[i].toStdString();
    }
    EXPECT_FALSE(QFile::exists(engineDir.filePath(QStringLiteral("album.args")))) << "an engine started at exit";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// A detach that never returns, as beneath a mount whose server hangs, holds
// the exit for the exit's bound only: the program then ends without it, and
// nobody hears of it.
TEST_F(ShutdownWithEngines, ADetachThatNeverReturnsHoldsTheExitForItsBoundOnly)
{
    constexpr int kBoundMs = 600;
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString folder = base + QStringLiteral("/photos");
    listEngines(base, {QStringLiteral("photos")}, "started\n");
    const QList<qint64> engines = connectEngines(base, {QStringLiteral("photos")});
    ASSERT_FALSE(HasFailure());
    window->exitDetachWaitMs = kBoundMs;
    const QString release = QStringLiteral("releaseStaleMount ") + folder + QStringLiteral(" photos:media01");
    platform.holdReleases = true;
    ::kill(pid_t(engines[0]), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return platform.callsSoFar().count(release) == 2; })) << "no detach after the end";

    QElapsedTimer clock;
    clock.start();
    window->TFrmMain::disconnectAll();
    {
        const tessel::Forms closing = std::move(forms);
    }
    const qint64 shutdown = clock.elapsed();

    EXPECT_GE(shutdown, kBoundMs * 95 / 100) << "the exit did not wait for the detach";
    EXPECT_LT(shutdown, kBoundMs + 3000) << "the exit waited past its bound";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// A Connect whose folder's preparation never returns holds no exit: its
// engine would not start anyway. Nothing starts, nobody hears of it.
TEST_F(ShutdownWithEngines, APreparationThatNeverReturnsHoldsNoExit)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    listEngines(base, {QStringLiteral("photos")}, "started\n");
    platform.holdReleases = true;
    window->connectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([&] {
        return platform.callsSoFar().contains(QStringLiteral("releaseStaleMount ") + base
                                              + QStringLiteral("/photos photos:media01"));
    }));

    QElapsedTimer clock;
    clock.start();
    window->TFrmMain::disconnectAll();
    {
        const tessel::Forms closing = std::move(forms);
    }

    EXPECT_LT(clock.elapsed(), 3000) << "the exit waited for the preparation";
    EXPECT_FALSE(QFile::exists(engineDir.filePath(QStringLiteral("photos.args")))) << "an engine started at exit";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

} // namespace
