/*
 * Runs the fake engine as a child process and checks its exit code, its merged output and the
 * files it records in the fixture folder, for given command lines, scripts and signals. EngineRun
 * starts the child and collects everything it prints; post sends one blocking JSON request to the
 * engine's remote control port; FakeEngineTest adds the mount folder and its mounted marker. Each
 * test writes its script before starting the engine. Lines added later run too, and a "line
 * marker" line shows when they have been read. Tests that start several engines remove photos.ctl
 * and the marker between runs, so each run starts from the same state.
 */
#include "EngineFixture.h"
#include "MountMarker.h"
#include "Processes.h"
#include "ReservedPort.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>
#include <csignal>
#include <functional>
#include <ostream>

using namespace tessel::test;

namespace {

// The fake engine as the tests' own child, its output collected.
class EngineRun {
public:
    explicit EngineRun(const QStringList& arguments)
    {
        // Merged channels put the notices and errors into one buffer in the order they were
        // written, which the exact-output checks depend on.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Output is gathered as it arrives. It grows only while an event loop runs, which is why
        // the waits below spin one.
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
        m_process.start(fakeEngine(), arguments);
    }
    // A failed ASSERT returns early, so a still-running engine is killed here and reaped. It would
    // otherwise keep its mount folder or port busy for the next case.
    ~EngineRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kTimeoutMs);
        }
    }

    bool waitForOutput(const QString& text)
    {
        // qWaitFor spins the event loop, letting readyRead append output. The text may appear
        // anywhere in the whole output so far, including text printed before the call. The result
        // is false after kTimeoutMs.
        return QTest::qWaitFor([&] { return output().contains(text); }, kTimeoutMs);
    }
    bool waitForEnd()
    {
        // On a timeout, false is returned and the collected output may be incomplete.
        if (!m_process.waitForFinished(kTimeoutMs))
            return false;
        // Bytes still buffered at exit may not have passed through a readyRead yet; without this
        // read, the end of the output could be missing.
        m_output += m_process.readAll();
        return true;
    }
    // On Unix, QProcess::terminate sends SIGTERM.
    void terminate() { m_process.terminate(); }
    // Sends any signal straight to the child, for SIGINT and SIGKILL, which QProcess has no call
    // for.
    void signal(int signalNumber) { ::kill(pid_t(m_process.processId()), signalNumber); }
    QString output() const { return QString::fromUtf8(m_output); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

struct HttpAnswer {
    // Stays 0 when no HTTP answer arrived, for example when the transfer timeout aborts the
    // request.
    int status = 0;
    QByteArray body;
};

// Blocks in a local event loop until the reply finishes. The transfer timeout aborts a request on
// which no data moves for timeoutMs, giving status 0; the stats-hang check relies on this with
// 1000 ms.
HttpAnswer post(quint16 port, const QString& path, const QByteArray& body, int timeoutMs = kTimeoutMs)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

class FakeEngineTest : public EngineFolder {
protected:
    // The mount folder, made so that the engine marks it mounted.
    QString mountFolder()
    {
        // mkpath succeeds when the folder already exists, so marker() and mountedPid() can call
        // this again and again.
        QDir().mkpath(path(QStringLiteral("mnt")));
        return path(QStringLiteral("mnt"));
    }
    QString marker() { return fake_engine::mountMarker(mountFolder()); }
    // The engine's pid is read from its marker. This is how a test finds an engine started by a
    // shell rather than by QProcess.
    qint64 mountedPid() { return fake_engine::mountMarkerPid(mountFolder()); }
};

TEST_F(FakeEngineTest, AcceptsTheProgramsCommandLineAndRecordsIt)
{
    const ReservedPort reserved;
    // Port 0 means no free port could be reserved, and the test stops there.
    const quint16 port = reserved.port();
    ASSERT_NE(port, 0);
    const QStringList programs = {
        QStringLiteral("--stats"), QStringLiteral("1s"), QStringLiteral("--stats-one-line"),
        QStringLiteral("--no-console"), QStringLiteral("--dir-cache-time"), QStringLiteral("1m10s"),
        QStringLiteral("--poll-interval"), QStringLiteral("1m0s"), QStringLiteral("--vfs-fast-fingerprint"),
        QStringLiteral("--transfers"), QStringLiteral("16"), QStringLiteral("--volname"),
        QStringLiteral("my photos"), QStringLiteral("--network-mode"), QStringLiteral("--vfs-cache-max-age"),
        QStringLiteral("0h2m0s"), QStringLiteral("--vfs-cache-max-size"), QStringLiteral("3G"),
        QStringLiteral("--rc"), QStringLiteral("--rc-addr=localhost:%1").arg(port)};
    // mountArguments keeps the remote at index 1 and the mount point at index 2. This variant uses
    // a remote with nothing after the colon and an empty mount point, and it must still be
    // accepted.
    QStringList emptyMountPoint = mountArguments();
    emptyMountPoint[1] = QStringLiteral("photos:");
    emptyMountPoint[2] = QString();
    // "exit 0" ends each engine at once, so every run finishes without a signal.
    script({QStringLiteral("exit 0")});

    // photos.args is expected to hold only the current run's arguments, one per line, with the
    // empty mount point as an empty line.
    for (const QStringList& arguments : {mountArguments(programs), emptyMountPoint}) {
        EngineRun run(arguments);
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(run.exitCode(), 0) << run.output().toStdString();
        EXPECT_EQ(run.output(), QString());
        EXPECT_EQ(readFile(path(QStringLiteral("photos.args"))), arguments.join(u'\n') + u'\n');
    }
}

struct BadCommandLine {
    // Printed by PrintTo and used as the test name suffix.
    const char* name;
    // Turns a valid mount command line into one bad case.
    std::function<void(QStringList&)> edit;
};
// googletest finds this by argument-dependent lookup, so failures name the case instead of dumping
// the struct's bytes.
void PrintTo(const BadCommandLine& c, std::ostream* os)
{
    *os << c.name;
}

class RejectedCommandLine : public EngineFolder, public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(RejectedCommandLine, PrintsOneErrorLineAndExitsWithTwo)
{
    // An existing, empty other.conf makes ConfigWithoutSection fail for a missing [photos] section
    // rather than for a missing file.
    QFile(path(QStringLiteral("other.conf"))).open(QIODevice::WriteOnly);
    QStringList arguments = mountArguments();
    GetParam().edit(arguments);
    script({QStringLiteral("exit 0")});
    EngineRun run(arguments);
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.exitCode(), 2);
    const QString output = run.output();
    // Exactly one line, prefixed "ERROR : ", for every rejected command line.
    EXPECT_TRUE(output.startsWith(u"ERROR : ") && output.endsWith(u'\n') && output.count(u'\n') == 1)
        << output.toStdString();
}

// The edits rely on the mountArguments layout: remote at 1, mount point at 2, --config and its
// path at 3 and 4, the cache directory option and value at 5 and 6, the cache mode value at 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(
        BadCommandLine{"UnknownOption", [](QStringList& a) { a << QStringLiteral("--bogus"); }},
        BadCommandLine{"FlagWithValue", [](QStringList& a) { a << QStringLiteral("--network-mode=yes"); }},
        BadCommandLine{"MissingValue", [](QStringList& a) { a << QStringLiteral("--volname"); }},
        BadCommandLine{"RemoteWithoutColon", [](QStringList& a) { a[1] = QStringLiteral("photos"); }},
        BadCommandLine{"NoMountPoint", [](QStringList& a) { a.removeAt(2); }},
        BadCommandLine{"SecondRemote", [](QStringList& a) { a << QStringLiteral("videos:media02"); }},
        BadCommandLine{"NoConfig", [](QStringList& a) { a.remove(3, 2); }},
        BadCommandLine{"ConfigMissing", [](QStringList& a) { a[4] += QStringLiteral(".gone"); }},
        BadCommandLine{"ConfigWithoutSection", [](QStringList& a) { a[4].replace(QStringLiteral("brdtessel"), QStringLiteral("other")); }},
        BadCommandLine{"NoCacheDir", [](QStringList& a) { a.remove(5, 2); }},
        BadCommandLine{"CacheModeFull", [](QStringList& a) { a[8] = QStringLiteral("full"); }},
        BadCommandLine{"RcWithoutAddress", [](QStringList& a) { a << QStringLiteral("--rc"); }},
        BadCommandLine{"RcAddressNotLocalhost",
                       [](QStringList& a) { a << QStringLiteral("--rc") << QStringLiteral("--rc-addr=example.org:5572"); }}),
    [](const ::testing::TestParamInfo<BadCommandLine>& info) { return std::string(info.param.name); });

TEST_F(FakeEngineTest, AnswersStatsAsTheScriptSays)
{
    const ReservedPort reserved;
    const quint16 port = reserved.port();
    ASSERT_NE(port, 0);
    script({QStringLiteral("stats 3 7"), QStringLiteral("started")});
    EngineRun run(mountArguments({QStringLiteral("--rc"), QStringLiteral("--rc-addr=localhost:%1").arg(port)}));
    // The started notice comes from the script's "started" line. Waiting for it keeps the first
    // request from arriving before the engine serves.
    ASSERT_TRUE(run.waitForOutput(QStringLiteral("The service rcbrd has been started.")));
    const QByteArray fs = R"({"fs":"photos:media01"})";

    HttpAnswer answer = post(port, QStringLiteral("/vfs/stats"), fs);
    EXPECT_EQ(answer.status, 200);
    // toInt(-1) makes a missing key show as -1, not as a 0 that could pass by chance.
    const QJsonObject diskCache = QJsonDocument::fromJson(answer.body).object().value(u"diskCache").toObject();
    EXPECT_EQ(diskCache.value(u"uploadsInProgress").toInt(-1), 3) << answer.body.toStdString();
    EXPECT_EQ(diskCache.value(u"uploadsQueued").toInt(-1), 7);
    // Other paths get 404, and a stats request for a remote other than the mounted one gets 500.
    EXPECT_EQ(post(port, QStringLiteral("/vfs/list"), fs).status, 404);
    EXPECT_EQ(post(port, QStringLiteral("/vfs/stats"), R"({"fs":"videos:media01"})").status, 500);

    // Lines appended while the engine runs are run too.
    script({QStringLiteral("stats-status 503"), QStringLiteral("line marker 1")});
    // Waiting for the marker proves the appended lines were read. Without it, the request could
    // still get the old 200 answer.
    ASSERT_TRUE(run.waitForOutput(QStringLiteral("marker 1")));
    EXPECT_EQ(post(port, QStringLiteral("/vfs/stats"), fs).status, 503);

    script({QStringLiteral("stats-nodiskcache"), QStringLiteral("line marker 2")});
    ASSERT_TRUE(run.waitForOutput(QStringLiteral("marker 2")));
    answer = post(port, QStringLiteral("/vfs/stats"), fs);
    EXPECT_EQ(answer.status, 200);
    // stats-nodiskcache answers 200 with an empty JSON object.
    EXPECT_EQ(QJsonDocument::fromJson(answer.body).object(), QJsonObject());

    script({QStringLiteral("stats-hang"), QStringLiteral("line marker 3")});
    ASSERT_TRUE(run.waitForOutput(QStringLiteral("marker 3")));
    // stats-hang never answers, so the 1000 ms transfer timeout ends the request with status 0.
    EXPECT_EQ(post(port, QStringLiteral("/vfs/stats"), fs, 1000).status, 0);

    // Every request is recorded as it arrived, the answered and the unanswered.
    QFile record(path(QStringLiteral("photos.stats")));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Six requests in arrival order: the first stats, the list, the other remote, then the 503,
    // the empty and the hung stats requests.
    const QByteArray stats = "POST /vfs/stats " + fs + '\n';
    EXPECT_EQ(record.readAll(), stats + "POST /vfs/list " + fs + "\nPOST /vfs/stats {\"fs\":\"videos:media01\"}\n"
                                    + stats + stats + stats);
}

TEST_F(FakeEngineTest, WithoutScriptReportsIdleUntilTerminated)
{
    EngineRun run(mountArguments());
    // With no script, the engine reports an idle progress line.
    ASSERT_TRUE(run.waitForOutput(QStringLiteral("NOTICE:           0 B / 0 B, -, 0 B/s, ETA")));
    run.terminate();
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    const QStringList lines = run.output().split(u'\n', Qt::SkipEmptyParts);
    // At least three lines: the started notice, one or more idle lines, and the stopped notice.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().endsWith(u" NOTICE: The service rcbrd has been started.")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith(u" NOTICE: The service rcbrd has been stopped.")) << lines.last().toStdString();
}

TEST_F(FakeEngineTest, ScriptedExitAndCrash)
{
    // "progress 37" prints a 3.700 MiB of 10 MiB line, "quota" prints a quota-exceeded error, and
    // "exit 5" ends with code 5.
    script({QStringLiteral("progress 37"), QStringLiteral("quota"), QStringLiteral("exit 5")});
    EngineRun exiting(mountArguments());
    ASSERT_TRUE(exiting.waitForEnd());
    EXPECT_EQ(exiting.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(exiting.exitCode(), 5);
    const QStringList lines = exiting.output().split(u'\n', Qt::SkipEmptyParts);
    // Only the two scripted lines appear; the engine prints nothing else.
    ASSERT_EQ(lines.size(), 2) << exiting.output().toStdString();
    EXPECT_TRUE(lines[0].contains(u"NOTICE:   3.700 MiB / 10 MiB, 37%,")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(u"XMinioAdminBucketQuotaExceeded"));

    QFile::remove(path(QStringLiteral("photos.ctl")));
    script({QStringLiteral("crash")});
    EngineRun crashing(mountArguments());
    ASSERT_TRUE(crashing.waitForEnd());
    // "crash" ends the engine by a signal, which QProcess reports as CrashExit.
    EXPECT_EQ(crashing.exitStatus(), QProcess::CrashExit);
}

TEST_F(FakeEngineTest, RmdirsRecordsItsArguments)
{
    const QStringList arguments{QStringLiteral("rmdirs"), QStringLiteral("photos:media01/old")};
    EngineRun run(arguments);
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(run.output(), QString());
    // The record holds the subcommand and each argument, one per line.
    EXPECT_EQ(readFile(path(QStringLiteral("photos.rmdirs"))), QStringLiteral("rmdirs\nphotos:media01/old\n"));
}

TEST_F(FakeEngineTest, RmdirsChecksTheConfigFileLikeMount)
{
    const QString config = path(QStringLiteral("brdtessel.conf"));
    const struct {
        QStringList arguments;
        QString failure;
    } cases[] = {
        {{QStringLiteral("photos:media01/"), QStringLiteral("--config"), config}, QString()},
        {{QStringLiteral("photos:media01/"), QStringLiteral("--config"), path(QStringLiteral("none.conf"))},
         QStringLiteral("has no section [photos]")},
        {{QStringLiteral("music:media01/"), QStringLiteral("--config"), config},
         QStringLiteral("has no section [music]")},
        {{QStringLiteral("photos:media01/"), QStringLiteral("--config")}, QStringLiteral("needs a value")},
        {{QStringLiteral("photos:media01/"), QStringLiteral("--dry-run")}, QStringLiteral("unknown option")},
    };
    for (const auto& c : cases) {
        // Removed first, so a rejected run cannot show the previous run's record.
        QFile::remove(path(QStringLiteral("photos.rmdirs")));
        EngineRun run(QStringList{QStringLiteral("rmdirs")} + c.arguments);
        ASSERT_TRUE(run.waitForEnd());
        const QString recorded = readFile(path(QStringLiteral("photos.rmdirs")));
        if (c.failure.isEmpty()) {
            EXPECT_EQ(run.exitCode(), 0) << run.output().toStdString();
            EXPECT_EQ(recorded, QStringLiteral("rmdirs\n") + c.arguments.join(u'\n') + u'\n');
        } else {
            EXPECT_EQ(run.exitCode(), 2) << c.arguments.join(u' ').toStdString();
            EXPECT_TRUE(run.output().contains(c.failure)) << run.output().toStdString();
            // readFile gives "<missing>" for an absent file, so a rejected run must write no
            // record.
            EXPECT_EQ(recorded, QStringLiteral("<missing>"));
        }
    }
}

} // namespace

namespace {

// Used both as the scripted delay and as the lower bound on the time the stop takes.
constexpr int kUnmountDelayMs = 1000;

// A stop takes the unmount delay; only after it is the folder free again.
TEST_F(FakeEngineTest, StopUnmountsAfterTheDelayAndFreesTheFolder)
{
    script({QStringLiteral("unmount-delay %1").arg(kUnmountDelayMs), QStringLiteral("started")});
    mountFolder();
    EngineRun run(mountArguments());
    ASSERT_TRUE(run.waitForOutput(QStringLiteral("has been started")));
    ASSERT_TRUE(QFile::exists(marker()));

    // Started just before the SIGTERM, so the elapsed time covers the whole stop.
    QElapsedTimer clock;
    clock.start();
    run.terminate();
    EXPECT_TRUE(run.waitForOutput(QStringLiteral(" NOTICE: Stop requested, unmounting\n"))) << "the stop begins at once";
    EXPECT_FALSE(run.output().contains(u"has been stopped")) << "the stop takes its time";
    // The marker stays during the delay, so the folder is still mounted.
    EXPECT_TRUE(QFile::exists(marker()));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_GE(clock.elapsed(), kUnmountDelayMs);
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_TRUE(run.output().endsWith(u" NOTICE: The service rcbrd has been stopped.\n")) << run.output().toStdString();
    // A clean stop removes the marker, which is what lets the next engine mount below.
    EXPECT_FALSE(QFile::exists(marker()));

    // The next engine mounts there again.
    EngineRun next(mountArguments());
    ASSERT_TRUE(next.waitForOutput(QStringLiteral("has been started")));
    next.terminate();
    ASSERT_TRUE(next.waitForEnd());
    EXPECT_EQ(next.exitCode(), 0);
}

// A second signal during the unmount, or a crash at any moment, kills the
// engine half-way: the mount is dead and the next engine cannot mount there.
TEST_F(FakeEngineTest, EndWithoutUnmountLeavesADeadMount)
{
    // Each case ends the engine without finishing an unmount. The 5000 ms delay outlasts the 100
    // ms and 300 ms waits, so a later signal or crash always lands inside the unmount.
    const struct {
        const char* name;
        QStringList scriptLines;
        std::function<void(EngineRun&)> end;
    } cases[] = {
        {"second SIGTERM", {QStringLiteral("unmount-delay 5000"), QStringLiteral("started")},
         [](EngineRun& run) {
             run.terminate();
             // Gives the first SIGTERM time to start the unmount before the second signal arrives.
             QTest::qWait(100);
             run.terminate();
         }},
        {"SIGINT after SIGTERM", {QStringLiteral("unmount-delay 5000"), QStringLiteral("started")},
         [](EngineRun& run) {
             run.terminate();
             QTest::qWait(100);
             run.signal(SIGINT);
         }},
        {"crash while unmounting",
         {QStringLiteral("unmount-delay 5000"), QStringLiteral("started"), QStringLiteral("sleep 300"),
          QStringLiteral("crash")},
         [](EngineRun& run) { run.terminate(); }},
        {"crash while mounted", {QStringLiteral("started"), QStringLiteral("sleep 100"), QStringLiteral("crash")},
         [](EngineRun&) {}},
        {"killed", {QStringLiteral("started")}, [](EngineRun& run) { run.signal(SIGKILL); }},
    };
    for (const auto& c : cases) {
        // The previous case leaves its marker behind on purpose, so each case starts by clearing
        // it.
        QFile::remove(path(QStringLiteral("photos.ctl")));
        QFile::remove(marker());
        script(c.scriptLines);
        EngineRun run(mountArguments());
        ASSERT_TRUE(run.waitForOutput(QStringLiteral("has been started"))) << c.name;
        c.end(run);
        ASSERT_TRUE(run.waitForEnd()) << c.name;
        EXPECT_EQ(run.exitStatus(), QProcess::CrashExit) << c.name;
        EXPECT_FALSE(run.output().contains(u"has been stopped")) << c.name;
        // The marker survives, so the folder still counts as mounted.
        EXPECT_TRUE(QFile::exists(marker())) << c.name;

        QFile::remove(path(QStringLiteral("photos.ctl")));
        EngineRun next(mountArguments());
        ASSERT_TRUE(next.waitForEnd()) << c.name;
        // The next engine refuses the folder with exit code 1 and a single error line naming it.
        EXPECT_EQ(next.exitCode(), 1) << c.name;
        EXPECT_EQ(next.output(), QStringLiteral("ERROR : mount point \"%1\": directory already mounted\n").arg(mountFolder()))
            << c.name;
    }
}

TEST_F(FakeEngineTest, BusyRemoteControlPortEndsTheEngineWithABindError)
{
    QTcpServer holder;
    // Port 0 lets the system pick a free port, which holder then keeps busy.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 port = holder.serverPort();
    EngineRun run(mountArguments({QStringLiteral("--rc"), QStringLiteral("--rc-addr=localhost:%1").arg(port)}));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 1);
    // The address is given as localhost, but the error names 127.0.0.1.
    EXPECT_EQ(run.output(), QStringLiteral("ERROR : Failed to start remote control: listen tcp 127.0.0.1:%1: "
                                           "bind: address already in use\n")
                                .arg(port));
    // The engine ends before it mounts, so no marker exists.
    EXPECT_FALSE(QFile::exists(marker())) << "the engine ends before it mounts";
}

// A write to an output without a reader ends the engine by SIGPIPE, as it
// ends a real engine: when it reports, and when it begins to stop, also once
// its remote control has served a request. It dies mounted: the mount is dead.
TEST_F(FakeEngineTest, WriteWithoutAReaderEndsItBySigpipe)
{
    // The engine's reader ends after one byte and says so; the shell then
    // reports how the engine ended.
    const QString pipeline =
        QStringLiteral("\"$0\" \"$@\" | { head -c 1 >/dev/null; echo gone; }; echo \"engine ${PIPESTATUS[0]}\"");
    // Only the last case uses the remote control, but the port is reserved for the whole test.
    const ReservedPort reserved;
    const quint16 port = reserved.port();
    ASSERT_NE(port, 0);
    const QStringList remoteControl{QStringLiteral("--rc"), QStringLiteral("--rc-addr=localhost:%1").arg(port)};
    const struct {
        const char* name;
        // With no script lines, no script is written for the case.
        QStringList scriptLines; // none: the started line, then an idle line a second
        QStringList extra;
        bool request;
        bool stop;
    } cases[] = {
        {"idle line", {}, {}, false, false},
        {"first line of a stop", {QStringLiteral("started")}, {}, false, true},
        {"stop after a request", {QStringLiteral("started")}, remoteControl, true, true},
    };
    for (const auto& c : cases) {
        QFile::remove(path(QStringLiteral("photos.ctl")));
        QFile::remove(marker());
        if (!c.scriptLines.isEmpty())
            script(c.scriptLines);
        QProcess shell;
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // bash -c sets $0 to the engine path and $@ to the mount arguments. bash also provides
        // PIPESTATUS, which gives the engine's own status, not that of the reader.
        shell.start(QStringLiteral("/bin/bash"),
                    QStringList{QStringLiteral("-c"), pipeline, fakeEngine()} + mountArguments(c.extra));
        QByteArray output;
        const auto said = [&](const QByteArray& text) {
            output += shell.readAll();
            return output.contains(text);
        };
        // "gone" means the reader has exited and closed the pipe. The engine survived its first
        // write because the pipe was still open then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return said("gone\n"); }, kTimeoutMs)) << c.name;
        const qint64 engine = mountedPid();
        // Checks that the engine is still alive, so only a later write can end it.
        ASSERT_TRUE(tessel::test::processIsAlive(engine)) << c.name;
        if (c.request) {
            EXPECT_EQ(post(port, QStringLiteral("/vfs/stats"), R"({"fs":"photos:media01"})").status, 200) << c.name;
        }
        // SIGTERM makes the engine write its stop notice into the closed pipe. Without a stop, the
        // next idle line does the same.
        if (c.stop)
            ::kill(pid_t(engine), SIGTERM);
        ASSERT_TRUE(shell.waitForFinished(kTimeoutMs)) << c.name;
        // The shell reports a death by signal as 128 plus the signal number, and SIGPIPE is 13,
        // hence 141.
        EXPECT_TRUE(said("engine 141\n")) << c.name << ": " << output.toStdString();
        EXPECT_TRUE(QFile::exists(marker())) << c.name;
    }
}

} // namespace
