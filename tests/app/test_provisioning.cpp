#include "CircularProgress.h"
#include "ConfigStore.h"
#include "Deployment.h"
#include "Error.h"
#include "FakeAccountService.h"
#include "FakePlatform.h"
#include "LoopbackHttpServer.h"
#include "PopupBox.h"
#include "Processes.h"
#include "ReservedPort.h"
#include "ScriptedBoxes.h"
#include "StandardError.h"
#include "TFrmMain.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using tessel::test::FakeAccountService;
using tessel::test::FakePlatform;
using tessel::test::LoopbackHttpServer;
using tessel::test::ScriptedBoxes;
using tessel::test::readBytes;
using tessel::test::writeBytes;

namespace {

const QByteArray kEnginePath = "/download/brindle/rc.exe";

// Runs the action inside the message loop; true when it asked the
// application to end (the loop then ends by itself soon after the action,
// however long the action took).
bool endsTheApplication(const std::function<void()>& action)
{
    QTimer::singleShot(0, qApp, [&action] {
        action();
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(7); });
    });
    return QCoreApplication::exec() == 0;
}

// Runs the sample every few milliseconds on a thread of its own while it
// lives, and once more at its end.
class Sampling {
public:
    explicit Sampling(std::function<void()> sample)
        : m_thread([this, sample = std::move(sample)] {
              while (!m_stop) {
                  sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              sample();
          })
    {
    }
    ~Sampling()
    {
        m_stop = true;
        m_thread.join();
    }
    Sampling(const Sampling&) = delete;
    Sampling& operator=(const Sampling&) = delete;

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// The real window, with its download step reachable and the service reachable.
class ProvisioningMain : public TFrmMain {
public:
    using TFrmMain::TFrmMain;
    using TFrmMain::downloadEngine;

protected:
    bool checkConnectivity() override { return true; }
};

class ProvisioningTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    LoopbackHttpServer server;
    ProvisioningMain window{platform, boxes};

    void SetUp() override
    {
        qputenv("TESSEL_DOWNLOAD_HOST", server.url().toUtf8());
        window.FormCreate();
    }
    void TearDown() override { qunsetenv("TESSEL_DOWNLOAD_HOST"); }

    QString installed() const { return window.AppDataFolder + window.RCCommand; }
    // Where a download under a fixed name in the shared temporary folder would land.
    QString sharedTempFile() const { return window.TempFolder + window.RCCommand; }
    QStringList tempEntries() const { return tessel::test::entries(window.TempFolder); }

    static QByteArray engineBytes()
    {
        QByteArray bytes;
        for (int i = 0; i < 300000; ++i)
            bytes += char(i * 7 % 256);
        return bytes;
    }
};

TEST_F(ProvisioningTest, DownloadInstallsTheEngineAsAnExecutable)
{
    server.setAnswer(kEnginePath, {200, engineBytes()});
    writeBytes(installed(), "old engine");

    EXPECT_TRUE(window.downloadEngine());

    EXPECT_EQ(readBytes(installed()), engineBytes());
    EXPECT_TRUE(tempEntries().isEmpty()) << "the download's own folder is gone";
    EXPECT_TRUE(QFileInfo(installed()).permissions().testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ExeOwner));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().method, QByteArray("GET"));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(ProvisioningTest, DownloadThatBringsNoWholeFileFailsAndInstallsNothing)
{
    const tessel::test::ReservedPort closed;
    LoopbackHttpServer::Answer dropped{200, engineBytes()};
    dropped.dropMidBody = true;
    const struct {
        const char* label;
        LoopbackHttpServer::Answer answer;
        QString host;
        QString reason;
        qint64 maxBytes = TFrmMain::DownloadLimits().maxBytes;
    } cases[] = {
        {"404", {404, "<html>Not found</html>", "text/html"}, server.url(), QStringLiteral("the server answered 404")},
        {"empty body", {200, QByteArray()}, server.url(), QStringLiteral("the server sent an empty file")},
        {"refused", {200, engineBytes()}, QStringLiteral("http://127.0.0.1:%1").arg(closed.port()), QString()},
        {"dropped mid-body", dropped, server.url(), QString()},
        {"over the size limit", {200, engineBytes()}, server.url(),
         QStringLiteral("The reply is larger than 100000 bytes"), 100000},
    };
    for (const auto& c : cases) {
        server.setAnswer(kEnginePath, c.answer);
        window.engineDownloadLimits.maxBytes = c.maxBytes;
        qputenv("TESSEL_DOWNLOAD_HOST", c.host.toUtf8());
        const QString url = c.host + QString::fromLatin1(kEnginePath);

        try {
            window.downloadEngine();
            ADD_FAILURE() << c.label << ": no error";
        } catch (const tessel::Error& error) {
            const QString head = QStringLiteral("Could not download the engine from %1: ").arg(url);
            EXPECT_TRUE(error.text().startsWith(head)) << c.label << ": " << error.text().toStdString();
            EXPECT_GT(error.text().size(), head.size()) << c.label << ": the reason is named";
            if (!c.reason.isEmpty()) {
                EXPECT_EQ(error.text(), head + c.reason) << c.label;
            }
        }
        EXPECT_FALSE(QFile::exists(installed())) << c.label;
        EXPECT_TRUE(tempEntries().isEmpty()) << c.label << ": the download's own folder is gone";
        EXPECT_TRUE(boxes.shown.isEmpty()) << c.label;
    }
}

// Another user of the machine can create files in the shared temporary folder;
// a link planted under the engine's name there must neither receive the
// download nor be installed as the engine.
TEST_F(ProvisioningTest, DownloadGoesThroughAFolderOfItsOwnNotAFixedNameInTheSharedTempFolder)
{
    const QString victim = dir.path() + QStringLiteral("/victim.txt");
    writeBytes(victim, "the user's file");
    ASSERT_TRUE(QFile::link(victim, sharedTempFile()));
    server.setAnswer(kEnginePath, {200, engineBytes(), "application/octet-stream", 300});

    // While the reply is on its way, the folder it will be written into exists.
    std::atomic<bool> downloading = true;
    QStringList seenFolders;
    int seenMode = -1;
    std::thread watcher([&] {
        while (downloading) {
            for (const QFileInfo& entry : QDir(window.TempFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                seenFolders << entry.fileName();
                seenMode = int(entry.permissions() & 0x0777);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool installedEngine = window.downloadEngine();
    downloading = false;
    watcher.join();

    EXPECT_TRUE(installedEngine);
    EXPECT_EQ(readBytes(installed()), engineBytes());
    EXPECT_EQ(readBytes(victim), QByteArray("the user's file"));
    EXPECT_TRUE(QFileInfo(sharedTempFile()).isSymLink()) << "the planted link is not touched";
    ASSERT_FALSE(seenFolders.isEmpty());
    EXPECT_TRUE(seenFolders.first().startsWith(u"tessel-download-")) << seenFolders.first().toStdString();
    EXPECT_EQ(seenMode, int(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser));
    EXPECT_EQ(tempEntries(), QStringList{window.RCCommand});
}

// A host that sends without end, or falls silent half-way, ends the show with
// the error box and its own reason. The file is written as it arrives, so the
// program's memory stays flat; no file ever stands under the download's name,
// nothing is installed and nothing is left behind.
TEST_F(ProvisioningTest, HostileHostEndsTheDownloadWithTheErrorAndLeavesNothing)
{
    FakeAccountService host;
    ASSERT_TRUE(host.started()) << host.startError().toStdString();
    const tessel::test::PointedAtService pointed(host);
    const QString url = host.root() + QStringLiteral("download/brindle/rc.exe");
    const QString body = dir.filePath(QStringLiteral("body.bin"));
    writeBytes(body, QByteArray(64 * 1024 * 1024, 'e'));
    // The size limit as it is; the read limit shortened.
    window.engineDownloadLimits.connectMs = 5000;
    window.engineDownloadLimits.stallMs = 1000;
    const struct {
        const char* label;
        QJsonObject answer;
        QString reason;
    } cases[] = {
        {"endless", {{QStringLiteral("endless"), true}}, QStringLiteral("The reply is larger than 256 MiB")},
        {"silent half-way",
         {{QStringLiteral("bodyFile"), body}, {QStringLiteral("pauseMs"), 600000}},
         QStringLiteral("Timed out: the read limit of 1000 ms passed with nothing sent or received")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host.answer(QStringLiteral("download/brindle/rc.exe"), c.answer);
        boxes.shown.clear();
        const qint64 pid = QCoreApplication::applicationPid();
        const qint64 before = tessel::test::residentKiB(pid);
        ASSERT_GT(before, 0);
        std::atomic<qint64> peak = before;
        std::atomic<bool> nameTaken = false;
        {
            const Sampling sampling([&] {
                peak = std::max(peak.load(), tessel::test::residentKiB(pid));
                for (const QFileInfo& folder :
                     QDir(window.TempFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    if (QFileInfo::exists(folder.filePath() + u'/' + window.RCCommand))
                        nameTaken = true;
                }
            });
            tessel::guarded(boxes, [this] { window.FormShow(); });
        }

        EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("error: Could not download the engine from %1: %2.")
                                               .arg(url, c.reason)});
        std::printf("%s: memory grew by %lld KiB\n", c.label, peak.load() - before);
        EXPECT_LT(peak.load() - before, 20 * 1024);
        EXPECT_FALSE(nameTaken);
        EXPECT_FALSE(QFile::exists(installed()));
        EXPECT_TRUE(tempEntries().isEmpty());
        EXPECT_TRUE(window.firstStartup) << "the show's later steps did not run";
    }
}

TEST_F(ProvisioningTest, FailedDownloadEndsTheShowWithTheErrorBoxAndTheNextShowTriesAgain)
{
    server.setAnswer(kEnginePath, {503, "busy", "text/plain"});
    tessel::guarded(boxes, [this] { window.FormShow(); });

    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("error: Could not download the engine from %1: the "
                                                      "server answered 503.")
                                           .arg(server.url(QString::fromLatin1(kEnginePath)))});
    EXPECT_TRUE(window.firstStartup) << "the list load of the first show did not run";
    EXPECT_FALSE(QFile::exists(installed()));

    server.setAnswer(kEnginePath, {200, engineBytes()});
    tessel::guarded(boxes, [this] { window.FormShow(); });
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(readBytes(installed()), engineBytes());
    EXPECT_FALSE(window.firstStartup);
    window.timerMinimize->stop();
}

TEST_F(ProvisioningTest, EngineThatCannotBeCopiedIntoPlaceClosesTheProgram)
{
    server.setAnswer(kEnginePath, {200, engineBytes()});
    // A folder with content where the engine belongs can be neither deleted
    // nor overwritten.
    QDir().mkpath(installed() + QStringLiteral("/held"));

    bool result = true;
    EXPECT_TRUE(endsTheApplication([&] { result = window.downloadEngine(); }));

    EXPECT_FALSE(result);
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: R-file not found in expected location")});
    EXPECT_TRUE(QFileInfo(installed()).isDir());
}

QString driverText()
{
    return QStringLiteral("<FONT size=\"14\"><P align=\"center\">You need to install the winfsp driver to use "
                          "brindle Tessel.</P></FONT><br><P align=\"center\"><A href=\"")
           + tessel::deployment::driverPage()
           + QStringLiteral("\">Click here </A>to go to the download page.</P><br><P align=\"center\"><A href=\"")
           + tessel::deployment::helpPage()
           + QStringLiteral("\"><FONT  size=\"18\"  color=\"#FF0000\">CLICK HERE FOR HELP</FONT></A></P>");
}

TEST_F(ProvisioningTest, DriverPageLinksOpenInTheBrowserAfterTheHandler)
{
    EXPECT_EQ(window.lblNoDriverInstalled->text(), tessel::toQtRichText(driverText()));
    EXPECT_TRUE(window.lblNoDriverInstalled->text().contains(u"font-size:18pt"));

    const QString links[] = {tessel::deployment::driverPage(), tessel::deployment::helpPage(),
                             QStringLiteral("mailto:help@brindle.example"), QStringLiteral("#top")};
    for (const QString& link : links) {
        platform.openedUrls.clear();
        EXPECT_FALSE(endsTheApplication([&] { emit window.lblNoDriverInstalled->linkActivated(link); }))
            << link.toStdString();
        EXPECT_EQ(platform.openedUrls, link == u"#top" ? QStringList() : QStringList{link});
    }

    platform.openedUrls.clear();
    EXPECT_TRUE(endsTheApplication([&] { emit window.lblNoDriverInstalled->linkActivated(QStringLiteral("close")); }));
    EXPECT_TRUE(platform.openedUrls.isEmpty());
}

// The question and the page name the driver the platform looks for: the
// driver with an installer of its own keeps its established texts, a driver
// from the system's packages is named with its package and program.
TEST_F(ProvisioningTest, DriverQuestionAndPageNameTheDriverThePlatformLooksFor)
{
    const struct {
        tessel::DriverName driver;
        QString question;
        QString heading;
    } cases[] = {
        {{QStringLiteral("WinFsp"), QString(), QString()},
         QStringLiteral("WinFSP does not seem to be installed. You need to install it to use brindle Tessel. "
                        "Do you want to go to the winfsp download page now?"),
         QStringLiteral("<FONT size=\"14\"><P align=\"center\">You need to install the winfsp driver to use "
                        "brindle Tessel.</P></FONT><br>")},
        {{QStringLiteral("FUSE"), QStringLiteral("fuse3"), QStringLiteral("fusermount3")},
         QStringLiteral("FUSE does not seem to be installed. You need to install it to use brindle Tessel. "
                        "On Debian, install the package fuse3, which brings the program fusermount3. "
                        "Do you want to go to the FUSE download page now?"),
         QStringLiteral("<FONT size=\"14\"><P align=\"center\">You need to install the FUSE driver to use "
                        "brindle Tessel.</P></FONT><br><P align=\"center\">On Debian, install the package "
                        "fuse3, which brings the program fusermount3.</P><br>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver.name.toStdString());
        platform.driver = c.driver;
        platform.driverInstalled = false;
        platform.openedUrls.clear();
        ProvisioningMain shown{platform, boxes};
        shown.FormCreate();
        boxes.answerConfirm(true);

        shown.FormShow();
        shown.tmrCheckWinFsp->stop();

        EXPECT_EQ(boxes.shown.last(), QStringLiteral("confirm: ") + c.question);
        EXPECT_EQ(platform.openedUrls, QStringList{tessel::deployment::driverPage()});
        EXPECT_EQ(shown.lblNoDriverInstalled->text(),
                  tessel::toQtRichText(c.heading + driverText().mid(driverText().indexOf(u"<P align=\"center\"><A"))));
    }
}

TEST_F(ProvisioningTest, MissingDriverShowsTheTurningProgressWhileThePollRuns)
{
    platform.driverInstalled = false;
    boxes.answerConfirm(false);
    window.tmrCheckWinFsp->setInterval(20);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.PageControl->currentWidget() == window.TabNoDriverInstalled, 2000);
    CircularProgress* progress = window.AdvCircularProgress1;
    ASSERT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->size(), QSize(60, 60));
    // Three steps on, however late the event loop gets to them.
    int steps = 0;
    int last = progress->position();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        steps += (progress->position() - last + CircularProgress::kSegments) % CircularProgress::kSegments;
        last = progress->position();
        return steps >= 3;
    }, 5000));
    EXPECT_EQ(progress->segmentColor(progress->position()), QColor(159, 159, 255));
    EXPECT_EQ(progress->segmentColor((progress->position() + CircularProgress::kSegments - 1)
                                     % CircularProgress::kSegments),
              QColor(0, 0, 160));
    EXPECT_TRUE(window.tmrCheckWinFsp->isActive());

    platform.driverInstalled = true;
    QTRY_VERIFY_WITH_TIMEOUT(!window.tmrCheckWinFsp->isActive(), 2000);
    EXPECT_EQ(window.PageControl->currentWidget(), window.TabNoDriverInstalled);

    window.PageControl->setCurrentWidget(window.TabEmptyList);
    EXPECT_FALSE(progress->isTurning()) << "a hidden progress does not turn";
    window.hide();
}

} // namespace
