/*
 * Checks how the main window connects, watches and disconnects buckets by running a fake engine
 * program in place of the real one. The fixture gives each test its own temporary app folder,
 * served through FakePlatform, and a second folder whose path reaches the fake engine through
 * FAKE_ENGINE_DIR. Per-bucket .ctl scripts in that folder tell the engine what to print and how to
 * end, and it records its arguments there in an .args file. Each test writes bucket files and
 * reloads the configuration, scripts the engine, then calls connectBucket or feeds lines straight
 * to engineNewLine. It then waits on the table cells, the bucket records, the log file, the
 * recorded boxes and the platform's recorded calls. TearDown disconnects everything and waits
 * until every engine has ended, so no engine outlives its test.
 */
#include "BucketFiles.h"
#include "ConfigStore.h"
#include "EngineProcess.h"
#include "Error.h"
#include "FakePlatform.h"
#include "MountMarker.h"
#include "Processes.h"
#include "Wait.h"
#include "PopupBox.h"
#include "ScriptedBoxes.h"
#include "TFrmMain.h"
#include "TestFiles.h"
#include "TfrmQuota.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <optional>

using tessel::test::FakePlatform;
using tessel::test::waitFor;
using tessel::test::ScriptedBoxes;
using tessel::test::readBytes;
using tessel::test::writeBytes;

namespace {

// Expected fixed options before the per-case part of a command line: %1 takes AppDataFolder, where
// the quoted config file lives, and %2 takes the bucket name as the volume name.
const QString kOptionsHead = QStringLiteral(
    " --stats 1s --stats-one-line --no-console --config \"%1brdtessel.conf\" --dir-cache-time 1m10s"
    " --poll-interval 1m0s --vfs-fast-fingerprint --transfers 16 --volname %2");
// Expected options that close every command line, after the per-case part.
const QString kOptionsTail = QStringLiteral(" --vfs-cache-max-age 0h2m0s --vfs-cache-max-size 3G");

// Members are initialized in declaration order, so dir and engineDir must stay above platform,
// which is built from dir.path(), and window must follow platform and boxes, which it is built
// from. Moving them would construct an object from a member that does not exist yet.
class EngineControlTest : public ::testing::Test {
protected:
    // Root folder of the fake platform; mount folders such as mnt/photos are made below it.
    QTemporaryDir dir;
    // Holds each bucket's <bucket>.ctl script and the <bucket>.args file its engine writes; the
    // tests treat that file's presence as proof that an engine started.
    QTemporaryDir engineDir;
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    // Plugged into the window's dialogs in SetUp, so a bucket marked quotaExceeded shows this
    // instance, which answerQuota can reach.
    TfrmQuota quota;
    TFrmMain window{platform, boxes};

    void SetUp() override
    {
        // Set before any engine starts, so every fake engine launched later inherits the variable
        // and finds its scripts.
        qputenv("FAKE_ENGINE_DIR", engineDir.path().toUtf8());
        // The window is set up first; the dialog pointer and the store used below belong to it.
        window.FormCreate();
        window.dialogs.frmQuota = &quota;
        window.store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
        const QString engine = QStringLiteral(TESSEL_FAKE_ENGINE);
        // The fake engine is copied to the exact path the window launches. QFile::copy refuses to
        // overwrite, which the fresh temporary folder of each test rules out. The engine's path is
        // streamed so a failed copy names it.
        ASSERT_TRUE(QFile::copy(engine, window.AppDataFolder + window.RCCommand)) << engine.toStdString();
    }

    void TearDown() override
    {
        // Engines are stopped first and then waited for; waiting without the disconnect would hang
        // on any engine still running its script.
        window.disconnectAll();
        tessel::test::waitForEnginesToEnd(window);
    }

    // Lists the buckets, each with its own settings.
    void listBuckets(const QList<std::pair<QString, QByteArray>>& buckets)
    {
        // Each bucket's bytes are its settings as key=value lines ended by CR LF; an empty
        // QByteArray gives a bucket with no settings.
        tessel::test::writeBucketFiles(window, buckets);
        window.reloadConfiguration();
        // The reload starts the quiet period, in which a started line opens no folder. Stopping it
        // lets tests see folders open; LinesFindTheirBucketsRowAfterTheListChanges reloads without
        // this helper to keep it on.
        window.timerStartup->stop();
    }

    // The script the fake engine of that bucket runs.
    void script(const QString& bucket, const QByteArray& lines)
    {
        // Replaces the whole script, so a case in a loop never inherits lines from the case before
        // it.
        writeBytes(engineDir.filePath(bucket + QStringLiteral(".ctl")), lines);
    }
    // Adds lines to the script of an engine that is already running; the tests use it to make a
    // live engine report progress, crash or exit.
    void appendScript(const QString& bucket, const QByteArray& lines)
    {
        QFile file(engineDir.filePath(bucket + QStringLiteral(".ctl")));
        // A failed ASSERT here returns only from this helper, as gtest asserts do, and the calling
        // test goes on with its script unchanged.
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(lines);
    }

    // Returns a reference into the window's records. Tests fetch it again after each list load,
    // because a load can move records.
    TMount& record(const QString& name) { return tessel::test::recordOf(window, name); }

    QString engineCommand() const
    {
        // The quoted engine path and one space, the start of every expected command line.
        return QLatin1Char('"') + window.AppDataFolder + QStringLiteral("rcbrd.exe\" ");
    }

    QString options(const QString& bucket, const QString& middle) const
    {
        // For example, options("photos", " --vfs-cache-mode minimal") gives the head with
        // AppDataFolder and photos filled in, then that middle part, then the tail.
        return kOptionsHead.arg(window.AppDataFolder, bucket) + middle + kOptionsTail;
    }

    // Answers the quota window with a click on the named button, or its close box.
    void answerQuota(const QString& button)
    {
        // connectBucket returns only after the quota window is answered, so the answer is queued
        // before the call and runs from the event loop that waits on the window. A failed ASSERT
        // inside the lambda leaves only the lambda.
        QTimer::singleShot(0, &quota, [this, button] {
            ASSERT_TRUE(waitFor([this] { return quota.isVisible(); }));
            // An empty button name stands for the close box, so closing the window without a
            // button is tested too.
            if (button.isEmpty())
                quota.close();
            else
                quota.findChild<QPushButton*>(button)->click();
        });
    }
};

// Each case reloads the same bucket with other settings and compares the whole command line.
TEST_F(EngineControlTest, MountCommandForDrivesAndFolders)
{
    const QString cache = window.AppDataFolder + QStringLiteral("cache");
    const QString rc = QStringLiteral(" --rc --rc-addr=localhost:5572 --cache-dir \"%1\"").arg(cache);
    // Each case gives the bucket's settings, the mount target expected after the remote name, and
    // the options expected between the fixed head and tail.
    const struct {
        QByteArray keys;
        QString target;
        QString middle;
    } cases[] = {
        {"mountpoint=E:\r\nbucketid=media01\r\n", QStringLiteral("E:"), rc + " --vfs-cache-mode minimal"},
        {"mountpoint=D:\\Mounts\r\nbucketid=media01\r\n", QStringLiteral("D:\\Mounts/photos"),
         rc + " --vfs-cache-mode minimal"},
        {"mountpoint=D:\\\r\nbucketid=media01\r\n", QStringLiteral("D:\\"), rc + " --vfs-cache-mode minimal"},
        {"mountpoint=D:\\Mounts\\\r\nbucketid=media01\r\n", QStringLiteral("D:\\Mounts\\/photos"),
         rc + " --vfs-cache-mode minimal"},
        {"bucketid=media01\r\nmountNetwork=true\r\nuseCache=true\r\n", QString(),
         rc + " --network-mode --vfs-cache-mode writes"},
        {"mountpoint=E:\r\nbucketid=media01\r\nmountNetwork=True\r\nuseCache=TRUE\r\n", QStringLiteral("E:"),
         rc + " --vfs-cache-mode minimal"},
        {"mountpoint=E:\r\nbucketid=media01\r\nuseDefaultCacheLocation=true\r\ncacheLocation=/data/c\r\n",
         QStringLiteral("E:"), rc + " --vfs-cache-mode minimal"},
        {"mountpoint=E:\r\nbucketid=media01\r\ncacheLocation=/data/c\r\n", QStringLiteral("E:"),
         QStringLiteral(" --rc --rc-addr=localhost:5572 --cache-dir \"/data/c\" --vfs-cache-mode minimal")},
        {"mountpoint=E:\r\nbucketid=media01\r\nuseDefaultCacheLocation=false\r\ncacheLocation=default\r\n",
         QStringLiteral("E:"), rc + " --vfs-cache-mode minimal"},
    };
    for (const auto& c : cases) {
        listBuckets({{QStringLiteral("photos"), c.keys}});
        // The engine exits at once, so the loop waits for its end before reading the command line
        // of the next case.
        script(QStringLiteral("photos"), "exit 0\n");
        window.connectBucket(QStringLiteral("photos"));
        // A folder mount starts its engine once the folder is ready.
        ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
        const TMount& photos = record(QStringLiteral("photos"));
        // The settings of the failing case are printed with the mismatch.
        EXPECT_EQ(photos.process->commandLine(),
                  engineCommand() + QStringLiteral("mount photos:media01 \"") + c.target + u'"'
                      + options(QStringLiteral("photos"), c.middle))
            << c.keys.toStdString();
    }
}

// Worked ports: with buckets a, b and photos listed, photos is third and expects port 5574. The
// other tests expect 5572 for the first bucket, so the port follows the bucket's place in the
// list.
TEST_F(EngineControlTest, FolderMountWithoutDriveLettersGetsItsFolderAndItsPort)
{
    // Without drive letters a mountpoint is a folder, and the bucket mounts on
    // <mountpoint>/<bucket name>.
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    listBuckets({{QStringLiteral("a"), QByteArray()},
                 {QStringLiteral("b"), QByteArray()},
                 {QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=x\r\n"}});
    script(QStringLiteral("photos"), "exit 0\n");

    window.connectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));

    // The folder must exist once the engine has ended, so it is made before the engine starts.
    EXPECT_TRUE(QDir(base + QStringLiteral("/photos")).exists()) << "the engine mounts onto an existing folder";
    EXPECT_TRUE(record(QStringLiteral("photos"))
                    .process->commandLine()
                    .startsWith(engineCommand() + QStringLiteral("mount photos:x \"") + base
                                + QStringLiteral("/photos\" --stats 1s")));
    EXPECT_TRUE(record(QStringLiteral("photos")).process->commandLine().contains(
        QStringLiteral(" --rc --rc-addr=localhost:5574 ")));
}

// A bucket marked quotaExceeded asks the quota window before its engine may start.
TEST_F(EngineControlTest, QuotaWindowDecidesWhetherTheEngineStarts)
{
    // Close and Open cache keep the mark true and start nothing, and Open cache also opens the
    // bucket's upload folder. Retry and the close box clear the mark to false and start the
    // engine.
    const struct {
        QString button;
        bool starts;
        QString mark;
        bool opensUploadFolder;
    } cases[] = {
        {QStringLiteral("btnClose"), false, QStringLiteral("true"), false},
        {QStringLiteral("btnOpenCache"), false, QStringLiteral("true"), true},
        {QStringLiteral("btnRetry"), true, QStringLiteral("false"), false},
        {QString(), true, QStringLiteral("false"), false},
    };
    for (const auto& c : cases) {
        listBuckets({{QStringLiteral("photos"), "bucketid=media01\r\nquotaExceeded=true\r\n"}});
        script(QStringLiteral("photos"), "exit 0\n");
        TMount& photos = record(QStringLiteral("photos"));
        // Set to a non-zero count so each case shows that every answer resets it to 0.
        photos.uploadsQueued = 9;
        platform.openedFolders.clear();
        // Disabled beforehand, so a refused start must enable it again for the check below to
        // pass.
        window.btnActivate->setEnabled(false);
        answerQuota(c.button);

        window.connectBucket(QStringLiteral("photos"));

        // The close-box case has no button name to print, so failures name it in words.
        const std::string label = c.button.isEmpty() ? "close box" : c.button.toStdString();
        EXPECT_EQ(photos.process->IsRunning(), c.starts) << label;
        EXPECT_EQ(photos.uploadsQueued, 0) << label;
        EXPECT_EQ(window.getBucketValue(QStringLiteral("photos"), QStringLiteral("quotaExceeded"), false),
                  c.mark)
            << label;
        if (c.opensUploadFolder) {
            // Worked path: the upload folder is AppDataFolder + cache/vfs/photos/media01, that is,
            // the cache folder, then vfs, the bucket name and its bucketid.
            EXPECT_EQ(platform.openedFolders,
                      QStringList{window.AppDataFolder + QStringLiteral("cache/vfs/photos/media01")});
        } else {
            EXPECT_TRUE(platform.openedFolders.isEmpty()) << label;
        }
        if (!c.starts) {
            EXPECT_TRUE(window.btnActivate->isEnabled()) << label << ": the buttons follow the bucket";
        }
        // Started engines exit 0 on their own; waiting for that keeps the next case from seeing
        // this engine.
        EXPECT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
    }
}

// The script prints the started line and then waits, so the engine runs until the test disconnects
// it.
TEST_F(EngineControlTest, RealEngineRunFromConnectToDisconnect)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    script(QStringLiteral("photos"), "started\n");
    TMount& photos = record(QStringLiteral("photos"));

    window.connectBucket(QStringLiteral("photos"));
    // cell(3, 1) is the state column of the first bucket; table rows count buckets from 1, as
    // rowCount is one more than the number of buckets.
    ASSERT_TRUE(waitFor([&] { return window.cell(3, 1) == u"Connected"; }));
    EXPECT_TRUE(photos.active);
    EXPECT_EQ(photos.statusMessage, QStringLiteral("Connected"));
    // The started line opens the mount folder once.
    EXPECT_EQ(platform.openedFolders, QStringList{base + QStringLiteral("/photos")});

    // A progress line shows "Working / N%" until 100%, which returns the row to Connected.
    appendScript(QStringLiteral("photos"), "progress 37\n");
    EXPECT_TRUE(waitFor([&] { return window.cell(3, 1) == u"Working / 37%"; }));
    appendScript(QStringLiteral("photos"), "progress 100\n");
    EXPECT_TRUE(waitFor([&] { return window.cell(3, 1) == u"Connected"; }));
    // The progress text reaches the log file as well as the row.
    EXPECT_TRUE(readBytes(window.AppDataFolder + QStringLiteral("log.txt")).contains("37%,"));

    // Selected so the Activate and Deactivate buttons are set from this bucket's row when it ends.
    window.RVMain->selectRow(0);
    window.disconnectBucket(QStringLiteral("photos"));
    // The row and the record change at once, while the bucket still counts as connected until its
    // engine has ended, which the wait below covers.
    EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));
    EXPECT_FALSE(photos.active);
    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
    EXPECT_EQ(photos.statusMessage, QStringLiteral("Not connected"));
    EXPECT_TRUE(window.btnActivate->isEnabled()) << "the stopped line came before the end";
    EXPECT_FALSE(window.btnDeactivate->isEnabled());
    EXPECT_TRUE(boxes.shown.isEmpty()) << "a stop that was asked for shows nothing";
}

// An engine that does not report itself started is connected once its mount
// stands at its folder: the row, the record and the folder follow as for the
// started line, once, whether or not the started line comes too; the quiet
// period after a list load opens no folder. A platform that cannot see the
// mount leaves it to the started line.
TEST_F(EngineControlTest, AnEngineIsConnectedOnceItsMountStands)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString folder = base + QStringLiteral("/photos");
    // Each case gives the engine's script, whether the platform sees mounts, whether the quiet
    // period runs, the expected state, and how many times the folder is opened (0 or 1).
    const struct {
        const char* name;
        QByteArray script;
        bool mountsVisible;
        bool quietPeriod;
        bool connected;
        int opened;
    } cases[] = {
        {"no started line", "line ready\n", true, false, true, 1},
        {"the started line after the mount", "sleep 700\nstarted\nline ready\n", true, false, true, 1},
        {"the started line first", "started\nsleep 700\nline ready\n", true, false, true, 1},
        {"in the quiet period", "sleep 700\nstarted\nline ready\n", true, true, true, 0},
        {"the mount cannot be seen", "line ready\n", false, false, false, 0},
    };
    for (const auto& c : cases) {
        listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
        // Only the engine and its mount tell the state here, not the status poll.
        window.tmrStatRunner->stop();
        // Removed so the wait for " - ready" finds this case's last line and not one from the case
        // before.
        QFile::remove(window.AppDataFolder + QStringLiteral("log.txt"));
        script(QStringLiteral("photos"), c.script);
        platform.mountsVisible = c.mountsVisible;
        platform.openedFolders.clear();
        // The reload inside listBuckets has already stopped the quiet period, so it is started
        // again by hand for this case.
        if (c.quietPeriod)
            window.timerStartup->start();
        TMount& photos = record(QStringLiteral("photos"));
        window.RVMain->selectRow(0);

        window.connectBucket(QStringLiteral("photos"));
        // The buttons are set from the selected row, which belongs to a running engine in every
        // case, even the one that never counts as connected.
        window.RVMainClick();
        // The engine's last line, "line ready", is logged after a time and " - ", so its presence
        // means the script ran to its end.
        ASSERT_TRUE(waitFor([&] {
            return readBytes(window.AppDataFolder + QStringLiteral("log.txt")).contains(" - ready");
        })) << c.name;
        // The mount table is looked at a few times more.
        QTest::qWait(3 * tessel::MountWatch::kIntervalMs);

        const QString state = c.connected ? QStringLiteral("Connected") : QStringLiteral("Not connected");
        EXPECT_EQ(window.cell(3, 1), state) << c.name;
        EXPECT_EQ(photos.statusMessage, state) << c.name;
        EXPECT_EQ(photos.active, c.connected) << c.name;
        // QStringList(n, folder) holds n copies of folder: one opening for the cases that connect
        // outside the quiet period and none for the others.
        EXPECT_EQ(platform.openedFolders, QStringList(c.opened, folder)) << c.name;
        EXPECT_FALSE(window.btnActivate->isEnabled()) << c.name;
        EXPECT_TRUE(window.btnDeactivate->isEnabled()) << c.name;

        // Each case ends its engine and its quiet period, so the next case starts from a stopped
        // bucket.
        window.disconnectAll();
        ASSERT_TRUE(tessel::test::waitForEnginesToEnd(window)) << c.name;
        window.timerStartup->stop();
    }
    platform.mountsVisible = false;
}

TEST_F(EngineControlTest, QuotaLineStopsTheEngineMarksTheBucketAndShowsAPopup)
{
    listBuckets({{QStringLiteral("photos"), "mountpoint=E:\r\nbucketid=media01\r\n"}});
    // The quota line comes right after the started line, so the engine is stopped while connected.
    script(QStringLiteral("photos"), "started\nquota\n");
    TMount& photos = record(QStringLiteral("photos"));

    window.connectBucket(QStringLiteral("photos"));

    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
    EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));
    EXPECT_FALSE(photos.active);
    EXPECT_EQ(window.getBucketValue(QStringLiteral("photos"), QStringLiteral("quotaExceeded"), false),
              QStringLiteral("true"));
    // Exactly one popup, which holds the quota text.
    ASSERT_EQ(window.Msg2->messages().size(), 1);
    EXPECT_TRUE(window.Msg2->messages().front()->text().contains(u"QUOTA EXCEEDED"));
    EXPECT_EQ(window.Msg2->messages().front()->maxDuration(), 400000);
    // The stop on a quota line counts as asked for, so no message box shows.
    EXPECT_TRUE(boxes.shown.isEmpty()) << "the quota stop was asked for";
}

TEST_F(EngineControlTest, MissingEngineIsReportedAndTheBucketStaysNotConnected)
{
    listBuckets({{QStringLiteral("photos"), "mountpoint=E:\r\n"}});
    // Removes the copy made in SetUp, so the engine cannot start.
    QFile::remove(window.AppDataFolder + window.RCCommand);
    TMount& photos = record(QStringLiteral("photos"));

    window.connectBucket(QStringLiteral("photos"));
    // Right after the call the process still counts as running; the start failure arrives later
    // through the event loop.
    EXPECT_TRUE(photos.process->IsRunning()) << "the failure is reported from the event loop";
    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));

    // One box with the "error: " kind prefix that ScriptedBoxes records.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown.front().startsWith(u"error: ")) << boxes.shown.front().toStdString();
    EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));
    EXPECT_FALSE(photos.active);
}

TEST_F(EngineControlTest, LinesChangeTheStateOfTheSendersBucketOnly)
{
    // Bucket a is row 1 and b is row 2, so any change to row 1 would show a line reaching the
    // wrong bucket.
    listBuckets({{QStringLiteral("a"), QByteArray()}, {QStringLiteral("b"), QByteArray()}});
    // The engine stays alive and silent, so only the lines the test feeds below reach the window.
    script(QStringLiteral("b"), "sleep 60000\n");
    window.connectBucket(QStringLiteral("b"));
    tessel::EngineProcess* engine = record(QStringLiteral("b")).process;
    // Feeds a complete line as if engine b had written it, without going through its output.
    const auto line = [&](const QString& text) {
        window.engineNewLine(engine, text, tessel::EngineProcess::OutputType::EntireLine);
    };

    // Progress is ignored until the started line has made the bucket Connected.
    line(QStringLiteral("NOTICE: 1 MiB / 8 MiB, 12%, 1 MiB/s"));
    EXPECT_EQ(window.cell(3, 2), QStringLiteral("Not connected")) << "progress before the started line";
    line(QStringLiteral("The service has been started"));
    EXPECT_EQ(window.cell(3, 2), QStringLiteral("Connected"));
    EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));
    line(QStringLiteral("NOTICE: 1 MiB / 8 MiB, 12%, 1 MiB/s"));
    EXPECT_EQ(window.cell(3, 2), QStringLiteral("Working / 12%"));
    // Matched whatever its first letter's case, like the started line in other tests.
    line(QStringLiteral("the service has been stopped"));
    EXPECT_EQ(window.cell(3, 2), QStringLiteral("Not connected"));
    EXPECT_FALSE(record(QStringLiteral("b")).active);

    // A component that belongs to no record changes nothing but is still logged.
    tessel::EngineProcess stray(boxes);
    // A line from this process changes no row, yet it still appears in the log (entries[2]).
    window.engineNewLine(&stray, QStringLiteral("NOTICE: 5 MiB, 50%, x"),
                         tessel::EngineProcess::OutputType::EntireLine);
    window.engineNewLine(&stray, QStringLiteral("The service has been started"),
                         tessel::EngineProcess::OutputType::EntireLine);
    EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));

    // Worked log entries: the two 12% lines make entries 0 and 1, the stray 50% line entry 2, and
    // the empty line entry 3. The final newline leaves an empty entry 4, which gives five. The
    // started, stopped and idle lines are not logged.
    line(QStringLiteral("2026/12/12 NOTICE:           0 B / 0 B, -, 0 B/s, ETA -"));
    line(QString());
    const QByteArray log = readBytes(window.AppDataFolder + QStringLiteral("log.txt"));
    const QList<QByteArray> entries = log.split('\n');
    ASSERT_EQ(entries.size(), 5) << log.toStdString();
    // A progress line is logged exactly as it came, and every entry ends in CR LF.
    EXPECT_EQ(entries[0], QByteArray("NOTICE: 1 MiB / 8 MiB, 12%, 1 MiB/s\r"));
    EXPECT_EQ(entries[2], QByteArray("NOTICE: 5 MiB, 50%, x\r"));
    // A line that is not progress is logged after its time and " - ", even when it is empty.
    EXPECT_TRUE(entries[3].endsWith(" - \r")) << "an empty line is logged with its time";
    EXPECT_FALSE(log.contains("0 B / 0 B")) << "the idle line is not logged";
}

// Lines name the bucket's files: a name that holds a line separator cannot
// start a log entry of its own, and one that holds a direction override
// cannot turn the rest of its entry around.
TEST_F(EngineControlTest, LoggedLinesStayOnOneLineAsTheyShow)
{
    // This engine belongs to no record; its lines are only logged.
    tessel::EngineProcess engine(boxes);
    const auto line = [&](const QString& text) {
        window.engineNewLine(&engine, text, tessel::EngineProcess::OutputType::EntireLine);
    };
    // Worked example: U+2028 in the file name becomes a space, so the entry stays one line.
    line(QStringLiteral("NOTICE: a\u2028b.txt: 1 MiB / 8 MiB, 12%, 1 MiB/s"));
    // U+202E, U+2029 and the escape byte each become a space, while the text "[0m" stays, as the
    // expected entry shows.
    line(QStringLiteral("ERROR : report\u202Etxt.exe\u2029: Failed to copy\x1b[0m"));

    const QList<QByteArray> entries = readBytes(window.AppDataFolder + QStringLiteral("log.txt")).split('\n');
    // Two entries and the empty piece after the final newline.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], QByteArray("NOTICE: a b.txt: 1 MiB / 8 MiB, 12%, 1 MiB/s\r"));
    EXPECT_TRUE(entries[1].endsWith(" - ERROR : report txt.exe : Failed to copy [0m\r")) << entries[1].toStdString();
    EXPECT_EQ(entries[2], QByteArray());
}

// A line finds its bucket's row however the list changed since the lines
// before: reordered, renamed in place, shorter, longer.
TEST_F(EngineControlTest, LinesFindTheirBucketsRowAfterTheListChanges)
{
    // Each step lists buckets in table order, the bucket whose engine sends the started line, and
    // the row that must show Connected.
    const struct {
        const char* what;
        QStringList buckets;
        QString sender;
        int row;
    } steps[] = {
        {"first list", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("c"), 3},
        {"reordered", {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("c"), 1},
        {"renamed in place", {QStringLiteral("c"), QStringLiteral("x"), QStringLiteral("b")}, QStringLiteral("x"), 2},
        {"shorter", {QStringLiteral("b")}, QStringLiteral("b"), 1},
        {"longer", {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("d")},
         QStringLiteral("d"), 4},
    };
    // Worked step: renaming a to x keeps row 2, so x's line must land on row 2 and not on a row
    // found before the rename.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        QList<std::pair<QString, QByteArray>> buckets;
        for (const QString& name : step.buckets)
            buckets.append({name, QByteArray()});
        tessel::test::writeBucketFiles(window, buckets);
        // The quiet period of the load stays on: the started line opens no folder.
        window.reloadConfiguration();
        // Every state cell is cleared, so the only text afterwards is what the started line wrote.
        for (int row = 1; row < window.rowCount(); ++row)
            window.setCell(3, row, QString());

        // The line comes from the sender's own process, fetched after this step's reload.
        window.engineNewLine(record(step.sender).process, QStringLiteral("The service has been started"),
                             tessel::EngineProcess::OutputType::EntireLine);

        ASSERT_EQ(window.rowCount(), step.buckets.size() + 1);
        for (int row = 1; row < window.rowCount(); ++row)
            EXPECT_EQ(window.cell(3, row), row == step.row ? QStringLiteral("Connected") : QString()) << "row " << row;
    }
}

TEST_F(EngineControlTest, LogThatCannotBeWrittenShowsTheErrorForThatLineOnly)
{
    listBuckets({{QStringLiteral("a"), QByteArray()}});
    // A folder at the log's path makes the log file impossible to open.
    QDir().mkpath(window.AppDataFolder + QStringLiteral("log.txt"));
    tessel::EngineProcess* engine = record(QStringLiteral("a")).process;

    // Emitted as the engine's signal, so the window's connection to OnNewLine is tested and not
    // only a direct call.
    emit engine->OnNewLine(engine, QStringLiteral("something"), tessel::EngineProcess::OutputType::EntireLine);
    emit engine->OnNewLine(engine, QStringLiteral("The service has been started"),
                           tessel::EngineProcess::OutputType::EntireLine);

    // The first line fails to log and shows one box. The started line is not logged at all, so it
    // shows no box, and the record still goes active.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown.front().startsWith(u"error: Cannot open file")) << boxes.shown.front().toStdString();
    EXPECT_TRUE(record(QStringLiteral("a")).active) << "the next line is handled as usual";
}

TEST_F(EngineControlTest, StartedLineInTheQuietPeriodOpensNoFolder)
{
    // A lower-case drive letter; with ignoreCase on, the folder that opens is E:.
    listBuckets({{QStringLiteral("photos"), "mountpoint=e:\r\n"}});
    platform.ignoreCase = true;
    tessel::EngineProcess* engine = record(QStringLiteral("photos")).process;

    // In the quiet period the started line opens nothing.
    window.timerStartup->start();
    window.engineNewLine(engine, QStringLiteral("the service has been started"),
                         tessel::EngineProcess::OutputType::EntireLine);
    EXPECT_TRUE(platform.openedFolders.isEmpty());

    // The same line opens the folder once the quiet period is over.
    window.timerStartup->stop();
    window.engineNewLine(engine, QStringLiteral("the service has been started"),
                         tessel::EngineProcess::OutputType::EntireLine);
    EXPECT_EQ(platform.openedFolders, QStringList{QStringLiteral("E:")});
}

} // namespace

namespace {

// An engine that ends without being asked: whatever the reason, its bucket is
// shown not connected, the buttons follow, and the user reads why.
TEST_F(EngineControlTest, EngineEndingOnItsOwnIsShownWithItsLastError)
{
    // The expected box text; %1 is the way the engine ended.
    const QString ended = QStringLiteral("Bucket photos has been disconnected: its engine ended unexpectedly (%1).");
    const struct {
        const char* name;
        QByteArray script;
        bool holdPort;
        bool otherSelected;
        QString message;
    } cases[] = {
        {"crash", "crash\n", false, false, ended.arg(u"it was ended by a signal")},
        {"error, then exit", "line 2026/12/12 10:00:00 ERROR : photos: vfs cache: disk full\n"
                             "line 2026/12/12 10:00:00 INFO  : cleaning up\nexit 1\n",
         false, true,
         ended.arg(u"exit code 1") + QStringLiteral("\r\n2026/12/12 10:00:00 ERROR : photos: vfs cache: disk full")},
        {"exit 0", "exit 0\n", false, false, ended.arg(u"exit code 0")},
        {"busy port", "", true, true,
         ended.arg(u"exit code 1")
             + QStringLiteral("\r\nERROR : Failed to start remote control: listen tcp 127.0.0.1:5572: "
                              "bind: address already in use")},
    };
    for (const auto& c : cases) {
        listBuckets({{QStringLiteral("photos"), "mountpoint=E:\r\nbucketid=media01\r\n"},
                     {QStringLiteral("other"), "mountpoint=F:\r\nbucketid=media02\r\n"}});
        // Another connected bucket is kept running, so the end of photos must leave its state and
        // buttons alone.
        script(QStringLiteral("other"), "started\n");
        window.connectBucket(QStringLiteral("other"));
        ASSERT_TRUE(waitFor([&] { return window.cell(3, 2) == u"Connected"; }));
        // Declared in the loop, so the port held in one case is released before the next.
        QTcpServer port;
        if (c.holdPort) {
            ASSERT_TRUE(port.listen(QHostAddress::LocalHost, 5572));
        }
        script(QStringLiteral("photos"), "started\n");
        boxes.shown.clear();
        window.RVMain->clearSelection();
        if (c.otherSelected)
            window.RVMain->selectRow(1);
        TMount& photos = record(QStringLiteral("photos"));

        window.connectBucket(QStringLiteral("photos"));
        // With the port held, the engine never goes active, so there is nothing to wait for.
        if (!c.holdPort) {
            EXPECT_TRUE(waitFor([&] { return photos.active; })) << c.name;
        }
        // The state of a connected bucket, which the end must undo.
        for (QPushButton* button : {window.btnActivate, window.btnEdit})
            button->setEnabled(false);
        window.btnDeactivate->setEnabled(true);
        // Appended after the engine is running, so it ends while connected.
        appendScript(QStringLiteral("photos"), c.script);
        ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); })) << c.name;

        EXPECT_FALSE(photos.active) << c.name;
        EXPECT_EQ(photos.statusMessage, QStringLiteral("Not connected")) << c.name;
        EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected")) << c.name;
        EXPECT_TRUE(window.isBucketConnected(QStringLiteral("other"))) << c.name;
        // The buttons follow the selected row, else the bucket that ended.
        EXPECT_EQ(window.btnActivate->isEnabled(), !c.otherSelected) << c.name;
        EXPECT_EQ(window.btnDeactivate->isEnabled(), c.otherSelected) << c.name;
        EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: ") + c.message}) << c.name;

        window.disconnectAll();
        ASSERT_TRUE(tessel::test::waitForEnginesToEnd(window));
    }
    // The last case's box is the only one left, since the list is cleared per case and
    // disconnectAll adds none.
    EXPECT_EQ(boxes.shown.size(), 1) << "a stop that was asked for shows nothing";
}

// A line is acted on once, when it is complete, however many reads it took.
TEST_F(EngineControlTest, LinesSplitOverReadsAreActedOnOnce)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    // The script's raw command takes hex, so the lines are hex-encoded here.
    const QByteArray started = QByteArray("NOTICE: The service rcbrd has been started").toHex();
    const QByteArray quota = QByteArray("ERROR : photos: XMinioAdminBucketQuotaExceeded").toHex();
    // Each line is written in two raw parts with pauses between, so the window reads the start of
    // a line before its end arrives.
    script(QStringLiteral("photos"), "raw " + started + "\nsleep 150\nraw 2e0a\nsleep 150\n"
                                     "raw " + quota + "\nsleep 150\nraw 2e0a\n");
    TMount& photos = record(QStringLiteral("photos"));

    window.connectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));

    // The started line opened the folder once, and the quota line made one popup, though each took
    // two reads.
    EXPECT_EQ(platform.openedFolders, QStringList{base + QStringLiteral("/photos")});
    EXPECT_EQ(window.Msg2->messages().size(), 1);
    // The quota line stopped the engine as asked, so its end counts as Stopped.
    EXPECT_EQ(photos.process->endReason(), tessel::EngineProcess::EndReason::Stopped);
    const QByteArray log = readBytes(window.AppDataFolder + QStringLiteral("log.txt"));
    // Started lines are not logged, even when split over reads.
    EXPECT_FALSE(log.contains("has been started")) << log.toStdString();
}

// Quota lines that the engine writes while it unmounts stop nothing more.
TEST_F(EngineControlTest, QuotaLinesDuringTheStopDoNothing)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    // The unmount delay keeps the engine alive while it stops, so the later quota lines arrive
    // during the stop.
    script(QStringLiteral("photos"), "unmount-delay 600\nstarted\nquota\nquota\nsleep 200\nquota\n");
    TMount& photos = record(QStringLiteral("photos"));

    window.connectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));

    EXPECT_EQ(window.Msg2->messages().size(), 1);
    EXPECT_EQ(photos.process->endReason(), tessel::EngineProcess::EndReason::Stopped);
    // The marker is the fake mount; it is gone once the engine stopped and unmounted.
    EXPECT_FALSE(QFile::exists(base + QStringLiteral("/photos/.fake_engine_mount"))) << "stopped once, cleanly";
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(window.getBucketValue(QStringLiteral("photos"), QStringLiteral("quotaExceeded"), false),
              QStringLiteral("true"));
}

// However an engine ends, what it left at its folder is detached before the
// end is over: before the box tells the user, and before the bucket stops
// counting as connected, so that the folder is usable when Connect is offered
// again. A live mount of something else there is left alone. A detach that
// fails is told, also after a stop that was asked for.
TEST_F(EngineControlTest, WhatAnEngineLeftAtItsFolderIsDetachedBeforeItsEndIsOver)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString folder = base + QStringLiteral("/photos");
    // The fake engine leaves this file in the folder while its mount stands.
    const QString marker = folder + QStringLiteral("/.fake_engine_mount");
    // The platform call the window must make on every end, with the folder and the remote name.
    const QString release = QStringLiteral("releaseStaleMount ") + folder + QStringLiteral(" photos:media01");
    const QString ended = QStringLiteral("Bucket photos has been disconnected: its engine ended unexpectedly (%1).");
    const QString stuck = QStringLiteral("\r\nIts folder %1 could not be detached and is still in use: unmount it "
                                         "before you connect the bucket again.")
                              .arg(folder);
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    TMount& photos = record(QStringLiteral("photos"));
    // End is how the engine ends; AtFolder is what the platform reports at the folder after it
    // ends.
    enum class End { Kill, Script, Disconnect };
    enum class AtFolder { Ours, Foreign, Stuck };
    const struct {
        const char* name;
        End end;
        QByteArray script; // for End::Script
        AtFolder atFolder;
        bool markerLeft;
        QString message; // "" for none
    } cases[] = {
        {"killed from outside", End::Kill, "", AtFolder::Ours, false, ended.arg(u"it was ended by a signal")},
        {"crash", End::Script, "crash\n", AtFolder::Ours, false, ended.arg(u"it was ended by a signal")},
        {"unmounted, then exit", End::Script, "exit 3\n", AtFolder::Ours, false, ended.arg(u"exit code 3")},
        {"live mount of something else", End::Script, "crash\n", AtFolder::Foreign, true,
         ended.arg(u"it was ended by a signal")},
        {"crash, the detach fails", End::Script, "line ERROR : photos: lost\ncrash\n", AtFolder::Stuck, true,
         ended.arg(u"it was ended by a signal") + stuck + QStringLiteral("\r\nERROR : photos: lost")},
        {"stopped", End::Disconnect, "", AtFolder::Ours, false, QString()},
        {"stopped, killed after its grace time", End::Disconnect, "unmount-delay 60000\n", AtFolder::Ours, false,
         QString()},
        {"stopped, killed, the detach fails", End::Disconnect, "unmount-delay 60000\n", AtFolder::Stuck, true,
         QStringLiteral("Bucket photos has been disconnected.") + stuck},
    };
    for (const auto& c : cases) {
        QFile::remove(marker);
        platform.foreignMounts.clear();
        platform.detachFails = false;
        boxes.shown.clear();
        platform.calls.clear();
        // For a Disconnect the script's extra lines, such as a long unmount delay, go before the
        // started line so they apply during the stop; other cases append their ending later.
        script(QStringLiteral("photos"), c.end == End::Disconnect ? c.script + "started\n" : "started\n");
        std::optional<bool> markerAtBox;
        // Records whether the mount was still there at the moment a box showed, to prove the
        // detach came first.
        boxes.onMessage = [&](const QString&) { markerAtBox = QFile::exists(marker); };
        window.connectBucket(QStringLiteral("photos"));
        ASSERT_TRUE(waitFor([&] { return photos.active; })) << c.name;
        ASSERT_TRUE(QFile::exists(marker)) << c.name;
        // The engine's process id, read from the marker, so it can be killed and checked for life.
        const qint64 engine = fake_engine::mountMarkerPid(folder);
        // A short grace time, so the engines with a 60000 ms unmount delay are killed within the
        // wait below.
        photos.process->setStopGraceMs(300);
        // Set only after the engine is active, so the connect itself sees no foreign mount or
        // failing detach.
        platform.foreignMounts = c.atFolder == AtFolder::Foreign ? QStringList{folder} : QStringList();
        platform.detachFails = c.atFolder == AtFolder::Stuck;
        switch (c.end) {
        case End::Kill:
            ::kill(pid_t(engine), SIGKILL);
            break;
        case End::Script:
            appendScript(QStringLiteral("photos"), c.script);
            break;
        case End::Disconnect:
            window.disconnectBucket(QStringLiteral("photos"));
            break;
        }
        std::optional<bool> markerAtEnd;
        // Takes the marker's state at the first moment the bucket stops counting as connected; a
        // detach still pending then would leave the marker.
        ASSERT_TRUE(waitFor([&] {
            if (!window.isBucketConnected(QStringLiteral("photos")))
                markerAtEnd = QFile::exists(marker);
            return markerAtEnd.has_value();
        }, 15000)) << c.name;

        EXPECT_FALSE(photos.process->IsRunning()) << c.name;
        EXPECT_FALSE(tessel::test::processIsAlive(engine)) << c.name;
        EXPECT_EQ(markerAtEnd, c.markerLeft) << c.name;
        // The stale mount is released in every case, the foreign and failing ones too.
        EXPECT_TRUE(platform.callsSoFar().contains(release)) << c.name;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes.shown.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: ") + c.message}) << c.name;
            EXPECT_EQ(markerAtBox, c.markerLeft) << c.name << ": the box came first";
        }
    }
    // The callback refers to local variables, so it is cleared before they go.
    boxes.onMessage = nullptr;
    platform.detachFails = false;
}

// The detach runs beside the window: while it takes its time, the window
// goes on handling events, the bucket still counts as connected, and the box
// waits for it.
TEST_F(EngineControlTest, TheWindowGoesOnWhileAMountIsDetached)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString marker = base + QStringLiteral("/photos/.fake_engine_mount");
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    script(QStringLiteral("photos"), "started\n");
    TMount& photos = record(QStringLiteral("photos"));
    window.connectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([&] { return photos.active; }));
    // Makes the detach take 1500 ms, long enough for the ticker to run during it.
    platform.releaseDelayMs = 1500;

    int ticksDuringDetach = 0;
    bool connectedDuringDetach = true;
    QTimer ticker;
    // Counts only ticks where the engine has ended but the mount remains, that is, while the
    // detach runs.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (photos.process->IsRunning() || !QFile::exists(marker))
            return;
        ++ticksDuringDetach;
        connectedDuringDetach = connectedDuringDetach && window.isBucketConnected(QStringLiteral("photos"));
    });
    ticker.start(10);
    std::optional<bool> markerAtBox;
    boxes.onMessage = [&](const QString&) { markerAtBox = QFile::exists(marker); };
    appendScript(QStringLiteral("photos"), "crash\n");
    // The crash box is shown only after the slow detach ends.
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }, 15000));
    boxes.onMessage = nullptr;

    EXPECT_GE(ticksDuringDetach, 1) << "the window waited for the detach";
    EXPECT_TRUE(connectedDuringDetach);
    // The mount was already gone when the box showed.
    EXPECT_EQ(markerAtBox, false);
    EXPECT_FALSE(window.isBucketConnected(QStringLiteral("photos")));
}

// An engine stays with its own bucket until its end is over: a list load
// while what it left is detached moves its record with its bucket, so that
// no other bucket counts as connected through it or hears of its end; once
// over, the end shows the bucket not connected, whatever the load found. A
// record whose bucket left the list takes its end along.
TEST_F(EngineControlTest, AListLoadWhileAnEndedEngineIsDetachedLeavesItWithItsBucket)
{
    platform.driveLetters = false;
    // All three buckets share one mount base and differ only in bucketid.
    const QByteArray mountPoint = "mountpoint=" + dir.filePath(QStringLiteral("mnt")).toUtf8() + "\r\n";
    const QList<std::pair<QString, QByteArray>> album{{QStringLiteral("album"), mountPoint + "bucketid=a\r\n"}};
    const QList<std::pair<QString, QByteArray>> photos{{QStringLiteral("photos"), mountPoint + "bucketid=p\r\n"}};
    const QList<std::pair<QString, QByteArray>> music{{QStringLiteral("music"), mountPoint + "bucketid=m\r\n"}};
    const struct {
        const char* name;
        QByteArray end; // "" for a Disconnect
        QList<std::pair<QString, QByteArray>> listedMeanwhile;
        QString message; // "" for none
    } cases[] = {
        {"a crash, the bucket before it deleted", "crash\n", photos + music,
         QStringLiteral("message: Bucket photos has been disconnected: its engine ended unexpectedly (it was ended "
                        "by a signal).")},
        {"a stop, the bucket before it deleted", "", photos + music, QString()},
        {"a crash, its own bucket gone", "crash\n", album + music, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listBuckets(album + photos + music);
        script(QStringLiteral("photos"), "started\n");
        boxes.shown.clear();
        window.connectBucket(QStringLiteral("photos"));
        ASSERT_TRUE(waitFor([&] { return record(QStringLiteral("photos")).active; }));
        tessel::EngineProcess* engine = record(QStringLiteral("photos")).process;
        const qint32 port = record(QStringLiteral("photos")).rcPort;
        // Keeps the detach from finishing, so the end of photos stays in progress during the list
        // load.
        platform.holdReleases = true;
        if (c.end.isEmpty())
            window.disconnectBucket(QStringLiteral("photos"));
        else
            appendScript(QStringLiteral("photos"), c.end);
        ASSERT_TRUE(waitFor([&] { return !engine->IsRunning(); }));
        // Its engine has ended, yet the bucket still counts as connected while the detach is held.
        ASSERT_TRUE(window.isBucketConnected(QStringLiteral("photos"))) << "its end is not over";

        // Worked case: dropping album moves photos from second to first, and the ended engine and
        // its port must move with it.
        listBuckets(c.listedMeanwhile);
        // No other bucket may take the ended engine's process or port, or count as connected
        // through it.
        for (const TMount& other : window.mounts) {
            if (other.mountName == u"photos")
                continue;
            EXPECT_NE(other.process, engine) << other.mountName.toStdString();
            EXPECT_NE(other.rcPort, port) << other.mountName.toStdString();
            EXPECT_FALSE(window.isBucketConnected(other.mountName)) << other.mountName.toStdString();
        }
        const bool listed = window.Configs.contains(u"photos");
        if (listed) {
            EXPECT_EQ(record(QStringLiteral("photos")).process, engine);
            EXPECT_TRUE(window.isBucketConnected(QStringLiteral("photos")));
            // The row already shows the ended engine, while the bucket still counts as connected.
            EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected")) << "its engine has ended";
        }
        // Releasing the held detach lets the end finish.
        platform.holdReleases = false;

        if (listed) {
            ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
            EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));
            EXPECT_EQ(record(QStringLiteral("photos")).statusMessage, QStringLiteral("Not connected"));
        } else {
            // Once the end is over, the record goes with the next load, and
            // its port is free again.
            ASSERT_TRUE(waitFor([&] {
                // The load is repeated until music, now second after album, gets the freed port
                // 5573 that photos had as second of album, photos and music.
                listBuckets(c.listedMeanwhile);
                return record(QStringLiteral("music")).rcPort == port;
            }));
        }
        EXPECT_FALSE(window.isBucketConnected(QStringLiteral("music")));
        // Only the crash of a bucket still listed shows a box.
        EXPECT_EQ(boxes.shown, c.message.isEmpty() ? QStringList() : QStringList{c.message});
    }
}

// A Connect makes its folder ready on a worker. Once it is, the engine starts
// on its bucket's own record, also when a list load moved the record; not
// when the start was called off, the bucket has left the list, or the folder
// cannot take the mount. Until the engine runs, the bucket's row says it is
// not connected, after a list load too.
TEST_F(EngineControlTest, AConnectWaitingForItsFolderStartsItsOwnEngineOrNone)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString folder = base + QStringLiteral("/photos");
    const QByteArray mountPoint = "mountpoint=" + base.toUtf8() + "\r\n";
    const QList<std::pair<QString, QByteArray>> album{{QStringLiteral("album"), mountPoint + "bucketid=a\r\n"}};
    const QList<std::pair<QString, QByteArray>> music{{QStringLiteral("music"), mountPoint + "bucketid=media02\r\n"}};
    const QList<std::pair<QString, QByteArray>> photosAndMusic =
        QList<std::pair<QString, QByteArray>>{{QStringLiteral("photos"), mountPoint + "bucketid=media01\r\n"}}
        + music;
    const QString release = QStringLiteral("releaseStaleMount ") + folder + QStringLiteral(" photos:media01");
    // The fake engine writes its arguments here when it starts, so the file exists only if an
    // engine ran.
    const QString args = engineDir.filePath(QStringLiteral("photos.args"));
    enum class Meanwhile { Nothing, BucketBeforeItDeleted, DisconnectAndListLoad, BucketGone, FolderInUse };
    const struct {
        const char* name;
        Meanwhile meanwhile;
        bool starts;
        QString message; // "" for none
    } cases[] = {
        {"nothing", Meanwhile::Nothing, true, QString()},
        {"the bucket before it deleted", Meanwhile::BucketBeforeItDeleted, true, QString()},
        {"Disconnect, then a list load", Meanwhile::DisconnectAndListLoad, false, QString()},
        {"its bucket left the list", Meanwhile::BucketGone, false, QString()},
        {"a live mount of something else at the folder", Meanwhile::FolderInUse, false,
         QStringLiteral("message: Bucket photos cannot be connected: the folder %1 is in use by another mount. "
                        "Unmount it or choose another mount point.")
             .arg(folder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listBuckets(album + photosAndMusic);
        script(QStringLiteral("photos"), "started\n");
        QFile::remove(args);
        boxes.shown.clear();
        platform.foreignMounts = c.meanwhile == Meanwhile::FolderInUse ? QStringList{folder} : QStringList();
        tessel::EngineProcess* engine = record(QStringLiteral("photos")).process;
        // Counted beforehand, so the wait below sees this connect's release and not an earlier
        // one.
        const int releasesBefore = int(platform.callsSoFar().count(release));
        // Holds the folder preparation, so the engine waits while each case changes the list.
        platform.holdReleases = true;

        window.connectBucket(QStringLiteral("photos"));
        // Waits until the folder preparation has reached the held release.
        ASSERT_TRUE(waitFor([&] { return platform.callsSoFar().count(release) > releasesBefore; }));
        EXPECT_FALSE(engine->IsRunning()) << "the engine waits for its folder";
        EXPECT_TRUE(window.isBucketConnected(QStringLiteral("photos")));
        switch (c.meanwhile) {
        case Meanwhile::Nothing:
        case Meanwhile::FolderInUse:
            break;
        case Meanwhile::BucketBeforeItDeleted:
            listBuckets(photosAndMusic);
            EXPECT_EQ(record(QStringLiteral("photos")).process, engine);
            // Photos was second of album, photos and music, with port 5573, and keeps it though it
            // is now first.
            EXPECT_EQ(record(QStringLiteral("photos")).rcPort, 5573) << "the port of its command";
            EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected")) << "no engine runs yet";
            EXPECT_EQ(record(QStringLiteral("photos")).statusMessage, QStringLiteral("Not connected"));
            EXPECT_FALSE(window.isBucketConnected(QStringLiteral("music")));
            break;
        case Meanwhile::DisconnectAndListLoad:
            window.disconnectBucket(QStringLiteral("photos"));
            listBuckets(album + photosAndMusic);
            EXPECT_EQ(record(QStringLiteral("photos")).process, engine);
            break;
        case Meanwhile::BucketGone:
            // Its record is kept aside, and so is its port.
            listBuckets(album + music);
            EXPECT_NE(record(QStringLiteral("music")).process, engine);
            // Music, now second, does not get 5573, which stays with the record kept aside, so it
            // takes 5574.
            EXPECT_EQ(record(QStringLiteral("music")).rcPort, 5574);
            EXPECT_FALSE(window.isBucketConnected(QStringLiteral("music")));
            break;
        }
        // Lets the folder preparation finish and the start go on or be called off.
        platform.holdReleases = false;

        if (c.starts) {
            ASSERT_TRUE(waitFor([&] { return record(QStringLiteral("photos")).active; }));
            EXPECT_EQ(record(QStringLiteral("photos")).process, engine);
            // The engine got the port of its own record.
            EXPECT_TRUE(readBytes(args).contains(
                "--rc-addr=localhost:" + QByteArray::number(record(QStringLiteral("photos")).rcPort) + "\n"));
        } else if (c.meanwhile == Meanwhile::BucketGone) {
            // Once its start is over, the record that left the list goes with
            // the next load, and its port is free again.
            ASSERT_TRUE(waitFor([&] {
                // The load is repeated until the kept record has gone and music, second of album
                // and music, gets 5573.
                listBuckets(album + music);
                return record(QStringLiteral("music")).rcPort == 5573;
            }));
            listBuckets(album + photosAndMusic);
            // Listing photos again makes a new record with a new process.
            EXPECT_NE(record(QStringLiteral("photos")).process, engine);
        } else {
            ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
            EXPECT_EQ(window.cell(3, 2), QStringLiteral("Not connected"));
            EXPECT_EQ(record(QStringLiteral("photos")).statusMessage, QStringLiteral("Not connected"));
        }
        EXPECT_EQ(engine->IsRunning(), c.starts);
        EXPECT_EQ(QFile::exists(args), c.starts);
        // Only the folder held by a foreign mount shows a box.
        EXPECT_EQ(boxes.shown, c.message.isEmpty() ? QStringList() : QStringList{c.message});

        window.disconnectAll();
        ASSERT_TRUE(tessel::test::waitForEnginesToEnd(window));
        // A start called off frees its bucket before its worker is out of
        // the held call; the next case's hold must not catch that worker, as
        // the next preparation of the folder waits behind it.
        ASSERT_TRUE(waitFor([&] { return platform.callsInProgress() == 0; }));
    }
    platform.foreignMounts.clear();
}

// A dead mount left at the mount folder before this run is detached before
// the next engine mounts there; a mount of something else is left alone.
TEST_F(EngineControlTest, DeadMountIsDetachedBeforeTheNextConnect)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    const QString folder = base + QStringLiteral("/photos");
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    TMount& photos = record(QStringLiteral("photos"));
    QDir().mkpath(folder);
    // A marker written by the test, not by a running engine, stands for a mount left before this
    // run.
    writeBytes(folder + QStringLiteral("/.fake_engine_mount"), "0\n");

    const QString inUse = QStringLiteral("message: Bucket photos cannot be connected: the folder %1 is in use by "
                                         "another mount. Unmount it or choose another mount point.")
                              .arg(folder);
    const QString stuck = QStringLiteral("message: Bucket photos cannot be connected: the folder %1 holds a mount "
                                         "that an earlier engine left behind, and it could not be detached. "
                                         "Unmount it and connect again.")
                              .arg(folder);
    // Each refusal gives what the platform reports at the folder and the box expected for it.
    const struct {
        const char* name;
        bool foreign;
        bool detachFails;
        QString message;
    } refused[] = {{"live mount of something else", true, false, inUse}, {"detach fails", false, true, stuck}};
    for (const auto& c : refused) {
        platform.foreignMounts = c.foreign ? QStringList{folder} : QStringList();
        platform.detachFails = c.detachFails;
        boxes.shown.clear();
        // Disabled beforehand, so each refusal must enable it again.
        window.btnActivate->setEnabled(false);
        window.connectBucket(QStringLiteral("photos"));
        ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); })) << c.name;
        EXPECT_FALSE(photos.process->IsRunning()) << c.name;
        EXPECT_EQ(boxes.shown, QStringList{c.message}) << c.name;
        EXPECT_TRUE(window.btnActivate->isEnabled()) << c.name;
    }

    platform.foreignMounts.clear();
    platform.detachFails = false;
    // Cleared so the check at the end sees this connect's release.
    platform.calls.clear();
    script(QStringLiteral("photos"), "started\n");
    window.connectBucket(QStringLiteral("photos"));
    EXPECT_TRUE(waitFor([&] { return window.cell(3, 1) == u"Connected"; })) << "the engine mounts again";
    EXPECT_TRUE(platform.callsSoFar().contains(QStringLiteral("releaseStaleMount ") + folder
                                               + QStringLiteral(" photos:media01")));
}

// A bucket folder that cannot be created refuses the Connect in a box with
// the folder and the system's reason: no engine starts, and the bucket is
// free again. Once the folder can be created, the next Connect starts it.
TEST_F(EngineControlTest, AFolderThatCannotBeCreatedIsToldAndStartsNoEngine)
{
    platform.driveLetters = false;
    // A folder the platform reports as read-only, so the bucket folder below it cannot be created.
    const QString base = dir.filePath(QStringLiteral("read-only"));
    const QString folder = base + QStringLiteral("/photos");
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + base.toUtf8() + "\r\nbucketid=media01\r\n"}});
    script(QStringLiteral("photos"), "started\n");
    platform.readOnlyFolders = {base};
    // Selected so the buttons are set from this bucket's row after the refusal.
    window.RVMain->selectRow(0);
    window.btnActivate->setEnabled(false);

    window.connectBucket(QStringLiteral("photos"));
    ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); }));
    // The box names the folder and the system's reason.
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: Bucket photos cannot be connected: the folder %1 "
                                                      "could not be created: Read-only file system.")
                                           .arg(folder)});
    EXPECT_FALSE(QFile::exists(engineDir.filePath(QStringLiteral("photos.args")))) << "an engine started";
    EXPECT_EQ(window.cell(3, 1), QStringLiteral("Not connected"));
    EXPECT_TRUE(window.btnActivate->isEnabled());
    EXPECT_FALSE(window.btnDeactivate->isEnabled());

    // With the folder writable again, the same bucket connects.
    platform.readOnlyFolders.clear();
    boxes.shown.clear();
    window.connectBucket(QStringLiteral("photos"));
    EXPECT_TRUE(waitFor([&] { return window.cell(3, 1) == u"Connected"; }));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The engine gets exactly the arguments meant, whatever the stored values hold.
TEST_F(EngineControlTest, EngineGetsExactlyTheArgumentsMeant)
{
    platform.driveLetters = false;
    const QString cache = window.AppDataFolder + QStringLiteral("cache");
    // Each case holds spaces, quotes, backslashes, leading dashes, non-ASCII letters, shell
    // characters or a tab, in the bucketid, the folder and the cache folder.
    const struct {
        QString bucketId;
        QString folder;  // below the test's folder
        QString cacheLocation;
    } cases[] = {
        {QStringLiteral("media01"), QStringLiteral("mnt"), QString()},
        {QStringLiteral("my id"), QStringLiteral("my mounts"), QStringLiteral("c a c h e")},
        {QStringLiteral("say \"hi\""), QStringLiteral("quo\"ted\"\"dir"), QStringLiteral("\"cache\"")},
        {QStringLiteral("tail\\"), QStringLiteral("back\\slash\\"), QStringLiteral("ca\\\"che\\")},
        {QStringLiteral("-rf"), QStringLiteral("-dash"), QStringLiteral("--cache")},
        {QStringLiteral("ünï cödé ✓"), QStringLiteral("Mönträ ✓"), QStringLiteral("κρυφή μνήμη")},
        {QStringLiteral("a'b$c`d"), QStringLiteral("'$(x)'"), QStringLiteral("\t tab")},
    };
    for (const auto& c : cases) {
        const QString base = dir.filePath(c.folder);
        // An empty cacheLocation keeps the default cache folder, and only other cases write cache
        // settings.
        const QString cacheDir = c.cacheLocation.isEmpty() ? cache : dir.filePath(c.cacheLocation);
        QByteArray keys = "mountpoint=" + base.toUtf8() + "\r\nbucketid=" + c.bucketId.toUtf8() + "\r\n";
        if (!c.cacheLocation.isEmpty())
            keys += "useDefaultCacheLocation=false\r\ncacheLocation=" + cacheDir.toUtf8() + "\r\n";
        listBuckets({{QStringLiteral("photos"), keys}});
        script(QStringLiteral("photos"), "exit 0\n");
        QFile::remove(engineDir.filePath(QStringLiteral("photos.args")));
        TMount& photos = record(QStringLiteral("photos"));

        window.connectBucket(QStringLiteral("photos"));
        ASSERT_TRUE(waitFor([&] { return !window.isBucketConnected(QStringLiteral("photos")); })) << c.bucketId.toStdString();

        const QStringList expected{
            QStringLiteral("mount"), QStringLiteral("photos:") + c.bucketId, base + QStringLiteral("/photos"),
            QStringLiteral("--stats"), QStringLiteral("1s"), QStringLiteral("--stats-one-line"),
            QStringLiteral("--no-console"), QStringLiteral("--config"), window.ConfigFile,
            QStringLiteral("--dir-cache-time"), QStringLiteral("1m10s"), QStringLiteral("--poll-interval"),
            QStringLiteral("1m0s"), QStringLiteral("--vfs-fast-fingerprint"), QStringLiteral("--transfers"),
            QStringLiteral("16"), QStringLiteral("--volname"), QStringLiteral("photos"), QStringLiteral("--rc"),
            QStringLiteral("--rc-addr=localhost:5572"), QStringLiteral("--cache-dir"), cacheDir,
            QStringLiteral("--vfs-cache-mode"), QStringLiteral("minimal"), QStringLiteral("--vfs-cache-max-age"),
            QStringLiteral("0h2m0s"), QStringLiteral("--vfs-cache-max-size"), QStringLiteral("3G")};
        // The engine writes one argument per line, so the comparison is argument by argument.
        const QString recorded = QString::fromUtf8(readBytes(engineDir.filePath(QStringLiteral("photos.args"))));
        EXPECT_EQ(recorded, expected.join(u'\n') + u'\n') << c.bucketId.toStdString();
        EXPECT_TRUE(QDir(base + QStringLiteral("/photos")).exists());
        // Only the ordinary case is checked against its command line; split, it must give the same
        // arguments, with the program itself dropped by mid(1).
        if (c.bucketId == u"media01") {
            // An ordinary bucket: the arguments are those its command line reads as.
            EXPECT_EQ(tessel::EngineProcess::splitCommandLine(photos.process->commandLine()).mid(1), expected);
        }
    }
}

} // namespace
