#include "FakePlatform.h"
#include "MosquittoBroker.h"
#include "MqttClient.h"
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

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QFrame>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using tessel::mqtt::WebSocketClient;
using tessel::test::FakePlatform;
using tessel::test::MosquittoBroker;
using tessel::test::RawWebSocketBroker;
using tessel::test::RecordingMain;
using tessel::test::ReservedPort;
using tessel::test::ScriptedBoxes;
using tessel::test::TestCertificate;
using tessel::test::waitFor;

namespace {

const QString kLedHint =
    QStringLiteral("This light shows your connection status to brindle Messaging servers. Green=OK");

// The main window with its real notification channel; the other outside
// steps stay recorders.
class ChannelMain : public RecordingMain {
public:
    using RecordingMain::RecordingMain;

protected:
    void openNotificationChannel() override
    {
        RecordingMain::openNotificationChannel();
        TFrmMain::openNotificationChannel();
    }
};

// Boxes that stay open, as a modal box does, until the test's condition holds,
// serving the event queue meanwhile. Records how many were open at once.
class ModalMessages : public ScriptedBoxes {
public:
    int open = 0;
    int mostOpen = 0;
    std::function<bool()> closeWhen;

    void showMessage(const QString& text) override
    {
        ScriptedBoxes::showMessage(text);
        ++open;
        mostOpen = std::max(mostOpen, open);
        if (closeWhen)
            waitFor(closeWhen, 5000);
        --open;
    }
};

// The centre colour of the lamp as it is painted.
QColor paintedCentre(UserLed* led)
{
    const QImage image = led->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class NotificationChannelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakePlatform platform{dir.path()};
    ModalMessages boxes;
    std::unique_ptr<ChannelMain> window;
    QList<qint64> attemptTimes;
    QElapsedTimer clock;

    // Points the deployment at the broker and builds the window, with the
    // watchdog's times shortened.
    void makeWindow(quint16 port, const QString& password, int watchdogMs = 300)
    {
        qputenv("TESSEL_BROKER_HOST", "127.0.0.1");
        qputenv("TESSEL_BROKER_PORT", QByteArray::number(port));
        qputenv("TESSEL_BROKER_PASSWORD", password.toUtf8());
        window = std::make_unique<ChannelMain>(platform, boxes);
        window->ws1->settings.watchdogIntervalMs = watchdogMs;
        window->ws1->settings.settleMs = 300;
        clock.start();
        QObject::connect(window->ws1, &WebSocketClient::connecting,
                         [this] { attemptTimes << clock.elapsed(); });
    }

    void TearDown() override
    {
        window.reset();
        for (const char* name : {"TESSEL_BROKER_HOST", "TESSEL_BROKER_PORT", "TESSEL_BROKER_PASSWORD"})
            qunsetenv(name);
    }

    bool lampOn() const { return window->connectedLed->Active(); }
};

class MosquittoChannelTest : public NotificationChannelTest {
protected:
    std::unique_ptr<MosquittoBroker> broker;

    void SetUp() override
    {
        if (!MosquittoBroker::installed())
            GTEST_SKIP() << "mosquitto is not installed";
        broker = std::make_unique<MosquittoBroker>();
        ASSERT_TRUE(broker->start()) << broker->failure().toStdString();
    }

    void TearDown() override
    {
        NotificationChannelTest::TearDown();
        broker.reset();
    }

    // How often the log holds this text.
    int logCount(const QString& text) const { return int(broker->log().count(text)); }

    // Waits until the broker has logged both subscriptions of the window's
    // latest client, the given number of times in all.
    bool subscribed(int times = 1)
    {
        return waitFor([&] {
            const QString id = window->MQTT1->clientId();
            return !id.isEmpty() && broker->log().contains(id + QStringLiteral(" 0 tessel/updates"))
                   && logCount(QStringLiteral(" 0 tessel/updates")) == times;
        });
    }
};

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
    const qsizetype general = log.indexOf(id + QStringLiteral(" 0 tessel/general"));
    const qsizetype updates = log.indexOf(id + QStringLiteral(" 0 tessel/updates"));
    EXPECT_GE(general, 0);
    EXPECT_GT(updates, general) << "tessel/general first, then tessel/updates";
    EXPECT_TRUE(boxes.shown.isEmpty());
}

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

TEST_F(MosquittoChannelTest, SecondMessageOpensASecondBoxOnTopOfTheFirst)
{
    makeWindow(broker->websocketPort(), broker->password());
    window->FormCreate();
    ASSERT_TRUE(subscribed());

    boxes.closeWhen = [this] { return boxes.shown.size() >= 2; };
    ASSERT_TRUE(broker->publish(QStringLiteral("tessel/general"), QStringLiteral("first")));
    ASSERT_TRUE(broker->publish(QStringLiteral("tessel/general"), QStringLiteral("second")));
    ASSERT_TRUE(waitFor([&] { return boxes.shown.size() == 2 && boxes.open == 0; }));

    EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("message: tessel/general - first"),
                                        QStringLiteral("message: tessel/general - second")}));
    EXPECT_EQ(boxes.mostOpen, 2);
}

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
    makeWindow(9, QStringLiteral("x"));
    const QString dataFolder = dir.path() + QStringLiteral("/roaming/brindle/Tessel/");
    QDir().mkpath(dataFolder + QStringLiteral("log.txt/held"));

    tessel::guarded(boxes, [this] { window->FormCreate(); });
    QTest::qWait(500);

    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("error: Cannot delete file")));
    EXPECT_TRUE(attemptTimes.isEmpty());
    EXPECT_EQ(window->ws1->state(), WebSocketClient::State::Closed);
    EXPECT_FALSE(lampOn());
}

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
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

// The tests' own peers stop and start again on a reserved port; in between,
// connections are refused, as on a port nobody uses.
TEST(ReservedPortTest, RefusesConnectionsAndLetsAListenerComeAndGo)
{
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

    const quint16 websocketPort = broker.websocketPort();
    const quint16 mqttPort = broker.mqttPort();
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.failure().toStdString();
    EXPECT_EQ(broker.websocketPort(), websocketPort);
    EXPECT_EQ(broker.mqttPort(), mqttPort);
    EXPECT_TRUE(accepts(websocketPort));

    broker.stop();
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, websocketPort));
    EXPECT_FALSE(broker.start());
    EXPECT_EQ(broker.websocketPort(), websocketPort);
    EXPECT_TRUE(broker.failure().contains(QString::number(websocketPort))) << broker.failure().toStdString();
}

class RawChannelTest : public NotificationChannelTest {
protected:
    TestCertificate certificate = TestCertificate::make(dir.path());
    RawWebSocketBroker broker{certificate};

    void SetUp() override
    {
        ASSERT_TRUE(certificate.isValid());
        makeWindow(broker.port(), QStringLiteral("x"));
        window->FormCreate();
        ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    }
};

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

TEST_F(RawChannelTest, UnsubscribeAcknowledgementTurnsTheLampOffAndSubackOnAgain)
{
    broker.sendBinary(broker.connection(0), QByteArray("\xB0\x02\x00\x09", 4));
    ASSERT_TRUE(waitFor([&] { return !lampOn(); }));
    broker.sendBinary(broker.connection(0), QByteArray("\x90\x03\x00\x01\x80", 5));
    ASSERT_TRUE(waitFor([&] { return lampOn(); }));
    EXPECT_TRUE(window->ws1->isActive());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

} // namespace
