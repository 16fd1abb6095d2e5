#include "Bytes.h"
#include "MqttClient.h"
#include "MqttPacket.h"
#include "QtPrinters.h"
#include "RawWebSocketBroker.h"
#include "TestCertificate.h"
#include "Wait.h"
#include "WebSocketClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace tessel::mqtt;
using tessel::test::bytes;
using tessel::test::RawWebSocketBroker;
using tessel::test::TestCertificate;
using tessel::test::waitFor;

namespace {

QByteArray publishPacket(const QByteArray& topic, const QByteArray& payload, quint8 qos = 0,
                         quint16 packetId = 0)
{
    QByteArray body = bytes({0, int(topic.size())}) + topic;
    if (qos > 0)
        body += bytes({packetId >> 8, packetId & 0xFF});
    body += payload;
    return QByteArray(1, char(0x30 | (qos << 1))) + encodeRemainingLength(body.size()) + body;
}

// The channel's two clients against the raw peer, with short intervals; the
// test stands in for the main window's handlers where it needs them.
class ChannelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestCertificate certificate = TestCertificate::make(dir.path());
    RawWebSocketBroker broker{certificate};
    std::unique_ptr<WebSocketClient> ws = std::make_unique<WebSocketClient>();
    std::unique_ptr<MqttClient> mqtt = std::make_unique<MqttClient>(*ws);
    QStringList events;
    QList<qint64> attemptTimes;
    QElapsedTimer clock;

    void SetUp() override
    {
        ASSERT_TRUE(certificate.isValid());
        ASSERT_TRUE(broker.isListening());
        clock.start();
        ws->settings.host = QStringLiteral("127.0.0.1");
        ws->settings.port = broker.port();
        ws->settings.watchdogIntervalMs = 300;
        ws->settings.settleMs = 200;
        mqtt->settings.userName = QStringLiteral("brdtessel");
        mqtt->settings.password = QStringLiteral("A1b2C3d4E5f6G7h8I9j0K1l2");
        QObject::connect(ws.get(), &WebSocketClient::connecting, [this] { attemptTimes << clock.elapsed(); });
        QObject::connect(ws.get(), &WebSocketClient::OnDisconnect, [this] { events << QStringLiteral("ws disconnect"); });
        QObject::connect(ws.get(), &WebSocketClient::OnError,
                         [this](const QString& text) { events << QStringLiteral("ws error: ") + text; });
        QObject::connect(mqtt.get(), &MqttClient::OnMQTTConnect, [this](quint8 code, bool) {
            events << QStringLiteral("connect %1").arg(code);
        });
        QObject::connect(mqtt.get(), &MqttClient::OnMQTTSubscribe,
                         [this](quint16 id, const QList<quint8>& codes) {
                             events << QStringLiteral("subscribe %1 codes %2").arg(id).arg(codes.size());
                         });
        QObject::connect(mqtt.get(), &MqttClient::OnMQTTPublish,
                         [this](const QString& topic, const QString& text) {
                             events << QStringLiteral("publish ") + topic + QStringLiteral(" - ") + text;
                         });
        QObject::connect(mqtt.get(), &MqttClient::OnMQTTDisconnect,
                         [this] { events << QStringLiteral("mqtt disconnect"); });
    }

    // The main window reopens the channel at once after every MQTT disconnect.
    void reopenLikeTheWindow()
    {
        QObject::connect(mqtt.get(), &MqttClient::OnMQTTDisconnect, [this] { ws->reopen(); });
    }

    // Opens the channel and waits for the broker's CONNACK to reach the client.
    void openAndWaitForConnect()
    {
        ws->setActive(true);
        ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connect 0")); })) << events.join(u'|').toStdString();
    }

    int countOf(const QString& event) const { return int(events.count(event)); }

    // The broker host by name, as the program has it; a machine without a
    // hosts file may not know "localhost".
    bool useLocalhostByName()
    {
        if (QHostInfo::fromName(QStringLiteral("localhost")).addresses().isEmpty())
            return false;
        ws->settings.host = QStringLiteral("localhost");
        return true;
    }
};

TEST_F(ChannelTest, UpgradeRequestIsTheChannelsOwnOverTlsOneTwo)
{
    if (!useLocalhostByName())
        GTEST_SKIP() << "\"localhost\" does not resolve here";
    openAndWaitForConnect();
    RawWebSocketBroker::Connection& first = broker.connection(0);

    EXPECT_TRUE(first.request.startsWith("GET /ws HTTP/1.1\r\n")) << first.request.constData();
    // Qt writes the port into the Host header (see HostHeaderOnTheStandardPort).
    EXPECT_EQ(first.header("Host"), "localhost:" + QByteArray::number(broker.port()));
    EXPECT_EQ(first.header("Upgrade"), QByteArray("websocket"));
    EXPECT_EQ(first.header("Connection"), QByteArray("Upgrade"));
    EXPECT_EQ(QByteArray::fromBase64(first.header("Sec-WebSocket-Key")).size(), 16);
    EXPECT_EQ(first.header("Origin"), QByteArray("localhost"));
    EXPECT_EQ(first.header("Sec-WebSocket-Protocol"), QByteArray("mqtt"));
    EXPECT_EQ(first.header("Sec-WebSocket-Version"), QByteArray("13"));
    EXPECT_TRUE(first.header("Sec-WebSocket-Extensions").isNull());
    EXPECT_TRUE(first.header("Authorization").isNull());
    EXPECT_EQ(first.headerLines().size(), 7) << first.request.constData();
    EXPECT_EQ(first.protocol, QSsl::TlsV1_2);

    ws->setActive(false);
    events.clear();
    openAndWaitForConnect();
    EXPECT_NE(broker.connection(1).header("Sec-WebSocket-Key"), first.header("Sec-WebSocket-Key"));
}

TEST_F(ChannelTest, HostHeaderOnTheStandardPort)
{
    RawWebSocketBroker standard(certificate, 443);
    if (!standard.isListening())
        GTEST_SKIP() << "port 443 is not free to listen on";
    if (!useLocalhostByName())
        GTEST_SKIP() << "\"localhost\" does not resolve here";
    ws->settings.port = 443;
    openAndWaitForConnect();
    ASSERT_EQ(standard.connectionCount(), 1);
    // Qt 6.4 writes the port even where it is the standard one; a Host header
    // of our own would only come as a second Host line.
    EXPECT_EQ(standard.connection(0).header("Host"), QByteArray("localhost:443"));
    EXPECT_EQ(standard.connection(0).headerLines().size(), 7);
}

TEST_F(ChannelTest, ConnectPacketAsksForACleanSessionWithAFreshClientIdentifier)
{
    openAndWaitForConnect();
    const QList<QByteArray>& sent = broker.connection(0).binaryMessages;
    ASSERT_FALSE(sent.isEmpty());
    const QByteArray connect = sent.first();
    const QByteArray head = bytes({0x10, 72, 0, 4}) + "MQTT" + bytes({4, 0xC2, 0x01, 0x2C, 0, 23});
    const QByteArray tail = bytes({0, 9}) + "brdtessel" + bytes({0, 24}) + "A1b2C3d4E5f6G7h8I9j0K1l2";
    EXPECT_EQ(connect.left(head.size()).toHex(' '), head.toHex(' '));
    EXPECT_EQ(connect.mid(head.size() + 23).toHex(' '), tail.toHex(' '));
    const QString clientId = QString::fromLatin1(connect.mid(head.size(), 23));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{23}$")).match(clientId).hasMatch());
    EXPECT_EQ(clientId, mqtt->clientId());
    // One binary frame, nothing else on the way.
    ASSERT_EQ(broker.connection(0).frames.size(), 1);
    EXPECT_EQ(broker.connection(0).frames[0].opcode, 0x2);

    ws->setActive(false);
    events.clear();
    openAndWaitForConnect();
    const QByteArray again = broker.connection(1).binaryMessages.first();
    EXPECT_NE(again.mid(head.size(), 23), connect.mid(head.size(), 23));
}

TEST_F(ChannelTest, SubscriptionsAndMessagesArriveWhateverTheFramesCut)
{
    QObject::connect(mqtt.get(), &MqttClient::OnMQTTConnect, [this] {
        mqtt->subscribe(QStringLiteral("tessel/general"), 0);
        mqtt->subscribe(QStringLiteral("tessel/updates"), 0);
    });
    broker.onBinary = [this](RawWebSocketBroker::Connection& connection, const QByteArray& message) {
        if (quint8(message[0]) == 0x82)
            broker.sendBinary(connection, bytes({0x90, 3, message[2], message[3], 0x00}));
    };
    openAndWaitForConnect();
    ASSERT_TRUE(waitFor([&] { return events.size() >= 3; }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("connect 0"), QStringLiteral("subscribe 1 codes 1"),
                                   QStringLiteral("subscribe 2 codes 1")}));
    RawWebSocketBroker::Connection& connection = broker.connection(0);
    ASSERT_GE(connection.binaryMessages.size(), 3);
    EXPECT_EQ(connection.binaryMessages[1], encodeSubscribe(1, QStringLiteral("tessel/general"), 0));
    EXPECT_EQ(connection.binaryMessages[2], encodeSubscribe(2, QStringLiteral("tessel/updates"), 0));
    events.clear();

    // One packet over three frames, then two packets in one frame.
    const QByteArray split = publishPacket("tessel/general", "Maintenance tonight");
    broker.sendBinary(connection, split.left(1));
    broker.sendBinary(connection, split.mid(1, 5));
    broker.sendBinary(connection, split.mid(6));
    broker.sendBinary(connection, publishPacket("tessel/updates", "") + publishPacket("tessel/general", "second"));
    // Quality of service 1 and 2, the latter sent twice before its release.
    broker.sendBinary(connection, publishPacket("tessel/updates", "once", 1, 7));
    broker.sendBinary(connection, publishPacket("tessel/updates", "exactly once", 2, 8));
    broker.sendBinary(connection, publishPacket("tessel/updates", "exactly once", 2, 8));
    broker.sendBinary(connection, bytes({0x62, 2, 0, 8}));
    ASSERT_TRUE(waitFor([&] { return connection.binaryMessages.size() >= 7; }));

    EXPECT_EQ(events, (QStringList{QStringLiteral("publish tessel/general - Maintenance tonight"),
                                   QStringLiteral("publish tessel/updates - "),
                                   QStringLiteral("publish tessel/general - second"),
                                   QStringLiteral("publish tessel/updates - once"),
                                   QStringLiteral("publish tessel/updates - exactly once")}));
    EXPECT_EQ(connection.binaryMessages.mid(3),
              (QList<QByteArray>{bytes({0x40, 2, 0, 7}), bytes({0x50, 2, 0, 8}), bytes({0x50, 2, 0, 8}),
                                 bytes({0x70, 2, 0, 8})}));
    EXPECT_TRUE(ws->isActive());
}

TEST_F(ChannelTest, RefusedConnectAndRefusedSubscriptionAreReportedAsTheyCame)
{
    broker.connackCode = 5;
    QObject::connect(mqtt.get(), &MqttClient::OnMQTTConnect,
                     [this] { mqtt->subscribe(QStringLiteral("tessel/general"), 0); });
    broker.onBinary = [this](RawWebSocketBroker::Connection& connection, const QByteArray& message) {
        if (quint8(message[0]) == 0x82)
            broker.sendBinary(connection, bytes({0x90, 3, message[2], message[3], 0x80}));
    };
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("connect 5"), QStringLiteral("subscribe 1 codes 1")}));
}

TEST_F(ChannelTest, MalformedBytesEndTheConnectionWithOneErrorAndNoReconnectAtOnce)
{
    const struct {
        const char* what;
        bool connackFirst;
        quint8 opcode;
        QByteArray bytes;
    } cases[] = {
        {"five length bytes", true, 0x2, bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"reserved packet type", true, 0x2, bytes({0xF0, 0x00})},
        {"a second CONNACK", true, 0x2, bytes({0x20, 2, 0, 0})},
        {"PUBLISH before CONNACK", false, 0x2, publishPacket("tessel/general", "early")},
        {"garbage after a good packet", true, 0x2, publishPacket("t", "fine") + bytes({0x00, 0xFF, 0xFF})},
        {"a text frame", true, 0x1, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ws = std::make_unique<WebSocketClient>();
        mqtt = std::make_unique<MqttClient>(*ws);
        events.clear();
        SetUp();
        reopenLikeTheWindow();
        // Long enough that no attempt of the watchdog falls into the checks.
        ws->settings.watchdogIntervalMs = 10000;
        broker.answerConnect = c.connackFirst;
        ws->setActive(true);
        const int index = broker.connectionCount();
        ASSERT_TRUE(waitFor([&] {
            return broker.connectionCount() > index && !broker.connection(index).binaryMessages.isEmpty();
        }));
        if (c.connackFirst) {
            ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connect 0")); }));
        }
        broker.sendFrame(broker.connection(index), c.opcode, c.bytes);

        ASSERT_TRUE(waitFor([&] { return countOf(QStringLiteral("mqtt disconnect")) == 1; }));
        ASSERT_TRUE(waitFor([&] { return broker.connection(index).ended; }));
        QTest::qWait(100);
        QStringList errors = events.filter(QStringLiteral("ws error: "));
        ASSERT_EQ(errors.size(), 1) << events.join(u'|').toStdString();
        EXPECT_TRUE(errors[0].contains(QStringLiteral("message broker"))) << errors[0].toStdString();
        EXPECT_EQ(countOf(QStringLiteral("ws disconnect")), 1);
        EXPECT_FALSE(ws->isActive());
        // The connection never stood long: the next attempt waits for the watchdog.
        EXPECT_EQ(broker.connectionCount(), index + 1);
        EXPECT_TRUE(ws->watchdogRunning());
    }
}

TEST_F(ChannelTest, MalformedWebSocketFrameEndsTheConnection)
{
    openAndWaitForConnect();
    // Opcode 3 is reserved.
    broker.sendFrame(broker.connection(0), 0x3, "??");
    ASSERT_TRUE(waitFor([&] { return countOf(QStringLiteral("mqtt disconnect")) == 1; }));
    EXPECT_EQ(countOf(QStringLiteral("ws disconnect")), 1);
    EXPECT_FALSE(ws->isActive());
}

TEST_F(ChannelTest, HeartbeatsRunWhileConnectedAndMissingAnswersEndNothing)
{
    ws->settings.heartbeatMs = 100;
    mqtt->settings.heartbeatMs = 100;
    openAndWaitForConnect();
    RawWebSocketBroker::Connection& connection = broker.connection(0);
    // The peer answers neither pings nor PINGREQs.
    ASSERT_TRUE(waitFor([&] {
        return connection.binaryMessages.count(bytes({0xC0, 0})) >= 3
               && std::count_if(connection.frames.begin(), connection.frames.end(),
                                [](const RawWebSocketBroker::Frame& frame) { return frame.opcode == 0x9; })
                      >= 3;
    }));
    EXPECT_TRUE(ws->isActive());
    EXPECT_FALSE(connection.ended);
    EXPECT_EQ(countOf(QStringLiteral("mqtt disconnect")), 0);
}

TEST_F(ChannelTest, ClosingAndDestroyingSendNoCloseFrame)
{
    openAndWaitForConnect();
    ws->setActive(false);
    ASSERT_TRUE(waitFor([&] { return broker.connection(0).ended; }));
    QTest::qWait(50);
    EXPECT_FALSE(broker.connection(0).sawFrame(0x8));
    // Closing on purpose is no lost connection.
    EXPECT_EQ(countOf(QStringLiteral("ws disconnect")), 0);
    EXPECT_FALSE(ws->watchdogRunning());

    events.clear();
    openAndWaitForConnect();
    ASSERT_EQ(broker.connectionCount(), 2);
    mqtt.reset();
    ws.reset();
    ASSERT_TRUE(waitFor([&] { return broker.connection(1).ended; }));
    QTest::qWait(50);
    EXPECT_FALSE(broker.connection(1).sawFrame(0x8));
}

TEST_F(ChannelTest, WatchdogTriesFourTimesThenGivesUp)
{
    const quint16 port = broker.port();
    broker.close();
    ws->settings.port = port;
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] { return ws->gaveUp(); }));
    QTest::qWait(3 * ws->settings.watchdogIntervalMs);

    ASSERT_EQ(attemptTimes.size(), 5) << "the first attempt and four reconnects";
    // The watchdog's timer is precise: never early.
    for (int i = 1; i < attemptTimes.size(); ++i)
        EXPECT_GE(attemptTimes[i] - attemptTimes[i - 1], ws->settings.watchdogIntervalMs) << i;
    EXPECT_FALSE(ws->watchdogRunning());
    EXPECT_TRUE(events.isEmpty()) << "a failed connect reports nothing";
}

// A peer that takes the connection and then never answers the TLS greeting
// or the upgrade: each attempt gives up at its deadline, and the watchdog
// carries on as after any failed connect.
TEST_F(ChannelTest, SilentPeerEndsEachAttemptAtItsDeadline)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> taken;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            taken << socket;
    });
    ws->settings.port = silent.serverPort();
    ws->settings.attemptTimeoutMs = 200;
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] { return ws->gaveUp(); }, 10000));

    EXPECT_EQ(attemptTimes.size(), 5) << "the first attempt and four reconnects";
    EXPECT_EQ(taken.size(), 5) << "every attempt reached the peer";
    // The deadline's and the watchdog's timers are precise: never early.
    for (int i = 1; i < attemptTimes.size(); ++i)
        EXPECT_GE(attemptTimes[i] - attemptTimes[i - 1],
                  ws->settings.attemptTimeoutMs + ws->settings.watchdogIntervalMs) << i;
    EXPECT_TRUE(events.isEmpty()) << "a failed connect reports nothing";
}

TEST_F(ChannelTest, BrokerReachableAtTheSecondAttemptThenALaterLossHasFourAttemptsAgain)
{
    reopenLikeTheWindow();
    ws->settings.watchdogIntervalMs = 500;
    // The watchdog's count when each attempt starts and when the broker accepts.
    QList<int> countAtAttempt;
    QList<int> countAtConnect;
    QObject::connect(ws.get(), &WebSocketClient::connecting, [&] { countAtAttempt << ws->watchdogCount(); });
    QObject::connect(mqtt.get(), &MqttClient::OnMQTTConnect, [&] { countAtConnect << ws->watchdogCount(); });
    const quint16 port = broker.port();
    broker.close();
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] {
        return attemptTimes.size() == 2 && ws->state() == WebSocketClient::State::Closed;
    }));
    ASSERT_TRUE(broker.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connect 0")); }));
    EXPECT_EQ(attemptTimes.size(), 3);
    EXPECT_EQ(countAtConnect, QList<int>{2});
    ASSERT_TRUE(waitFor([&] { return ws->watchdogCount() == 0; })) << "the count starts again once the connection is made";

    // A connection that lived: reopened at once, not by the watchdog, which
    // would take its interval.
    ws->settings.watchdogIntervalMs = 10000;
    const qint64 lostAt = clock.elapsed();
    broker.drop(broker.last());
    ASSERT_TRUE(waitFor([&] { return attemptTimes.size() == 4; }));
    EXPECT_EQ(countAtAttempt.last(), 0);
    EXPECT_LT(attemptTimes.last() - lostAt, ws->settings.watchdogIntervalMs / 2);
    ASSERT_TRUE(waitFor([&] { return countOf(QStringLiteral("connect 0")) == 2; }));
    // The connection stands past its settle time, then every timer due by
    // then has fired.
    QTest::qWait(2 * ws->settings.settleMs);
    QCoreApplication::processEvents();

    // Lost again with the broker gone: the reopen fails, then four attempts.
    ws->settings.watchdogIntervalMs = 500;
    broker.close();
    broker.drop(broker.last());
    ASSERT_TRUE(waitFor([&] { return ws->gaveUp(); }, 10000));
    EXPECT_EQ(attemptTimes.size(), 4 + 1 + 4);
}

TEST_F(ChannelTest, ConnectionsThatEndRightAwayFollowTheWatchdogsScheduleAndItsCount)
{
    reopenLikeTheWindow();
    // A broker that refuses the session and hangs up, as for a wrong password.
    broker.connackCode = 5;
    broker.onBinary = [this](RawWebSocketBroker::Connection& connection, const QByteArray& message) {
        if (quint8(message[0]) == 0x10)
            broker.drop(connection);
    };
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] { return ws->gaveUp(); }));
    QTest::qWait(3 * ws->settings.watchdogIntervalMs);

    EXPECT_EQ(broker.connectionCount(), 5);
    for (int i = 1; i < attemptTimes.size(); ++i)
        EXPECT_GE(attemptTimes[i] - attemptTimes[i - 1], ws->settings.watchdogIntervalMs) << i;
    EXPECT_EQ(countOf(QStringLiteral("mqtt disconnect")), 5);
}

} // namespace
