#include "ConfigStore.h"
#include "EngineOutput.h"
#include "EngineProcess.h"
#include "BenchSupport.h"
#include "Platform.h"
#include "TFrmMain.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A main window with 24 listed buckets; lines come from the last one's engine.
class LineBench {
public:
    LineBench()
    {
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        m_platform = tessel::createSystemPlatform();
        m_window = std::make_unique<TFrmMain>(*m_platform, m_boxes);
        m_window->FormCreate();
        m_window->store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
        QByteArray engine;
        for (int i = 0; i < 24; ++i) {
            const QByteArray name = "bucket" + QByteArray::number(i);
            engine += "[" + name + "]\r\ntype=s3\r\n";
            tessel::bench::writeFile(m_window->AppDataFolder + QString::fromUtf8(name) + QStringLiteral(".conf"),
                      "[Settings]\r\nmountpoint=/srv/m\r\n");
        }
        tessel::bench::writeFile(m_window->ConfigFile, engine);
        m_window->reloadConfiguration();
    }

    void handle(const QString& line, tessel::EngineProcess::OutputType outputType =
                                         tessel::EngineProcess::OutputType::EntireLine)
    {
        m_window->engineNewLine(m_window->mounts[23].process, line, outputType);
    }

private:
    QTemporaryDir m_home;
    tessel::bench::NoBoxes m_boxes;
    std::unique_ptr<tessel::Platform> m_platform;
    std::unique_ptr<TFrmMain> m_window;
};

// A progress line: written to the log (which is deleted at its size limit)
// and shown in the bucket's row.
void BM_engineNewLine_progress(benchmark::State& state)
{
    LineBench bench;
    const QString line = QStringLiteral(
        "2026/12/12 10:00:01 NOTICE:   3.700 MiB / 10 MiB, 37%, 1.2 MiB/s, ETA 5s");
    for (auto _ : state)
        bench.handle(line);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_engineNewLine_progress);

// The statistics line of an idle engine: recognised and dropped.
void BM_engineNewLine_idle(benchmark::State& state)
{
    LineBench bench;
    const QString line = QStringLiteral("2026/12/12 10:00:01 NOTICE:           0 B / 0 B, -, 0 B/s, ETA -");
    for (auto _ : state)
        bench.handle(line);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_engineNewLine_idle);

// A line without a line end of the given size, read in 64 KiB pieces: cut
// into texts as the engine component does and handed to the line handler. The
// time must grow in proportion to the size.
void BM_engineOutput_lineWithoutEnd(benchmark::State& state)
{
    LineBench bench;
    const qsizetype size = state.range(0);
    const QByteArray piece(64 * 1024, 'x');
    for (auto _ : state) {
        tessel::EngineOutput output;
        std::deque<tessel::EngineOutput::Text> texts;
        for (qsizetype done = 0; done < size; done += piece.size()) {
            output.read(piece, texts);
            for (; !texts.empty(); texts.pop_front()) {
                bench.handle(texts.front().text, texts.front().entireLine
                                                     ? tessel::EngineProcess::OutputType::EntireLine
                                                     : tessel::EngineProcess::OutputType::BeginningOfLine);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_engineOutput_lineWithoutEnd)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tessel::bench::runWithWidgets(argc, argv);
}
