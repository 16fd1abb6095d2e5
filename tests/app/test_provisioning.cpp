#include "CircularProgress.h"
#include "ConfigStore.h"
#include "Deployment.h"
#include "Error.h"
#include "FakeAccountService.h"
#include "FakePlatform.h"
#include "Gzip.h"
#include "LoopbackHttpServer.h"
#include "PopupBox.h"
#include "Processes.h"
#include "ReservedPort.h"
#include "ScriptedBoxes.h"
#include "StandardError.h"
#include "SyscallTrace.h"
#include "TApplication.h"
#include "TFrmMain.h"
#include "TestFiles.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using tessel::test::FakeAccountService;
using tessel::test::FakePlatform;
using tessel::test::LoopbackHttpServer;
using tessel::test::ScriptedBoxes;
using tessel::test::readBytes;
using tessel::test::writeBytes;

namespace {

const QByteArray kEnginePath = "/download/brindle/rc.exe";
const QString kEndUncertain = QStringLiteral("the server did not say how long the file is, so a cut download "
                                             "could not be told from a whole one");

// What the message loop returns when the action did not ask the application
// to end.
constexpr int kNotEnded = 7;

// Runs the action inside the message loop; the exit status it asked the
// application to end with (the loop then ends by itself soon after the
// action, however long the action took), else kNotEnded.
int endStatus(const std::function<void()>& action)
{
    // Stopped when it goes, so that it cannot end a later loop.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kNotEnded); });
    QTimer::singleShot(0, qApp, [&] {
        action();
        giveUp.start(500);
    });
    return QCoreApplication::exec();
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
    // The entries of the data folder that bear the engine's name or begin with it.
    QStringList engineEntries() const
    {
        return QDir(window.AppDataFolder)
            .entryList({window.RCCommand + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    }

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
    EXPECT_TRUE(tempEntries().isEmpty()) << "nothing goes through the temporary folder";
    EXPECT_EQ(engineEntries(), QStringList{window.RCCommand});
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
    LoopbackHttpServer::Answer unannounced{200, engineBytes().left(1030)};
    unannounced.framing = LoopbackHttpServer::Framing::Close;
    LoopbackHttpServer::Answer chunksCut{200, engineBytes()};
    chunksCut.framing = LoopbackHttpServer::Framing::Chunked;
    chunksCut.dropMidBody = true;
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
        {"part of it without a length, then closed", unannounced, server.url(), kEndUncertain},
        {"chunked, cut before its last chunk", chunksCut, server.url(), QString()},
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
        EXPECT_TRUE(engineEntries().isEmpty()) << c.label << ": " << engineEntries().join(u' ').toStdString();
        EXPECT_TRUE(tempEntries().isEmpty()) << c.label << ": nothing goes through the temporary folder";
        EXPECT_TRUE(boxes.shown.isEmpty()) << c.label;
    }
}

// Another user of the machine can create files in the shared temporary folder;
// a link planted under the engine's name there must neither receive the
// download nor be installed as the engine. The download goes straight to the
// user's own data folder and never through the temporary folder.
TEST_F(ProvisioningTest, DownloadNeverGoesThroughTheSharedTempFolder)
{
    const QString victim = dir.path() + QStringLiteral("/victim.txt");
    writeBytes(victim, "the user's file");
    ASSERT_TRUE(QFile::link(victim, sharedTempFile()));
    server.setAnswer(kEnginePath, {200, engineBytes(), "application/octet-stream", 300});

    std::atomic<bool> downloading = true;
    QStringList seen;
    std::thread watcher([&] {
        while (downloading) {
            seen += tessel::test::entries(window.TempFolder);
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
    seen.removeDuplicates();
    EXPECT_EQ(seen, QStringList{window.RCCommand}) << "only the planted link ever stood there";
    EXPECT_EQ(tempEntries(), QStringList{window.RCCommand});
}

// Only the whole file as the host holds it is installed; anything else ends
// the show with the error box, which says why, and nothing is installed. A
// reply that ends only with its connection may have been cut anywhere. A part
// of the file (206) or another status names the status. The download asks for
// the file in no content coding, and one in a content coding all the same,
// with or without chunks, names the coding. A reply in chunks is whole once
// its last chunk has come, and is installed.
TEST_F(ProvisioningTest, OnlyTheWholeFileAsTheHostHoldsItIsInstalled)
{
    using Framing = LoopbackHttpServer::Framing;
    const QString url = server.url(QString::fromLatin1(kEnginePath));
    const QByteArray coded = tessel::test::gzipped(engineBytes());
    ASSERT_FALSE(coded.isEmpty());
    const auto answer = [](int status, const QByteArray& body, Framing framing, const QByteArray& headers = {},
                           bool cut = false) {
        LoopbackHttpServer::Answer answer{status, body};
        answer.framing = framing;
        answer.extraHeaders = headers;
        answer.dropMidBody = cut;
        return answer;
    };
    const QByteArray firstKiB = "Content-Range: bytes 0-1023/300000\r\n";
    const QByteArray gzip = "Content-Encoding: gzip\r\n";
    const QString codedReason =
        QStringLiteral("the server sent the file in the content coding \"gzip\" instead of as it is");
    const struct {
        const char* label;
        LoopbackHttpServer::Answer answer;
        // The reason the box gives; "*": any; empty: no box.
        QString reason;
    } cases[] = {
        {"part of it without a length, then closed", answer(200, engineBytes().left(1030), Framing::Close),
         kEndUncertain},
        {"all of it without a length, then closed", answer(200, engineBytes(), Framing::Close), kEndUncertain},
        {"chunked, cut before its last chunk", answer(200, engineBytes(), Framing::Chunked, {}, true),
         QStringLiteral("*")},
        {"206, its first 1,024 bytes", answer(206, engineBytes().left(1024), Framing::Length, firstKiB),
         QStringLiteral("the server answered 206")},
        {"206 in chunks", answer(206, engineBytes().left(1024), Framing::Chunked, firstKiB),
         QStringLiteral("the server answered 206")},
        {"203", answer(203, engineBytes(), Framing::Length), QStringLiteral("the server answered 203")},
        {"gzip with a length", answer(200, coded, Framing::Length, gzip), codedReason},
        {"gzip in chunks", answer(200, coded, Framing::Chunked, gzip), codedReason},
        {"chunked, whole", answer(200, engineBytes(), Framing::Chunked), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.setAnswer(kEnginePath, c.answer);
        boxes.shown.clear();

        tessel::guarded(boxes, [this] { window.FormShow(); });

        if (c.reason.isEmpty()) {
            EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'\n').toStdString();
            EXPECT_EQ(readBytes(installed()), engineBytes());
            EXPECT_TRUE(QFileInfo(installed()).permissions().testFlag(QFileDevice::ExeOwner));
            EXPECT_EQ(engineEntries(), QStringList{window.RCCommand});
            EXPECT_FALSE(window.firstStartup);
            window.timerMinimize->stop();
            continue;
        }
        const QString head = QStringLiteral("error: Could not download the engine from %1: ").arg(url);
        ASSERT_EQ(boxes.shown.size(), 1);
        if (c.reason == u"*") {
            EXPECT_TRUE(boxes.shown.front().startsWith(head)) << boxes.shown.front().toStdString();
            EXPECT_GT(boxes.shown.front().size(), head.size() + 1) << "the reason is named";
        } else {
            EXPECT_EQ(boxes.shown.front(), head + c.reason + u'.');
        }
        EXPECT_TRUE(engineEntries().isEmpty()) << engineEntries().join(u' ').toStdString();
        EXPECT_TRUE(window.firstStartup) << "the show's later steps did not run";
    }
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.headers.contains({"accept-encoding", "identity"}));
    }
}

// A disk that fills up during the download: the box names the system's
// reason and nothing is left; once there is room, the next show installs the
// whole engine. The data folder is a small file system of its own, mounted in
// a mount namespace of this test's thread.
TEST_F(ProvisioningTest, FullDiskNamesTheSystemsReasonAndLeavesNothing)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no rights to mount here";
    const QByteArray data = QFile::encodeName(window.AppDataFolder);
    ASSERT_EQ(::mount("tmpfs", data.constData(), "tmpfs", 0, "size=128k"), 0);
    server.setAnswer(kEnginePath, {200, engineBytes()});

    tessel::guarded(boxes, [this] { window.FormShow(); });

    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("error: Could not download the engine from %1: Could not "
                                                      "write the reply: No space left on device.")
                                           .arg(server.url(QString::fromLatin1(kEnginePath)))});
    EXPECT_TRUE(tessel::test::entries(window.AppDataFolder).isEmpty());
    EXPECT_TRUE(window.firstStartup);

    ASSERT_EQ(::umount2(data.constData(), MNT_DETACH), 0);
    boxes.shown.clear();
    tessel::guarded(boxes, [this] { window.FormShow(); });
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'\n').toStdString();
    EXPECT_EQ(readBytes(installed()), engineBytes());
    window.timerMinimize->stop();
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
                if (QFileInfo::exists(installed()))
                    nameTaken = true;
            });
            tessel::guarded(boxes, [this] { window.FormShow(); });
        }

        EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("error: Could not download the engine from %1: %2.")
                                               .arg(url, c.reason)});
        std::printf("%s: memory grew by %lld KiB\n", c.label, peak.load() - before);
        EXPECT_LT(peak.load() - before, 20 * 1024);
        EXPECT_FALSE(nameTaken);
        EXPECT_TRUE(engineEntries().isEmpty()) << engineEntries().join(u' ').toStdString();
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

// A folder with content where the engine belongs can be neither replaced nor
// removed: whether it stood there before the download or came while the file
// was on its way, the program closes with its message and leaves the folder
// and nothing else.
TEST_F(ProvisioningTest, EngineThatCannotTakeItsPlaceClosesTheProgram)
{
    for (const bool whileDownloading : {false, true}) {
        SCOPED_TRACE(whileDownloading ? "came while downloading" : "stood there before");
        QDir(installed()).removeRecursively();
        boxes.shown.clear();
        const qsizetype requestsBefore = server.requests().size();
        server.setAnswer(kEnginePath, {200, engineBytes(), "application/octet-stream", 500});
        if (!whileDownloading)
            QDir().mkpath(installed() + QStringLiteral("/held"));
        // The reply starts half a second after its request has arrived.
        std::thread intruder([&] {
            if (!whileDownloading)
                return;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (server.requests().size() == requestsBefore && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            QDir().mkpath(installed() + QStringLiteral("/held"));
        });

        bool result = true;
        const int status = endStatus([&] { result = window.downloadEngine(); });
        intruder.join();

        EXPECT_EQ(status, tessel::kExitOnError);
        EXPECT_FALSE(result);
        EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: R-file not found in expected location")});
        EXPECT_TRUE(QFileInfo(installed()).isDir());
        EXPECT_EQ(engineEntries(), QStringList{window.RCCommand});
    }
}

// Sets the time of the last change of a file or folder, not following a link.
void setModified(const QString& path, const QDateTime& time)
{
    const timespec times[2] = {{time_t(time.toSecsSinceEpoch()), 0}, {time_t(time.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

// What killed downloads left is gone once the program has started again: a
// file under the download's temporary name beside the engine, and the
// download folders that earlier versions made in the temporary folder.
// Nothing that is not certainly such a leftover is touched: not a file that
// a user named like the engine, not a link (nor what it points to), a FIFO or
// a folder under the temporary name, and not what earlier versions may have
// left under names that a user may choose too.
TEST_F(ProvisioningTest, StartRemovesWhatKilledDownloadsLeft)
{
    const QString data = window.AppDataFolder;
    const QString temp = window.TempFolder;
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString linkTarget = dir.filePath(QStringLiteral("the user's engine"));
    writeBytes(linkTarget, "the user's engine");
    enum class Kind { File, Link, Fifo, Folder };
    const struct {
        const char* name;
        Kind kind;
        bool removed;
    } dataEntries[] = {
        {"rcbrd.exe", Kind::File, false},
        {"rcbrd.exe.tessel-download-Xq3vZ9", Kind::File, true},
        {"rcbrd.exe.tessel-download-Ab12Cd", Kind::File, true},
        {"rcbrd.exe.tessel-download-Link01", Kind::Link, false},
        {"rcbrd.exe.tessel-download-Fifo01", Kind::Fifo, false},
        {"rcbrd.exe.tessel-download-Dir001", Kind::Folder, false},
        {"rcbrd.exe.tessel-download-Xq3vZ", Kind::File, false},
        {"rcbrd.exe.tessel-download-Xq3vZ9a", Kind::File, false},
        {"rcbrd.exe.backup", Kind::File, false},
        {"rcbrd.exe.v24710", Kind::File, false},
        {"rcbrd.exe.Xq3vZ9", Kind::File, false},
        {"rcbrd.exe.Linked", Kind::Link, false},
        {"rcbrd.exe.Fifo01", Kind::Fifo, false},
        {"rcbrd.exe.Dir001", Kind::Folder, false},
        {"rcbrd.exe.backup1", Kind::File, false},
        {"rcbrd.exe.old", Kind::File, false},
    };
    QStringList keptInData;
    for (const auto& entry : dataEntries) {
        const QString path = data + QString::fromLatin1(entry.name);
        switch (entry.kind) {
        case Kind::File:
            writeBytes(path, "engine bytes");
            break;
        case Kind::Link:
            ASSERT_TRUE(QFile::link(linkTarget, path));
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
            break;
        }
        if (!entry.removed)
            keptInData << QString::fromLatin1(entry.name);
    }
    keptInData.sort();

    const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-2 * 60 * 60);
    const auto downloadFolder = [&](const QString& name, const QStringList& files, const QDateTime& changed) {
        const QString folder = temp + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& file : files) {
            writeBytes(folder + u'/' + file, "engine bytes");
            setModified(folder + u'/' + file, changed);
        }
        setModified(folder, changed);
    };
    const struct {
        QString name;
        QStringList files;
        QDateTime changed;
        bool removed;
    } folders[] = {
        {QStringLiteral("tessel-download-Ab12Cd"), {QStringLiteral("rcbrd.exe")}, longAgo, true},
        {QStringLiteral("tessel-download-Ef34Gh"), {}, longAgo, true},
        {QStringLiteral("tessel-download-Ij56Kl"), {QStringLiteral("rcbrd.exe.Mn78Op")}, longAgo, true},
        {QStringLiteral("tessel-download-Qr90St"), {QStringLiteral("rcbrd.exe"), QStringLiteral("notes.txt")},
         longAgo, false},
        {QStringLiteral("tessel-download-Uv12Wx"), {QStringLiteral("rcbrd.exe")}, QDateTime::currentDateTime(),
         false},
        {QStringLiteral("tessel-download-short"), {QStringLiteral("rcbrd.exe")}, longAgo, false},
        {QStringLiteral("tessel-downloads"), {QStringLiteral("rcbrd.exe")}, longAgo, false},
    };
    QStringList kept;
    for (const auto& folder : folders) {
        downloadFolder(folder.name, folder.files, folder.changed);
        if (!folder.removed)
            kept << folder.name;
    }
    // A folder inside that changed lately.
    downloadFolder(QStringLiteral("tessel-download-Yz34Ab"), {QStringLiteral("rcbrd.exe")}, longAgo);
    setModified(temp + QStringLiteral("tessel-download-Yz34Ab/rcbrd.exe"), QDateTime::currentDateTime());
    kept << QStringLiteral("tessel-download-Yz34Ab");
    // A link that looks like a download folder, to one that looks old.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeBytes(elsewhere + QStringLiteral("/rcbrd.exe"), "engine bytes");
    setModified(elsewhere + QStringLiteral("/rcbrd.exe"), longAgo);
    setModified(elsewhere, longAgo);
    ASSERT_TRUE(QFile::link(elsewhere, temp + QStringLiteral("tessel-download-Link01")));
    kept << QStringLiteral("tessel-download-Link01");
    // Another user's folder, where this test may give one away.
    if (::geteuid() == 0) {
        downloadFolder(QStringLiteral("tessel-download-Other1"), {QStringLiteral("rcbrd.exe")}, longAgo);
        ASSERT_EQ(::chown(QFile::encodeName(temp + QStringLiteral("tessel-download-Other1")).constData(), 65534,
                          65534),
                  0);
        kept << QStringLiteral("tessel-download-Other1");
    }
    kept.sort();

    ProvisioningMain next{platform, boxes};
    next.FormCreate();

    QStringList left = engineEntries();
    left.sort();
    EXPECT_EQ(left, keptInData);
    EXPECT_EQ(readBytes(installed()), QByteArray("engine bytes"));
    EXPECT_EQ(readBytes(linkTarget), QByteArray("the user's engine"));
    EXPECT_TRUE(QDir(data + QStringLiteral("rcbrd.exe.tessel-download-Dir001/inside")).exists());
    EXPECT_EQ(tempEntries(), kept);
    EXPECT_EQ(tessel::test::entries(temp + QStringLiteral("tessel-download-Qr90St")),
              (QStringList{QStringLiteral("notes.txt"), QStringLiteral("rcbrd.exe")}));
    EXPECT_EQ(tessel::test::entries(elsewhere), QStringList{QStringLiteral("rcbrd.exe")});
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// How many bytes the largest file that the process has open under the folder
// holds, whatever its name or whether it has one; 0 when there is none.
qint64 largestOpenFile(qint64 pid, const QString& folder)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    qint64 largest = 0;
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds + u'/' + fd);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        struct stat file = {};
        if (length <= 0 || ::stat(link.constData(), &file) != 0 || !S_ISREG(file.st_mode))
            continue;
        if (QFile::decodeName(QByteArray(target, length)).startsWith(folder))
            largest = std::max<qint64>(largest, file.st_size);
    }
    return largest;
}

// The program in processes of its own, each as in a desktop session of its
// own (its runtime folder, with the single-instance lock, apart), all of the
// same user, on one data folder, downloading the engine from the fake service.
class ProgramDownload : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/config/brindle/Tessel/");
    const QString temp = dir.path() + QStringLiteral("/tmp");
    const QString installed = data + QStringLiteral("rcbrd.exe");
    const QString resource = QStringLiteral("download/brindle/rc.exe");
    QByteArray engine = QByteArray(8 * 1024 * 1024, '\0');
    QString engineFile;
    FakeAccountService service;

    void SetUp() override
    {
        for (const QString& folder : {data, temp})
            ASSERT_TRUE(QDir().mkpath(folder));
        for (qsizetype i = 0; i < engine.size(); ++i)
            engine[i] = char(i * 13 % 251);
        engineFile = dir.filePath(QStringLiteral("engine.bin"));
        writeBytes(engineFile, engine);
        ASSERT_TRUE(service.started()) << service.startError().toStdString();
    }

    // Half of the engine, then silence far longer than a test waits.
    void answerHalfThenSilence()
    {
        service.answer(resource, QJsonObject{{QStringLiteral("bodyFile"), engineFile},
                                             {QStringLiteral("pauseMs"), 600000}});
    }
    void answerWhole() { service.answer(resource, QJsonObject{{QStringLiteral("bodyFile"), engineFile}}); }

    // Starts the program, as the session, under the command in front of it
    // (such as strace and its options) when one is given.
    bool start(QProcess& program, const QString& session, const QStringList& command = {})
    {
        const QString runtime = dir.filePath(QStringLiteral("run-") + session);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), temp);
        for (const auto& [name, value] : service.programEnvironment())
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(dir.path());
        program.setStandardOutputFile(QProcess::nullDevice());
        const QStringList line = command + QStringList{QStringLiteral(TESSEL_BINARY)};
        program.start(line.front(), line.mid(1));
        return program.waitForStarted(10000);
    }

    // The entries of the data folder that bear the engine's name or begin
    // with it, sorted.
    QStringList engineEntries() const
    {
        QStringList names =
            QDir(data).entryList({QStringLiteral("rcbrd.exe*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }
};

// Two sessions start at once and both download the engine: the second start
// removes nothing of the first one's download while it is written. Killed
// half-way, both leave no trace after the next start, neither in the
// temporary folder nor in the data folder, and that start installs the whole
// engine.
TEST_F(ProgramDownload, AStartLeavesADownloadThatRunsAndTheNextRemovesItOnceKilled)
{
    answerHalfThenSilence();
    const auto halfWay = [&](QProcess& program) {
        return tessel::test::waitFor([&] { return largestOpenFile(program.processId(), data) >= 1024 * 1024; },
                                     30000);
    };
    QProcess first;
    ASSERT_TRUE(start(first, QStringLiteral("first")));
    ASSERT_TRUE(halfWay(first)) << "the first download did not get half-way";
    const QStringList firstDownload = engineEntries();
    ASSERT_EQ(firstDownload.size(), 1) << firstDownload.join(u' ').toStdString();

    // Its start, and with it the removal of leftovers, is over once its own
    // download is on its way.
    QProcess second;
    ASSERT_TRUE(start(second, QStringLiteral("second")));
    ASSERT_TRUE(halfWay(second)) << "the second download did not get half-way";
    EXPECT_EQ(engineEntries().size(), 2) << engineEntries().join(u' ').toStdString();
    EXPECT_TRUE(engineEntries().contains(firstDownload.front())) << "the first download keeps its file";
    EXPECT_GE(largestOpenFile(first.processId(), data), 1024 * 1024);

    for (QProcess* program : {&first, &second}) {
        ::kill(pid_t(program->processId()), SIGKILL);
        ASSERT_TRUE(program->waitForFinished(10000));
    }
    answerWhole();
    QProcess next;
    ASSERT_TRUE(start(next, QStringLiteral("first")));
    ASSERT_TRUE(tessel::test::waitFor([&] { return QFileInfo::exists(installed); }, 30000))
        << "the next start did not install the engine";
    next.terminate();
    ASSERT_TRUE(next.waitForFinished(15000));

    EXPECT_EQ(readBytes(installed), engine);
    EXPECT_TRUE(QFileInfo(installed).permissions().testFlag(QFileDevice::ExeOwner));
    EXPECT_EQ(engineEntries(), QStringList{QStringLiteral("rcbrd.exe")});
    EXPECT_EQ(tessel::test::entries(temp), QStringList());
}

// The engine's name outlasts a power cut: once the download has taken it, the
// data folder is synced.
TEST_F(ProgramDownload, DataFolderIsSyncedAfterTheEngineTakesItsName)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed";
    answerWhole();
    const QString callsFile = dir.filePath(QStringLiteral("calls"));
    QProcess traced;
    ASSERT_TRUE(start(traced, QStringLiteral("first"),
                      {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                       callsFile, QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2,openat,fsync")}));
    ASSERT_TRUE(tessel::test::waitFor([&] { return QFileInfo::exists(installed); }, 30000))
        << "the engine was not installed";
    // Each line begins with the caller's process number; the first is the
    // program's, before it has made a thread.
    const auto callsSoFar = [&] { return QString::fromLocal8Bit(readBytes(callsFile)).split(u'\n'); };
    ASSERT_TRUE(tessel::test::waitFor([&] { return callsSoFar().size() > 1; }, 10000));
    ::kill(pid_t(callsSoFar().front().section(u' ', 0, 0).toLongLong()), SIGTERM);
    ASSERT_TRUE(traced.waitForFinished(30000));

    const QStringList calls = callsSoFar();
    QString result;
    EXPECT_GE(tessel::test::folderSyncAfterRename(calls, installed, &result), 0) << calls.join(u'\n').toStdString();
    EXPECT_EQ(result, QStringLiteral("0"));
    EXPECT_EQ(readBytes(installed), engine);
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
        EXPECT_EQ(endStatus([&] { emit window.lblNoDriverInstalled->linkActivated(link); }), kNotEnded)
            << link.toStdString();
        EXPECT_EQ(platform.openedUrls, link == u"#top" ? QStringList() : QStringList{link});
    }

    platform.openedUrls.clear();
    EXPECT_EQ(endStatus([&] { emit window.lblNoDriverInstalled->linkActivated(QStringLiteral("close")); }),
              tessel::kExitOnError)
        << "the run ends without the driver it needs";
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
