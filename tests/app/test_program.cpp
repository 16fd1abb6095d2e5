#include "Error.h"
#include "FakeAccountService.h"
#include "FakePlatform.h"
#include "FuseMounts.h"
#include "MountMarker.h"
#include "Processes.h"
#include "ProgramMain.h"
#include "RawWebSocketBroker.h"
#include "RecordingMain.h"
#include "ScriptedBoxes.h"
#include "TestCertificate.h"
#include "TestFiles.h"
#include "Wait.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

using tessel::test::FakePlatform;
using tessel::test::RecordingMain;
using tessel::test::ScriptedBoxes;

namespace {

const QStringList kDialogNames{
    QStringLiteral("frmSettings"), QStringLiteral("frmAbout"), QStringLiteral("frmProgress"),
    QStringLiteral("frmLogin"), QStringLiteral("frmQuota"), QStringLiteral("frmCacheInformation"),
    QStringLiteral("frmRegister")};

QStringList dialogsAlive()
{
    QStringList names;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (kDialogNames.contains(widget->objectName()))
            names << widget->objectName();
    return names;
}

// Notes which dialogs already existed when its creation steps ended.
class ProbingMain : public RecordingMain {
public:
    using RecordingMain::RecordingMain;
    QStringList dialogsAtCreation;
    bool failCreation = false;

protected:
    void checkSession() override
    {
        if (failCreation)
            throw tessel::Error(QStringLiteral("Session store unreadable"));
        RecordingMain::checkSession();
    }
    void openNotificationChannel() override
    {
        dialogsAtCreation = dialogsAlive();
        RecordingMain::openNotificationChannel();
    }
};

TEST(ProgramBlock, CreatesEveryWindowOnceMainWindowFirst)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    ScriptedBoxes boxes;
    ProbingMain* main = nullptr;

    {
        tessel::Forms forms = tessel::createForms(
            [&] {
                auto window = std::make_unique<ProbingMain>(platform, boxes);
                main = window.get();
                return window;
            },
            platform, boxes);

        EXPECT_EQ(forms.FrmMain.get(), main);
        EXPECT_TRUE(main->dialogsAtCreation.isEmpty())
            << main->dialogsAtCreation.join(u',').toStdString();
        QStringList created = dialogsAlive();
        created.sort();
        QStringList expected = kDialogNames;
        expected.sort();
        EXPECT_EQ(created, expected);
        EXPECT_EQ(forms.frmSettings->windowTitle(), QStringLiteral("Bucket Settings"));
        EXPECT_EQ(forms.frmQuota->windowTitle(), QStringLiteral("Quota warning"));
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
    EXPECT_TRUE(dialogsAlive().isEmpty());
}

// Windows held by a set that is assigned another go first, dialogs before
// the main window that parents them, as at the end of a run.
TEST(ProgramBlock, AssigningAnotherSetDestroysTheWindowsHeldBefore)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    ScriptedBoxes boxes;
    const auto make = [&] {
        return tessel::createForms([&] { return std::make_unique<ProbingMain>(platform, boxes); }, platform,
                                   boxes);
    };

    tessel::Forms forms = make();
    forms = make();
    EXPECT_EQ(dialogsAlive().size(), kDialogNames.size());
    forms = tessel::Forms();
    EXPECT_TRUE(dialogsAlive().isEmpty());
}

TEST(ProgramBlock, ErrorInCreationIsShownAndStartUpGoesOn)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    ScriptedBoxes boxes;

    tessel::Forms forms = tessel::createForms(
        [&] {
            auto window = std::make_unique<ProbingMain>(platform, boxes);
            window->failCreation = true;
            return window;
        },
        platform, boxes);

    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("error: Session store unreadable.")});
    EXPECT_NE(forms.frmRegister, nullptr);
    auto* main = static_cast<ProbingMain*>(forms.FrmMain.get());
    EXPECT_FALSE(main->steps.contains(QStringLiteral("openNotificationChannel")));
}

// The real program, run for a user of its own.
class RealProgram : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Added to the program's environment.
    QProcessEnvironment extraEnvironment;
    // The program, or the probe of it whose boxes answer themselves.
    QString binary = QStringLiteral(TESSEL_BINARY);
    // A command, with its arguments, that runs the program; none runs it directly.
    QStringList launcher;

    void startProgram(QProcess& process,
                      const std::function<void(QProcessEnvironment&)>& adjust = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/run"));
        if (adjust)
            adjust(env);
        env.insert(extraEnvironment);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        if (launcher.isEmpty())
            process.start(binary, {});
        else
            process.start(launcher.first(), launcher.mid(1) << binary);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    void SetUp() override
    {
        QDir().mkpath(dir.path() + QStringLiteral("/config"));
        QDir().mkpath(dir.path() + QStringLiteral("/run"));
        QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    }

    // Waits until the program has made its data folder, as it does once it runs.
    bool waitForStartUp()
    {
        QElapsedTimer waited;
        waited.start();
        while (!QDir(cache()).exists() && waited.elapsed() < 20000)
            QThread::msleep(50);
        return QDir(cache()).exists();
    }
    QString cache() const { return dir.path() + QStringLiteral("/config/brindle/Tessel/cache"); }
};

using SecondInstance = RealProgram;

TEST_F(SecondInstance, EndsAtOnceWithExitCodeZeroWhileTheFirstRuns)
{
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(waitForStartUp()) << "the first instance did not start up";

    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray());

    EXPECT_EQ(first.state(), QProcess::Running) << "the first instance must not be disturbed";
    first.kill();
    first.waitForFinished(10000);

    // With the first instance gone, the next start runs.
    QProcess third;
    startProgram(third);
    EXPECT_FALSE(third.waitForFinished(2000)) << "a start after the end of the first must run";
    third.kill();
    third.waitForFinished(10000);
}

// Without a runtime folder the lock lives in the user's own data folder; two
// starts still meet there.
TEST_F(SecondInstance, WithoutRuntimeFolderTheLockLivesInTheDataFolder)
{
    QDir().mkpath(dir.path() + QStringLiteral("/tmp"));
    const auto noRuntime = [this](QProcessEnvironment& env) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), dir.path() + QStringLiteral("/tmp"));
    };
    QProcess first;
    startProgram(first, noRuntime);
    ASSERT_TRUE(waitForStartUp()) << "the first instance did not start up";
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/config/brindle/Tessel/app.brd.tessel.lock")).isFile());

    QProcess second;
    startProgram(second, noRuntime);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // Qt itself makes a runtime folder of its own there; no lock goes anywhere in it.
    QDirIterator temp(dir.path() + QStringLiteral("/tmp"), QDir::Files | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (temp.hasNext())
        ADD_FAILURE() << "in the temporary folder: " << temp.next().toStdString();
    first.kill();
    first.waitForFinished(10000);
}

// A guard that cannot be set up is no second instance: the program says why,
// on the error output and in a box, and ends with an error instead of running
// unguarded or vanishing silently.
TEST_F(SecondInstance, GuardThatCannotBeSetUpEndsWithExitCodeOneAndAMessage)
{
    const QString lock = dir.path() + QStringLiteral("/run/app.brd.tessel.lock");
    ASSERT_TRUE(QDir().mkpath(lock + QStringLiteral("/inside")));
    binary = QStringLiteral(TESSEL_PROGRAM_PROBE);
    extraEnvironment.insert(QStringLiteral("PROBE_ROOT"), dir.path() + QStringLiteral("/root"));

    QProcess program;
    startProgram(program);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const QString message = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(message.contains(QStringLiteral("brindle Tessel: Cannot make sure that only one instance runs.")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(lock)) << message.toStdString();
    const QString boxes = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(boxes.startsWith(QStringLiteral("error: Cannot make sure that only one instance runs.")))
        << boxes.toStdString();
    EXPECT_EQ(boxes.count(u'\n'), 1) << "one box";
    EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/root/roaming/brindle/Tessel/cache")).exists())
        << "no window was created";
}

} // namespace

namespace {

// The real program with one bucket that it connects at start, mounted at a
// folder below mountBase (by default the test's folder "mnt") by the fake
// engine, which takes its time to unmount.
class ProgramWithABucket : public RealProgram {
protected:
    static constexpr int kUnmountDelayMs = 800;

    void SetUp() override
    {
        RealProgram::SetUp();
        const QString data = dir.path() + QStringLiteral("/config/brindle/Tessel/");
        QDir().mkpath(data);
        QDir().mkpath(dir.path() + QStringLiteral("/engine"));
        if (mountBase.isEmpty())
            mountBase = dir.path() + QStringLiteral("/mnt");
        mountFolder = mountBase + QStringLiteral("/photos");
        tessel::test::writeBytes(data + QStringLiteral("brdtessel.conf"), "[photos]\r\ntype=s3\r\n");
        tessel::test::writeBytes(data + QStringLiteral("brdtesselSettings.conf"),
                                 "[Settings]\r\nconfigMigrated=true\r\nconfigMigrated2=true\r\n");
        tessel::test::writeBytes(data + QStringLiteral("photos.conf"),
                                 "[Settings]\r\nautoActivate=true\r\nbucketid=media01\r\nmountpoint="
                                     + QFile::encodeName(mountBase) + "\r\n");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSEL_FAKE_ENGINE), data + QStringLiteral("rcbrd.exe")));
        extraEnvironment.insert(QStringLiteral("FAKE_ENGINE_DIR"), dir.path() + QStringLiteral("/engine"));
        extraEnvironment.insert(QStringLiteral("FAKE_ENGINE_UNMOUNT_MS"), QString::number(kUnmountDelayMs));
        // The show's connectivity check must reach the service.
        ASSERT_TRUE(service.started()) << service.startError().toStdString();
        for (const auto& [name, value] : service.programEnvironment())
            extraEnvironment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }

    tessel::test::FakeAccountService service;
    QString mountBase;
    QString mountFolder;
};

// The program stays the one of its user until its very end: a start while it
// waits for its engine to unmount ends at once without a word, and does not
// disturb the end; a start after the end runs.
TEST_F(ProgramWithABucket, ASecondStartDuringTheExitEndsAtOnceAndOneAfterTheEndRuns)
{
    // The engine takes its time to stop until the test lets it end.
    const QString script = dir.path() + QStringLiteral("/engine/photos.ctl");
    tessel::test::writeBytes(script, "unmount-delay 60000\nstarted\n");
    QProcess first;
    startProgram(first);
    ASSERT_TRUE(tessel::test::waitFor([&] { return fake_engine::mountMarkerPid(mountFolder) != 0; }, 20000))
        << "the program did not connect its bucket";
    const qint64 engine = fake_engine::mountMarkerPid(mountFolder);

    ::kill(pid_t(first.processId()), SIGTERM);
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(10000)) << "a second program runs beside the ending one";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(first.state(), QProcess::Running) << "the start came after the end";
    EXPECT_EQ(fake_engine::mountMarkerPid(mountFolder), engine);

    QFile control(script);
    ASSERT_TRUE(control.open(QIODevice::Append));
    control.write("exit 0\n");
    control.close();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(tessel::test::processIsAlive(engine));

    tessel::test::writeBytes(script, "started\n");
    QProcess third;
    startProgram(third);
    EXPECT_TRUE(tessel::test::waitFor(
        [&] {
            const qint64 mounted = fake_engine::mountMarkerPid(mountFolder);
            return mounted != 0 && mounted != engine;
        },
        20000))
        << "a start after the end must run and connect the bucket";
    third.terminate();
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
}

class ProgramWithEngine : public ProgramWithABucket, public ::testing::WithParamInterface<int> {};

// However the program is told to end, its engine unmounts (one signal, no
// dead mount) and ends, and the remote-control port is free again. After a
// kill the engine writes while it stops, with nobody left of the program but
// its guard, and still ends cleanly; then the guard ends too.
TEST_P(ProgramWithEngine, EndOfTheProgramEndsItsEngineCleanly)
{
    const int signalNumber = GetParam();
    // The engine and the guard come to this test once the program has gone.
    const tessel::test::OrphanAdopter adopter;
    QProcess program;
    startProgram(program);
    ASSERT_TRUE(tessel::test::waitFor([&] { return fake_engine::mountMarkerPid(mountFolder) != 0; }, 20000))
        << "the program did not connect its bucket";
    const qint64 engine = fake_engine::mountMarkerPid(mountFolder);
    ASSERT_TRUE(tessel::test::processIsAlive(engine));

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(program.processId()), signalNumber);
    ASSERT_TRUE(program.waitForFinished(15000));
    if (signalNumber == SIGKILL) {
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
        const int status = tessel::test::reapChild(engine, 15000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the engine did not end cleanly: wait status " << status;
    } else {
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the signal ends the run as Exit does";
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_GE(clock.elapsed(), kUnmountDelayMs * 9 / 10) << "the program waits for its engine";
        EXPECT_FALSE(tessel::test::processIsAlive(engine)) << "the engine ended before the program";
    }
    EXPECT_TRUE(tessel::test::waitFor([&] { return !tessel::test::processIsAlive(engine); }, 10000))
        << "the engine lives on as an orphan";
    EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(mountFolder))) << "the mount was left dead";
    EXPECT_TRUE(tessel::test::waitFor([&] { return tessel::test::childrenRunning(binary).isEmpty(); }, 10000))
        << "the guard outlived the engine";
    QTcpServer port;
    EXPECT_TRUE(port.listen(QHostAddress::LocalHost, 5572)) << "the engine's port is still held";
}

// A kill may come the moment the engine runs, before the program has done
// anything more. Every message to the guard is held back here for a second,
// which opens that moment wide: the engine still gets its one signal and a
// reader of its output, unmounts and ends cleanly, and the guard ends too.
TEST_F(ProgramWithABucket, KillTheMomentTheEngineRunsStillEndsItCleanly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const tessel::test::OrphanAdopter adopter;
    launcher = QStringList{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"),
                           QStringLiteral("--seccomp-bpf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("-e"), QStringLiteral("trace=sendmsg"), QStringLiteral("-e"),
                           QStringLiteral("inject=sendmsg:delay_enter=1000000"), QStringLiteral("--")};
    QProcess tracer;
    startProgram(tracer);
    ASSERT_TRUE(tessel::test::waitFor([&] { return fake_engine::mountMarkerPid(mountFolder) != 0; }, 20000))
        << "the program did not connect its bucket";
    const qint64 engine = fake_engine::mountMarkerPid(mountFolder);
    const QList<qint64> program = tessel::test::childrenRunning(binary, tracer.processId());
    ASSERT_EQ(program.size(), 1);

    ::kill(pid_t(program[0]), SIGKILL);
    // Its engine comes to this test once the last of its threads has gone.
    ASSERT_TRUE(tessel::test::waitFor(
        [&] { return tessel::test::statFields(engine).value(1) == QByteArray::number(::getpid()); }, 15000));
    const int status = tessel::test::reapChild(engine, 15000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the engine did not end cleanly: wait status " << status;
    EXPECT_FALSE(QFile::exists(fake_engine::mountMarker(mountFolder))) << "the mount was left dead";
    EXPECT_TRUE(tracer.waitForFinished(15000)) << "the guard outlived the engine";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramWithEngine, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                             case SIGTERM: return std::string("SIGTERM");
                             case SIGINT: return std::string("SIGINT");
                             case SIGHUP: return std::string("SIGHUP");
                             default: return std::string("SIGKILL");
                             }
                         });

} // namespace

namespace {

using tessel::test::RawWebSocketBroker;

// The CPU time the process has used so far, its threads together, in ms.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the name in brackets: state, then the fields from the 4th on;
    // user time and system time are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// The real program against its account service on loopback and a hostile
// broker of the test's own.
class ProgramAgainstAHostileBroker : public RealProgram {
protected:
    tessel::test::TestCertificate certificate = tessel::test::TestCertificate::make(dir.path());
    RawWebSocketBroker broker{certificate};
    tessel::test::FakeAccountService service;

    void SetUp() override
    {
        RealProgram::SetUp();
        ASSERT_TRUE(certificate.isValid());
        ASSERT_TRUE(broker.isListening());
        ASSERT_TRUE(service.started()) << service.startError().toStdString();
        const QString data = dir.path() + QStringLiteral("/config/brindle/Tessel/");
        QDir().mkpath(data);
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSEL_FAKE_ENGINE), data + QStringLiteral("rcbrd.exe")));
        for (const auto& [name, value] : service.programEnvironment())
            extraEnvironment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        extraEnvironment.insert(QStringLiteral("TESSEL_BROKER_HOST"), QStringLiteral("127.0.0.1"));
        extraEnvironment.insert(QStringLiteral("TESSEL_BROKER_PORT"), QString::number(broker.port()));
    }

    int framesOf(quint8 opcode)
    {
        const QList<RawWebSocketBroker::Frame>& frames = broker.connection(0).frames;
        return int(std::count_if(frames.begin(), frames.end(),
                                 [opcode](const RawWebSocketBroker::Frame& frame) { return frame.opcode == opcode; }));
    }
};

TEST_F(ProgramAgainstAHostileBroker, BurstOfTenThousandMessagesLeavesItRunningSmallAndAnswering)
{
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    startProgram(program);
    const qint64 pid = program.processId();
    // Both subscriptions arrived: the window is up and its event loop runs.
    ASSERT_TRUE(tessel::test::waitFor(
        [&] {
            if (broker.connectionCount() == 0)
                return false;
            const QList<QByteArray>& sent = broker.connection(0).binaryMessages;
            return std::count_if(sent.begin(), sent.end(),
                                 [](const QByteArray& message) { return message.startsWith('\x82'); })
                   == 2;
        },
        20000));
    QTest::qWait(1000);
    const qint64 memoryBefore = tessel::test::residentKiB(pid);
    const qint64 cpuBefore = cpuMs(pid);

    for (int i = 0; i < 10000; ++i)
        broker.sendBinary(broker.connection(0),
                          RawWebSocketBroker::publishPacket("tessel/general", "Sale ends " + QByteArray::number(i)));
    // The program answers pings from the burst on: each answer comes once it
    // has read what came before.
    qint64 longestAnswerMs = 0;
    for (int ping = 0; ping < 15; ++ping) {
        const int pongs = framesOf(0xA);
        QElapsedTimer answer;
        answer.start();
        broker.sendFrame(broker.connection(0), 0x9, "alive?");
        ASSERT_TRUE(tessel::test::waitFor([&] { return framesOf(0xA) > pongs; }, 20000)) << "ping " << ping;
        longestAnswerMs = std::max(longestAnswerMs, answer.elapsed());
        QTest::qWait(100);
    }

    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(broker.connection(0).ended);
    EXPECT_LT(longestAnswerMs, 3000) << "allowing for a busy machine";
    EXPECT_LT(cpuMs(pid) - cpuBefore, 1000) << "its work for the whole burst";
    EXPECT_LT(tessel::test::residentKiB(pid) - memoryBefore, 50 * 1024);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Every message beyond the five boxes is counted in a note, the last one
    // written at the end if its second had not ended yet.
    const QString log = QString::fromLocal8Bit(
        tessel::test::readBytes(dir.path() + QStringLiteral("/config/brindle/Tessel/log.txt")));
    static const QRegularExpression note(
        QStringLiteral(" - Not shown, as 5 message boxes are open: (\\d+) messages? on tessel/general\r\n"));
    qint64 noted = 0;
    for (const QRegularExpressionMatch& match : note.globalMatch(log))
        noted += match.captured(1).toLongLong();
    EXPECT_EQ(noted, 10000 - 5) << log.toStdString();
}

} // namespace

namespace {

// The real program whose bucket's folder lies beneath a real mount whose
// server hangs, as a network share's may: the folder's preparation waits in
// the kernel for good.
class ProgramBeneathAHungMount : public ProgramWithABucket {
protected:
    void SetUp() override
    {
        if (!tessel::test::enterPrivateMountNamespace())
            GTEST_SKIP() << "no rights to mount here";
        hung = dir.path() + QStringLiteral("/share");
        device = tessel::test::mountFuse(hung, QStringLiteral("share:export"));
        if (device < 0)
            GTEST_SKIP() << "FUSE cannot be mounted here";
        mountBase = hung + QStringLiteral("/buckets");
        ProgramWithABucket::SetUp();
    }
    void TearDown() override { tessel::test::releaseMounts(device, {hung}); }

    // The number of the process's threads that wait on a FUSE mount.
    static qsizetype threadsWaitingOnFuse(qint64 pid)
    {
        qsizetype waiting = 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (tessel::test::readBytes(tasks + u'/' + thread + QStringLiteral("/stack")).contains("fuse_"))
                ++waiting;
        }
        return waiting;
    }

    QString hung;
    int device = -1;
};

// A request to end the run ends it at once, with the worker that waits on
// the mount given up.
TEST_F(ProgramBeneathAHungMount, ARequestToEndEndsTheRunAtOnce)
{
    QProcess program;
    startProgram(program);
    ASSERT_TRUE(tessel::test::waitFor([&] { return threadsWaitingOnFuse(program.processId()) > 0; }, 20000))
        << "the program did not start making the folder ready";

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(15000)) << "the program still runs";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_LT(clock.elapsed(), 5000);
}

} // namespace
