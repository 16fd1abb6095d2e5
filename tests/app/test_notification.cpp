/*
 * Drives the main window's notification channel against a real Mosquitto broker or a raw WebSocket
 * peer, and checks the lamp, the message boxes, the reconnect schedule and the log notes written
 * for messages that find five boxes already open. Every fixture builds the window through
 * makeWindow, which points the deployment at a broker through the environment. windowBoxes must
 * therefore already name the boxes to use; the real-boxes fixtures set it in their constructors,
 * before SetUp runs. StallMeter, notesIn and messagesNoted turn the event loop's timing and the
 * log's notes into numbers the tests compare. Two further tests check the tests' own reserved port
 * and broker.
 */
#include "EngineLog.h"
#include "FakePlatform.h"
#include "MosquittoBroker.h"
#include "MqttClient.h"
#include "MqttPacket.h"
#include "NotShownNote.h"
#include "Processes.h"
#include "QtModalBoxes.h"
#include "RawWebSocketBroker.h"
#include "RecordingMain.h"
#include "ReservedPort.h"
#include "ScriptedBoxes.h"
#include "StandardError.h"
#include "TestCertificate.h"
#include "TestFiles.h"
#include "UserLed.h"
#include "Wait.h"
#include "WebSocketClient.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <iostream>
#include <future>
#include <gtest/gtest.h>
#include <memory>

using tessel::mqtt::WebSocketClient;
using tessel::test::FakePlatform;
using tessel::test::residentKiB;
using tessel::test::MosquittoBroker;
using tessel::test::RawWebSocketBroker;
using tessel::test::RecordingMain;
using tessel::test::ReservedPort;
using tessel::test::ScriptedBoxes;
using tessel::test::TestCertificate;
using tessel::test::waitFor;

namespace {

// Compared in full with the lamp's tool tip, so any change to the wording must be made here too.
const QString kLedHint =
    QStringLiteral("This light shows your connection status to brindle Messaging servers. Green=OK");

// The main window with its real notification channel; the other outside
// steps stay recorders.
class ChannelMain : public RecordingMain {
public:
    using RecordingMain::RecordingMain;

protected:
    // The call is still recorded as in the other window tests, and the window's own opening then
    // runs as well, so a broker really sees a connection.
    void openNotificationChannel() override
    {
        RecordingMain::openNotificationChannel();
        TFrmMain::openNotificationChannel();
    }
};

// The longest time the main thread kept its event loop from turning: the
// largest gap between the ticks of a precise 10 ms timer, less the time the
// thread spent ready to run while other work had the processors. So a busy
// machine adds nothing to it, while the thread's own work and its waits (on
// a file, say) count in full. Where the system does not tell the time spent
// waiting for a processor, the thread's processor time between ticks counts.
class StallMeter {
public:
    // Timing starts at construction, so create the meter just before the work to be measured.
    StallMeter()
    {
        // A precise timer keeps Qt from shifting the ticks to save wakeups, so a gap comes from
        // the event loop and not from the timer.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Each tick measures the gap since the previous tick on the stall clock. For example,
            // ticks at 100, 110 and 350 ms leave a longest gap of 240 ms.
            const double now = stallClockMs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        // Read before the timer starts; with m_last still 0, the first tick would count the whole
        // clock value as one gap.
        m_last = stallClockMs();
        m_timer.start(10);
    }
    // Even an idle loop reads about 10 ms here, since each gap includes the timer's own period.
    double longestMs() const { return m_longest; }

private:
    // Milliseconds that count as the thread's own: the steady clock less the
    // time spent waiting for a processor.
    static double stallClockMs()
    {
        // On Linux this file's second field is the thread's time waiting on a run queue, in
        // nanoseconds.
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (file.open(QIODevice::ReadOnly)) {
            // simplified() drops the trailing newline and repeated spaces, so split(' ') yields
            // only the fields.
            const QList<QByteArray> fields = file.readAll().simplified().split(' ');
            if (fields.size() >= 2) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                // Monotonic milliseconds less run-queue milliseconds. With 5000 ms on the clock
                // and 1,200,000,000 ns waited, the reading is 3800.
                return now.tv_sec * 1e3 + now.tv_nsec / 1e6 - fields[1].toDouble() / 1e6;
            }
        }
        // On this path, time blocked in a read or write adds nothing, unlike the schedstat path.
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
    }

    QTimer m_timer;
    // m_last is the stall-clock reading at the previous tick; m_longest stays 0 until the first
    // tick.
    double m_last = 0;
    double m_longest = 0;
};

// The notes on what the channel did not show, each without its time stamp.
QStringList notesIn(const QStringList& logLines)
{
    // The prefix fixes the open-box count at five, which is what every test here fills the window
    // with.
    QStringList notes;
    for (const QString& line : logLines)
        if (line.startsWith(QStringLiteral("Not shown, as 5 message boxes are open: ")))
            notes << line;
    return notes;
}

// How many messages these notes count.
qint64 messagesNoted(const QStringList& notes)
{
    // Static, so it is compiled once over many polls. The number before "message" or "messages on
    // " is captured. A note with only errors does not match, and its empty capture adds 0. So "3
    // messages on a; 3 errors: E1" counts 3.
    static const QRegularExpression count(QStringLiteral("open: (\\d+) messages? on "));
    qint64 sum = 0;
    for (const QString& note : notes)
        sum += count.match(note).captured(1).toLongLong();
    return sum;
}

// The message boxes on the screen.
QList<QMessageBox*> visibleMessageBoxes()
{
    // Message boxes are windows even when the main window owns them, so they appear among the
    // top-level widgets. A box already clicked but not yet deleted is hidden and left out.
    QList<QMessageBox*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            found << box;
    return found;
}

// The centre colour of the lamp as it is painted.
QColor paintedCentre(UserLed* led)
{
    // The lamp is grabbed as painted, and its centre pixel is read, away from the lamp's edge.
    const QImage image = led->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Members are built in order: the temporary folder, the platform inside it, and the scripted
// boxes. The window exists only once makeWindow has run.
class NotificationChannelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    // The boxes the window shows its messages in.
    tessel::ModalBoxes* windowBoxes = &boxes;
    // Held by pointer so TearDown can destroy it first. It refers to boxes that may be members of
    // a derived fixture, which are destroyed before this base's members.
    std::unique_ptr<ChannelMain> window;
    // Milliseconds since makeWindow at each connecting signal from ws1.
    QList<qint64> attemptTimes;
    QElapsedTimer clock;

    // Points the deployment at the broker and builds the window, with the
    // watchdog's times shortened.
    void makeWindow(quint16 port, const QString& password, int watchdogMs = 300)
    {
        // Set before the window is built, so that the window built below uses this host, port and
        // password.
        qputenv("TESSEL_BROKER_HOST", "127.0.0.1");
        qputenv("TESSEL_BROKER_PORT", QByteArray::number(port));
        qputenv("TESSEL_BROKER_PASSWORD", password.toUtf8());
        // The window takes *windowBoxes as it is constructed, so a fixture that swaps the boxes
        // must do so before this call.
        window = std::make_unique<ChannelMain>(platform, *windowBoxes);
        // Reconnect attempts are spaced by the watchdog interval; the wrong-password test checks
        // each gap against this value.
        window->ws1->settings.watchdogIntervalMs = watchdogMs;
        window->ws1->settings.settleMs = 300;
        // Attempt times count from here, so an attempt is only recorded once this connection below
        // is in place; FormCreate comes after it in every test.
        clock.start();
        QObject::connect(window->ws1, &WebSocketClient::connecting,
                         [this] { attemptTimes << clock.elapsed(); });
    }

    void TearDown() override
    {
        // The window goes first, while the boxes, platform and folder it uses still exist; the
        // variables are cleared afterwards so that the next test starts from none.
        window.reset();
        for (const char* name : {"TESSEL_BROKER_HOST", "TESSEL_BROKER_PORT", "TESSEL_BROKER_PASSWORD"})
            qunsetenv(name);
    }

    // The lamp's state as the window holds it; paintedCentre checks what is drawn.
    bool lampOn() const { return window->connectedLed->Active(); }

    // The log's lines, each without its time stamp.
    QStringList logLines() const
    {
        // Only lines ending in CR are kept, so a line still being written is left out. section(" -
        // ", 1) keeps everything after the first " - ", so "stamp - tessel/general - x\r" becomes
        // "tessel/general - x".
        QStringList lines;
        const QByteArray log = tessel::test::readBytes(window->AppDataFolder + QStringLiteral("log.txt"));
        for (const QByteArray& line : log.split('\n'))
            if (line.endsWith('\r'))
                lines << QString::fromLocal8Bit(line.chopped(1)).section(QStringLiteral(" - "), 1);
        return lines;
    }
};

// A broker of its own for each test, started before the body runs.
class MosquittoChannelTest : public NotificationChannelTest {
protected:
    std::unique_ptr<MosquittoBroker> broker;

    void SetUp() override
    {
        // A skip in SetUp still runs TearDown, which copes with a null window and a null broker.
        if (!MosquittoBroker::installed())
            GTEST_SKIP() << "mosquitto is not installed";
        broker = std::make_unique<MosquittoBroker>();
        ASSERT_TRUE(broker->start()) << broker->failure().toStdString();
    }

    void TearDown() override
    {
        // The window goes while its broker still runs, and the broker goes after it.
        NotificationChannelTest::TearDown();
        broker.reset();
    }

    // How often the log holds this text.
    int logCount(const QString& text) const { return int(broker->log().count(text)); }

    // Waits until the broker has logged both subscriptions of the window's
    // latest client, the given number of times in all.
    bool subscribed(int times = 1)
    {
        // Both conditions hold only if the latest client id has subscribed to tessel/updates and
        // the log holds that subscription exactly `times` times. After a restart, times = 2 proves
        // a second subscription under a new id. Updates is subscribed after general, as the first
        // test checks.
        return waitFor([&] {
            const QString id = window->MQTT1->clientId();
            return !id.isEmpty() && broker->log().contains(id + QStringLiteral(" 0 tessel/updates"))
                   && logCount(QStringLiteral(" 0 tessel/updates")) == times;
        });
    }
};

// Before FormCreate the lamp is off and painted red. FormCreate returns while ws1 is still
// connecting, and the lamp turns pure green only once the channel is up.
TEST_F(MosquittoChannelTest, ConnectsWithoutWaitingSubscribesBothTopicsAndLightsTheLamp)
{
    makeWindow(broker->websocketPort(), broker->password());
    EXPECT_FALSE(lampOn());
    EXPECT_EQ(paintedCentre(window->connectedLed), QColor(Qt::red));

    window->FormCreate();
    // The window does not wait for the broker.
    EXPECT_EQ(window->ws1->state(), WebSocketClient::State::Connecting);
    EXPECT_FALSE(lampOn());

    ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    ASSERT_TRUE(subscribed());
    EXPECT_EQ(paintedCentre(window->connectedLed), QColor(0x00, 0xFF, 0x00));

    const QString log = broker->log();
    const QString id = window->MQTT1->clientId();
    EXPECT_TRUE(log.contains(QStringLiteral(" as ") + id + QStringLiteral(" (p2, c1, k300, u'brdtessel')")))
        << log.toStdString();
    // Positions in the broker's log give the order of the two subscriptions.
    const qsizetype general = log.indexOf(id + QStringLiteral(" 0 tessel/general"));
    const qsizetype updates = log.indexOf(id + QStringLiteral(" 0 tessel/updates"));
    EXPECT_GE(general, 0);
    EXPECT_GT(updates, general) << "tessel/general first, then tessel/updates";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// Five messages go out in order, one of them on a topic never subscribed to; after the fourth box,
// 100 ms more would let a stray fifth show.
TEST_F(MosquittoChannelTest, MessagesOnEitherTopicAreShownAsTopicDashText)
{
    makeWindow(broker->websocketPort(), broker->password());
    window->FormCreate();
    ASSERT_TRUE(subscribed());

    const struct {
        QString topic;
        QString text;
    } messages[] = {
        {QStringLiteral("tessel/general"), QStringLiteral("Maintenance tonight")},
        {QStringLiteral("tessel/updates"), QStringLiteral("Version 24.8 is out: äöü €")},
        {QStringLiteral("tessel/updates"), QString()},
        // Nothing was asked of other topics.
        {QStringLiteral("tessel/other"), QStringLiteral("not for us")},
        {QStringLiteral("tessel/general"), QStringLiteral("last")},
    };
    for (const auto& message : messages)
        ASSERT_TRUE(broker->publish(message.topic, message.text));
    ASSERT_TRUE(waitFor([&] { return boxes.shown.size() >= 4; }));
    QTest::qWait(100);
    EXPECT_EQ(boxes.shown,
              (QStringList{QStringLiteral("message: tessel/general - Maintenance tonight"),
                           QStringLiteral("message: tessel/updates - Version 24.8 is out: äöü €"),
                           QStringLiteral("message: tessel/updates - "),
                           QStringLiteral("message: tessel/general - last")}));
}

// Scripted boxes keep both messages open at once, in the order shown.
TEST_F(MosquittoChannelTest, SecondMessageOpensASecondBoxOnTopOfTheFirst)
{
    makeWindow(broker->websocketPort(), broker->password());
    window->FormCreate();
    ASSERT_TRUE(subscribed());

    ASSERT_TRUE(broker->publish(QStringLiteral("tessel/general"), QStringLiteral("first")));
    ASSERT_TRUE(broker->publish(QStringLiteral("tessel/general"), QStringLiteral("second")));
    ASSERT_TRUE(waitFor([&] { return boxes.shown.size() == 2; }));

    EXPECT_EQ(boxes.openMessages, (QStringList{QStringLiteral("tessel/general - first"),
                                               QStringLiteral("tessel/general - second")}))
        << "both open at once, the second on top";
}

// The broker keeps its ports and its log across the restart, so the window reconnects to the same
// port, and subscribed(2) finds the old and new subscriptions together.
TEST_F(MosquittoChannelTest, BrokerRestartTurnsTheLampRedThenGreenWithFreshSubscriptions)
{
    makeWindow(broker->websocketPort(), broker->password(), 1000);
    window->FormCreate();
    ASSERT_TRUE(subscribed());
    const QString firstId = window->MQTT1->clientId();
    QTest::qWait(500); // the connection is made and will be reopened at once

    broker->stop();
    ASSERT_TRUE(waitFor([&] { return !lampOn(); }));
    ASSERT_TRUE(broker->start()) << broker->failure().toStdString();

    ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    ASSERT_TRUE(subscribed(2)) << broker->log().toStdString();
    EXPECT_NE(window->MQTT1->clientId(), firstId);
    ASSERT_TRUE(broker->publish(QStringLiteral("tessel/updates"), QStringLiteral("back again")));
    ASSERT_TRUE(waitFor([&] { return !boxes.shown.isEmpty(); }));
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: tessel/updates - back again")});
}

// Each attempt is refused, and ws1 stops after five: the opening and four reconnects. The extra
// second catches any attempt after giving up. A refusal shows no box.
TEST_F(MosquittoChannelTest, WrongPasswordIsTriedOnTheWatchdogsScheduleThenGivenUp)
{
    makeWindow(broker->websocketPort(), QStringLiteral("WrongPassword"));
    window->FormCreate();
    ASSERT_TRUE(waitFor([&] { return window->ws1->gaveUp(); }));
    QTest::qWait(1000);

    EXPECT_EQ(attemptTimes.size(), 5) << broker->log().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("(0, 5)")), 5);
    for (int i = 1; i < attemptTimes.size(); ++i)
        EXPECT_GE(attemptTimes[i] - attemptTimes[i - 1], window->ws1->settings.watchdogIntervalMs)
            << "no storm: attempt " << i;
    EXPECT_FALSE(lampOn());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();
}

// The window with the program's own boxes against the real broker.
class MosquittoRealBoxesTest : public MosquittoChannelTest {
protected:
    // Declared in the derived fixture, so it is constructed before the constructor body below
    // points windowBoxes at it.
    tessel::QtModalBoxes realBoxes;

    MosquittoRealBoxesTest() { windowBoxes = &realBoxes; }
};

// The fault this guards against: each message beyond the open boxes opened,
// appended to and closed the log, so that a flood froze the window for
// seconds and pushed the log past its size limit, which deleted it.
TEST_F(MosquittoRealBoxesTest, FloodOfAHundredThousandMessagesIsNotedWithoutStallingOrEmptyingTheLog)
{
    // The first five messages fill the five boxes, so every flooded message after them can only be
    // noted.
    makeWindow(broker->websocketPort(), broker->password());
    window->FormCreate();
    ASSERT_TRUE(subscribed());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(broker->publish(QStringLiteral("tessel/general"), QString::number(i)));
    ASSERT_TRUE(waitFor([&] { return visibleMessageBoxes().size() == 5; }));

    // What the log held before: engine lines, half of what it may hold.
    const QString logFile = window->AppDataFolder + QStringLiteral("log.txt");
    // The log starts at half its limit. A line per message would soon pass that limit, while notes
    // at most once a second stay well below it.
    QByteArray earlier;
    for (int i = 0; earlier.size() < tessel::EngineLog::kMaxSize / 2; ++i)
        earlier += "10/07/2024 12:00:00 - NOTICE: engine line " + QByteArray::number(i) + "\r\n";
    tessel::test::writeBytes(logFile, earlier);

    constexpr int kMessages = 100000;
    QList<MosquittoBroker::Message> messages;
    // Topics alternate, so the first note names both of them.
    for (int i = 0; i < kMessages; ++i)
        messages.append({i % 2 ? "tessel/updates" : "tessel/general", "Sale ends " + QByteArray::number(i)});
    int received = 0;
    // Counts every publish the client delivers, whether shown or noted.
    QObject::connect(window->MQTT1, &tessel::mqtt::MqttClient::OnMQTTPublish, [&] { ++received; });
    StallMeter stall;
    QElapsedTimer elapsed;
    elapsed.start();
    // The broker publishes from another thread while the main thread's event loop receives; get()
    // later reports whether every publish succeeded.
    std::future<bool> published =
        std::async(std::launch::async, [&] { return broker->publishAll(messages); });
    ASSERT_TRUE(waitFor([&] { return received == kMessages; }, 60000)) << received;
    const qint64 receivedMs = elapsed.elapsed();
    EXPECT_TRUE(published.get());
    // Notes lag delivery by up to one period, so the sum is polled until it covers all 100,000.
    EXPECT_TRUE(waitFor([&] { return messagesNoted(notesIn(logLines())) == kMessages; })) << "no count lost";
    const qint64 lastNoteMs = elapsed.elapsed();

    EXPECT_LT(stall.longestMs(), 200) << "received in " << receivedMs << " ms";
    const QByteArray log = tessel::test::readBytes(logFile);
    EXPECT_TRUE(log.startsWith(earlier)) << "the earlier lines stay";
    const QStringList notes = notesIn(logLines());
    // Every line end after the seeded lines belongs to a note.
    EXPECT_EQ(log.mid(earlier.size()).count('\n'), notes.size()) << "nothing but notes after them";
    // The k-th note comes a second after the (k-1)-th, or later.
    EXPECT_LE(notes.size(), lastNoteMs / NotShownNote::kPeriodMs) << notes.join(u'|').toStdString();
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_TRUE(notes.first().endsWith(QStringLiteral(" messages on tessel/general and tessel/updates")))
        << notes.first().toStdString();
    EXPECT_EQ(visibleMessageBoxes().size(), 5);
    // Printed for information only; no assertion depends on it.
    std::cout << "[ flood    ] " << kMessages << " messages received in " << receivedMs << " ms, "
              << notes.size() << " notes, longest stall " << stall.longestMs() << " ms\n";
}

// The reserved port refuses every connection, so each attempt fails at once; the extra second
// shows that a sixth never comes.
TEST_F(NotificationChannelTest, NoBrokerAtAllGivesFourReconnectsThenNone)
{
    const tessel::test::ReservedPort closed;
    makeWindow(closed.port(), QStringLiteral("x"));

    window->FormCreate();
    ASSERT_TRUE(waitFor([&] { return window->ws1->gaveUp(); }));
    QTest::qWait(1000);

    EXPECT_EQ(attemptTimes.size(), 5) << "the opening and four reconnects";
    EXPECT_FALSE(lampOn());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(NotificationChannelTest, ChannelStaysClosedWhenCreationStopsEarly)
{
    // log.txt is made a folder with content, so creation fails when it tries to delete the file,
    // before the channel is opened.
    makeWindow(9, QStringLiteral("x"));
    const QString dataFolder = dir.path() + QStringLiteral("/roaming/brindle/Tessel/");
    QDir().mkpath(dataFolder + QStringLiteral("log.txt/held"));

    // guarded turns the failure into one error box, the only box expected.
    tessel::guarded(boxes, [this] { window->FormCreate(); });
    // Gives any late connection attempt time to appear before the checks.
    QTest::qWait(500);

    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("error: Cannot delete file")));
    EXPECT_TRUE(attemptTimes.isEmpty());
    EXPECT_EQ(window->ws1->state(), WebSocketClient::State::Closed);
    EXPECT_FALSE(lampOn());
}

// Shown so that the bottom panel lays out its children: the lamp lies right of the deactivate
// button and within 40 px of the panel's right edge.
TEST_F(NotificationChannelTest, LampSitsAtTheRightEndOfTheBottomPanelWithItsHint)
{
    makeWindow(9, QStringLiteral("x"));
    window->show();
    EXPECT_EQ(window->connectedLed->toolTip(), kLedHint);
    EXPECT_EQ(window->connectedLed->parentWidget(), window->pnlBottom);
    const QRect lamp = window->connectedLed->geometry();
    EXPECT_GT(lamp.left(), window->btnDeactivate->geometry().right());
    EXPECT_GE(lamp.right(), window->pnlBottom->width() - 40);
    window->hide();
}

// Whether a connection to the loopback port is taken.
bool accepts(quint16 port)
{
    // False on refusal, or after five seconds without a connection.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

// The tests' own peers stop and start again on a reserved port; in between,
// connections are refused, as on a port nobody uses.
TEST(ReservedPortTest, RefusesConnectionsAndLetsAListenerComeAndGo)
{
    // Nothing listens on the reserved port at first. Two rounds show that a listener can take it,
    // leave, and take it again, with refusals in between.
    const ReservedPort reserved;
    ASSERT_NE(reserved.port(), 0);
    EXPECT_FALSE(accepts(reserved.port()));
    for (int round = 0; round < 2; ++round) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, reserved.port())) << round;
        EXPECT_TRUE(accepts(reserved.port())) << round;
        server.close();
        EXPECT_FALSE(accepts(reserved.port())) << round;
    }
}

// A broker whose port was taken before its first start runs on other ports;
// once it has run, a client may know its ports, so they stay.
TEST(MosquittoBrokerTest, TakenPortMovesAFirstStartOnlyAndTheRestartKeepsThePorts)
{
    // The first start finds its chosen WebSocket port taken by another listener and moves; the
    // broker's log names the port it could not use.
    if (!MosquittoBroker::installed())
        GTEST_SKIP() << "mosquitto is not installed";
    MosquittoBroker broker;
    ASSERT_TRUE(broker.failure().isEmpty()) << broker.failure().toStdString();
    const quint16 firstWebsocketPort = broker.websocketPort();
    {
        QTcpServer other;
        ASSERT_TRUE(other.listen(QHostAddress::LocalHost, firstWebsocketPort));
        ASSERT_TRUE(broker.start()) << broker.failure().toStdString();
        EXPECT_NE(broker.websocketPort(), firstWebsocketPort);
        EXPECT_TRUE(broker.log().contains(QStringLiteral("Unable to create websockets listener on port %1")
                                              .arg(firstWebsocketPort)))
            << broker.log().toStdString();
    }
    EXPECT_TRUE(broker.publish(QStringLiteral("tessel/general"), QStringLiteral("up")));

    // Once the broker has run, a stop and start keep both ports, and clients can reach the same
    // WebSocket port.
    const quint16 websocketPort = broker.websocketPort();
    const quint16 mqttPort = broker.mqttPort();
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.failure().toStdString();
    EXPECT_EQ(broker.websocketPort(), websocketPort);
    EXPECT_EQ(broker.mqttPort(), mqttPort);
    EXPECT_TRUE(accepts(websocketPort));

    // With the kept port taken, start fails instead of moving, and the failure names the port.
    broker.stop();
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, websocketPort));
    EXPECT_FALSE(broker.start());
    EXPECT_EQ(broker.websocketPort(), websocketPort);
    EXPECT_TRUE(broker.failure().contains(QString::number(websocketPort))) << broker.failure().toStdString();
}

// The certificate is declared first because the broker is built from it.
class RawChannelTest : public NotificationChannelTest {
protected:
    TestCertificate certificate = TestCertificate::make(dir.path());
    RawWebSocketBroker broker{certificate};

    // Every raw test starts with the window built and its channel up.
    void SetUp() override
    {
        ASSERT_TRUE(certificate.isValid());
        makeWindow(broker.port(), QStringLiteral("x"));
        window->FormCreate();
        ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    }

    // A message from the broker on its latest connection.
    void publish(const QByteArray& topic, const QByteArray& payload)
    {
        // The broker's latest connection is the one the window now uses after any reconnect.
        broker.sendBinary(broker.last(), RawWebSocketBroker::publishPacket(topic, payload));
    }
};

// One box describes the broken packet, and the connection ends; the extra 100 ms would catch a
// second box. The window then reconnects, making two connections in all.
TEST_F(RawChannelTest, MalformedPacketShowsOneErrorAndEndsTheConnection)
{
    // A PUBLISH whose remaining length never ends, then more of the same.
    broker.sendBinary(broker.connection(0), QByteArray("\x30\x80\x80\x80\x80\x80\x80\x80", 8));
    ASSERT_TRUE(waitFor([&] { return !lampOn(); }));
    QTest::qWait(100);

    ASSERT_EQ(boxes.shown.size(), 1) << boxes.shown.join(u'|').toStdString();
    EXPECT_EQ(boxes.shown[0],
              QStringLiteral("message: The message broker sent a malformed packet: remaining length "
                             "longer than four bytes."));
    // The channel comes back.
    ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    EXPECT_EQ(broker.connectionCount(), 2);
}

// Five messages fill the boxes; the two after them are noted, and the error that ends the
// connection is noted too, apart from the message count. In the topic, CR and LF each become a
// space.
TEST_F(RawChannelTest, BeyondFiveOpenBoxesMessagesAndErrorsAreNotedInTheLogUntilOneIsClosed)
{
    for (int i = 0; i < 5; ++i)
        publish("tessel/general", QByteArray::number(i));
    publish("tessel/up\r\ndates", "hello");
    publish("tessel/general", "two\r\nlines \xE2\x82\xAC");
    // The error that ends a connection waits its turn in the same way.
    broker.sendBinary(broker.connection(0), QByteArray("\x30\x80\x80\x80\x80\x80", 6));
    ASSERT_TRUE(waitFor([&] { return messagesNoted(notesIn(logLines())) == 2; }));
    EXPECT_EQ(boxes.openMessages,
              (QStringList{QStringLiteral("tessel/general - 0"), QStringLiteral("tessel/general - 1"),
                           QStringLiteral("tessel/general - 2"), QStringLiteral("tessel/general - 3"),
                           QStringLiteral("tessel/general - 4")}));
    ASSERT_TRUE(waitFor([&] { return notesIn(logLines()).join(u'|').contains(QStringLiteral("1 error")); }));
    const QString notes = notesIn(logLines()).join(u'|');
    EXPECT_TRUE(notes.contains(QStringLiteral("tessel/up  dates"))) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("1 error: The message broker sent a malformed packet: "
                                              "remaining length longer than four bytes.")))
        << notes.toStdString();
    EXPECT_EQ(boxes.shown.size(), 5);

    // Closed by the user, a box makes room for the next message.
    boxes.openMessages.removeFirst();
    // The error ended the connection, so the test waits for the reconnect before publishing to the
    // new one.
    ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    publish("tessel/updates", "room again");
    ASSERT_TRUE(waitFor([&] { return boxes.shown.size() == 6; }));
    EXPECT_EQ(boxes.openMessages.last(), QStringLiteral("tessel/updates - room again"));

    // A log that cannot be written loses the note, and shows nothing.
    QFile::remove(window->AppDataFolder + QStringLiteral("log.txt"));
    // With log.txt a non-empty folder, the note for "nowhere" cannot be written; the wait lets its
    // second pass.
    ASSERT_TRUE(QDir().mkpath(window->AppDataFolder + QStringLiteral("log.txt/held")));
    publish("tessel/updates", "nowhere");
    QTest::qWait(NotShownNote::kPeriodMs + 200);
    // The lamp going off shows that this packet was handled, and it comes after the message; the
    // box count still at six shows that the lost note opened no box.
    broker.sendBinary(broker.last(), QByteArray("\xB0\x02\x00\x09", 4));
    ASSERT_TRUE(waitFor([&] { return !lampOn(); })) << "handled after the message";
    EXPECT_EQ(boxes.shown.size(), 6) << boxes.shown.join(u'|').toStdString();
}

// What a note says, for what came in one second; each case's events are
// handled in one turn of the event loop, so they fall in one second whatever
// the machine's load.
TEST_F(RawChannelTest, NoteCountsWhatWasNotShownAndNamesAFewTopicsAndErrors)
{
    const QString prefix = QStringLiteral("Not shown, as 5 message boxes are open: ");
    const QString longTopic = QString(63, u't') + QString::fromUtf8("\xF0\x9F\x98\x80") + u'x';
    QStringList manyTopics;
    for (int i = 0; i < 1000; ++i)
        manyTopics << QStringLiteral("t%1").arg(i);
    // Derivations: 1010 messages on 1000 topics name t0, t1 and t2, which carry 6 of them, leaving
    // 1004. The long topic is 63 t's, a character of two UTF-16 units, and x; a cut at 64 units
    // would split that character, so it ends after the t's. Both long topics cut to the same text
    // and are named once.
    const struct {
        const char* what;
        QStringList topics;
        QStringList errors;
        QString note;
    } cases[] = {
        {"one message", {QStringLiteral("tessel/general")}, {}, QStringLiteral("1 message on tessel/general")},
        {"two topics, one with a line break",
         {QStringLiteral("tessel/up\r\ndates"), QStringLiteral("tessel/general"), QStringLiteral("tessel/up\r\ndates")},
         {},
         QStringLiteral("3 messages on tessel/up  dates and tessel/general")},
        {"a new topic for every message", manyTopics + manyTopics.first(10), {},
         QStringLiteral("1010 messages on t0, t1, t2 and 1004 more on other topics")},
        {"a long topic, cut without splitting a character", {longTopic, longTopic + u'y'}, {},
         QStringLiteral("2 messages on ") + QString(63, u't') + QChar(0x2026)},
        {"an error", {}, {QStringLiteral("Broken\npipe")}, QStringLiteral("1 error: Broken pipe")},
        {"messages and errors", {QStringLiteral("a"), QStringLiteral("a")},
         {QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E1")},
         QStringLiteral("2 messages on a; 3 errors: E1 | E2")},
        {"many different errors", {},
         {QStringLiteral("E0"), QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3"),
          QStringLiteral("E4"), QStringLiteral("E5"), QStringLiteral("E6")},
         QStringLiteral("7 errors: E0 | E1 | E2 and 4 more with other texts")},
    };
    // Direct calls on the window fill the five boxes, so every case below is only noted.
    for (int i = 0; i < 5; ++i)
        window->MQTT1MQTTPublish(QStringLiteral("tessel/general"), QString::number(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = logLines().size();
        for (const QString& topic : c.topics)
            window->MQTT1MQTTPublish(topic, QStringLiteral("text"));
        for (const QString& error : c.errors)
            window->ws1Error(error);
        // Exactly one new log line per case: the note for that case's second.
        ASSERT_TRUE(waitFor([&] { return logLines().size() > before; }));
        QTest::qWait(50);
        EXPECT_EQ(logLines().mid(before), QStringList{prefix + c.note});
    }
    EXPECT_EQ(boxes.shown.size(), 5);
}

// Messages that keep coming get one note a second; the last note comes when
// its second ends, with no message after it, and one still waiting for its
// second is written when the program ends.
TEST_F(RawChannelTest, NotesComeOnceASecondAtMostAndNoCountIsLost)
{
    // Messages then come every 100 ms for about three seconds, so more than one note is written,
    // but never more than one a second.
    for (int i = 0; i < 5; ++i)
        publish("tessel/general", QByteArray::number(i));
    ASSERT_TRUE(waitFor([&] { return boxes.openMessages.size() == 5; }));

    constexpr int kMessages = 30;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer sender;
    int sent = 0;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        publish(sent % 2 ? "tessel/updates" : "tessel/general", "more");
        if (++sent == kMessages)
            sender.stop();
    });
    sender.start(100);
    ASSERT_TRUE(waitFor([&] { return messagesNoted(notesIn(logLines())) == kMessages; }, 30000))
        << logLines().join(u'|').toStdString();
    const qint64 lastNoteMs = elapsed.elapsed();

    const QStringList notes = notesIn(logLines());
    // The k-th note comes a second after the (k-1)-th, or later.
    EXPECT_LE(notes.size(), lastNoteMs / NotShownNote::kPeriodMs) << notes.join(u'|').toStdString();
    EXPECT_GE(notes.size(), 2);
    EXPECT_EQ(boxes.shown.size(), 5);

    // FormDestroy writes the note still waiting for its second at once, making one note more.
    window->MQTT1MQTTPublish(QStringLiteral("tessel/general"), QStringLiteral("at the end"));
    window->FormDestroy();
    EXPECT_EQ(notesIn(logLines()).size(), notes.size() + 1);
    EXPECT_EQ(notesIn(logLines()).last(),
              QStringLiteral("Not shown, as 5 message boxes are open: 1 message on tessel/general"));
}

// Topic and text are cut apart. A 4096-unit text stays whole, while 4097 units become 4096 plus an
// ellipsis. 4095 a's plus the two-unit emoji drop the emoji whole. A 5000-unit topic is cut to
// 4096 before " - x".
TEST_F(RawChannelTest, TextsLongerThanFourThousandNinetySixCharactersAreCutWithAnEllipsis)
{
    const QString ellipsis(QChar(0x2026));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString full(4096, u'a');
    const struct {
        QString topic;
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("t"), full, QStringLiteral("t - ") + full},
        {QStringLiteral("t"), full + u'b', QStringLiteral("t - ") + full + ellipsis},
        // A character outside the basic plane is not cut in two.
        {QStringLiteral("t"), full.left(4095) + emoji, QStringLiteral("t - ") + full.left(4095) + ellipsis},
        {QString(5000, u't'), QStringLiteral("x"), QString(4096, u't') + ellipsis + QStringLiteral(" - x")},
    };
    for (const auto& c : cases) {
        // takeFirst empties the scripted list, so each case sees only its own box.
        window->MQTT1MQTTPublish(c.topic, c.text);
        ASSERT_EQ(boxes.openMessages.size(), 1);
        EXPECT_EQ(boxes.openMessages.takeFirst(), c.shown) << c.text.size();
    }
}

// The first packet turns the lamp off while the connection stays active; the second turns it on
// again, with no box shown.
TEST_F(RawChannelTest, UnsubscribeAcknowledgementTurnsTheLampOffAndSubackOnAgain)
{
    broker.sendBinary(broker.connection(0), QByteArray("\xB0\x02\x00\x09", 4));
    ASSERT_TRUE(waitFor([&] { return !lampOn(); }));
    broker.sendBinary(broker.connection(0), QByteArray("\x90\x03\x00\x01\x80", 5));
    ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    EXPECT_TRUE(window->ws1->isActive());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

// The raw peer against the window with the program's own boxes.
class RealBoxesChannelTest : public RawChannelTest {
protected:
    tessel::QtModalBoxes realBoxes;

    RealBoxesChannelTest() { windowBoxes = &realBoxes; }

    void SetUp() override
    {
        // RawChannelTest::SetUp builds the window with the real boxes, since windowBoxes was set
        // in the constructor.
        RawChannelTest::SetUp();
        // The first box of a run sets up what every box uses; that is not
        // what the tests measure.
        realBoxes.openMessage(QStringLiteral("warm"));
        QTest::qWait(50);
        closeAllBoxes();
    }

    // Clicking OK hides each box; flushing deferred deletes removes it before the next case counts
    // boxes.
    void closeAllBoxes()
    {
        for (QMessageBox* box : visibleMessageBoxes())
            box->button(QMessageBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// 3000 messages with markup: five boxes show their text as plain text, and the other 2995 are
// noted. Memory may grow by less than 50 MiB, given in KiB.
TEST_F(RealBoxesChannelTest, BurstOfMessagesOpensFiveStackedBoxesAndNotesTheRestWithoutStalling)
{
    constexpr int kMessages = 3000;
    const QByteArray text = " <b>Sale</b> ends <img src=\"missing.png\">";
    const qint64 memoryBefore = residentKiB(QCoreApplication::applicationPid());
    StallMeter stall;
    for (int i = 0; i < kMessages; ++i)
        publish("tessel/general", QByteArray::number(i) + text);
    ASSERT_TRUE(waitFor([&] { return messagesNoted(notesIn(logLines())) == kMessages - 5; }, 60000))
        << logLines().join(u'|').toStdString();

    EXPECT_LT(stall.longestMs(), 1000) << "the window answers within a second";
    EXPECT_LT(residentKiB(QCoreApplication::applicationPid()) - memoryBefore, 50 * 1024);
    const QList<QMessageBox*> open = visibleMessageBoxes();
    ASSERT_EQ(open.size(), 5);
    QStringList texts;
    for (QMessageBox* box : open) {
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        texts << box->text();
    }
    // The list of top-level widgets is not in stacking order, so texts are compared sorted; single
    // digits sort as numbers. The active modal box is checked apart as the one on top.
    texts.sort();
    QStringList first;
    for (int i = 0; i < 5; ++i)
        first << QStringLiteral("tessel/general - %1").arg(i) + QString::fromLatin1(text);
    EXPECT_EQ(texts, first);
    auto* top = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(), first.last()) << "the latest box on top";
    EXPECT_TRUE(logLines().last().endsWith(QStringLiteral(" messages on tessel/general")))
        << logLines().last().toStdString();

    // Closing the top box frees one place; the next message fills it, on top, and five are open
    // again.
    top->button(QMessageBox::Ok)->click();
    publish("tessel/updates", "after the burst");
    ASSERT_TRUE(waitFor([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box && box->text() == QStringLiteral("tessel/updates - after the burst");
    }));
    EXPECT_EQ(visibleMessageBoxes().size(), 5);
}

// The fault this guards against: a box of one megabyte of text kept the
// window from answering for seconds.
TEST_F(RealBoxesChannelTest, LargeMessagesNeitherStallTheWindowNorStayInMemory)
{
    const auto packet = [](const QByteArray& payload) {
        return RawWebSocketBroker::publishPacket("tessel/general", payload);
    };
    // The payload is 16 bytes shorter than the limit, that is the topic's 14 bytes and its
    // two-byte length, so the packet's remaining length is exactly the limit.
    const QByteArray longest = packet(QByteArray(int(tessel::mqtt::kMaxIncomingRemainingLength) - 16, 'x'));
    QByteArray lines;
    // Short lines as long as the longest message: the box keeps the line breaks in the first 4096
    // characters.
    while (lines.size() < longest.size() - 32)
        lines += "line " + QByteArray::number(lines.size()) + "\n";
    const QByteArray megabyte = packet(QByteArray(1 << 20, 'y'));
    const QString cut = QString(4096, u'x') + QChar(0x2026);
    const struct {
        const char* what;
        QList<QByteArray> messages;
        QString shown;
    } cases[] = {
        {"the longest message the channel takes", {longest}, QStringLiteral("tessel/general - ") + cut},
        {"the longest message, all short lines", {packet(lines)},
         QStringLiteral("tessel/general - ") + QString::fromLatin1(lines.left(4096)) + QChar(0x2026)},
        {"a message of 1 MB in WebSocket messages of 64 KiB",
         [&] {
             QList<QByteArray> parts;
             // Sixteen WebSocket messages of 64 KiB each. Their reassembled packet declares
             // 1048576 + 16 = 1048592 bytes, which the client refuses.
             for (qsizetype at = 0; at < megabyte.size(); at += 65536)
                 parts << megabyte.mid(at, 65536);
             return parts;
         }(),
         QStringLiteral("The message broker sent a malformed packet: PUBLISH of 1048592 bytes, more than "
                        "the 262144 that the client takes.")},
        {"a message of 1 MB in one frame", {megabyte},
         QStringLiteral("The message broker broke the WebSocket protocol: Maximum framesize exceeded.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case may have ended the connection, so each case waits for the reconnect
        // and sends on the latest one.
        ASSERT_TRUE(waitFor([&] { return lampOn(); }));
        const qint64 memoryBefore = residentKiB(QCoreApplication::applicationPid());
        StallMeter stall;
        for (const QByteArray& message : c.messages)
            broker.sendBinary(broker.last(), message);
        ASSERT_TRUE(waitFor([&] { return !visibleMessageBoxes().isEmpty(); }));
        QTest::qWait(100);

        EXPECT_LT(stall.longestMs(), 200);
        EXPECT_LT(residentKiB(QCoreApplication::applicationPid()) - memoryBefore, 20 * 1024);
        const QList<QMessageBox*> open = visibleMessageBoxes();
        ASSERT_EQ(open.size(), 1);
        EXPECT_EQ(open[0]->text(), c.shown);
        // Leaves no box open for the next case, which expects exactly one.
        closeAllBoxes();
    }
}

} // namespace
