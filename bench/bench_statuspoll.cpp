#include "BenchSupport.h"
#include "ConfigStore.h"
#include "Platform.h"
#include "TFrmMain.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBuckets = 24;

// A main window with 24 connected buckets, each running the fake engine with
// its remote control on the program's ports 5572 to 5595. The first engine
// runs the given script before it answers; the others answer at once.
class PollBench {
public:
    explicit PollBench(const QByteArray& firstScript)
    {
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        qputenv("FAKE_ENGINE_DIR", m_engineDir.path().toUtf8());
        m_platform = tessel::createSystemPlatform();
        m_window = std::make_unique<TFrmMain>(*m_platform, m_boxes);
        m_window->FormCreate();
        m_window->store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
        if (!QFile::copy(QStringLiteral(TESSEL_FAKE_ENGINE), m_window->AppDataFolder + m_window->RCCommand))
            qFatal("cannot install the fake engine");
        QByteArray engine;
        for (int i = 0; i < kBuckets; ++i) {
            const QByteArray name = "bucket" + QByteArray::number(i);
            engine += "[" + name + "]\r\ntype=s3\r\n";
            tessel::bench::writeFile(m_window->AppDataFolder + QString::fromUtf8(name) + QStringLiteral(".conf"),
                                     "[Settings]\r\nbucketid=id" + QByteArray::number(i) + "\r\n");
            tessel::bench::writeFile(m_engineDir.filePath(QString::fromUtf8(name) + QStringLiteral(".ctl")),
                                     (i == 0 ? firstScript : "stats 1 " + QByteArray::number(i) + "\n")
                                         + "started\n");
        }
        tessel::bench::writeFile(m_window->ConfigFile, engine);
        m_window->reloadConfiguration();
        m_window->tmrStatRunner->stop();
        for (const TMount& record : m_window->mounts)
            m_window->connectBucket(record.mountName);
        waitUntilConnected();
    }

    TFrmMain& window() { return *m_window; }

private:
    void waitUntilConnected()
    {
        const QDeadlineTimer deadline(30000);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            bool all = true;
            for (const TMount& record : m_window->mounts)
                all = all && record.statusMessage == u"Connected";
            if (all)
                return;
            if (deadline.hasExpired())
                qFatal("the engines did not start");
        }
    }

    QTemporaryDir m_home;
    QTemporaryDir m_engineDir;
    tessel::bench::NoBoxes m_boxes;
    std::unique_ptr<tessel::Platform> m_platform;
    std::unique_ptr<TFrmMain> m_window;
};

// One pass over 24 engines that all answer.
void BM_statusPass_allAnswer(benchmark::State& state)
{
    PollBench bench("stats 0 0\n");
    for (auto _ : state)
        bench.window().updateStatistics();
    if (bench.window().mounts[kBuckets - 1].uploadsQueued != kBuckets - 1)
        state.SkipWithError("the last engine was not asked");
}
BENCHMARK(BM_statusPass_allAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass over 24 engines of which the first accepts the request and never
// answers; with a time-out of 1 s the pass takes that one time-out and asks
// the other 23 all the same.
void BM_statusPass_firstHangs(benchmark::State& state)
{
    PollBench bench("stats-hang\n");
    bench.window().statusPollTimeoutMs = 1000;
    for (auto _ : state)
        bench.window().updateStatistics();
    if (bench.window().mounts[kBuckets - 1].uploadsQueued != kBuckets - 1)
        state.SkipWithError("the engines after the first were not asked");
}
BENCHMARK(BM_statusPass_firstHangs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return tessel::bench::runWithWidgets(argc, argv);
}
