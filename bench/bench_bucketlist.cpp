#include "ConfigStore.h"
#include "BenchSupport.h"
#include "Platform.h"
#include "TFrmMain.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBuckets = 1000;

// The list load of 1,000 buckets, each with its section in the engine
// configuration file and its own settings file, into the real grid.
void BM_reloadConfiguration(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    std::unique_ptr<tessel::Platform> platform = tessel::createSystemPlatform();
    tessel::bench::NoBoxes boxes;
    TFrmMain window(*platform, boxes);
    window.FormCreate();
    window.store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));

    QByteArray engine;
    for (int i = 0; i < kBuckets; ++i) {
        const QByteArray name = "bucket" + QByteArray::number(1000 + i);
        engine += "[" + name + "]\r\ntype=s3\r\nprovider=Other\r\naccess_key_id=AKIA" + name
                  + "\r\nsecret_access_key=s3cr3t" + name
                  + "\r\nendpoint=https://s3.brindle.example\r\nacl=bucket-owner-full-control\r\n";
        tessel::bench::writeFile(window.AppDataFolder + QString::fromUtf8(name) + QStringLiteral(".conf"),
                  "[Settings]\r\nautoActivate=false\r\nuseCache=true\r\nmountNetwork=false\r\n"
                  "mountpoint=/srv/mounts\r\nbucketid=" + name
                      + "-7f3c2a\r\nuseDefaultCacheLocation=true\r\ncacheLocation=default\r\n");
    }
    tessel::bench::writeFile(window.ConfigFile, engine);

    for (auto _ : state) {
        window.reloadConfiguration();
        if (window.Configs.size() != kBuckets)
            state.SkipWithError("not every bucket was listed");
    }
    state.SetItemsProcessed(state.iterations() * kBuckets);
}
BENCHMARK(BM_reloadConfiguration)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tessel::bench::runWithWidgets(argc, argv);
}
