#include "ConfigStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBuckets = 1000;

QString bucketName(int i)
{
    return QStringLiteral("bucket%1").arg(i, 4, 10, QChar(u'0'));
}

void writeFile(const QString& fileName, const QByteArray& data)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(fileName));
}

// A data folder with an engine configuration file of 1,000 buckets, six keys
// each, and 1,000 bucket settings files.
class DataFolder {
public:
    DataFolder()
    {
        QByteArray engine;
        for (int i = 0; i < kBuckets; ++i) {
            const QByteArray name = bucketName(i).toUtf8();
            engine += "[" + name + "]\r\ntype=s3\r\nprovider=Other\r\n"
                      "access_key_id=AKIA" + QByteArray::number(100000000 + i) + "EXAMPLE\r\n"
                      "secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCY" + QByteArray::number(i) + "\r\n"
                      "endpoint=https://s3.brindle.example\r\nacl=bucket-owner-full-control\r\n";
            writeFile(store.bucketFile(bucketName(i)),
                      "[Settings]\r\nautoActivate=true\r\nmountpoint=E:\r\nbucketid=" + name
                          + "-7f3c2a\r\nmountNetwork=false\r\nuseDefaultCacheLocation=true\r\n"
                            "cacheLocation=default\r\nuseCache=true\r\nquotaExceeded=false\r\n");
        }
        writeFile(store.configFile(), engine);
    }

    QTemporaryDir dir;
    tessel::ConfigStore store{dir.path() + u'/', dir.filePath("brdtessel.conf"),
                              dir.filePath("brdtesselSettings.conf")};
};

DataFolder& dataFolder()
{
    static DataFolder folder;
    return folder;
}

void BM_GetBucketValue_EngineFile(benchmark::State& state)
{
    tessel::ConfigStore& store = dataFolder().store;
    const QString bucket = bucketName(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.getBucketValue(bucket, QStringLiteral("access_key_id"), true));
}
BENCHMARK(BM_GetBucketValue_EngineFile)->Arg(0)->Arg(kBuckets / 2)->Arg(kBuckets - 1)->Unit(benchmark::kMicrosecond);

void BM_SetBucketValue_EngineFile(benchmark::State& state)
{
    tessel::ConfigStore& store = dataFolder().store;
    const QString bucket = bucketName(kBuckets / 2);
    const QString values[] = {QStringLiteral("AKIA100000500EXAMPLE"), QStringLiteral("AKIA100000500CHANGED")};
    int n = 0;
    for (auto _ : state)
        store.setBucketValue(bucket, QStringLiteral("access_key_id"), values[n++ % 2], true);
}
BENCHMARK(BM_SetBucketValue_EngineFile)->Unit(benchmark::kMicrosecond);

void BM_GetBucketValue_AllOwnFiles(benchmark::State& state)
{
    tessel::ConfigStore& store = dataFolder().store;
    QStringList buckets;
    for (int i = 0; i < kBuckets; ++i)
        buckets.append(bucketName(i));
    for (auto _ : state) {
        for (const QString& bucket : buckets)
            benchmark::DoNotOptimize(store.getBucketValue(bucket, QStringLiteral("bucketid"), false));
    }
    state.SetItemsProcessed(state.iterations() * kBuckets);
}
BENCHMARK(BM_GetBucketValue_AllOwnFiles)->Unit(benchmark::kMillisecond);

} // namespace
