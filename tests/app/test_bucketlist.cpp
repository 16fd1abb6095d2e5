/*
 * Tests how TFrmMain::reloadConfiguration turns the engine configuration file and each bucket's
 * own .conf file into the list: which sections are listed, the mounts records with their ports and
 * processes, the grid cells, and the page, buttons and timers. ListMain replaces connectBucket
 * with a recorder, so automatic connects can be observed without starting an engine. The fixture
 * runs FormCreate and marks the settings move as already done, so most tests skip that step.
 * Helpers write the two kinds of file and read back grid columns, record names and ports.
 */
#include "ConfigStore.h"
#include "EngineProcess.h"
#include "Error.h"
#include "FakePlatform.h"
#include "ScriptedBoxes.h"
#include "TFrmMain.h"
#include "TestFiles.h"

#include <QItemSelectionModel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>

using tessel::test::FakePlatform;
using tessel::test::ScriptedBoxes;
using tessel::test::writeBytes;

namespace {

// The main window with the engine start replaced by a recorder.
class ListMain : public TFrmMain {
public:
    using TFrmMain::TFrmMain;

    // Holds bucket names in the order connectBucket was called, and onConnect lets a test inspect
    // state or throw at the moment of a connect.
    QStringList connected;
    std::function<void(const QString&)> onConnect;

protected:
    // The base is not called, so no engine process is started here.
    void connectBucket(const QString& bucketName) override
    {
        connected << bucketName;
        if (onConnect)
            onConnect(bucketName);
    }
};

class BucketListTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    // Members are initialized in declaration order, so dir, platform and boxes already exist when
    // the window is built from them.
    ListMain window{platform, boxes};

    void SetUp() override
    {
        window.FormCreate();
        // Marking the move as done lets reloadConfiguration skip moving settings out of the engine
        // file; the tests about that move set this back to "false".
        window.store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
    }

    // Writes the engine configuration file with one section per name, in order.
    void writeEngineFile(const QStringList& sections)
    {
        QByteArray text;
        for (const QString& section : sections)
            text += "[" + section.toUtf8() + "]\r\ntype=s3\r\n\r\n";
        writeBytes(window.ConfigFile, text);
    }

    // Writes a bucket's own settings file.
    void writeOwnFile(const QString& name, const QByteArray& keys = QByteArray())
    {
        // Every own file starts with a [Settings] header; any keys passed in are appended as given
        // and so need their own CRLF.
        writeBytes(window.AppDataFolder + name + QStringLiteral(".conf"), "[Settings]\r\n" + keys);
    }

    // The engine file is rewritten as a whole, so any bucket not named here loses its section even
    // though its own file stays.
    void addBuckets(const QStringList& names)
    {
        writeEngineFile(names);
        for (const QString& name : names)
            writeOwnFile(name);
    }

    QStringList column(int c) const
    {
        QStringList cells;
        // Row 0 of the grid is the header, so bucket rows start at row 1.
        for (int row = 1; row < window.rowCount(); ++row)
            cells << window.cell(c, row);
        return cells;
    }

    QStringList recordNames() const
    {
        QStringList names;
        for (const TMount& record : window.mounts)
            names << record.mountName;
        return names;
    }

    QList<int> ports() const
    {
        QList<int> list;
        for (const TMount& record : window.mounts)
            list << record.rcPort;
        return list;
    }

    // Starts a long-running process in the named bucket's record, as if its
    // engine had been started.
    tessel::EngineProcess* startEngine(const QString& name)
    {
        for (TMount& record : window.mounts) {
            if (record.mountName == name) {
                // The process is given a sleep of 30 seconds so it stays running for the rest of
                // the test.
                record.process->setCommandLine(QStringLiteral("\"/bin/sleep\" 30"));
                record.process->Execute();
                return record.process;
            }
        }
        // This records a failure but lets the test continue with a null process.
        ADD_FAILURE() << "no record " << name.toStdString();
        return nullptr;
    }
};

// With no engine file at all, the first start is ended without listing anything. The empty-list
// page is shown, Edit is hidden, no timer is started, and the header cells are still written.
TEST_F(BucketListTest, WithoutEngineFileOnlyTheFirstStartEnds)
{
    window.reloadConfiguration();

    EXPECT_FALSE(window.firstStartup);
    EXPECT_TRUE(window.Configs.isEmpty());
    EXPECT_TRUE(window.mounts.isEmpty());
    EXPECT_EQ(window.PageControl->currentWidget(), window.TabEmptyList);
    EXPECT_TRUE(window.btnEdit->isHidden());
    EXPECT_FALSE(window.timerStartup->isActive());
    EXPECT_FALSE(window.tmrStatRunner->isActive());
    EXPECT_EQ(window.cell(0, 0), QStringLiteral("  Bucket name  "));
    EXPECT_EQ(window.cell(2, 0), QString(15, QLatin1Char(' ')));
    EXPECT_EQ(window.cell(3, 0), QStringLiteral("  Status  "));
}

// Sections are left out in several cases. One is an own file that marks the bucket as a crypt
// target with exactly "true"; "cryptcap" uses "True" and is still listed. Another is a section
// with no own file, and another is a settings section. Ports are handed out from 5572 in list
// order, so the three listed buckets get 5572, 5573 and 5574. The mount cell joins the mount point
// and the name, so "E:" becomes "E:/alpha".
TEST_F(BucketListTest, SectionsThatAreNotBucketsAreLeftOutInFileOrder)
{
    writeEngineFile({QStringLiteral("alpha"), QStringLiteral("crypt"), QStringLiteral("cryptcap"),
                     QStringLiteral("noown"), QStringLiteral("brdtessel"), QStringLiteral("beta"),
                     QStringLiteral("SETTINGS")});
    writeOwnFile(QStringLiteral("alpha"), "mountpoint=E:\r\n");
    writeOwnFile(QStringLiteral("crypt"), "cryptTarget=true\r\n");
    writeOwnFile(QStringLiteral("cryptcap"), "cryptTarget=True\r\nmountpoint=/srv/mounts\r\n");
    writeOwnFile(QStringLiteral("beta"));
    writeOwnFile(QStringLiteral("settings"));

    window.reloadConfiguration();

    const QStringList listed{QStringLiteral("alpha"), QStringLiteral("cryptcap"),
                             QStringLiteral("beta")};
    EXPECT_EQ(window.Configs, listed);
    EXPECT_EQ(recordNames(), listed);
    EXPECT_EQ(ports(), (QList<int>{5572, 5573, 5574}));
    EXPECT_EQ(column(0), listed);
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("E:/alpha"), QStringLiteral("/srv/mounts/cryptcap"),
                                      QStringLiteral("Mountpoint not configured")}));
    for (const TMount& record : window.mounts) {
        EXPECT_NE(record.process, nullptr);
        EXPECT_EQ(record.statusMessage, QStringLiteral("Not connected"));
    }
}

// The same window is reloaded once for each spelling, and each reload replaces the list it built
// before.
TEST_F(BucketListTest, SettingsSectionsInAnyCaseAreNeverListed)
{
    for (const QString& reserved : {QStringLiteral("settings"), QStringLiteral("Settings"),
                                    QStringLiteral("SETTINGS")}) {
        writeEngineFile({reserved, QStringLiteral("one")});
        writeOwnFile(reserved);
        writeOwnFile(QStringLiteral("one"));
        window.reloadConfiguration();
        EXPECT_EQ(window.Configs, QStringList{QStringLiteral("one")}) << reserved.toStdString();
    }
}

// With the move not yet done, mountpoint=F: is moved from the engine section into a new own file
// for "old". That is why "old" is listed even though no own file was written for it, and why the
// flag reads "true" afterwards.
TEST_F(BucketListTest, BucketSettingsMoveOutOfTheEngineFileBeforeAnyNameIsDropped)
{
    window.store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("false"));
    writeBytes(window.ConfigFile, "[old]\r\ntype=s3\r\nmountpoint=F:\r\nbucketid=b1\r\n");

    window.reloadConfiguration();

    EXPECT_EQ(window.Configs, QStringList{QStringLiteral("old")});
    EXPECT_EQ(window.cell(1, 1), QStringLiteral("F:/old"));
    EXPECT_EQ(window.store().getAppValue(QStringLiteral("configMigrated2")), QStringLiteral("true"));
}

// Hand-written sections whose names cannot be a file name in the data folder
// or an engine remote are left out before anything reads or writes a file for
// them; names that are merely unusual stay listed.
TEST_F(BucketListTest, SectionsWhoseNamesCannotBeSafeAreLeftOutBeforeTheMove)
{
    window.store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("false"));
    const QStringList unsafe{QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                             QStringLiteral(".."), QStringLiteral("c:d"), QStringLiteral("-o"),
                             QStringLiteral("bell\u0007")};
    QByteArray engineText;
    for (const QString& name : unsafe)
        engineText += "[" + name.toUtf8() + "]\r\ntype=s3\r\nmountpoint=E:\r\nautoActivate=true\r\n";
    engineText += "[Photos]\r\ntype=s3\r\nmountpoint=F:\r\n[my-bucket]\r\ntype=s3\r\nbucketid=m\r\n";
    writeBytes(window.ConfigFile, engineText);
    // A file where the first section's own file would be, outside the data folder.
    const QString outside = window.AppDataFolder + QStringLiteral("../x.conf");
    const QByteArray outsideText = "[Settings]\r\nautoActivate=true\r\n";
    writeBytes(outside, outsideText);
    // This snapshot of the parent folder shows whether any file was created outside the data
    // folder.
    const QStringList outsideBefore = tessel::test::entries(window.AppDataFolder + QStringLiteral(".."));

    window.reloadConfiguration();

    const QStringList listed{QStringLiteral("Photos"), QStringLiteral("my-bucket")};
    EXPECT_EQ(window.Configs, listed);
    EXPECT_EQ(recordNames(), listed);
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("F:/Photos"), QStringLiteral("Mountpoint not configured")}));
    // The unsafe sections carry autoActivate=true, yet none of them is connected.
    EXPECT_TRUE(window.connected.isEmpty());
    EXPECT_EQ(tessel::test::readBytes(outside), outsideText);
    EXPECT_EQ(tessel::test::entries(window.AppDataFolder + QStringLiteral("..")), outsideBefore);
    const QByteArray after = tessel::test::readBytes(window.ConfigFile);
    // Everything in the engine file before [Photos] stays as written, so the move took no keys out
    // of the unsafe sections.
    EXPECT_TRUE(after.startsWith(engineText.left(engineText.indexOf("[Photos]"))))
        << "the unsafe sections keep their keys: " << after.toStdString();
}

// On the first load, only the exact value "true" connects a bucket automatically, so "capital"
// with "True" stays unconnected. The connected bucket's status cell stays empty here because the
// recorder writes no status. The other buckets show "Not connected".
TEST_F(BucketListTest, FirstLoadConnectsMarkedBucketsAndWritesTheOtherCells)
{
    writeEngineFile({QStringLiteral("auto"), QStringLiteral("capital"), QStringLiteral("plain")});
    writeOwnFile(QStringLiteral("auto"), "autoActivate=true\r\n");
    writeOwnFile(QStringLiteral("capital"), "autoActivate=True\r\n");
    writeOwnFile(QStringLiteral("plain"));
    QList<int> portsAtConnect;
    window.onConnect = [&](const QString&) { portsAtConnect = ports(); };

    window.reloadConfiguration();

    EXPECT_EQ(window.connected, QStringList{QStringLiteral("auto")});
    EXPECT_EQ(portsAtConnect, (QList<int>{5572, 5573, 5574}))
        << "every record has its port before the first connect";
    EXPECT_EQ(column(3), (QStringList{QString(), QStringLiteral("Not connected"),
                                      QStringLiteral("Not connected")}));
    EXPECT_FALSE(window.firstStartup);
}

// Only the first load connects buckets: "one" gains autoActivate=true before the second load but
// is not connected. Status cells already on screen keep their text. The new bucket's cell stays
// empty, although its record already holds "Not connected".
TEST_F(BucketListTest, LaterLoadsLeaveStatusCellsAndConnectNothing)
{
    addBuckets({QStringLiteral("one"), QStringLiteral("two")});
    window.reloadConfiguration();
    window.setCell(3, 2, QStringLiteral("Bucket Synchronized"));
    writeOwnFile(QStringLiteral("one"), "autoActivate=true\r\n");
    addBuckets({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});

    window.reloadConfiguration();

    EXPECT_TRUE(window.connected.isEmpty());
    EXPECT_EQ(column(3), (QStringList{QStringLiteral("Not connected"),
                                      QStringLiteral("Bucket Synchronized"), QString()}));
    EXPECT_EQ(window.mounts[2].statusMessage, QStringLiteral("Not connected"));
}

// An engine file whose only section is a settings section lists nothing, but it still switches to
// the list page with just the header row. It also shows the buttons and starts both timers. Add is
// left as it was until a bucket is listed.
TEST_F(BucketListTest, ListPageButtonsAndTimersAlsoForAnEmptyList)
{
    writeEngineFile({QStringLiteral("settings")});
    window.btnAdd->setEnabled(false);
    window.btnEdit->setEnabled(false);

    window.reloadConfiguration();

    EXPECT_EQ(window.rowCount(), 1);
    EXPECT_EQ(window.PageControl->currentWidget(), window.TabList);
    for (QPushButton* button : {window.btnEdit, window.btnActivate, window.btnDeactivate})
        EXPECT_FALSE(button->isHidden()) << button->objectName().toStdString();
    EXPECT_TRUE(window.btnEdit->isEnabled());
    EXPECT_FALSE(window.btnAdd->isEnabled()) << "Add is enabled only by a listed bucket";
    EXPECT_TRUE(window.timerStartup->isActive());
    EXPECT_TRUE(window.tmrStatRunner->isActive());

    addBuckets({QStringLiteral("one")});
    window.reloadConfiguration();
    EXPECT_TRUE(window.btnAdd->isEnabled());
}

// PreciseTimer makes remainingTime exact enough to compare. After a 300 ms wait, a restarted timer
// would report more time left than before the reload.
TEST_F(BucketListTest, RunningQuietPeriodAndStatusTimerAreNotRestarted)
{
    addBuckets({QStringLiteral("one")});
    for (QTimer* timer : {window.timerStartup, window.tmrStatRunner}) {
        SCOPED_TRACE(timer->objectName().toStdString());
        timer->setTimerType(Qt::PreciseTimer);
        timer->start();
        QTest::qWait(300);
        const int remainingBefore = timer->remainingTime();

        window.reloadConfiguration();

        EXPECT_TRUE(timer->isActive());
        EXPECT_LE(timer->remainingTime(), remainingBefore)
            << "the timer still ticks when it was first due";
    }
}

// The error thrown by the automatic connect leaves reloadConfiguration. Grid painting, which was
// off during the load, is back on afterwards. firstStartup stays true, and the page is not
// switched to the list.
TEST_F(BucketListTest, ErrorInAnAutomaticConnectEndsTheLoadWithPaintingResumed)
{
    addBuckets({QStringLiteral("one"), QStringLiteral("two")});
    writeOwnFile(QStringLiteral("one"), "autoActivate=true\r\n");
    bool paintingDuringLoad = true;
    window.onConnect = [&](const QString&) {
        paintingDuringLoad = window.RVMain->updatesEnabled();
        throw tessel::Error(QStringLiteral("cannot start"));
    };

    EXPECT_THROW(window.reloadConfiguration(), tessel::Error);

    EXPECT_FALSE(paintingDuringLoad);
    EXPECT_TRUE(window.RVMain->updatesEnabled());
    EXPECT_TRUE(window.firstStartup);
    EXPECT_NE(window.PageControl->currentWidget(), window.TabList);
}

// Deleting "a" shifts "b" and "c" to indices 0 and 1, and their ports are recomputed from position
// as 5572 and 5573. The process object stays with the index, not with the bucket, so "c" now holds
// the process that "b" had at index 1.
TEST_F(BucketListTest, RecordsOfStoppedBucketsFollowPositions)
{
    addBuckets({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    window.reloadConfiguration();
    tessel::EngineProcess* second = window.mounts[1].process;

    window.store().deleteBucket(QStringLiteral("a"));
    window.reloadConfiguration();

    EXPECT_EQ(recordNames(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(ports(), (QList<int>{5572, 5573}));
    EXPECT_EQ(window.mounts[1].process, second) << "a record keeps its component at its index";
}

// The running engine of "c" follows its bucket from index 2 to index 1. It keeps port 5574 and its
// active flag and upload count, and it shows "Connected" both in its record and in grid row 2.
TEST_F(BucketListTest, RunningEngineStaysWithItsBucketWhenRowsShift)
{
    addBuckets({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    window.reloadConfiguration();
    tessel::EngineProcess* engine = startEngine(QStringLiteral("c"));
    window.mounts[2].active = true;
    window.mounts[2].uploadsQueued = 7;

    window.store().deleteBucket(QStringLiteral("b"));
    window.reloadConfiguration();

    ASSERT_EQ(recordNames(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(window.mounts[1].process, engine);
    EXPECT_EQ(window.mounts[1].rcPort, 5574) << "the engine listens where it was started";
    EXPECT_TRUE(window.mounts[1].active);
    EXPECT_EQ(window.mounts[1].uploadsQueued, 7);
    EXPECT_EQ(window.mounts[1].statusMessage, QStringLiteral("Connected"));
    EXPECT_EQ(window.cell(3, 2), QStringLiteral("Connected"));
    EXPECT_TRUE(window.isBucketConnected(QStringLiteral("c")));
    EXPECT_FALSE(window.isBucketConnected(QStringLiteral("a")));
    EXPECT_NE(window.mounts[0].process, engine);

    // A bucket added later must not get the port the running engine holds.
    addBuckets({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")});
    window.reloadConfiguration();
    const QList<int> all = ports();
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), size_t(all.size())) << "ports are unique";
    EXPECT_EQ(window.mounts[1].rcPort, 5574);
    EXPECT_EQ(window.mounts[0].rcPort, 5572);
    EXPECT_EQ(window.mounts[3].rcPort, 5575);
}

// Renaming "a" to "z" removes the running bucket's section. The new record for "z" at index 0 gets
// a different process, and the old engine is left running rather than stopped.
TEST_F(BucketListTest, RunningEngineWhoseBucketLeavesTheListRunsOnOutsideIt)
{
    addBuckets({QStringLiteral("a"), QStringLiteral("b")});
    window.reloadConfiguration();
    tessel::EngineProcess* engine = startEngine(QStringLiteral("a"));

    window.store().renameBucketSection(QStringLiteral("a"), QStringLiteral("z"));
    // The running bucket's section is gone from the file: its record leaves the
    // list, and its engine runs on outside it.
    window.reloadConfiguration();

    EXPECT_EQ(recordNames(), (QStringList{QStringLiteral("z"), QStringLiteral("b")}));
    EXPECT_NE(window.mounts[0].process, engine);
    EXPECT_FALSE(window.isBucketConnected(QStringLiteral("z")));
    EXPECT_TRUE(engine->IsRunning());
}

// selectedRow is 1-based and returns -1 with nothing selected; the model index is 0-based, hence
// row - 1. With several rows selected, the topmost one wins, so {3, 2} gives 2. Row 2 is "b",
// whose engine is running, so only Deactivate is enabled there.
TEST_F(BucketListTest, ButtonsFollowTheTopmostSelectedRow)
{
    addBuckets({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    window.reloadConfiguration();
    EXPECT_EQ(window.selectedRow(), -1);
    startEngine(QStringLiteral("b"));

    const struct {
        QList<int> rows;
        int selected;
        bool connected;
    } cases[] = {
        {{2}, 2, true},
        {{3, 2}, 2, true},
        {{3, 1}, 1, false},
        {{3}, 3, false},
    };
    for (const auto& c : cases) {
        window.RVMain->clearSelection();
        for (int row : c.rows)
            window.RVMain->selectionModel()->select(
                window.RVMain->model()->index(row - 1, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_EQ(window.selectedRow(), c.selected);
        window.RVMainClick();
        EXPECT_EQ(window.btnActivate->isEnabled(), !c.connected);
        EXPECT_EQ(window.btnEdit->isEnabled(), !c.connected);
        EXPECT_EQ(window.btnDeactivate->isEnabled(), c.connected);
    }

    // A bucket named in the call decides the buttons even though row 3 is still selected.
    window.refreshButtons(QStringLiteral("a"));
    EXPECT_TRUE(window.btnActivate->isEnabled()) << "a named bucket wins over the selection";

    window.RVMain->clearSelection();
    window.btnActivate->setEnabled(false);
    window.RVMainClick();
    EXPECT_FALSE(window.btnActivate->isEnabled()) << "without a selection nothing changes";
}

} // namespace
