#include "LiveWindow.h"
#include "MountMarker.h"
#include "Processes.h"
#include "QtModalBoxes.h"
#include "TApplication.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>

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

namespace {

// What the user was doing when the run was asked to end: the handler that
// opens a modal window, the window (by object name, else by class) that must
// be on top when the request comes, and what the user had put into it (which
// may open a window over it).
struct OpenWindow {
    const char* name;
    std::function<void(RecordingMain&)> open;
    QString modal;
    std::function<void(QWidget&)> fill;
    // The status the run ends with.
    int exitStatus = tessel::kExitNormal;
};

void PrintTo(const OpenWindow& open, std::ostream* out)
{
    *out << open.name;
}

// Every window of the program with the program's own boxes, and one listed
// bucket whose quota was exceeded at its last mount. It mounts without the
// cache, so its settings open without the cache information over them.
class EndWithAWindowOpen : public ::testing::TestWithParam<OpenWindow> {
protected:
    QTemporaryDir dir;
    QTemporaryDir engineDir;
    FakePlatform platform{dir.path()};
    tessel::QtModalBoxes boxes;
    tessel::Forms forms;
    RecordingMain* window = nullptr;

    void SetUp() override
    {
        qputenv("FAKE_ENGINE_DIR", engineDir.path().toUtf8());
        forms = tessel::createForms(
            [this] {
                auto main = std::make_unique<RecordingMain>(platform, boxes);
                window = main.get();
                return main;
            },
            platform, boxes);
        window->store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSEL_FAKE_ENGINE), window->AppDataFolder + window->RCCommand));
        const QByteArray mountPoint = QFile::encodeName(dir.filePath(QStringLiteral("mnt")));
        writeBucketFiles(*window, {{QStringLiteral("photos"), "mountpoint=" + mountPoint
                                                                  + "\r\nbucketid=media01\r\nuseCache=true\r\n"
                                                                    "quotaExceeded=true\r\n"}});
        static_cast<TFrmMain*>(window)->reloadConfiguration();
        window->RVMain->selectRow(0);
        window->show();
    }

    void TearDown() override { qunsetenv("FAKE_ENGINE_DIR"); }

    // Every file of the data folder and of the engines' records, with its bytes.
    QMap<QString, QByteArray> files() const
    {
        QMap<QString, QByteArray> found;
        for (const QString& folder : {window->AppDataFolder, engineDir.path() + u'/'}) {
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                found.insert(folder + name, readBytes(folder + name));
        }
        return found;
    }
};

// Runs the action once the modal window is the one on top.
void whenOnTop(const QString& modal, const std::function<void(QWidget&)>& action)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, modal, action] {
        QWidget* top = QApplication::activeModalWidget();
        if (!top || (top->objectName() != modal && QString::fromLatin1(top->metaObject()->className()) != modal))
            return;
        poll->stop();
        poll->deleteLater();
        action(*top);
    });
    poll->start(10);
}

// Asks the run to end once the modal window, opened over another, is on top.
void endTheRunWhenOnTop(const QString& modal)
{
    whenOnTop(modal, [](QWidget&) { tessel::terminateApplication(); });
}

// A logout or a kill ends the run as Exit does, whatever window is open: its
// modal run returns as if it had been cancelled, nothing the user put into it
// is written, no engine starts, and the window is gone from the screen.
TEST_P(EndWithAWindowOpen, ARequestToEndEndsTheRunAsByCancel)
{
    const OpenWindow& open = GetParam();
    const QMap<QString, QByteArray> before = files();
    constexpr int kNotEnded = 7;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(kNotEnded); });
    bool returned = false;
    QTimer::singleShot(0, window, [&] {
        giveUp.start(10000);
        open.open(*window);
        returned = true;
    });
    whenOnTop(open.modal, [&](QWidget& top) {
        if (open.fill)
            open.fill(top);
        tessel::terminateApplication();
    });

    EXPECT_EQ(QCoreApplication::exec(), open.exitStatus);
    EXPECT_TRUE(returned) << "the handler did not get its window's answer";
    EXPECT_EQ(files(), before);
    window->FormDestroy();
    for (const QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString() << " stays on the screen";
}

// Types the text into the named line of the window.
std::function<void(QWidget&)> typeInto(const char* line, const QString& text)
{
    return [line, text](QWidget& window) {
        auto* edit = window.findChild<QLineEdit*>(QString::fromLatin1(line));
        ASSERT_NE(edit, nullptr) << line;
        edit->setText(text);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Windows, EndWithAWindowOpen,
    ::testing::Values(
        OpenWindow{"BucketSettings", [](RecordingMain& w) { w.editBucket(QStringLiteral("photos")); },
                   QStringLiteral("frmSettings"), typeInto("edBucketID", QStringLiteral("media02"))},
        OpenWindow{"NewBucketWithTheCacheInformationOverIt", [](RecordingMain& w) { w.addBucket(); },
                   QStringLiteral("frmSettings"),
                   [](QWidget& settings) {
                       typeInto("edBucketName", QStringLiteral("music"))(settings);
                       endTheRunWhenOnTop(QStringLiteral("frmCacheInformation"));
                       settings.findChild<QCheckBox*>(QStringLiteral("chkCache"))->click();
                   }},
        OpenWindow{"FolderPickerOfTheBucketSettings",
                   [](RecordingMain& w) { w.editBucket(QStringLiteral("photos")); }, QStringLiteral("frmSettings"),
                   [](QWidget& settings) {
                       typeInto("edBucketID", QStringLiteral("media02"))(settings);
                       endTheRunWhenOnTop(QStringLiteral("QFileDialog"));
                       settings.findChild<QPushButton*>(QStringLiteral("btnSelectFolder"))->click();
                   }},
        OpenWindow{"Login", [](RecordingMain& w) { w.Login1->trigger(); }, QStringLiteral("frmLogin"),
                   typeInto("edUserName", QStringLiteral("demo"))},
        OpenWindow{"Register", [](RecordingMain& w) { w.btnRegister->click(); }, QStringLiteral("frmRegister"),
                   typeInto("edEmail", QStringLiteral("new@brindle.example"))},
        OpenWindow{"About", [](RecordingMain& w) { w.About1->trigger(); }, QStringLiteral("frmAbout"), {}},
        OpenWindow{"QuotaWarningOfAConnect", [](RecordingMain& w) { w.Activate1->trigger(); },
                   QStringLiteral("frmQuota"), {}},
        OpenWindow{"DeleteConfirmation", [](RecordingMain& w) { w.Delete1->trigger(); },
                   QStringLiteral("QMessageBox"), {}},
        OpenWindow{"RenameBox", [](RecordingMain& w) { w.Rename1->trigger(); }, QStringLiteral("QInputDialog"),
                   [](QWidget& box) { static_cast<QInputDialog&>(box).setTextValue(QStringLiteral("music")); }},
        // The closing message was on its way: the run ends on that error.
        OpenWindow{"ClosingMessage",
                   [](RecordingMain& w) {
                       w.online = false;
                       w.FormShow();
                   },
                   QStringLiteral("QMessageBox"), {}, tessel::kExitOnError}),
    [](const ::testing::TestParamInfo<OpenWindow>& info) { return std::string(info.param.name); });

} // namespace
