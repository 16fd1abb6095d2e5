#include "ConfigStore.h"
#include "StoreFixture.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace tessel {
namespace {

using test::readBytes;

// Values long enough that a torn write would show: one letter, many times.
QString valueNumber(int i)
{
    return QString(4000, QChar(u'a' + i % 26));
}

bool isWholeValue(const QString& value)
{
    return value.size() >= 2047 && value.count(value.front()) == value.size();
}

TEST(Concurrency, ReadsDuringWritesSeeWholeFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    ConfigStore store(folder, folder + "brdtessel.conf", folder + "brdtesselSettings.conf");
    store.setBucketValue("b1", "mountpoint", "E:", false);
    store.setBucketValue("b1", "bucketid", valueNumber(0), false);

    // The writer goes on until the reader has read often enough, however the
    // two threads are scheduled.
    std::atomic<int> reads = 0;
    std::atomic<bool> writing = true;
    int lastWritten = 0;
    std::thread writer([&] {
        while (lastWritten < 100 || reads < 200)
            store.setBucketValue("b1", "bucketid", valueNumber(++lastWritten), false);
        writing = false;
    });

    int badReads = 0;
    while (writing) {
        ++reads;
        // Through the store, as the status worker reads.
        const QString value = store.getBucketValue("b1", "bucketid", false);
        if (!isWholeValue(value) || store.getBucketValue("b1", "mountpoint", false) != u"E:")
            ++badReads;
        // Straight from the disk, as another program reads.
        const QByteArray bytes = readBytes(folder + "b1.conf");
        const QByteArray head = "[Settings]\r\nmountpoint=E:\r\nbucketid=";
        if (!bytes.startsWith(head) || !bytes.endsWith("\r\n") || bytes.size() != head.size() + 4002)
            ++badReads;
    }
    writer.join();

    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(store.getBucketValue("b1", "bucketid", false), valueNumber(lastWritten).left(2047));
}

} // namespace
} // namespace tessel
