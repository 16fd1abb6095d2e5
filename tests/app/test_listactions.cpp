/*
 * Drives a live main window through the bucket list's actions and checks the result. Those actions
 * are the popup items Activate1, Deactivate1, Rename1, Clean1 and Delete1, and the Connect, Edit
 * and Disconnect buttons. Each test lists buckets, selects rows and presses buttons or triggers
 * items. It then reads enabled states, table cells, written files and the boxes the scripted
 * dialogs recorded. Folder preparation and engine ends run beside the window, so the tests poll
 * them with waitFor. The fake platform's holdReleases keeps a preparation or a detach waiting, and
 * a ReleaseWatchdog lets held releases go if a test never does. Rename and Clean (remove empty
 * folders) are checked from case tables, and ProbingMain replaces connectBucket to see the page
 * shown during a connect and to make it throw.
 */
#include "Error.h"
#include "LiveWindow.h"
#include "TfrmQuota.h"

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QStackedWidget>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace tessel::test;

namespace {

// Text of the status cell for a bucket whose engine runs; also compared against after a waiting
// Connect finally starts.
const QString kConnected = QStringLiteral("Connected");

// Enabled flags of the five popup items, in the order popupStates reads them; the defaulted ==
// lets EXPECT_EQ compare a whole set at once.
struct ItemStates {
    bool connect, disconnect, rename, clean, remove;
    bool operator==(const ItemStates&) const = default;
};

// Lets gtest print a mismatching ItemStates by item name; the remove flag is printed as "delete",
// the popup's wording.
std::ostream& operator<<(std::ostream& out, const ItemStates& s)
{
    return out << "connect " << s.connect << ", disconnect " << s.disconnect << ", rename " << s.rename
               << ", clean " << s.clean << ", delete " << s.remove;
}

// Enabled flags of the Connect, Edit and Disconnect buttons, compared as a whole like ItemStates.
struct ButtonStates {
    bool connect, edit, disconnect;
    bool operator==(const ButtonStates&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ButtonStates& s)
{
    return out << "connect " << s.connect << ", edit " << s.edit << ", disconnect " << s.disconnect;
}

class ListActionsTest : public LiveWindow {
protected:
    // PopupRVMainPopup sets the items for the current selection before they are read; without it
    // the flags would be whatever an earlier popup left.
    ItemStates popupStates()
    {
        window->PopupRVMainPopup();
        return {window->Activate1->isEnabled(), window->Deactivate1->isEnabled(),
                window->Rename1->isEnabled(), window->Clean1->isEnabled(), window->Delete1->isEnabled()};
    }
    // Reads the buttons without refreshing them, so the result is what the last RVMainClick or
    // button handler left; tests call RVMainClick first when they want the selection's states.
    ButtonStates buttonStates() const
    {
        return {window->btnActivate->isEnabled(), window->btnEdit->isEnabled(),
                window->btnDeactivate->isEnabled()};
    }
    // Opens the popup's item the way the user does: the items are set first.
    void choose(QAction* item)
    {
        window->PopupRVMainPopup();
        item->trigger();
    }
};

// Rows 1 to 3 are idle, running and spare, and only running gets an engine. With several rows
// selected, the lowest row number decides: rows {3, 2} give the connected states of row 2,
// although row 3 is not connected.
TEST_F(ListActionsTest, PopupAndButtonsFollowTheTopmostSelectedBucket)
{
    listBuckets({{QStringLiteral("idle"), QByteArray()},
                 {QStringLiteral("running"), QByteArray()},
                 {QStringLiteral("spare"), QByteArray()}});
    connectEngine(QStringLiteral("running"));

    // Expected popup sets: nothing selected offers nothing, a stopped bucket offers Connect,
    // Rename and Delete, a running one Disconnect and Clean.
    const ItemStates none{false, false, false, false, false};
    const ItemStates notConnected{true, false, true, false, true};
    const ItemStates connected{false, true, false, true, false};
    const struct {
        QList<int> rows;
        ItemStates popup;
        ButtonStates buttons;
    } cases[] = {
        {{1}, notConnected, {true, true, false}},
        {{2}, connected, {false, false, true}},
        {{3, 1}, notConnected, {true, true, false}},
        {{3, 2}, connected, {false, false, true}},
    };
    for (const auto& c : cases) {
        selectRows(c.rows);
        window->RVMainClick();
        // The label is the first row listed, not necessarily the row that decides the states.
        EXPECT_EQ(popupStates(), c.popup) << c.rows.first();
        EXPECT_EQ(buttonStates(), c.buttons) << c.rows.first();
    }

    // No RVMainClick follows, so the buttons keep the last case's states, with Disconnect enabled;
    // the clicks therefore reach the handlers, which must find no selected bucket and leave
    // running connected.
    selectRows({});
    EXPECT_EQ(popupStates(), none);
    const ButtonStates before = buttonStates();
    for (QPushButton* button : {window->btnActivate, window->btnDeactivate, window->btnEdit})
        button->click();
    EXPECT_EQ(buttonStates(), before) << "without a selected bucket the buttons do nothing";
    EXPECT_FALSE(window->isBucketConnected(QStringLiteral("idle")));
    EXPECT_TRUE(window->isBucketConnected(QStringLiteral("running")));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();
}

TEST_F(ListActionsTest, EmptyListOffersNoAction)
{
    // With no rows at all, even the popup must offer no item.
    listBuckets({});
    EXPECT_EQ(popupStates(), (ItemStates{false, false, false, false, false}));
}

TEST_F(ListActionsTest, ConnectAndDisconnectFromTheButtonsAndThePopup)
{
    listBuckets({{QStringLiteral("photos"), QByteArray()}});
    selectRows({1});

    // The Connect button switches the page back to the list and sets the connected buttons at
    // once, while the status cell is only polled, since the engine starts later.
    window->btnActivate->click();
    EXPECT_EQ(window->PageControl->currentWidget(), window->TabList);
    EXPECT_EQ(buttonStates(), (ButtonStates{false, false, true}));
    ASSERT_TRUE(waitFor([&] { return window->cell(3, 1) == kConnected; }));

    // Disconnect from the popup updates buttons and status cell synchronously; only the engine's
    // actual end is waited for.
    choose(window->Deactivate1);
    EXPECT_EQ(window->PageControl->currentWidget(), window->TabList);
    EXPECT_EQ(buttonStates(), (ButtonStates{true, true, false}));
    EXPECT_EQ(window->cell(3, 1), QStringLiteral("Not connected"));
    ASSERT_TRUE(waitFor([&] { return !window->isBucketConnected(QStringLiteral("photos")); }));

    choose(window->Activate1);
    // Checked without waiting: the bucket counts as connected as soon as Connect returns.
    EXPECT_TRUE(window->isBucketConnected(QStringLiteral("photos")));
    window->btnDeactivate->click();
    EXPECT_EQ(buttonStates(), (ButtonStates{true, true, false}));
}

// Lets releases held back by the test go after a while, should the window
// wait for one.
class ReleaseWatchdog {
public:
    // The thread waits up to afterMs for the destructor's signal. When the time runs out first, it
    // clears holdReleases so that anything blocked on a held release can go on.
    ReleaseWatchdog(FakePlatform& platform, int afterMs)
        : m_thread([this, &platform, afterMs] {
              // The lock is taken inside the thread, which only starts once the member initializer
              // for m_thread runs.
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return m_over; }))
                  platform.holdReleases = false;
          })
    {
    }
    // m_over is set under the lock so that the waiting predicate sees it; joining then ensures the
    // thread is gone before the members it uses are destroyed.
    ~ReleaseWatchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_ended.notify_one();
        m_thread.join();
    }
    // Copying is deleted because the thread captures this.
    ReleaseWatchdog(const ReleaseWatchdog&) = delete;
    ReleaseWatchdog& operator=(const ReleaseWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_over = false;
    // Declared last so the mutex, condition variable and flag the thread uses are constructed
    // before it starts and destroyed after the join.
    std::thread m_thread;
};

// Connect makes a bucket's folder ready on a worker and starts the engine
// after: the window goes on meanwhile, and the bucket counts as connected,
// its buttons and popup as for a running engine, so that a second Connect
// and a Delete or Rename of it do nothing. A Delete of the bucket before it
// moves it up; its engine starts all the same, with the port of its command.
TEST_F(ListActionsTest, ConnectMakesTheFolderReadyBesideTheWindow)
{
    // With drive letters off the mount point is a folder, and each bucket mounts in a subfolder
    // named after it, as the release string shows.
    platform.driveLetters = false;
    const QByteArray mountPoint = "mountpoint=" + dir.filePath(QStringLiteral("mnt")).toUtf8() + "\r\n";
    listBuckets({{QStringLiteral("album"), mountPoint + "bucketid=a\r\n"},
                 {QStringLiteral("photos"), mountPoint + "bucketid=p\r\n"}});
    writeBytes(engineDir.filePath(QStringLiteral("photos.ctl")), "started\n");
    // The call the fake platform records when it prepares photos' folder; counting it tells how
    // many preparations took place.
    const QString release = QStringLiteral("releaseStaleMount %1/mnt/photos photos:p").arg(dir.path());
    const auto releases = [&] { return platform.callsSoFar().count(release); };
    tessel::EngineProcess* engine = recordOf(*window, QStringLiteral("photos")).process;
    // Held releases keep the preparation waiting, so the test can look at the window while the
    // folder is not ready; the watchdog lets go after 20 seconds.
    platform.holdReleases = true;
    const ReleaseWatchdog watchdog(platform, 20000);
    selectRows({2});

    window->btnActivate->click();
    // Still set after the click, so the click returned while the preparation was blocked.
    EXPECT_TRUE(platform.holdReleases) << "the window waited for the folder";
    ASSERT_TRUE(waitFor([&] { return releases() == 1; }));
    EXPECT_EQ(window->PageControl->currentWidget(), window->TabList);
    EXPECT_FALSE(engine->IsRunning()) << "the engine waits for its folder";
    window->RVMainClick();
    EXPECT_EQ(buttonStates(), (ButtonStates{false, false, true}));
    EXPECT_EQ(popupStates(), (ItemStates{false, true, false, true, false}));

    // The disabled controls are enabled by hand so that their handlers run. The handlers must
    // refuse a bucket that counts as connected: Connect starts nothing second, and Rename asks for
    // a name but keeps the old one. Delete asks nothing, so only the rename input appears in
    // boxes.shown.
    window->btnActivate->setEnabled(true);
    window->btnActivate->click();
    boxes.answerInput(QStringLiteral("pictures"));
    for (QAction* item : {window->Rename1, window->Delete1}) {
        item->setEnabled(true);
        item->trigger();
    }
    EXPECT_EQ(window->Configs, (QStringList{QStringLiteral("album"), QStringLiteral("photos")}));
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("input: New name / New name")});

    // Deleting album, the row above, moves photos up to row 1; its record must keep the same
    // process and its connected state.
    selectRows({1});
    boxes.answerConfirm(true);
    choose(window->Delete1);
    ASSERT_EQ(window->Configs, QStringList{QStringLiteral("photos")});
    EXPECT_EQ(recordOf(*window, QStringLiteral("photos")).process, engine);
    EXPECT_TRUE(window->isBucketConnected(QStringLiteral("photos")));
    // Releasing the held preparation lets the engine start on the folder that was prepared before
    // the delete.
    platform.holdReleases = false;

    ASSERT_TRUE(waitFor([&] { return recordOf(*window, QStringLiteral("photos")).active; }));
    EXPECT_TRUE(engine->IsRunning());
    EXPECT_EQ(window->cell(3, 1), kConnected);
    EXPECT_EQ(releases(), 1) << "one release for the folder";
    // The engine's argument file must carry the same --rc-addr as its command gave, even after the
    // row moved.
    EXPECT_TRUE(readBytes(engineDir.filePath(QStringLiteral("photos.args"))).contains("--rc-addr=localhost:5573\n"));
    // Two boxes: the rename input and the delete confirmation.
    EXPECT_EQ(boxes.shown.size(), 2) << boxes.shown.join(u'|').toStdString();
}

// A Connect pressed while the bucket's engine still ends (it unmounts, or
// what it left is being detached) waits for that end and is then carried
// out once: one new engine, which mounts after the old one has let go of the
// folder, and no second stop for the old one. Meanwhile the bucket shows as
// busy, and Disconnect calls the Connect off; a bucket that left the list
// starts nothing. The quota window answers at the press, the command is
// made at the start.
TEST_F(ListActionsTest, ConnectWhileTheEngineEndsIsCarriedOutOnceTheEndIsOver)
{
    const QString base = dir.filePath(QStringLiteral("mnt"));
    // A file inside photos' folder that is checked when the old engine ends; finding it absent
    // there means the old engine had unmounted.
    const QString marker = base + QStringLiteral("/photos/.fake_engine_mount");
    const QList<std::pair<QString, QByteArray>> album{{QStringLiteral("album"), "bucketid=a\r\n"}};
    // One watchdog covers all cases, giving the loop 60 seconds before held releases are let go
    // regardless.
    const ReleaseWatchdog watchdog(platform, 60000);
    // A drive mount has no folder to detach after its engine's end.
    enum class Ending { Unmounting, Detaching, DriveUnmounting };
    // What happens between the second Connect and the end of the old engine.
    enum class Meanwhile { Nothing, ListLoad, Disconnect, BucketGone };
    const struct {
        const char* name;
        Ending ending;
        Meanwhile meanwhile;
        QString quotaAnswer; // "" for a bucket without the quota mark
        // Whether the waiting Connect must end in exactly one new run of the engine.
        bool starts;
    } cases[] = {
        {"while it unmounts", Ending::Unmounting, Meanwhile::Nothing, QString(), true},
        {"while what it left is detached", Ending::Detaching, Meanwhile::Nothing, QString(), true},
        {"a drive, while it unmounts", Ending::DriveUnmounting, Meanwhile::Nothing, QString(), true},
        {"a list load meanwhile", Ending::Unmounting, Meanwhile::ListLoad, QString(), true},
        {"Disconnect meanwhile", Ending::Unmounting, Meanwhile::Disconnect, QString(), false},
        {"Disconnect meanwhile, while detached", Ending::Detaching, Meanwhile::Disconnect, QString(), false},
        {"its bucket left the list", Ending::Unmounting, Meanwhile::BucketGone, QString(), false},
        {"quota window, Retry", Ending::Unmounting, Meanwhile::Nothing, QStringLiteral("btnRetry"), true},
        {"quota window, Close", Ending::Unmounting, Meanwhile::Nothing, QStringLiteral("btnClose"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The drive case mounts at E: with drive letters on, so there is no folder to detach after
        // the end.
        const bool drive = c.ending == Ending::DriveUnmounting;
        platform.driveLetters = drive;
        const QList<std::pair<QString, QByteArray>> listed =
            album + QList<std::pair<QString, QByteArray>>{
                        {QStringLiteral("photos"), "mountpoint=" + (drive ? QByteArray("E:") : base.toUtf8())
                                                       + "\r\nbucketid=p\r\n"}};
        listBuckets(listed);
        // unmount-delay keeps the engine running after it is asked to stop, so Connect arrives
        // while it unmounts. The detaching case ends at once, and holdReleases instead keeps the
        // detach after its end waiting.
        writeBytes(engineDir.filePath(QStringLiteral("photos.ctl")),
                   c.ending == Ending::Detaching ? "started\n" : "unmount-delay 500\nstarted\n");
        boxes.shown.clear();
        selectRows({2});
        window->btnActivate->click();
        ASSERT_TRUE(waitFor([&] { return recordOf(*window, QStringLiteral("photos")).active; }));
        tessel::EngineProcess* engine = recordOf(*window, QStringLiteral("photos")).process;
        // Runs counted before the second Connect; the case expects one more only when the Connect
        // is carried out.
        const quint64 runs = engine->runCount();
        std::optional<bool> markerAtOldEnd;
        // Only the first OnTerminated is recorded. The connection is dropped before the loop ends,
        // because the lambda captures locals of this iteration.
        const QMetaObject::Connection oldEnd =
            QObject::connect(engine, &tessel::EngineProcess::OnTerminated, [&] {
                if (!markerAtOldEnd)
                    markerAtOldEnd = QFile::exists(marker);
            });
        // The quota mark makes Connect show the quota window, which the timer below answers.
        if (!c.quotaAnswer.isEmpty())
            window->setBucketValue(QStringLiteral("photos"), QStringLiteral("quotaExceeded"),
                                   QStringLiteral("true"), false);
        int quotaShown = 0;
        // Every 10 ms the timer clicks the case's button on the quota window while it is visible,
        // and counts how often it found the window shown.
        QTimer quotaAnswerer;
        QObject::connect(&quotaAnswerer, &QTimer::timeout, [&] {
            TfrmQuota* quota = window->dialogs.frmQuota;
            if (!quota->isVisible())
                return;
            ++quotaShown;
            quota->findChild<QPushButton*>(c.quotaAnswer)->click();
        });
        quotaAnswerer.start(10);

        platform.holdReleases = c.ending == Ending::Detaching;
        window->btnDeactivate->click();
        // In the detaching case the engine ends quickly and the wait covers it; otherwise the
        // unmount delay keeps it running, checked right away.
        if (c.ending == Ending::Detaching)
            ASSERT_TRUE(waitFor([&] { return !engine->IsRunning(); }));
        else
            ASSERT_TRUE(engine->IsRunning()) << "the engine still unmounts";
        // Its stopped line shows the buttons of the bucket again: Edit waits for the end.
        EXPECT_EQ(buttonStates(), (ButtonStates{true, c.ending != Ending::Detaching, false}));

        window->btnActivate->click();
        // The quota window is answered during the press itself, before any start.
        EXPECT_EQ(quotaShown, c.quotaAnswer.isEmpty() ? 0 : 1);
        // Close calls the Connect off, so only the other cases show the bucket as busy.
        if (c.quotaAnswer != u"btnClose") {
            EXPECT_EQ(buttonStates(), (ButtonStates{false, false, true})) << "the bucket is busy";
            EXPECT_EQ(popupStates(), (ItemStates{false, true, false, true, false}));
        }
        EXPECT_EQ(window->cell(3, 2), QStringLiteral("Not connected"));
        // The Connect waits: the status cell and the run count stay as they were until the end is
        // over.
        EXPECT_EQ(engine->runCount(), runs) << "nothing starts before the end is over";
        switch (c.meanwhile) {
        case Meanwhile::Nothing:
            break;
        // Reloading the list must neither drop the waiting Connect nor show the bucket as
        // connected.
        case Meanwhile::ListLoad:
            listBuckets(listed);
            EXPECT_EQ(window->cell(3, 2), QStringLiteral("Not connected"));
            EXPECT_EQ(recordOf(*window, QStringLiteral("photos")).statusMessage, QStringLiteral("Not connected"));
            EXPECT_EQ(buttonStates().disconnect, true);
            break;
        // A second Disconnect cancels the waiting Connect; after RVMainClick, Connect can be
        // pressed again, but Edit stays off while the end goes on.
        case Meanwhile::Disconnect:
            window->btnDeactivate->click();
            EXPECT_EQ(buttonStates(), (ButtonStates{true, true, false}));
            window->RVMainClick();
            EXPECT_EQ(buttonStates(), (ButtonStates{true, false, false})) << "Connect is taken again";
            break;
        // Listing album alone removes photos while its Connect waits.
        case Meanwhile::BucketGone:
            listBuckets(album);
            break;
        }
        // Lets the held detach finish so that the end can complete.
        platform.holdReleases = false;

        if (c.starts) {
            ASSERT_TRUE(waitFor([&] { return engine->runCount() > runs && recordOf(*window, QStringLiteral("photos")).active; }));
            // The record keeps the same EngineProcess object, started one more time.
            EXPECT_EQ(recordOf(*window, QStringLiteral("photos")).process, engine);
            EXPECT_EQ(window->cell(3, 2), kConnected);
            EXPECT_EQ(buttonStates(), (ButtonStates{false, false, true}));
            EXPECT_TRUE(readBytes(engineDir.filePath(QStringLiteral("photos.args")))
                            .contains("--rc-addr=localhost:5573\n"));
        } else if (c.meanwhile == Meanwhile::BucketGone) {
            // Listed again once its end is over, the bucket finds no Connect waiting.
            ASSERT_TRUE(waitFor([&] {
                // Each poll lists photos again, so the check sees the bucket once it is back in
                // the list, after its end.
                listBuckets(listed);
                return !window->isBucketConnected(QStringLiteral("photos"));
            }));
        } else {
            ASSERT_TRUE(waitFor([&] { return !window->isBucketConnected(QStringLiteral("photos")); }));
            window->RVMainClick();
            EXPECT_EQ(buttonStates(), (ButtonStates{true, true, false}));
        }
        QObject::disconnect(oldEnd);
        EXPECT_EQ(engine->runCount(), c.starts ? runs + 1 : runs);
        // Comparing the optional to false requires both that the old end fired and that the marker
        // was gone at that moment.
        EXPECT_EQ(markerAtOldEnd, false) << "the old engine unmounted, asked to stop once";
        EXPECT_EQ(quotaShown, c.quotaAnswer.isEmpty() ? 0 : 1);
        EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();

        // The qualified call runs TFrmMain's own disconnectAll, and waiting for every engine to
        // end gives the next case a clean start.
        window->TFrmMain::disconnectAll();
        ASSERT_TRUE(waitForEnginesToEnd(*window));
    }
}

// A Disconnect while the bucket's folder is made ready, as long as that
// takes, frees the bucket at once. The preparation's late answer is dropped:
// a Connect after it, with another mount point, makes its own folder ready
// and starts the one engine there.
TEST_F(ListActionsTest, DisconnectWhileTheFolderIsMadeReadyFreesTheBucketAtOnce)
{
    platform.driveLetters = false;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    listBuckets({{QStringLiteral("photos"), "mountpoint=" + first.toUtf8() + "\r\nbucketid=p\r\n"}});
    writeBytes(engineDir.filePath(QStringLiteral("photos.ctl")), "started\n");
    // Counts preparations of photos' folder under a given base, so the two mount points can be
    // told apart.
    const auto releasesOf = [&](const QString& base) {
        return platform.callsSoFar().count(QStringLiteral("releaseStaleMount %1/photos photos:p").arg(base));
    };
    tessel::EngineProcess* engine = recordOf(*window, QStringLiteral("photos")).process;
    platform.holdReleases = true;
    const ReleaseWatchdog watchdog(platform, 30000);
    selectRows({1});

    // Connect reaches the preparation of the first folder, which is held, before Disconnect is
    // pressed.
    window->btnActivate->click();
    ASSERT_TRUE(waitFor([&] { return releasesOf(first) == 1; }));
    window->btnDeactivate->click();

    // The bucket is free at once, without waiting for the held preparation.
    EXPECT_FALSE(window->isBucketConnected(QStringLiteral("photos")));
    EXPECT_EQ(window->cell(3, 1), QStringLiteral("Not connected"));
    window->RVMainClick();
    EXPECT_EQ(buttonStates(), (ButtonStates{true, true, false}));
    EXPECT_EQ(popupStates(), (ItemStates{true, false, true, false, true}));

    // Changes the mount point in the bucket files, so the next Connect prepares a different
    // folder.
    writeBucketFiles(*window, {{QStringLiteral("photos"), "mountpoint=" + second.toUtf8() + "\r\nbucketid=p\r\n"}});
    window->btnActivate->click();
    ASSERT_TRUE(waitFor([&] { return releasesOf(second) == 1; })) << "a preparation of its own";
    EXPECT_TRUE(window->isBucketConnected(QStringLiteral("photos")));
    // Releasing the holds lets the first preparation answer late; that answer must start nothing.
    platform.holdReleases = false;

    ASSERT_TRUE(waitFor([&] { return recordOf(*window, QStringLiteral("photos")).active; }));
    // Only one run in total: the engine for the second folder.
    EXPECT_EQ(engine->runCount(), 1u);
    // The third argument line is the folder mounted, which is second/photos.
    EXPECT_EQ(readBytes(engineDir.filePath(QStringLiteral("photos.args"))).split('\n').value(2),
              (second + QStringLiteral("/photos")).toUtf8());
    EXPECT_EQ(window->cell(3, 1), kConnected);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();

    // The end of that engine releases the folder it mounted.
    window->btnDeactivate->click();
    ASSERT_TRUE(waitFor([&] { return !window->isBucketConnected(QStringLiteral("photos")); }));
    // The first folder keeps its one release. The second has two: its preparation and the release
    // after its engine ended.
    EXPECT_EQ(releasesOf(first), 1);
    EXPECT_EQ(releasesOf(second), 2);
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/photos/.fake_engine_mount")));
}

// A connect that shows the page it runs on and can fail.
class ProbingMain : public RecordingMain {
public:
    using RecordingMain::RecordingMain;
    // The page current when connectBucket was entered, to see what the user was shown during the
    // connect.
    QWidget* pageWhileConnecting = nullptr;
    bool fail = false;

    // The thrown Error is left to the window, which must show it as an error box with a full stop
    // added and return to the list page.
    void connectBucket(const QString& bucketName) override
    {
        pageWhileConnecting = PageControl->currentWidget();
        if (fail)
            throw tessel::Error(QStringLiteral("Engine cannot be started"));
        RecordingMain::connectBucket(bucketName);
    }
};

// Builds the window without the fixture: one s3 bucket in the engine config, its settings file,
// and a reload so the row exists.
TEST(ListActionsConnect, ProgressPageWhileConnectingAndTheListAgainAfterAnError)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    ScriptedBoxes boxes;
    ProbingMain window(platform, boxes);
    window.FormCreate();
    writeBytes(window.ConfigFile, "[photos]\r\ntype=s3\r\n");
    writeBytes(window.AppDataFolder + QStringLiteral("photos.conf"), "[Settings]\r\n");
    static_cast<TFrmMain&>(window).reloadConfiguration();
    // The table's own selectRow uses 0-based rows, unlike the fixture's selectRows.
    window.RVMain->selectRow(0);
    window.fail = true;

    window.btnActivate->click();

    EXPECT_EQ(window.pageWhileConnecting, window.TabProgress);
    EXPECT_EQ(window.PageControl->currentWidget(), window.TabList);
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("error: Engine cannot be started.")});
}

TEST_F(ListActionsTest, EditOpensTheSettingsOfABucketThatIsNotConnected)
{
    listBuckets({{QStringLiteral("photos"), "bucketid=media01\r\nuseCache=true\r\n"}});
    connectEngine(QStringLiteral("photos"));
    selectRows({1});
    TfrmSettings* dialog = forms.frmSettings.get();
    // The single shot runs once the event loop turns, inside the dialog's loop if Edit opens it,
    // or at processEvents if not. It reports whether the dialog was visible and cancels it so that
    // the click returns.
    const auto editOpensTheDialog = [&] {
        bool opened = false;
        QTimer::singleShot(0, dialog, [&] {
            opened = dialog->isVisible();
            if (opened)
                dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
        });
        window->btnEdit->click();
        QCoreApplication::processEvents();
        return opened;
    };
    // The list load enables Edit also for a running bucket.
    window->btnEdit->setEnabled(true);
    // Edit is enabled by hand, so only the handler keeps a connected bucket out of the dialog.
    EXPECT_FALSE(editOpensTheDialog()) << "a connected bucket stays out of the settings dialog";

    window->TFrmMain::disconnectAll();
    ASSERT_TRUE(waitFor([&] { return !window->isBucketConnected(QStringLiteral("photos")); }));
    EXPECT_TRUE(editOpensTheDialog());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();
}

TEST_F(ListActionsTest, DeleteAskedAndAnsweredNoThenYes)
{
    listBuckets({{QStringLiteral("photos"), "bucketid=a\r\n"}, {QStringLiteral("music"), "bucketid=b\r\n"}});
    const QByteArray engineFile = readBytes(window->ConfigFile);
    selectRows({2});

    // A No answer must leave the engine config, music.conf and Configs exactly as they were.
    boxes.answerConfirm(false);
    choose(window->Delete1);
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("confirm: Are you really sure you want to delete music?")});
    EXPECT_EQ(boxes.lastConfirmIcon, tessel::ModalBoxes::Icon::Question);
    EXPECT_EQ(readBytes(window->ConfigFile), engineFile);
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("music.conf"))));
    EXPECT_EQ(window->Configs, (QStringList{QStringLiteral("photos"), QStringLiteral("music")}));

    // A Yes removes music's section from the engine config and its settings file, leaves photos',
    // and shrinks the table to one row.
    boxes.answerConfirm(true);
    choose(window->Delete1);
    EXPECT_EQ(readBytes(window->ConfigFile), QByteArray("[photos]\r\ntype=s3\r\n"));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("music.conf"))));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("photos.conf"))));
    EXPECT_EQ(window->Configs, QStringList{QStringLiteral("photos")});
    EXPECT_EQ(window->cell(0, 1), QStringLiteral("photos"));
    EXPECT_EQ(window->RVMain->rowCount(), 1);
}

// The cases show the cleaning rule. Spaces, upper-case letters, '-' and '!' become '_', so " abc "
// becomes "_abc_" and "My-Bucket" becomes "_y__ucket". The emoji, two UTF-16 units, becomes "__".
TEST_F(ListActionsTest, RenameRefusesOrCleansTheNewName)
{
    const QString empty = QStringLiteral("message: You can't use an empty name");
    const QString settings = QStringLiteral("message: You can't use settings as bucket name");
    const QString exists = QStringLiteral("message: A brindle Tessel with this name already exist");
    const struct {
        std::optional<QString> input;
        // Otherwise the expected text of the second box; "reserved" means only the start of the
        // refusal is checked.
        QString message;  // empty: renamed
        QString newName;
    } cases[] = {
        {QStringLiteral("   "), empty, {}},
        {QStringLiteral("\t \r\n"), empty, {}},
        {std::nullopt, empty, {}},
        {QStringLiteral("settings"), settings, {}},
        {QStringLiteral("SETTINGS"), settings, {}},
        {QStringLiteral(" settings "), settings, {}},
        {QStringLiteral("settings!"), {}, QStringLiteral("settings_")},
        {QStringLiteral(" abc "), {}, QStringLiteral("_abc_")},
        {QStringLiteral("My-Bucket"), {}, QStringLiteral("_y__ucket")},
        {QStringLiteral("a") + QString::fromUcs4(U"\U0001F600"), {}, QStringLiteral("a__")},
        {QStringLiteral("abcd"), exists, {}},
        {QStringLiteral("photos"), exists, {}},
        {QStringLiteral("abc"), {}, QStringLiteral("abc")},
        {QStringLiteral("music"), {}, QStringLiteral("music")},
        {QStringLiteral("brdtessel"), QStringLiteral("reserved"), {}},
        {QStringLiteral("brdtesselsettings"), QStringLiteral("reserved"), {}},
    };
    for (const auto& c : cases) {
        // A cancelled input is labelled "<cancel>"; cancelling is refused like an empty name.
        const std::string label = c.input.value_or(QStringLiteral("<cancel>")).toStdString();
        // Removes every settings file except the main one, so a file renamed in an earlier case
        // cannot make a name look taken.
        for (const QString& name : QDir(window->AppDataFolder).entryList({QStringLiteral("*.conf")}))
            if (file(name) != window->SettingsFile)
                QFile::remove(file(name));
        // A section written by hand in upper case, beside the listed buckets.
        listBuckets({{QStringLiteral("photos"), "bucketid=a\r\n"}, {QStringLiteral("abcd"), "bucketid=b\r\n"}},
                    "[MUSIC]\r\ntype=s3\r\n");
        const QByteArray engineFile = readBytes(window->ConfigFile);
        selectRows({1});
        boxes.shown.clear();
        boxes.answerInput(c.input);

        choose(window->Rename1);

        ASSERT_FALSE(boxes.shown.isEmpty()) << label;
        EXPECT_EQ(boxes.shown.first(), QStringLiteral("input: New name / New name")) << label;
        if (c.message.isEmpty()) {
            EXPECT_EQ(boxes.shown.size(), 1) << label << ": " << boxes.shown.join(u'|').toStdString();
            EXPECT_EQ(window->cell(0, 1), c.newName) << label;
            // The renamed section stays first in the engine config, where photos' section was.
            EXPECT_TRUE(readBytes(window->ConfigFile).startsWith("[" + c.newName.toUtf8() + "]\r\ntype=s3\r\n"))
                << label;
            EXPECT_EQ(readBytes(file(c.newName + QStringLiteral(".conf"))), QByteArray("[Settings]\r\nbucketid=a\r\n"))
                << label;
            EXPECT_FALSE(QFile::exists(file(QStringLiteral("photos.conf")))) << label;
            continue;
        }
        ASSERT_EQ(boxes.shown.size(), 2) << label;
        if (c.message == u"reserved")
            EXPECT_TRUE(boxes.shown[1].startsWith(QStringLiteral("message: You can't use ")
                                                  + *c.input + QStringLiteral(" as bucket name")))
                << boxes.shown[1].toStdString();
        else
            EXPECT_EQ(boxes.shown[1], c.message) << label;
        EXPECT_EQ(window->cell(0, 1), QStringLiteral("photos")) << label;
        EXPECT_EQ(readBytes(window->ConfigFile), engineFile) << label;
        EXPECT_TRUE(QFile::exists(file(QStringLiteral("photos.conf")))) << label;
    }
}

// The selection moves to music while the name is asked for; the rename applies to music, the row
// selected when the name comes back, and photos is left alone.
TEST_F(ListActionsTest, RenameTakesTheBucketSelectedWhenTheNameIsGiven)
{
    listBuckets({{QStringLiteral("photos"), "bucketid=a\r\n"}, {QStringLiteral("music"), "bucketid=b\r\n"}});
    selectRows({1});
    boxes.whileInputIsOpen = [this] { selectRows({2}); };
    boxes.answerInput(QStringLiteral("songs"));

    choose(window->Rename1);

    EXPECT_EQ(window->Configs, (QStringList{QStringLiteral("photos"), QStringLiteral("songs")}));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("songs.conf"))));
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("photos.conf"))));
}

class RemoveEmptyFoldersTest : public ListActionsTest {
protected:
    // File in which the fake engine records the arguments it was started with.
    QString recordFile() const { return engineDir.filePath(QStringLiteral("photos.rmdirs")); }

    // Every case starts with photos mounted at drive E:, connected and selected.
    void SetUp() override
    {
        ListActionsTest::SetUp();
        listBuckets({{QStringLiteral("photos"), "mountpoint=E:\r\nbucketid=media01\r\n"}});
        connectEngine(QStringLiteral("photos"));
        selectRows({1});
    }

    void mountAt(const QString& mountPoint)
    {
        window->setBucketValue(QStringLiteral("photos"), QStringLiteral("mountpoint"), mountPoint, false);
    }

    // The arguments the started engine was given, one per line; "" when no
    // engine has recorded any within the time given.
    QString startedWith(const std::optional<QString>& chosen, int waitMs = 10000)
    {
        // The old record is removed first, so a record from an earlier case cannot be mistaken for
        // a new start; waitFor's result is ignored and the file's presence decides.
        QFile::remove(recordFile());
        boxes.shown.clear();
        boxes.answerFolder(chosen);
        choose(window->Clean1);
        waitFor([this] { return QFile::exists(recordFile()); }, waitMs);
        return QFile::exists(recordFile()) ? QString::fromUtf8(readBytes(recordFile())) : QString();
    }
    // An engine that was started by mistake records its arguments well within this.
    static constexpr int kNothingStartedMs = 500;

    // The expected arguments, one per line: rmdirs, the bucket's remote with the path below its
    // root, and --config with the engine config file.
    QString arguments(const QString& remotePath) const
    {
        return QStringLiteral("rmdirs\nphotos:media01") + remotePath + QStringLiteral("\n--config\n")
               + window->ConfigFile + u'\n';
    }
};

// With a drive mount the chosen folder's path after the drive is the remote path: "E:/photos/2020"
// gives "/photos/2020", and "E:" and "E:/" are treated alike.
TEST_F(RemoveEmptyFoldersTest, DriveMountGivesThePathBelowTheDrive)
{
    const struct {
        QString mountPoint;
        QString chosen;
        QString remotePath;
    } cases[] = {
        {QStringLiteral("E:"), QStringLiteral("E:/"), QStringLiteral("/")},
        {QStringLiteral("E:"), QStringLiteral("E:/photos/2020"), QStringLiteral("/photos/2020")},
        {QStringLiteral("E:/"), QStringLiteral("E:/photos"), QStringLiteral("/photos")},
    };
    for (const auto& c : cases) {
        mountAt(c.mountPoint);
        EXPECT_EQ(startedWith(c.chosen), arguments(c.remotePath)) << c.chosen.toStdString();
        EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("folder: Select base directory")});
    }
}

// With a folder mount the bucket's own folder is base/photos, and the path below it becomes the
// remote path; a trailing slash on that folder still gives "/".
TEST_F(RemoveEmptyFoldersTest, FolderMountGivesThePathBelowTheBucketsFolder)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    mountAt(base);
    const struct {
        QString chosen;
        QString remotePath;
    } cases[] = {
        {base + QStringLiteral("/photos/2020/a"), QStringLiteral("/2020/a")},
        {base + QStringLiteral("/photos"), QStringLiteral("/")},
        {base + QStringLiteral("/photos/"), QStringLiteral("/")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startedWith(c.chosen), arguments(c.remotePath)) << c.chosen.toStdString();
}

TEST_F(RemoveEmptyFoldersTest, CancelOrAFolderOutsideTheMountStartsNothing)
{
    platform.driveLetters = false;
    const QString base = dir.filePath(QStringLiteral("mnt"));
    mountAt(base);

    // Cancelling the folder box starts nothing and shows no message after it.
    EXPECT_EQ(startedWith(std::nullopt, kNothingStartedMs), QString());
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("folder: Select base directory")});

    // The mount base itself, the sibling photos2, which shares the prefix but is not inside, and
    // the temporary directory are all refused with the same message.
    for (const QString& outside : {base, base + QStringLiteral("/photos2"), dir.path()}) {
        EXPECT_EQ(startedWith(outside, kNothingStartedMs), QString()) << outside.toStdString();
        ASSERT_EQ(boxes.shown.size(), 2);
        EXPECT_EQ(boxes.shown[1], QStringLiteral("message: The folder %1 is not inside the bucket's mount point %2.")
                                      .arg(outside, base + QStringLiteral("/photos")));
    }

    // With the mount point cleared no folder can be inside, and the message names the missing
    // mount point instead.
    mountAt(QString());
    EXPECT_EQ(startedWith(dir.path(), kNothingStartedMs), QString());
    EXPECT_EQ(boxes.shown.value(1),
              QStringLiteral("message: The bucket photos has no mount point, so no folder of it can be chosen."));
}

} // namespace
