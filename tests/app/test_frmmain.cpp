/*
 * Exercises the main window's creation, show, disk check and shutdown against fakes rooted in a
 * temporary directory. FakePlatform records the platform calls it receives and exposes switches
 * such as driverInstalled and disk sizes. ScriptedBoxes records the text of every modal box and
 * answers confirms as scripted, and RecordingMain logs the named steps it runs. Most tests call
 * FormCreate first, then FormShow or checkDiskSpace, and compare the recorded steps, calls and box
 * texts with the expected order. Some tests build their own platform and window so they start over
 * a fresh or already used folder.
 */
#include "ConfigStore.h"
#include "Contrast.h"
#include "FakePlatform.h"
#include "RecordingMain.h"
#include "Resources.h"
#include "ScriptedBoxes.h"
#include "TApplication.h"
#include "TestFiles.h"
#include "UserLed.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QScopeGuard>
#include <QToolTip>
#include <gtest/gtest.h>

using tessel::test::FakePlatform;
using tessel::test::RecordingMain;
using tessel::test::ScriptedBoxes;
using tessel::test::readBytes;
using tessel::test::writeBytes;

namespace {

// Each test gets a new fixture, so the data folder and its files are absent unless a test writes
// them.
class MainWindowTest : public ::testing::Test {
protected:
    // QTemporaryDir removes itself on destruction by default, taking every file the window wrote.
    QTemporaryDir dir;
    // dataFolder() below mirrors the folder the window derives from this root, as the first test's
    // AppDataFolder check shows.
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    // Declared after platform and boxes because it is built from both, and members are constructed
    // in declaration order.
    RecordingMain window{platform, boxes};

    // Ends with a slash so file names append directly, e.g. dataFolder() + "log.txt".
    QString dataFolder() const { return dir.path() + QStringLiteral("/roaming/brindle/Tessel/"); }

    // Runs creation, then clears the recorded steps and platform calls, so a test's later checks
    // see only what FormShow or checkDiskSpace do.
    void create()
    {
        window.dataFolderToWatch = dataFolder();
        window.FormCreate();
        window.steps.clear();
        platform.calls.clear();
    }

    // Shows the window and lets the queued show steps run.
    void showWindow()
    {
        window.show();
        QCoreApplication::processEvents();
        // A second pass runs work that was posted while the first pass was being processed.
        QCoreApplication::processEvents();
    }
};

TEST_F(MainWindowTest, FirstStartCreatesTheDataFolderAndRunsTheCreationStepsInOrder)
{
    window.dataFolderToWatch = dataFolder();
    window.FormCreate();

    // Only the first two calls are pinned: the machine id is read before any folder is made.
    EXPECT_EQ(platform.calls.mid(0, 2),
              (QStringList{QStringLiteral("machineGuid"), QStringLiteral("forceDirectories")}));
    EXPECT_EQ(window.steps, (QStringList{QStringLiteral("uploadStatistics"),
                                         QStringLiteral("checkSession"),
                                         QStringLiteral("openNotificationChannel")}));
    // Ties the statistics step to the moment before forceDirectories by checking the folder's
    // absence at that point.
    EXPECT_FALSE(window.dataFolderExistedAtStatistics)
        << "the statistics record goes out before the data folder is made";
    EXPECT_TRUE(QDir(dataFolder() + QStringLiteral("cache")).exists());

    EXPECT_EQ(window.MachineId, platform.guid);
    EXPECT_EQ(window.AppDataFolder, dataFolder());
    EXPECT_EQ(window.ConfigFile, dataFolder() + QStringLiteral("brdtessel.conf"));
    EXPECT_EQ(window.SettingsFile, dataFolder() + QStringLiteral("brdtesselSettings.conf"));
    EXPECT_EQ(window.TempFolder, dir.path() + QStringLiteral("/tmp//"));
    EXPECT_EQ(window.RCCommand, QStringLiteral("rcbrd.exe"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("brindle Tessel v24071001"));
    EXPECT_TRUE(window.firstStartup);
    EXPECT_TRUE(window.Configs.isEmpty());

    // With no old engine file present, migration is still marked done and no engine file is
    // created.
    EXPECT_EQ(window.store().getAppValue(QStringLiteral("configMigrated")), QStringLiteral("true"));
    EXPECT_FALSE(QFile::exists(window.ConfigFile));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(MainWindowTest, DataFolderIsPrivateFromTheStartAndCrashLeftoversAreGone)
{
    // The lambda keeps only the permission bits, so the comparisons ignore any other flags
    // QFileInfo reports.
    const auto permissions = [](const QString& path) { return QFileInfo(path).permissions() & 0x0777; };
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadUser | QFileDevice::WriteUser
                                               | QFileDevice::ExeUser;
    window.FormCreate();
    EXPECT_EQ(permissions(dataFolder()), ownerOnly) << "a new folder";
    EXPECT_EQ(permissions(window.SettingsFile), QFileDevice::ReadUser | QFileDevice::WriteUser);

    // A folder left by an earlier version, open to others, with the temporary
    // file of a write that was cut short.
    ASSERT_TRUE(QFile::setPermissions(dataFolder(), QFileDevice::Permissions(0x7755)));
    // Named like an interrupted save of the engine file and holding a key, it must not survive the
    // next start.
    const QString leftover = dataFolder() + QStringLiteral("brdtessel.conf.tessel-save-x1Y2z3");
    writeBytes(leftover, "[photos]\r\nsecret_access_key=S\r\n");
    // A second window on the same platform stands for a later start over the existing, too-open
    // folder.
    RecordingMain next{platform, boxes};
    next.FormCreate();
    EXPECT_EQ(permissions(dataFolder()), ownerOnly) << "an older folder";
    EXPECT_FALSE(QFile::exists(leftover));
}

TEST_F(MainWindowTest, ApplicationSettingsLeaveTheEngineFileOnTheFirstStart)
{
    QDir().mkpath(dataFolder());
    // The Settings section moves to the settings file, while the engine section stays byte for
    // byte with its CRLF endings.
    writeBytes(dataFolder() + QStringLiteral("brdtessel.conf"),
              "[Settings]\r\nautoMinimize=true\r\n[photos]\r\ntype=s3\r\n");

    window.FormCreate();

    EXPECT_TRUE(window.AutoMinimize->isChecked());
    EXPECT_EQ(readBytes(window.ConfigFile), QByteArray("[photos]\r\ntype=s3\r\n"));
}

TEST_F(MainWindowTest, FailedMigrationIsReportedAndStartUpGoesOn)
{
    QDir().mkpath(dataFolder());
    writeBytes(dataFolder() + QStringLiteral("brdtessel.conf"), "[Settings]\r\ntoken=41\r\n");
    // A folder where the settings file belongs refuses every write.
    QDir().mkpath(dataFolder() + QStringLiteral("brdtesselSettings.conf"));

    // The folder in the settings file's place makes the migration's write fail.
    window.FormCreate();

    EXPECT_EQ(boxes.shown,
              QStringList{QStringLiteral("message: Could not migrate configuration files. Make "
                                         "sure your antivirus is not blocking tessel.")});
    // Creation still reaches its last step after the failure box.
    EXPECT_EQ(window.steps.last(), QStringLiteral("openNotificationChannel"));
    // The flag stays empty, so the migration is not recorded as done.
    EXPECT_EQ(window.store().getAppValue(QStringLiteral("configMigrated")), QString());
}

TEST_F(MainWindowTest, MenuMarksFollowTheStoredOptionsExactly)
{
    // Only the exact lowercase "true" checks a menu item. "True", "yes" and an empty value all
    // leave it unchecked.
    const struct {
        QByteArray stored;
        bool checked;
    } cases[] = {{"true", true}, {"True", false}, {"false", false}, {"", false}, {"yes", false}};
    for (const auto& c : cases) {
        // Each case gets its own folder, so one case's settings cannot carry into the next.
        QTemporaryDir caseDir;
        FakePlatform casePlatform(caseDir.path());
        RecordingMain caseWindow(casePlatform, boxes);
        const QString folder = caseDir.path() + QStringLiteral("/roaming/brindle/Tessel/");
        QDir().mkpath(folder);
        // The stored file already marks migration done, as a later start would find it.
        writeBytes(folder + QStringLiteral("brdtesselSettings.conf"),
                  "[Settings]\r\nconfigMigrated=true\r\nautoMinimize=" + c.stored
                      + "\r\nshowPopupNotifications=" + c.stored + "\r\n");
        caseWindow.FormCreate();
        EXPECT_EQ(caseWindow.AutoMinimize->isChecked(), c.checked) << c.stored.constData();
        EXPECT_EQ(caseWindow.ShowPopups->isChecked(), c.checked) << c.stored.constData();
    }
}

TEST_F(MainWindowTest, OldLogIsDeletedAtCreation)
{
    QDir().mkpath(dataFolder());
    writeBytes(dataFolder() + QStringLiteral("log.txt"), "old lines\r\n");

    window.FormCreate();

    EXPECT_FALSE(QFile::exists(dataFolder() + QStringLiteral("log.txt")));
}

TEST_F(MainWindowTest, LogThatCannotBeDeletedEndsCreationBeforeTheMenuMarksAndTheChannel)
{
    // A directory with a child at the log's path cannot be deleted as a file, so removal fails.
    QDir().mkpath(dataFolder() + QStringLiteral("log.txt/held"));
    writeBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf"),
              "[Settings]\r\nconfigMigrated=true\r\nautoMinimize=true\r\n");
    window.dataFolderToWatch = dataFolder();

    // guarded runs creation and routes the failure to boxes, which records it as an error text.
    tessel::guarded(boxes, [this] { window.FormCreate(); });

    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("error: Cannot delete file")))
        << boxes.shown[0].toStdString();
    // autoMinimize=true is stored but never applied, because creation stopped before the menu
    // marks were set.
    EXPECT_FALSE(window.AutoMinimize->isChecked());
    EXPECT_FALSE(window.steps.contains(QStringLiteral("openNotificationChannel")));
}

TEST_F(MainWindowTest, MissingDriverShowsItsPageAsksAndPolls)
{
    // Both confirm answers are run. create() repeats FormCreate on the same window each time.
    for (const bool yes : {true, false}) {
        create();
        // Opened URLs accumulate across iterations, so they are cleared before each one.
        platform.openedUrls.clear();
        platform.driverInstalled = false;
        boxes.answerConfirm(yes);

        window.FormShow();

        EXPECT_FALSE(window.btnAdd->isEnabled());
        EXPECT_EQ(window.PageControl->currentWidget(), window.TabNoDriverInstalled);
        EXPECT_EQ(boxes.shown.last(),
                  QStringLiteral("confirm: WinFSP does not seem to be installed. You need to "
                                 "install it to use brindle Tessel. Do you want to go to the "
                                 "winfsp download page now?"));
        EXPECT_EQ(boxes.lastConfirmIcon, tessel::ModalBoxes::Icon::Information);
        // The download page is opened only when the confirm is answered yes.
        EXPECT_EQ(platform.openedUrls.size(), yes ? 1 : 0);
        EXPECT_TRUE(window.tmrCheckWinFsp->isActive());
        // With no driver, show runs none of its steps but still checks the disk.
        EXPECT_TRUE(window.steps.isEmpty()) << window.steps.join(u',').toStdString();
        EXPECT_TRUE(platform.calls.contains(QStringLiteral("diskSpace")));
        EXPECT_TRUE(window.firstStartup);
        // Stopped so the next iteration and teardown start with the poll idle.
        window.tmrCheckWinFsp->stop();
    }
}

TEST_F(MainWindowTest, DriverPollStopsOnceTheDriverIsFound)
{
    create();
    platform.driverInstalled = false;
    // A short interval lets several ticks pass within the 60 ms wait while the driver is still
    // missing.
    window.tmrCheckWinFsp->setInterval(10);
    window.tmrCheckWinFsp->start();
    QTest::qWait(60);
    EXPECT_TRUE(window.tmrCheckWinFsp->isActive());

    platform.driverInstalled = true;
    // Polls for up to two seconds for a tick to see the driver and stop the timer.
    QTRY_VERIFY_WITH_TIMEOUT(!window.tmrCheckWinFsp->isActive(), 2000);
    QTest::qWait(60);
    // A further wait confirms the timer stays stopped rather than being restarted.
    EXPECT_FALSE(window.tmrCheckWinFsp->isActive());
}

TEST_F(MainWindowTest, FirstShowLoadsTheListOnceAndArmsTheMinimizeTimer)
{
    create();
    // Putting a file at AppDataFolder + RCCommand makes the engine present, so show does not
    // download it.
    writeBytes(window.AppDataFolder + window.RCCommand, "engine");

    showWindow();
    EXPECT_EQ(window.steps, (QStringList{QStringLiteral("checkConnectivity"),
                                         QStringLiteral("reloadConfiguration")}));
    EXPECT_TRUE(window.timerMinimize->isActive());
    EXPECT_FALSE(window.firstStartup);
    EXPECT_TRUE(platform.calls.contains(QStringLiteral("diskSpace")));

    window.timerMinimize->stop();
    window.hide();
    window.steps.clear();
    showWindow();
    // A later show only checks connectivity. The list load and minimize timer are kept for the
    // first show.
    EXPECT_EQ(window.steps, QStringList{QStringLiteral("checkConnectivity")});
    EXPECT_FALSE(window.timerMinimize->isActive());
}

TEST_F(MainWindowTest, MissingEngineIsDownloadedAndAFailedDownloadEndsTheShow)
{
    create();
    // The fake download leaves the engine missing, so show stops after the download step.
    window.engineArrives = false;

    window.FormShow();

    EXPECT_EQ(window.steps, QStringList{QStringLiteral("downloadEngine")});
    EXPECT_FALSE(platform.calls.contains(QStringLiteral("diskSpace")));
    // The failed show does not consume the first-start flag.
    EXPECT_TRUE(window.firstStartup);
}

TEST_F(MainWindowTest, NoConnectionClosesTheProgramWithoutLoadingTheList)
{
    create();
    window.online = false;

    // The show runs inside the message loop; the loop must end by itself soon
    // after, with the status of an end on an error.
    QTimer::singleShot(0, &window, [this] { window.FormShow(); });
    // A fallback exit after five seconds keeps the test from hanging if the window never ends the
    // loop.
    QTimer::singleShot(5000, &window, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), tessel::kExitOnError);

    const QString expected = QStringLiteral(
        "Could not reach the internet!\r\nCheck that you have an internet connection\r\n"
        "and that your antivirus is not blocking Tessel.\r\nTessel is closing down now.");
    // Pins the message's exact length, CRLF pairs included.
    EXPECT_EQ(expected.size(), 151);
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: ") + expected});
    EXPECT_FALSE(window.steps.contains(QStringLiteral("reloadConfiguration")));
    EXPECT_FALSE(window.timerMinimize->isActive());
    EXPECT_FALSE(platform.calls.contains(QStringLiteral("diskSpace")));
}

TEST_F(MainWindowTest, DiskWarningBelowTwentyPercent)
{
    const struct {
        qint64 free;
        qint64 size;
        bool warned;
        const char* percent;
    } cases[] = {
        {1999, 10000, true, "19"},    // 19.99 % truncates to 19
        {2000, 10000, false, ""},     // exactly 20 %
        {0, 10000, true, "0"},
        {-1, -1, false, ""},          // sizes that cannot be read count as 100 %
        {0, 0, false, ""},            // a drive that reports no size at all
        {qint64(1) << 50, qint64(1) << 52, false, ""},
    };
    create();
    for (const auto& c : cases) {
        // The label and flags are reset each case, so an earlier warning cannot satisfy a later
        // one.
        window.lblWarning->hide();
        window.balloonFlags = QSystemTrayIcon::Information;
        platform.disk = {c.free, c.size};

        window.checkDiskSpace();

        // isVisibleTo is used because the window itself is never shown here.
        EXPECT_EQ(window.lblWarning->isVisibleTo(&window), c.warned) << c.free << "/" << c.size;
        if (c.warned) {
            EXPECT_EQ(window.balloonHint,
                      QStringLiteral("Only %1% of the disk space is free. You need to free up "
                                     "disk space or Tessel might not work as expected.")
                          .arg(QLatin1String(c.percent)));
            EXPECT_EQ(window.balloonFlags, QSystemTrayIcon::Warning);
            EXPECT_EQ(window.lblWarning->text(), QStringLiteral("Local disk (C:) almost full!"));
        } else {
            EXPECT_EQ(window.balloonFlags, QSystemTrayIcon::Information);
        }
    }
}

TEST_F(MainWindowTest, DiskCheckWithRoomHidesAnEarlierWarning)
{
    create();
    platform.disk = {10, 100};
    window.checkDiskSpace();
    ASSERT_TRUE(window.lblWarning->isVisibleTo(&window));
    platform.disk = {20, 100};
    window.checkDiskSpace();
    EXPECT_FALSE(window.lblWarning->isVisibleTo(&window));
    // A check with room hides the label but does not reset the balloon flags.
    EXPECT_EQ(window.balloonFlags, QSystemTrayIcon::Warning) << "the balloon keeps what was set last";
}

TEST_F(MainWindowTest, StartsOnTheEmptyListPageWithTheBottomPanelAtRest)
{
    // No FormCreate here: these checks cover the state the constructor alone leaves.
    EXPECT_EQ(window.PageControl->currentWidget(), window.TabEmptyList);
    EXPECT_TRUE(window.btnAdd->isEnabled());
    EXPECT_FALSE(window.btnAdd->isHidden());
    for (QPushButton* hidden : {window.btnEdit, window.btnActivate, window.btnDeactivate})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_TRUE(window.lblWarning->isHidden());
    for (QTimer* timer : {window.timerMinimize, window.timerStartup, window.tmrStatRunner,
                          window.tmrCheckWinFsp})
        EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
    // The plain title here differs from the versioned title set by FormCreate in the first test.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("brindle Tessel"));
}

TEST_F(MainWindowTest, ShutdownStopsTheEngines)
{
    create();
    window.FormDestroy();
    // Shutdown's only recorded step is disconnecting all.
    EXPECT_EQ(window.steps, QStringList{QStringLiteral("disconnectAll")});
}

TEST(StandardErrorBox, AddsAFullStopAfterCharactersThatSortAfterIt)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Unable to write to /x/brdtessel.conf", "Unable to write to /x/brdtessel.conf."},
        {"Done.", "Done."},
        {"Failed (disk)", "Failed (disk)"},
        {"Failed: 5", "Failed: 5."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::standardErrorText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
}

// The lamp's hint is read on the tooltip's own background in the program's
// style, whatever look the lamp itself has.
TEST_F(MainWindowTest, TheLampsHintCanBeReadInTheProgramStyle)
{
    ASSERT_TRUE(tessel::resources::trySetStyle(QStringLiteral("Sapphire Kamri")));
    // Clears the application style sheet when the test ends, so later tests run unstyled.
    const auto restoreStyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    window.show();
    // The tip is shown directly at the lamp's centre rather than waiting for a hover.
    QToolTip::showText(window.connectedLed->mapToGlobal(window.connectedLed->rect().center()),
                       window.connectedLed->toolTip(), window.connectedLed);
    QWidget* tip = nullptr;
    // The tooltip is a top-level widget of class QTipLabel. qWaitFor polls until it is visible.
    ASSERT_TRUE(QTest::qWaitFor([&tip] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = widget;
        return tip != nullptr;
    }));

    // The tip is measured as rendered, with the style applied.
    const double contrast = tessel::test::shownColours(tip->grab().toImage()).contrast();
    QToolTip::hideText();
    // 4.5 is the WCAG AA minimum contrast ratio for normal text.
    EXPECT_GE(contrast, 4.5);
}

} // namespace
