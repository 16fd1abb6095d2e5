// The run command's launcher (scripts/launch), run as a real process with a
// build folder of the test's own.

#include "MosquittoBroker.h"
#include "MountMarker.h"
#include "Processes.h"
#include "TestFiles.h"
#include "Wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>

using tessel::test::readBytes;
using tessel::test::waitFor;
using tessel::test::writeBytes;

namespace {

const QString kGreeting = QStringLiteral(
    "message: tessel/general - Welcome to brindle Tessel! This message comes from the stand-in of the message "
    "service on this machine.\n");

// Every process whose command line mentions the text.
QStringList processesMentioning(const QString& text)
{
    QStringList found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !tessel::test::processIsAlive(pid))
            continue;
        QByteArray commandLine = readBytes(QStringLiteral("/proc/%1/cmdline").arg(pid));
        commandLine.replace('\0', ' ');
        if (commandLine.contains(text.toUtf8()))
            found << QStringLiteral("%1: %2").arg(pid).arg(QString::fromUtf8(commandLine));
    }
    return found;
}

class Launcher : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess launcher;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString build() const { return path(QStringLiteral("build")); }

    static void writeExecutable(const QString& file, const QByteArray& bytes)
    {
        writeBytes(file, bytes);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static void writeScript(const QString& file, const QByteArray& body)
    {
        writeExecutable(file, "#!/bin/sh\n" + body);
    }

    // The build folder's program and tools: links to the given files.
    void makeBuildFolder(const QString& program, const QString& accountService)
    {
        QDir().mkpath(build() + QStringLiteral("/app"));
        QDir().mkpath(build() + QStringLiteral("/tools"));
        ASSERT_TRUE(QFile::link(program, build() + QStringLiteral("/app/tessel")));
        ASSERT_TRUE(QFile::link(accountService, build() + QStringLiteral("/tools/fake_account")));
        ASSERT_TRUE(QFile::link(QStringLiteral(TESSEL_FAKE_ENGINE), build() + QStringLiteral("/tools/fake_engine")));
    }

    // The test's environment without any deployment value, changed as given.
    QProcessEnvironment environment(const QList<std::pair<QString, QString>>& changes = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : env.keys())
            if (name.startsWith(QStringLiteral("TESSEL_")))
                env.remove(name);
        for (const auto& [name, value] : changes)
            env.insert(name, value);
        return env;
    }

    void start(const QProcessEnvironment& env, const QStringList& arguments = {})
    {
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(dir.path());
        launcher.start(QStringLiteral("bash"),
                       QStringList{QStringLiteral(TESSEL_SOURCE_DIR "/scripts/launch"), build()} + arguments);
        ASSERT_TRUE(launcher.waitForStarted(10000));
    }

    void TearDown() override
    {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.terminate();
            if (!launcher.waitForFinished(20000)) {
                launcher.kill();
                launcher.waitForFinished(10000);
            }
        }
    }
};

// A program and a service whose starts are recorded in the test's folder; so
// is a broker that stands first on the path.
class LauncherChoice : public Launcher {
protected:
    void SetUp() override
    {
        QDir().mkpath(path(QStringLiteral("bin")));
        QDir().mkpath(path(QStringLiteral("recorders")));
        const QByteArray records = QFile::encodeName(path(QStringLiteral("records")));
        writeScript(path(QStringLiteral("recorders/tessel")),
                 "{ echo \"arguments:$*\"; env | grep -E '^(TESSEL_|XDG_CONFIG_HOME=|FAKE_ENGINE_DIR=)' | sort; } > '"
                     + records + ".program'\nexit 7\n");
        writeScript(path(QStringLiteral("recorders/fake_account")), "echo started > '" + records + ".service'\nexit 1\n");
        writeScript(path(QStringLiteral("bin/mosquitto")), "echo started > '" + records + ".broker'\nexit 1\n");
        makeBuildFolder(path(QStringLiteral("recorders/tessel")), path(QStringLiteral("recorders/fake_account")));
    }
};

// Any deployment value set, or --service, runs the program as it is: no
// stand-in starts, the environment and the user's data folder stay the
// user's, and the program's exit code is the launcher's. An empty value
// overrides nothing, so the stand-ins start then.
TEST_F(LauncherChoice, AnOverriddenDeploymentValueOrServiceStartsNoStandIn)
{
    const struct {
        const char* name;
        QList<std::pair<QString, QString>> variables;
        QStringList arguments;
        QByteArray programSaw;
    } cases[] = {
        {"account address",
         {{QStringLiteral("TESSEL_API_V1"), QStringLiteral("http://192.0.2.1/v1/")}},
         {},
         "arguments:\nTESSEL_API_V1=http://192.0.2.1/v1/\n"},
        {"broker port",
         {{QStringLiteral("TESSEL_BROKER_PORT"), QStringLiteral("8883")}},
         {},
         "arguments:\nTESSEL_BROKER_PORT=8883\n"},
        {"--service", {}, {QStringLiteral("--service")}, "arguments:\n"},
        {"--service and a help page",
         {{QStringLiteral("TESSEL_HELP_PAGE"), QStringLiteral("http://192.0.2.1/help/")}},
         {QStringLiteral("--service")},
         "arguments:\nTESSEL_HELP_PAGE=http://192.0.2.1/help/\n"},
        {"empty value", {{QStringLiteral("TESSEL_API_V1"), QString()}}, {}, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& record : {QStringLiteral("records.program"), QStringLiteral("records.service"),
                                      QStringLiteral("records.broker")})
            QFile::remove(path(record));
        QDir(build() + QStringLiteral("/run")).removeRecursively();
        QList<std::pair<QString, QString>> variables = c.variables;
        variables << std::pair{QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config"))}
                  << std::pair{QStringLiteral("PATH"),
                               path(QStringLiteral("bin:")) + qEnvironmentVariable("PATH")};

        start(environment(variables), c.arguments);
        ASSERT_TRUE(launcher.waitForFinished(20000));
        const QString errors = QString::fromUtf8(launcher.readAllStandardError());

        if (c.programSaw.isEmpty()) {
            EXPECT_EQ(readBytes(path(QStringLiteral("records.service"))), "started\n");
            EXPECT_EQ(launcher.exitCode(), 1);
            EXPECT_TRUE(errors.contains(QStringLiteral("the fake account service did not start")))
                << errors.toStdString();
            EXPECT_FALSE(QFile::exists(path(QStringLiteral("records.program")))) << "no program without its service";
            continue;
        }
        QByteArray expected = c.programSaw;
        expected += "XDG_CONFIG_HOME=" + QFile::encodeName(path(QStringLiteral("home/.config"))) + '\n';
        EXPECT_EQ(readBytes(path(QStringLiteral("records.program"))), expected);
        EXPECT_EQ(launcher.exitCode(), 7);
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("records.service"))));
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("records.broker"))));
        EXPECT_FALSE(QDir(build() + QStringLiteral("/run")).exists());
        EXPECT_FALSE(QDir(path(QStringLiteral("home"))).exists()) << "the data folder is the program's to make";
    }
}

// A broker that cannot open a listener, because another process took its port
// in the meantime, ends; the launcher starts it again on other ports, and the
// program is pointed at the broker that runs, never at the other process.
TEST_F(Launcher, BrokerThatCannotListenIsStartedAgainOnOtherPorts)
{
    if (!tessel::test::MosquittoBroker::installed())
        GTEST_SKIP() << "mosquitto is not installed";
    QString mosquitto = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (mosquitto.isEmpty())
        mosquitto = QStringLiteral("/usr/sbin/mosquitto");
    const QByteArray records = QFile::encodeName(path(QStringLiteral("records")));
    QDir().mkpath(path(QStringLiteral("bin")));
    writeScript(path(QStringLiteral("program")),
               "env | grep '^TESSEL_BROKER_PORT=' > '" + records + ".program'\nexit 7\n");
    makeBuildFolder(path(QStringLiteral("program")), QStringLiteral(TESSEL_FAKE_ACCOUNT));

    const struct {
        const char* name;
        // What the first start does instead of running the broker.
        QByteArray firstStart;
    } cases[] = {
        {"ends at once", "echo 'Error: Unable to create websockets listener on port 1.'\nexit 1\n"},
        {"others answer on its ports until it ends",
         "for port in $(grep '^listener' \"$2\" | cut -d ' ' -f 2); do\n"
         "  '" TESSEL_FAKE_ACCOUNT "' --port \"$port\" >/dev/null 2>&1 &\n"
         "  echo $! >> '" + records + ".others'\n"
         "done\n"
         "sleep 2\n"
         "echo 'Error: Unable to create websockets listener on port 1.'\nexit 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& record : {QStringLiteral("records.broker"), QStringLiteral("records.failed"),
                                      QStringLiteral("records.program"), QStringLiteral("records.others")})
            QFile::remove(path(record));
        // Called as "mosquitto -c <configuration>".
        writeScript(path(QStringLiteral("bin/mosquitto")),
                   "grep '^listener' \"$2\" >> '" + records + ".broker'\n"
                   "if [ ! -e '" + records + ".failed' ]; then\n"
                   "  : > '" + records + ".failed'\n"
                   + c.firstStart + "fi\n"
                   "exec '" + QFile::encodeName(mosquitto) + "' \"$@\"\n");

        start(environment({{QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config"))},
                           {QStringLiteral("PATH"), path(QStringLiteral("bin:")) + qEnvironmentVariable("PATH")}}));
        ASSERT_TRUE(launcher.waitForFinished(30000));
        QFile others(path(QStringLiteral("records.others")));
        if (others.open(QIODevice::ReadOnly)) {
            for (const QByteArray& other : others.readAll().split('\n'))
                if (other.toLongLong() > 0)
                    ::kill(pid_t(other.toLongLong()), SIGKILL);
        }
        EXPECT_EQ(launcher.exitCode(), 7) << launcher.readAllStandardError().toStdString();

        // The MQTT listener, then the WebSocket listener, of each start.
        const QList<QByteArray> listeners = readBytes(path(QStringLiteral("records.broker"))).trimmed().split('\n');
        ASSERT_EQ(listeners.size(), 4) << readBytes(path(QStringLiteral("records.broker"))).constData();
        EXPECT_EQ(readBytes(path(QStringLiteral("records.program"))),
                  "TESSEL_BROKER_PORT=" + listeners[3].split(' ').value(1) + '\n');
        EXPECT_TRUE(waitFor([&] { return processesMentioning(dir.path()).isEmpty(); }))
            << "left running: " << processesMentioning(dir.path()).join(u'|').toStdString();
    }
}

// The engine in the run command's data folder: a fake engine of an earlier
// build gives way, so that the show downloads the current one; an engine of
// the user's, and whatever else stands under that name, stays byte for byte,
// and the run says so.
TEST_F(Launcher, LeavesAnEngineOfTheUsersAndRemovesOnlyAnEarlierFakeEngine)
{
    if (!tessel::test::MosquittoBroker::installed())
        GTEST_SKIP() << "mosquitto is not installed";
    writeScript(path(QStringLiteral("program")), "exit 7\n");
    makeBuildFolder(path(QStringLiteral("program")), QStringLiteral(TESSEL_FAKE_ACCOUNT));
    const QString data = build() + QStringLiteral("/run/config/brindle/Tessel");
    const QString engine = data + QStringLiteral("/rcbrd.exe");
    const QString elsewhere = path(QStringLiteral("earlier_fake_engine"));
    const QByteArray fakeEngine = readBytes(QStringLiteral(TESSEL_FAKE_ENGINE));
    const QByteArray earlierFakeEngine = fakeEngine + "built from earlier sources";
    writeBytes(elsewhere, earlierFakeEngine);

    enum class Kind { None, File, Link };
    const struct {
        const char* name;
        Kind kind;
        QByteArray bytes;
        bool stays;
    } cases[] = {
        {"no engine", Kind::None, {}, false},
        {"the current fake engine", Kind::File, fakeEngine, true},
        {"a fake engine of an earlier build", Kind::File, earlierFakeEngine, false},
        {"an engine of the user's", Kind::File, readBytes(QStringLiteral(TESSEL_FAKE_ACCOUNT)), true},
        {"a script of the user's that runs the fake engine", Kind::File,
         "#!/bin/sh\nexec '" TESSEL_FAKE_ENGINE "' \"$@\"\n", true},
        {"a link to a fake engine of an earlier build", Kind::Link, earlierFakeEngine, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(build() + QStringLiteral("/run")).removeRecursively();
        QDir().mkpath(data);
        if (c.kind == Kind::File) {
            writeExecutable(engine, c.bytes);
        } else if (c.kind == Kind::Link) {
            ASSERT_TRUE(QFile::link(elsewhere, engine));
        }

        start(environment({{QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config"))}}));
        ASSERT_TRUE(launcher.waitForFinished(30000));
        const QString errors = QString::fromUtf8(launcher.readAllStandardError());
        EXPECT_EQ(launcher.exitCode(), 7) << errors.toStdString();

        const QFileInfo after(engine);
        if (c.stays) {
            EXPECT_EQ(after.isSymLink(), c.kind == Kind::Link);
            EXPECT_EQ(readBytes(engine), c.bytes);
        } else {
            EXPECT_FALSE(after.exists() || after.isSymLink()) << "the show would not download the current one";
        }
        EXPECT_EQ(readBytes(elsewhere), earlierFakeEngine) << "a link's target is not the run's";
        const bool noted = errors.contains(QStringLiteral("engine ") + engine
                                           + QStringLiteral(": not the fake engine, left as it is"));
        EXPECT_EQ(noted, c.stays && c.bytes != fakeEngine) << errors.toStdString();
    }
}

// The whole program against the stand-ins: the program is the probe, whose
// boxes are printed and answered, with a data folder that holds a sign-in and
// one bucket that connects at the first list load, but no engine yet. The
// probe's folders lie apart from the run's, but its data folder is the run's
// own, build/run/config/brindle/Tessel, as the program's is.
class EndToEnd : public Launcher {
protected:
    QString probeRoot() const { return path(QStringLiteral("probe")); }
    QString dataFolder() const { return probeRoot() + QStringLiteral("/roaming/brindle/Tessel/"); }
    QString engineRecords() const { return build() + QStringLiteral("/run/engine/"); }
    QString mountFolder() const { return path(QStringLiteral("mnt/photos")); }

    // Signed in as the demo account.
    const QByteArray settings = "[Settings]\r\nconfigMigrated=true\r\nconfigMigrated2=true\r\ntoken="
                                + QByteArray("demo-token").toHex().toUpper() + "\r\nsecret="
                                + QByteArray("demo-secret").toHex().toUpper() + "\r\n";
    const QByteArray engineConfig = "[photos]\r\ntype=s3\r\n";
    QByteArray bucketSettings;

    void SetUp() override
    {
        if (!tessel::test::MosquittoBroker::installed())
            GTEST_SKIP() << "mosquitto is not installed";
        makeBuildFolder(QStringLiteral(TESSEL_PROGRAM_PROBE), QStringLiteral(TESSEL_FAKE_ACCOUNT));
        QDir().mkpath(build() + QStringLiteral("/run/config"));
        QDir().mkpath(probeRoot());
        ASSERT_TRUE(QFile::link(build() + QStringLiteral("/run/config"), probeRoot() + QStringLiteral("/roaming")));
        for (const QString& folder : {dataFolder(), mountFolder(), path(QStringLiteral("runtime"))})
            QDir().mkpath(folder);
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        bucketSettings = "[Settings]\r\nautoActivate=true\r\nbucketid=media01\r\nmountpoint="
                         + QFile::encodeName(path(QStringLiteral("mnt"))) + "\r\n";
        writeBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf"), settings);
        writeBytes(dataFolder() + QStringLiteral("brdtessel.conf"), engineConfig);
        writeBytes(dataFolder() + QStringLiteral("photos.conf"), bucketSettings);
    }

    QStringList requestLines() const
    {
        QStringList lines;
        const QByteArray records = readBytes(build() + QStringLiteral("/run/service/requests.jsonl"));
        for (const QByteArray& line : records.split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (!request.isEmpty())
                lines << request.value(u"method").toString() + u' ' + request.value(u"path").toString();
        }
        return lines;
    }

    void TearDown() override
    {
        Launcher::TearDown();
        // What a failed test left running ends with it: the program first, as by
        // Exit, then whatever remains.
        for (const int signal : {SIGTERM, SIGKILL}) {
            for (const QString& process : processesMentioning(dir.path()))
                ::kill(pid_t(process.section(u':', 0, 0).toLongLong()), signal);
            if (waitFor([&] { return processesMentioning(dir.path()).isEmpty(); }, 15000))
                break;
        }
    }

    // Starts the run against the stand-ins and waits until the bucket's
    // engine runs; its process id.
    qint64 startUntilConnected()
    {
        start(environment({{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                           {QStringLiteral("PROBE_ROOT"), probeRoot()},
                           {QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime"))}}));
        if (!waitFor([&] { return fake_engine::mountMarkerPid(mountFolder()) != 0; }, 30000)) {
            ADD_FAILURE() << "the bucket was not connected: " << launcher.readAllStandardError().toStdString();
            return 0;
        }
        return fake_engine::mountMarkerPid(mountFolder());
    }

    // The run has left nothing behind: no engine, no mount, no process, and
    // the data folder as it was, with the installed engine.
    void expectNothingLeft(qint64 engine)
    {
        EXPECT_FALSE(tessel::test::processIsAlive(engine)) << "the engine outlived the program";
        EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(mountFolder()))) << "the mount was left behind";
        // The launcher's helper that ends the stand-ins ends a moment after it.
        EXPECT_TRUE(waitFor([&] { return processesMentioning(dir.path()).isEmpty(); }))
            << "left running: " << processesMentioning(dir.path()).join(u'|').toStdString();
        EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf")), settings);
        EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("brdtessel.conf")), engineConfig);
        EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("photos.conf")), bucketSettings);
        EXPECT_EQ(tessel::test::entries(dataFolder()),
                  (QStringList{QStringLiteral("brdtessel.conf"), QStringLiteral("brdtesselSettings.conf"),
                               QStringLiteral("cache"), QStringLiteral("photos.conf"), QStringLiteral("rcbrd.exe")}));
    }
};

TEST_F(EndToEnd, StartsAgainstTheStandInsConnectsShowsTheGreetingAndEndsCleanlyOnSigterm)
{
    // The bucket connects, its status pass reaches the engine, and the greeting arrives.
    const qint64 engine = startUntilConnected();
    ASSERT_NE(engine, 0);
    QByteArray boxes;
    const auto readBoxes = [&] {
        boxes += launcher.readAllStandardOutput();
        return boxes;
    };
    EXPECT_TRUE(waitFor([&] { return QFile::exists(engineRecords() + QStringLiteral("photos.stats")); }, 20000))
        << "no status pass reached the engine";
    EXPECT_TRUE(waitFor([&] { return readBoxes().contains("tessel/general"); }, 20000)) << "no greeting";

    EXPECT_EQ(requestLines(), (QStringList{QStringLiteral("GET /v1/auth/myip"), QStringLiteral("POST /v1/stat/data"),
                                           QStringLiteral("GET /v2/auth/checkauth"),
                                           QStringLiteral("GET /download/brindle/rc.exe"),
                                           QStringLiteral("GET /v1/auth/myip")}));
    EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("rcbrd.exe")), readBytes(QStringLiteral(TESSEL_FAKE_ENGINE)))
        << "the show installs the engine that the download serves";
    const QList<QByteArray> commandLine = readBytes(engineRecords() + QStringLiteral("photos.args")).split('\n');
    ASSERT_GE(commandLine.size(), 3);
    EXPECT_EQ(commandLine.mid(0, 3),
              (QList<QByteArray>{"mount", "photos:media01", QFile::encodeName(mountFolder())}));
    EXPECT_TRUE(commandLine.contains("--rc-addr=localhost:5572"));
    EXPECT_TRUE(commandLine.contains(QFile::encodeName(dataFolder() + QStringLiteral("brdtessel.conf"))));
    EXPECT_TRUE(readBytes(engineRecords() + QStringLiteral("photos.stats"))
                    .startsWith("POST /vfs/stats {\"fs\":\"photos:media01\"}\n"));

    ::kill(pid_t(launcher.processId()), SIGTERM);
    ASSERT_TRUE(launcher.waitForFinished(30000)) << "the run did not end";
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    EXPECT_EQ(readBoxes(), kGreeting.toUtf8()) << "one greeting and no other box";
    expectNothingLeft(engine);
}

// An engine that the user put in the run's data folder is the one that the
// program runs, and it is left as it was: nothing downloads the fake engine
// over it.
TEST_F(EndToEnd, RunsAnEngineOfTheUsersAndLeavesItAsItWas)
{
    const QByteArray usersEngine = "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(path(QStringLiteral("runs")))
                                   + "'\nexec '" TESSEL_FAKE_ENGINE "' \"$@\"\n";
    writeExecutable(dataFolder() + QStringLiteral("rcbrd.exe"), usersEngine);

    const qint64 engine = startUntilConnected();
    ASSERT_NE(engine, 0);
    EXPECT_EQ(readBytes(path(QStringLiteral("runs"))), "mount\n");
    EXPECT_FALSE(requestLines().contains(QStringLiteral("GET /download/brindle/rc.exe")))
        << requestLines().join(u'|').toStdString();

    ::kill(pid_t(launcher.processId()), SIGTERM);
    ASSERT_TRUE(launcher.waitForFinished(30000)) << "the run did not end";
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(launcher.readAllStandardError())
                    .contains(QStringLiteral(": not the fake engine, left as it is for the program to run")));
    EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("rcbrd.exe")), usersEngine);
    expectNothingLeft(engine);
}

// A run command killed outright cannot pass a signal on: the program gets its
// TERM from the launcher's helper and ends as by Exit, with the stand-ins.
TEST_F(EndToEnd, AKilledRunCommandEndsTheProgramAndTheStandIns)
{
    const qint64 engine = startUntilConnected();
    ASSERT_NE(engine, 0);
    const QString program = build() + QStringLiteral("/app/tessel");
    ASSERT_FALSE(processesMentioning(program).isEmpty());

    ::kill(pid_t(launcher.processId()), SIGKILL);
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_TRUE(waitFor([&] { return processesMentioning(program).isEmpty(); }, 30000))
        << "the program outlived the run command";
    EXPECT_TRUE(waitFor([&] { return processesMentioning(dir.path()).isEmpty(); }, 30000));
    expectNothingLeft(engine);
}

} // namespace
