#include "EngineFixture.h"
#include "EngineProcess.h"
#include "MountMarker.h"
#include "Processes.h"
#include "ScriptedBoxes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/types.h>
#include <ctime>
#include <vector>

using tessel::EngineProcess;
using namespace tessel::test;

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kTimeoutMs);
}

// Everything a component tells: "E:<line>", "B:<beginning>", "end".
class Recorder {
public:
    explicit Recorder(EngineProcess& engine)
    {
        QObject::connect(&engine, &EngineProcess::OnNewLine, &m_context,
                         [this, &engine](EngineProcess* sender, const QString& line,
                                         EngineProcess::OutputType type) {
                             wrongSender |= sender != &engine;
                             stoppedDuringLine |= !engine.IsRunning();
                             events << QLatin1String(type == EngineProcess::OutputType::EntireLine ? "E:" : "B:") + line;
                             if (onLine)
                                 onLine(line);
                         });
        QObject::connect(&engine, &EngineProcess::OnTerminated, &m_context,
                         [this, &engine](EngineProcess* sender) {
                             wrongSender |= sender != &engine;
                             runningAtEnd |= engine.IsRunning();
                             events << QStringLiteral("end");
                             if (onEnd)
                                 onEnd();
                         });
    }

    qsizetype ends() const { return events.count(QStringLiteral("end")); }
    bool hasLineContaining(const QString& text) const
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const QString& e) { return e.startsWith(u"E:") && e.contains(text); });
    }

    QStringList events;
    bool wrongSender = false;
    bool stoppedDuringLine = false;
    bool runningAtEnd = false;
    std::function<void(const QString&)> onLine;
    std::function<void()> onEnd;

private:
    QObject m_context;
};

class EngineProcessTest : public EngineFolder {
protected:
    void TearDown() override
    {
        EXPECT_FALSE(recorder.wrongSender);
        EXPECT_FALSE(recorder.stoppedDuringLine);
        EXPECT_FALSE(recorder.runningAtEnd);
        EngineFolder::TearDown();
    }

    void runEngine()
    {
        engine->setCommandLine(mountCommandLine());
        engine->Execute();
    }
    bool waitForEnd(qsizetype ends = 1)
    {
        return waitFor([&] { return recorder.ends() >= ends; });
    }

    ScriptedBoxes boxes;
    std::unique_ptr<EngineProcess> engine = std::make_unique<EngineProcess>(boxes);
    Recorder recorder{*engine};
};

// One write of the engine is one read here; each step's bytes are written once
// the previous step's texts have arrived.
struct ReadStep {
    const char* hex;
    QStringList eventsSoFar;
};
struct ReadsCase {
    const char* name;
    std::vector<ReadStep> steps;
};
void PrintTo(const ReadsCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineSplitting : public EngineProcessTest, public ::testing::WithParamInterface<ReadsCase> {};

TEST_P(LineSplitting, DeliversLinesAndBeginningsInOrder)
{
    script({});
    runEngine();
    for (const ReadStep& step : GetParam().steps) {
        script({QStringLiteral("raw ") + QLatin1String(step.hex)});
        EXPECT_TRUE(waitFor([&] { return recorder.events.size() >= step.eventsSoFar.size(); }));
        ASSERT_EQ(recorder.events, step.eventsSoFar) << "after " << step.hex;
    }
    script({QStringLiteral("exit 0")});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(recorder.events, GetParam().steps.back().eventsSoFar + QStringList{"end"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitting,
    ::testing::Values(
        ReadsCase{"LineEnds", {{"610d620a630d0a6400650a0a", {"E:a", "E:b", "E:c", "E:de", "E:"}}}},
        ReadsCase{"LineOverThreeReads",
                  {{"6162", {"B:ab"}},
                   {"6364", {"B:ab", "B:abcd"}},
                   {"65660d0a", {"B:ab", "B:abcd", "E:abcdef"}}}},
        ReadsCase{"CrEndsOneReadLfStartsTheNext",
                  {{"780d", {"E:x"}}, {"0a790a", {"E:x", "E:", "E:y"}}}},
        ReadsCase{"CharacterOverTwoReads", {{"41c3", {"B:A"}}, {"a90a", {"B:A", "E:Aé"}}}},
        ReadsCase{"NulInsideABeginning", {{"610062", {"B:ab"}}, {"000a", {"B:ab", "E:ab"}}}},
        ReadsCase{"InvalidBytes", {{"ff41fe0a", {"E:\uFFFDA\uFFFD"}}}}),
    [](const ::testing::TestParamInfo<ReadsCase>& info) { return std::string(info.param.name); });

// The peak of this process's resident memory since the last reset, in KiB;
// -1 where the system does not tell.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

constexpr qint64 kMemoryBoundKiB = 64 * 1024;

// The processor time this process has used so far, all its threads together:
// unlike the time on the clock, it grows only with the work done here, however
// busy the machine is.
qint64 cpuTimeMs()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

// A line of 10 MB through the process: handed out once, cut at the limit,
// with its beginnings before it, in bounded time and memory.
TEST_F(EngineProcessTest, TenMegabyteLineIsCutAndTheNextLineFollows)
{
    constexpr int kBytes = 10 * 1024 * 1024;
    script({QStringLiteral("flood %1").arg(kBytes), QStringLiteral("raw 0a"), QStringLiteral("line after"),
            QStringLiteral("exit 0")});
    const bool peakKnown = resetPeakMemory();
    const qint64 before = peakMemoryKiB();
    const qint64 cpuBefore = cpuTimeMs();
    runEngine();
    ASSERT_TRUE(waitForEnd());
    EXPECT_LT(cpuTimeMs() - cpuBefore, 2000);
    if (peakKnown && before > 0) {
        EXPECT_LT(peakMemoryKiB() - before, kMemoryBoundKiB);
    }

    const QStringList& events = recorder.events;
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"E:after", "end"}));
    const QString cut = QStringLiteral("E:") + QString(tessel::EngineOutput::kMaxLineBytes, u'x');
    EXPECT_EQ(events.count(cut), 1);
    EXPECT_TRUE(events[events.size() - 3] == cut);
    for (qsizetype i = 0; i < events.size() - 3; ++i) {
        EXPECT_TRUE(events[i].startsWith(u"B:") && events[i].size() <= cut.size()
                    && QStringView(events[i]).mid(2).count(u'x') == events[i].size() - 2)
            << "event " << i << " of size " << events[i].size();
    }
}

// A line that never ends: the component keeps neither the line nor the main
// thread, and the engine stops as usual.
TEST_F(EngineProcessTest, EndlessLineCostsNeitherMemoryNorTheMainThread)
{
    script({QStringLiteral("started"), QStringLiteral("endless")});
    const bool peakKnown = resetPeakMemory();
    const qint64 before = peakMemoryKiB();
    runEngine();
    ASSERT_TRUE(waitFor([&] { return recorder.hasLineContaining(QStringLiteral("has been started")); }));

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(20);
    const QString cut = QStringLiteral("E:") + QString(tessel::EngineOutput::kMaxLineBytes, u'x');
    EXPECT_TRUE(waitFor([&] { return recorder.events.contains(cut); }));
    QTest::qWait(1000);
    const QStringList afterOneSecond = recorder.events;
    QTest::qWait(1000);
    tick.stop();
    EXPECT_EQ(recorder.events, afterOneSecond) << "nothing more after the cut";
    // A thread held by the line would miss the ticks for the whole two
    // seconds; a busy machine may delay a tick now and then.
    EXPECT_LT(longestGap, 1000) << "the main thread was held";
    if (peakKnown && before > 0) {
        EXPECT_LT(peakMemoryKiB() - before, kMemoryBoundKiB);
    }

    // Ends inside the line, whose rest is dropped at the end too. (A stop
    // would end the line with the engine's first line of the stop.)
    script({QStringLiteral("exit 0")});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(engine->endReason(), EngineProcess::EndReason::Exited);
    EXPECT_EQ(recorder.events.count(cut), 1);
}

// An engine in its unmount gets no second signal, whoever asks: another Stop,
// or the destruction of its component.
class SlowStop : public EngineProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowStop, SendsOneSignalAndTheEngineUnmounts)
{
    const bool destroyWhileStopping = GetParam();
    constexpr int kUnmountDelayMs = 600;
    QDir().mkpath(path(QStringLiteral("mnt")));
    const QString marker = fake_engine::mountMarker(path(QStringLiteral("mnt")));
    script({QStringLiteral("unmount-delay %1").arg(kUnmountDelayMs), QStringLiteral("started")});
    runEngine();
    ASSERT_TRUE(waitFor([&] { return recorder.hasLineContaining(QStringLiteral("has been started")); }));
    const qint64 pid = fake_engine::mountMarkerPid(path(QStringLiteral("mnt")));
    ASSERT_TRUE(tessel::test::processIsAlive(pid));
    EXPECT_EQ(::getsid(pid_t(pid)), pid_t(pid)) << "a terminal's interrupt must reach the program only";

    QElapsedTimer clock;
    clock.start();
    engine->Stop();
    QTest::qWait(kUnmountDelayMs / 3);
    engine->Stop();
    if (destroyWhileStopping) {
        engine.reset();
        EXPECT_FALSE(tessel::test::processIsAlive(pid));
        EXPECT_GE(clock.elapsed(), kUnmountDelayMs * 9 / 10) << "the destructor waits for the unmount";
    } else {
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(engine->endReason(), EngineProcess::EndReason::Stopped);
        EXPECT_TRUE(recorder.events[recorder.events.size() - 2].contains(u"has been stopped"));
    }
    EXPECT_FALSE(QFile::exists(marker)) << "a second signal left the mount dead";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThenDestroyed" : "ThenStoppedAgain");
                         });

TEST_F(EngineProcessTest, EndReasonTellsAStopFromAnEndOfItsOwn)
{
    const struct {
        QString scriptLine;
        bool stop;
        EngineProcess::EndReason reason;
        int exitCode;
    } cases[] = {
        {QStringLiteral("exit 3"), false, EngineProcess::EndReason::Exited, 3},
        {QStringLiteral("exit 0"), false, EngineProcess::EndReason::Exited, 0},
        {QStringLiteral("crash"), false, EngineProcess::EndReason::Crashed, -1},
        {QStringLiteral("started"), true, EngineProcess::EndReason::Stopped, 0},
    };
    qsizetype runs = 0;
    for (const auto& c : cases) {
        QFile::remove(path(QStringLiteral("photos.ctl")));
        script({QStringLiteral("line go"), c.scriptLine});
        runEngine();
        ASSERT_TRUE(waitFor([&] { return recorder.events.contains(u"E:go"); }));
        if (c.stop)
            engine->Stop();
        ASSERT_TRUE(waitForEnd(++runs));
        EXPECT_EQ(engine->endReason(), c.reason) << c.scriptLine.toStdString();
        if (c.exitCode >= 0) {
            EXPECT_EQ(engine->exitCode(), c.exitCode) << c.scriptLine.toStdString();
        }
        recorder.events.removeAll(QStringLiteral("E:go"));
    }
}

TEST_F(EngineProcessTest, EndFollowsTheLastLineAndTheComponentRunsAgain)
{
    script({QStringLiteral("line first"), QStringLiteral("raw 7461696c"), QStringLiteral("exit 3")});
    recorder.onEnd = [&] {
        if (recorder.ends() == 1)
            engine->Execute();
    };
    runEngine();
    EXPECT_TRUE(engine->IsRunning());
    ASSERT_TRUE(waitForEnd(2));
    QTest::qWait(200);

    const QStringList oneRun{"E:first", "B:tail", "E:tail", "end"};
    EXPECT_EQ(recorder.events, oneRun + oneRun);
    EXPECT_FALSE(engine->IsRunning());
}

// A handler that opens a modal box runs a nested event loop; output that
// arrives meanwhile waits until the handler returns.
TEST_F(EngineProcessTest, HandlerWithNestedEventLoopSeesLaterOutputAfterwards)
{
    script({QStringLiteral("line one"), QStringLiteral("sleep 100"), QStringLiteral("line two"),
            QStringLiteral("raw 7468"), QStringLiteral("sleep 100"), QStringLiteral("raw 7265650a"),
            QStringLiteral("exit 0")});
    recorder.onLine = [&](const QString& line) {
        if (line != u"one")
            return;
        QEventLoop modal;
        QTimer::singleShot(1000, &modal, &QEventLoop::quit);
        modal.exec();
        recorder.events << QStringLiteral("closed");
    };
    runEngine();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(recorder.events, (QStringList{"E:one", "closed", "E:two", "B:th", "E:three", "end"}));
}

TEST_F(EngineProcessTest, StopReturnsAtOnceAndTheEngineEndsItsService)
{
    script({QStringLiteral("started")});
    runEngine();
    ASSERT_TRUE(waitFor([&] { return recorder.hasLineContaining(QStringLiteral("has been started")); }));

    engine->Stop();
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_EQ(recorder.ends(), 0);
    ASSERT_TRUE(waitForEnd());
    ASSERT_GE(recorder.events.size(), 3);
    EXPECT_TRUE(recorder.events[recorder.events.size() - 2].contains(u"has been stopped"));
    EXPECT_FALSE(engine->IsRunning());
}

TEST_F(EngineProcessTest, EngineIgnoringTheStopIsKilledAfterTheGracePeriod)
{
    constexpr int kGraceMs = 700;
    engine->setStopGraceMs(kGraceMs);
    engine->setCommandLine(QStringLiteral(R"(/bin/sh -c "trap '' TERM; echo ready; exec sleep 60")"));
    engine->Execute();
    ASSERT_TRUE(waitFor([&] { return recorder.events.contains(u"E:ready"); }));

    QElapsedTimer clock;
    clock.start();
    engine->Stop();
    ASSERT_TRUE(waitForEnd());
    EXPECT_GE(clock.elapsed(), kGraceMs * 9 / 10);
    EXPECT_EQ(recorder.events, (QStringList{"E:ready", "end"}));
}

// Creates what the command line names in the folder; returns the program.
struct BadProgram {
    const char* name;
    std::function<QString(const QString& folder)> create;
};
void PrintTo(const BadProgram& c, std::ostream* os)
{
    *os << c.name;
}

class StartFailure : public EngineProcessTest, public ::testing::WithParamInterface<BadProgram> {};

TEST_P(StartFailure, IsShownThenEndsFromTheEventLoop)
{
    const QString program = GetParam().create(folder());
    qsizetype boxesAtEnd = -1;
    recorder.onEnd = [&] { boxesAtEnd = boxes.shown.size(); };

    engine->setCommandLine(quoted(program) + QStringLiteral(" mount photos:media01"));
    engine->Execute();
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(recorder.events.isEmpty());

    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("error: Could not start \"") + program + QStringLiteral("\": ")))
        << boxes.shown[0].toStdString();
    EXPECT_EQ(boxesAtEnd, 1);
    EXPECT_EQ(recorder.events, QStringList{"end"});
    EXPECT_FALSE(engine->IsRunning());
    EXPECT_EQ(engine->endReason(), EngineProcess::EndReason::FailedToStart);

    // The same component starts a good program afterwards.
    script({QStringLiteral("line ok"), QStringLiteral("exit 0")});
    runEngine();
    ASSERT_TRUE(waitForEnd(2));
    EXPECT_EQ(recorder.events, (QStringList{"end", "E:ok", "end"}));
    EXPECT_EQ(boxes.shown.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    ::testing::Values(BadProgram{"Missing", [](const QString& folder) { return folder + QStringLiteral("/rcbrd.exe"); }},
                      BadProgram{"TextFileWithExecBit",
                                 [](const QString& folder) {
                                     QFile file(folder + QStringLiteral("/rcbrd.exe"));
                                     EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                                     file.write("just some notes\n");
                                     file.close();
                                     EXPECT_TRUE(file.setPermissions(file.permissions() | QFile::ExeOwner));
                                     return file.fileName();
                                 }},
                      BadProgram{"NoProgram", [](const QString&) { return QString(); }}),
    [](const ::testing::TestParamInfo<BadProgram>& info) { return std::string(info.param.name); });

// The script prints its process id first; exec keeps it for the program run.
struct RunningChild {
    const char* name;
    const char* script;
    const char* readyText;
};
void PrintTo(const RunningChild& c, std::ostream* os)
{
    *os << c.name;
}

class Destruction : public EngineProcessTest, public ::testing::WithParamInterface<RunningChild> {};

TEST_P(Destruction, EndsTheProcessAndTellsNothing)
{
    engine->setStopGraceMs(300);
    QString shellScript = QString::fromUtf8(GetParam().script);
    shellScript.replace(QStringLiteral("@MOUNT@"),
                        QStringLiteral("'%1' mount photos:media01 '%2' --config '%3' --cache-dir '%4' "
                                       "--vfs-cache-mode writes")
                            .arg(fakeEngine(), path(QStringLiteral("mnt")), path(QStringLiteral("brdtessel.conf")),
                                 path(QStringLiteral("cache"))));
    engine->setCommandLine(QStringLiteral("/bin/sh -c ") + quoted(shellScript));
    engine->Execute();
    ASSERT_TRUE(waitFor([&] { return recorder.hasLineContaining(QLatin1String(GetParam().readyText)); }));
    bool isNumber = false;
    const pid_t pid = recorder.events.value(0).mid(2).toInt(&isNumber);
    ASSERT_TRUE(isNumber) << recorder.events.value(0).toStdString();
    const QStringList before = recorder.events;

    engine.reset();
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    QTest::qWait(100);
    EXPECT_EQ(recorder.events, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Destruction,
    ::testing::Values(RunningChild{"Engine", "echo $$; exec @MOUNT@", "has been started"},
                      RunningChild{"IgnoresTerminate", "trap '' TERM; echo $$; echo ready; exec sleep 60", "ready"}),
    [](const ::testing::TestParamInfo<RunningChild>& info) { return std::string(info.param.name); });

} // namespace
