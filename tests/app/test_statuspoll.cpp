/*
 * Tests the main window's periodic status poll, in which each stat-timer tick applies the results
 * of a finished background pass and starts the next one, while ticks during a running pass only
 * redraw the current texts. A pass asks each connected bucket's engine for its counters over HTTP
 * and fills the records' counters, status messages and display texts, the grid's status column
 * and, when the setting allows, popups. The fixture builds a TFrmMain over temporary folders,
 * copies a fake engine to the window's engine command path, and steers each engine through a
 * per-bucket ".ctl" script in the folder named by FAKE_ENGINE_DIR. start() writes bucket files and
 * connects the scripted buckets, pollOnce() runs a full tick, wait, tick cycle, and answerFrom()
 * points a record at a test server. The tests cover hanging, failing and refusing engines,
 * overlapping ticks, the popup setting and font, late results after a disconnect, and shutdown
 * while a request waits.
 */
#include "BucketFiles.h"
#include "ConfigStore.h"
#include "EngineProcess.h"
#include "Error.h"
#include "FakePlatform.h"
#include "Wait.h"
#include "LoopbackHttpServer.h"
#include "PopupBox.h"
#include "ReservedPort.h"
#include "ScriptedBoxes.h"
#include "TFrmMain.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using tessel::test::FakePlatform;
using tessel::test::waitFor;
using tessel::test::LoopbackHttpServer;
using tessel::test::ScriptedBoxes;
using tessel::test::writeBytes;

namespace {

const QString kConnected = QStringLiteral("Connected");
const QString kNotConnected = QStringLiteral("Not connected");

// A main window over real files whose buckets run fake engines on the
// program's own ports.
class StatusPollTest : public ::testing::Test {
protected:
    // Holds the files the fake platform and the window read and write.
    QTemporaryDir dir;
    // Receives the per-bucket control scripts that the fake engines read.
    QTemporaryDir engineDir;
    // Rooted at dir, so every file the window reaches through the platform lands in the temporary
    // folder.
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    // Declared after platform and boxes because it takes them in its constructor; members are
    // destroyed in reverse order, so the window goes before them.
    std::unique_ptr<TFrmMain> window = std::make_unique<TFrmMain>(platform, boxes);

    void SetUp() override
    {
        // Set before any engine starts, so each engine launched later finds its script folder.
        qputenv("FAKE_ENGINE_DIR", engineDir.path().toUtf8());
        window->FormCreate();
        window->store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
        // Puts the fake engine where the window launches its remote-control command; the assertion
        // fails if the copy cannot be made.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSEL_FAKE_ENGINE), window->AppDataFolder + window->RCCommand));
    }

    void TearDown() override
    {
        // The window may already be gone when a test has reset it to destroy it.
        if (!window)
            return;
        // Stopping the poll before disconnecting keeps a new pass from starting while the engines
        // go down.
        window->stopStatusPoll();
        window->disconnectAll();
        // Waits for the engine processes to end before the temporary folders are removed with the
        // fixture.
        tessel::test::waitForEnginesToEnd(*window);
    }

    // Lists the buckets; those with a script are connected and run it, the
    // others stay disconnected. Returns once every started engine is connected.
    void start(const QList<std::pair<QString, QByteArray>>& buckets)
    {
        QList<std::pair<QString, QByteArray>> settings;
        for (const auto& [name, script] : buckets)
            settings.append({name, "bucketid=id-" + name.toUtf8() + "\r\n"});
        tessel::test::writeBucketFiles(*window, settings);
        window->reloadConfiguration();
        // Both timers are stopped so that only the test drives start-up and polling ticks.
        window->timerStartup->stop();
        window->tmrStatRunner->stop();
        for (const auto& [name, script] : buckets) {
            // An empty script marks a bucket that is listed but never connected.
            if (script.isEmpty())
                continue;
            // The script written ends with a "started" line, e.g. "stats 0 3\nstarted\n".
            writeBytes(engineDir.filePath(name + QStringLiteral(".ctl")), script + "started\n");
            window->connectBucket(name);
        }
        for (const auto& [name, script] : buckets) {
            if (!script.isEmpty()) {
                // Streaming the bucket's name names the bucket whose engine never reached
                // "Connected".
                ASSERT_TRUE(waitFor([&] { return record(name).statusMessage == kConnected; }))
                    << name.toStdString();
            }
        }
    }

    // Returns a reference into the window's records, so later changes made by the window show
    // through it.
    TMount& record(const QString& name) { return tessel::test::recordOf(*window, name); }

    // Column 3 of the grid holds a bucket's status text.
    QString statusCell(const QString& name) { return window->cell(3, rowOf(name)); }
    int rowOf(const QString& name)
    {
        // Row 0 is skipped; the first row whose column 0 equals the name wins, and -1 is returned
        // when none does.
        for (int row = 1; row < window->rowCount(); ++row) {
            if (window->cell(0, row) == name)
                return row;
        }
        return -1;
    }

    // One tick, then the tick after the pass it started has ended.
    void pollOnce()
    {
        // This tick starts a pass; the wait allows up to 20 s for its requests to end.
        window->tmrStatRunnerTimer();
        ASSERT_TRUE(waitFor([this] { return window->fAsyncCall.isFinished(); }, 20000));
        // The second tick writes the finished pass's results and starts the next pass.
        window->tmrStatRunnerTimer();
    }

    // Points the record's remote control at a server of the test.
    void answerFrom(const QString& name, quint16 port)
    {
        // Taking the mounts lock keeps this write from racing a pass that reads the records.
        const auto lock = window->mounts.lock();
        record(name).rcPort = port;
    }

    void setPopups(const QString& value)
    {
        // Only the exact value "true" switches popups on, as the popup test shows.
        window->store().setAppValue(QStringLiteral("showPopupNotifications"), value);
    }
};

TEST_F(StatusPollTest, PassWritesCountersAndTextsOfEveryRunningEngine)
{
    // Script "stats A B" gives A uploads in progress and B queued: "0 3" yields "Synchronizing...
    // (3 in queue)" and "2 0" yields "Synchronizing last file".
    start({{QStringLiteral("photos"), "stats 0 3\n"},
           {QStringLiteral("idle"), QByteArray()},
           {QStringLiteral("docs"), "stats 2 0\n"},
           {QStringLiteral("music"), "stats-nodiskcache\n"}});
    // A second row that carries a bucket's name gets its text too.
    window->RVMain->setRowCount(window->RVMain->rowCount() + 1);
    // The extra row is the last one and names "docs" again.
    window->setCell(0, window->rowCount() - 1, QStringLiteral("docs"));

    pollOnce();

    EXPECT_EQ(record(QStringLiteral("photos")).uploadsQueued, 3);
    EXPECT_EQ(record(QStringLiteral("photos")).statusMessage, QStringLiteral("Synchronizing... (3 in queue)"));
    EXPECT_EQ(record(QStringLiteral("photos")).displayText,
              QStringLiteral("<IMG src=\"idx:0\" align=\"left\"><IND x=\"35\"><b><i>photos</i></b>: "
                             "Synchronizing... (3 in queue)"));
    EXPECT_EQ(record(QStringLiteral("docs")).uploadsInProgress, 2);
    EXPECT_EQ(record(QStringLiteral("music")).statusMessage, QStringLiteral("Bucket Synchronized"));
    // "idle" was never connected, so no pass wrote a text for it.
    EXPECT_EQ(record(QStringLiteral("idle")).displayText, QString());

    EXPECT_EQ(statusCell(QStringLiteral("photos")), QStringLiteral("Synchronizing... (3 in queue)"));
    EXPECT_EQ(statusCell(QStringLiteral("idle")), kNotConnected);
    EXPECT_EQ(statusCell(QStringLiteral("docs")), QStringLiteral("Synchronizing last file"));
    EXPECT_EQ(window->cell(3, window->rowCount() - 1), QStringLiteral("Synchronizing last file"));
    EXPECT_EQ(statusCell(QStringLiteral("music")), QStringLiteral("Bucket Synchronized"));
    // A pass over these engines raises no message box.
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(StatusPollTest, EngineThatDoesNotAnswerHoldsBackNoOther)
{
    start({{QStringLiteral("hangs"), "stats-hang\n"},
           {QStringLiteral("fails"), "stats-status 503\n"},
           {QStringLiteral("refuses"), "stats 5 5\n"},
           {QStringLiteral("answers"), "stats 1 0\n"}});
    // A port reserved but not listened on, so a connection to it is refused.
    const tessel::test::ReservedPort closed;
    answerFrom(QStringLiteral("refuses"), closed.port());
    // With a one-second time-out, a pass that asks all engines side by side ends in about one
    // second.
    window->statusPollTimeoutMs = 1000;

    QElapsedTimer clock;
    clock.start();
    pollOnce();

    EXPECT_LT(clock.elapsed(), 5000) << "one time-out for the engine that hangs, no more";
    EXPECT_EQ(record(QStringLiteral("answers")).statusMessage, QStringLiteral("Synchronizing last file"));
    EXPECT_EQ(statusCell(QStringLiteral("answers")), QStringLiteral("Synchronizing last file"));
    // Engines that hang, fail or refuse keep "Connected" and get no display text.
    for (const QString& name : {QStringLiteral("hangs"), QStringLiteral("fails"), QStringLiteral("refuses")}) {
        EXPECT_EQ(record(name).statusMessage, kConnected) << name.toStdString();
        EXPECT_EQ(record(name).displayText, QString()) << name.toStdString();
    }
}

TEST_F(StatusPollTest, PassThatOutlivesTicksStartsNoSecondOne)
{
    // The answer takes far longer than the ticks below, however late they run.
    LoopbackHttpServer engine;
    // The answer comes after 3000 ms, well past the five 100 ms ticks below.
    engine.setAnswer("/vfs/stats", {200, R"({"diskCache":{"uploadsQueued":6}})", "application/json", 3000});
    start({{QStringLiteral("slow"), "stats 0 0\n"}, {QStringLiteral("quick"), "stats 0 2\n"}});
    answerFrom(QStringLiteral("slow"), engine.port());

    window->tmrStatRunnerTimer();
    for (int tick = 0; tick < 5; ++tick) {
        QTest::qWait(100);
        window->tmrStatRunnerTimer();
        EXPECT_EQ(statusCell(QStringLiteral("slow")), kConnected) << "ticks show the texts as they stand";
    }
    EXPECT_FALSE(window->fAsyncCall.isFinished());
    // One request only: ticks during a running pass start no other.
    EXPECT_EQ(engine.requests().size(), 1);

    ASSERT_TRUE(waitFor([this] { return window->fAsyncCall.isFinished(); }));
    window->tmrStatRunnerTimer();
    EXPECT_EQ(statusCell(QStringLiteral("slow")), QStringLiteral("Synchronizing... (6 in queue)"));
    EXPECT_EQ(statusCell(QStringLiteral("quick")), QStringLiteral("Synchronizing... (2 in queue)"));
    // The tick that applied the results has already started the next pass, whose request the
    // server sees as the second.
    EXPECT_FALSE(window->fAsyncCall.isFinished()) << "a finished pass is followed at once by the next";
    EXPECT_TRUE(waitFor([&] { return engine.requests().size() == 2; }));
}

TEST_F(StatusPollTest, PopupsFollowTheSettingExactly)
{
    // The display text refers to picture "idx:0", the list's only entry.
    ASSERT_EQ(window->ImageList1.size(), 1);
    EXPECT_EQ(window->ImageList1.front().size(), QSize(32, 32)) << "the popups' picture 0";
    start({{QStringLiteral("photos"), "stats 0 3\n"}, {QStringLiteral("idle"), QByteArray()}});

    setPopups(QStringLiteral("True"));
    pollOnce();
    // A full pass with the stored value "True" leaves popups off, while the grid still updates.
    EXPECT_TRUE(window->Msg2->messages().isEmpty()) << "only \"true\" switches popups on";
    EXPECT_EQ(statusCell(QStringLiteral("photos")), QStringLiteral("Synchronizing... (3 in queue)"));

    setPopups(QStringLiteral("true"));
    window->tmrStatRunnerTimer();
    // With popups on, one tick makes a popup for each record, the never-answered "idle" included.
    ASSERT_EQ(window->Msg2->messages().size(), 2);
    tessel::PopupMessage* photos = record(QStringLiteral("photos")).infoMessage;
    tessel::PopupMessage* idle = record(QStringLiteral("idle")).infoMessage;
    ASSERT_TRUE(photos && idle);
    EXPECT_EQ(photos->text(), record(QStringLiteral("photos")).displayText);
    EXPECT_TRUE(photos->isVisible());
    // The popup text is drawn at 15 points.
    EXPECT_EQ(photos->fontSize(), 15);
    EXPECT_FALSE(idle->isVisible()) << "a record never answered has nothing to show";

    photos->hide();
    window->tmrStatRunnerTimer();
    EXPECT_FALSE(photos->isVisible()) << "an unchanged text is not shown again";
    // No new popup is made for a text already shown.
    EXPECT_EQ(window->Msg2->messages().size(), 2);

    setPopups(QStringLiteral("false"));
    QFile script(engineDir.filePath(QStringLiteral("photos.ctl")));
    ASSERT_TRUE(script.open(QIODevice::Append));
    // Appending to the script makes the engine report one queued upload from then on.
    script.write("stats 0 1\n");
    script.close();
    ASSERT_TRUE(waitFor([&] {
        // Passes repeat until the new count has come through.
        pollOnce();
        return record(QStringLiteral("photos")).uploadsQueued == 1;
    }));
    EXPECT_FALSE(photos->isVisible());
    // While popups are off, the popup keeps its old text.
    EXPECT_NE(photos->text(), record(QStringLiteral("photos")).displayText);

    setPopups(QStringLiteral("true"));
    window->tmrStatRunnerTimer();
    EXPECT_TRUE(photos->isVisible()) << "switched on again, the changed text shows at once";
    EXPECT_EQ(photos->text(), record(QStringLiteral("photos")).displayText);
    // The existing popups are reused; none are added.
    EXPECT_EQ(window->Msg2->messages().size(), 2);
}

TEST_F(StatusPollTest, StatusPopupTextIsLargeUnderAStyleThatSizesEveryWidget)
{
    const QString oldStyle = qApp->styleSheet();
    // The scope guard restores the application's style sheet even when an assertion ends the test
    // early.
    const auto restoreStyle = qScopeGuard([&oldStyle] { qApp->setStyleSheet(oldStyle); });
    // A rule that sizes every widget at 10 pt would shrink the popup text if the popup did not set
    // its own size.
    qApp->setStyleSheet(QStringLiteral("QWidget { font-size: 10pt; }"));
    start({{QStringLiteral("photos"), "stats 0 3\n"}});
    setPopups(QStringLiteral("true"));

    pollOnce();

    tessel::PopupMessage* popup = record(QStringLiteral("photos")).infoMessage;
    ASSERT_NE(popup, nullptr);
    const QWidget* text = popup->findChild<QWidget*>(QStringLiteral("popupText"));
    ASSERT_NE(text, nullptr);
    // The "popupText" child still reports 15 points under the style sheet.
    EXPECT_EQ(text->font().pointSize(), 15);
}

TEST_F(StatusPollTest, ResultThatArrivesAfterDisconnectIsDropped)
{
    LoopbackHttpServer engine;
    // Sets the JSON answer with the queued count and a delay in milliseconds, e.g. (4, 800)
    // answers uploadsQueued 4 after 800 ms.
    const auto answer = [&engine](int queued, int delayMs) {
        engine.setAnswer("/vfs/stats", {200, QStringLiteral(R"({"diskCache":{"uploadsQueued":%1}})")
                                                 .arg(queued).toUtf8(),
                                        "application/json", delayMs});
    };
    answer(4, 800);
    start({{QStringLiteral("photos"), "stats 0 0\n"}});
    answerFrom(QStringLiteral("photos"), engine.port());
    TMount& photos = record(QStringLiteral("photos"));

    // A slow answer of a bucket that stays connected counts.
    pollOnce();
    EXPECT_EQ(photos.uploadsQueued, 4);
    EXPECT_EQ(statusCell(QStringLiteral("photos")), QStringLiteral("Synchronizing... (4 in queue)"));
    // Waits out the pass started by pollOnce's second tick, so the next tick starts a new one.
    ASSERT_TRUE(waitFor([this] { return window->fAsyncCall.isFinished(); }));

    // Long enough that the disconnect surely comes first.
    answer(9, 3000);
    window->tmrStatRunnerTimer();
    // Three requests: the two passes of pollOnce and the one just started.
    ASSERT_TRUE(waitFor([&] { return engine.requests().size() == 3; }));
    // The disconnect comes while the third request still waits its 3000 ms.
    window->disconnectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([this] { return window->fAsyncCall.isFinished(); }));
    window->tmrStatRunnerTimer();

    // The late answer of 9 is dropped: the count stays 4 and the status shows the disconnect.
    EXPECT_EQ(photos.uploadsQueued, 4);
    EXPECT_EQ(photos.statusMessage, kNotConnected);
    EXPECT_EQ(statusCell(QStringLiteral("photos")), kNotConnected);
}

// Shuts the window down while a status request waits for an engine that
// never answers; returns how long the shutdown took.
class ShutdownTest : public StatusPollTest {
protected:
    // start() connects both buckets, one tick starts a pass, and 300 ms later the pass must still
    // be waiting on "hangs".
    qint64 shutDownWhileARequestWaits(const std::function<void()>& shutdown)
    {
        start({{QStringLiteral("hangs"), "stats-hang\n"}, {QStringLiteral("later"), "stats 0 1\n"}});
        window->tmrStatRunnerTimer();
        QTest::qWait(300);
        EXPECT_FALSE(window->fAsyncCall.isFinished());
        QElapsedTimer clock;
        clock.start();
        shutdown();
        return clock.elapsed();
    }
};

// The request alone would wait a minute; the bounds leave room for a busy
// machine and are still far from that.
TEST_F(ShutdownTest, FormDestroyEndsTheWaitingPassAtOnce)
{
    // The default time-out is a minute, so ending within 5 s proves the shutdown does not wait it
    // out.
    ASSERT_EQ(window->statusPollTimeoutMs, 60000);
    EXPECT_LT(shutDownWhileARequestWaits([this] { window->FormDestroy(); }), 5000);
    EXPECT_TRUE(window->fAsyncCall.isFinished());
    // "later" had no text before the shutdown, and it still has none afterwards.
    EXPECT_EQ(record(QStringLiteral("later")).displayText, QString()) << "nothing is asked after shutdown";
}

TEST_F(ShutdownTest, DestroyingTheWindowEndsTheWaitingPassFirst)
{
    // Destroying the window leaves it null, so TearDown returns at once.
    EXPECT_LT(shutDownWhileARequestWaits([this] { window.reset(); }), 5000);
}

} // namespace
