#include "MountRecords.h"

#include <QList>
#include <QMap>
#include <gtest/gtest.h>
#include <set>

namespace {

// Stands in for engine process components: distinct addresses that the
// records only compare and hand back, plus which of them "run".
class Components {
public:
    tessel::EngineProcess* make()
    {
        return reinterpret_cast<tessel::EngineProcess*>(&m_slots[m_next++]);
    }
    std::set<const tessel::EngineProcess*> running;
    // Busy without a running engine: the folder is made ready, or the end is not over.
    std::set<const tessel::EngineProcess*> waiting;
    bool isRunning(const TMount& record) const { return running.count(record.process) > 0; }
    bool isBusy(const TMount& record) const { return isRunning(record) || waiting.count(record.process) > 0; }

private:
    char m_slots[64] = {};
    int m_next = 0;
};

class MountRecordsTest : public ::testing::Test {
protected:
    tessel::MountRecords records;
    Components components;

    void assign(const QStringList& names) { assign(records, names); }
    void assign(tessel::MountRecords& records, const QStringList& names)
    {
        records.assign(
            names, [this](const TMount& record) { return components.isBusy(record); },
            [this](const TMount& record) { return components.isRunning(record); },
            [this] { return components.make(); });
    }

    QStringList names() const { return names(records); }
    static QStringList names(const tessel::MountRecords& records)
    {
        QStringList list;
        for (const TMount& record : records)
            list << record.mountName;
        return list;
    }
    QList<int> ports() const { return ports(records); }
    static QList<int> ports(const tessel::MountRecords& records)
    {
        QList<int> list;
        for (const TMount& record : records)
            list << record.rcPort;
        return list;
    }
};

TEST_F(MountRecordsTest, StoppedRecordsKeepTheirIndexAndTakeThePortOfTheirPosition)
{
    assign({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    records[1].uploadsQueued = 3;
    tessel::EngineProcess* second = records[1].process;

    assign({QStringLiteral("b"), QStringLiteral("c")});

    EXPECT_EQ(names(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(ports(), (QList<int>{5572, 5573}));
    EXPECT_EQ(records[1].process, second);
    EXPECT_EQ(records[1].uploadsQueued, 3) << "what a kept record holds stays";

    assign({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    EXPECT_NE(records[2].process, nullptr);
    EXPECT_EQ(records[2].uploadsQueued, 0) << "a grown record starts empty";
}

TEST_F(MountRecordsTest, RunningRecordsFollowTheirBucketsAndKeepTheirPorts)
{
    const struct {
        QStringList before;
        QStringList running;
        QStringList after;
        QList<int> ports;
    } cases[] = {
        // The bucket before a running one is deleted: the running one moves up.
        {{"a", "b", "c"}, {"c"}, {"a", "c"}, {5572, 5574}},
        // A bucket is inserted before a running one (a section added by hand).
        // The new first bucket's position port is held by the moved engine.
        {{"a", "b"}, {"a"}, {"n", "a", "b"}, {5575, 5572, 5574}},
        // Two running buckets swap places.
        {{"a", "b"}, {"a", "b"}, {"b", "a"}, {5573, 5572}},
        // A stopped bucket lands on the port a running one holds: it gets a spare one.
        {{"a", "b", "c"}, {"a", "c"}, {"c", "a", "x"}, {5574, 5572, 5575}},
        {{"a", "b", "c"}, {"a", "c"}, {"c", "x", "a"}, {5574, 5573, 5572}},
    };
    for (const auto& c : cases) {
        tessel::MountRecords records;
        components.running.clear();
        assign(records, c.before);
        QMap<QString, tessel::EngineProcess*> engines;
        for (const TMount& record : records) {
            if (c.running.contains(record.mountName)) {
                components.running.insert(record.process);
                engines[record.mountName] = record.process;
            }
        }

        assign(records, c.after);

        EXPECT_EQ(names(records), c.after);
        EXPECT_EQ(ports(records), c.ports) << c.after.join(u',').toStdString();
        for (const TMount& record : records) {
            if (engines.contains(record.mountName)) {
                EXPECT_EQ(record.process, engines[record.mountName]);
                EXPECT_EQ(record.statusMessage, QStringLiteral("Connected"));
            } else {
                EXPECT_FALSE(components.running.count(record.process))
                    << record.mountName.toStdString() << " got another bucket's engine";
                EXPECT_EQ(record.statusMessage, QStringLiteral("Not connected"));
            }
        }
    }
}

TEST_F(MountRecordsTest, PortOfARunningEngineWhoseBucketLeftTheListIsNotHandedOut)
{
    assign({QStringLiteral("a"), QStringLiteral("b")});
    tessel::EngineProcess* engineOfB = records[1].process;
    components.running.insert(engineOfB);

    // The bucket leaves the list (hidden or its file removed by hand); a new
    // bucket takes its position, in the same load or a later one.
    assign({QStringLiteral("a"), QStringLiteral("c")});
    EXPECT_EQ(ports(), (QList<int>{5572, 5574}));
    assign({QStringLiteral("a")});
    assign({QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("e")});
    EXPECT_EQ(ports(), (QList<int>{5572, 5575, 5574}));
    for (const TMount& record : records)
        EXPECT_NE(record.process, engineOfB) << record.mountName.toStdString();

    // Listed again, the bucket finds its running engine and its port.
    assign({QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("b")});
    EXPECT_EQ(records[2].process, engineOfB);
    EXPECT_EQ(ports(), (QList<int>{5572, 5575, 5573}));
    EXPECT_EQ(records[2].statusMessage, QStringLiteral("Connected"));

    // Once that engine has ended away from the list, its port is free again.
    assign({QStringLiteral("a")});
    components.running.erase(engineOfB);
    assign({QStringLiteral("a"), QStringLiteral("d")});
    EXPECT_EQ(ports(), (QList<int>{5572, 5573}));
}

TEST_F(MountRecordsTest, FlagIsKeptForRunningEnginesAndClearedForTheOthers)
{
    assign({QStringLiteral("a"), QStringLiteral("b")});
    records[0].active = true;
    records[1].active = true;
    components.running.insert(records[0].process);

    assign({QStringLiteral("a"), QStringLiteral("b")});

    EXPECT_TRUE(records[0].active);
    EXPECT_FALSE(records[1].active);
}

// A record whose engine is busy without serving its bucket (its folder is
// made ready, or its end is not over) goes with its bucket and keeps its
// port, but its bucket is not connected.
TEST_F(MountRecordsTest, BusyEngineThatDoesNotServeStaysWithItsBucketAsNotConnected)
{
    assign({QStringLiteral("a"), QStringLiteral("b")});
    tessel::EngineProcess* engineOfB = records[1].process;
    records[1].active = true;
    records[1].statusMessage = QStringLiteral("Bucket Synchronized");
    components.waiting.insert(engineOfB);

    assign({QStringLiteral("b"), QStringLiteral("c")});

    EXPECT_EQ(records[0].process, engineOfB);
    EXPECT_EQ(ports(), (QList<int>{5573, 5574}));
    EXPECT_FALSE(records[0].active);
    EXPECT_EQ(records[0].statusMessage, QStringLiteral("Not connected"));
}

} // namespace
