/*
 * Runs a real WebSocketClient and the MqttClient built on it against RawWebSocketBroker, a local
 * TLS peer that records each connection's upgrade request, frames and binary messages, and that a
 * test can tell to answer, send or drop. The fixture turns the clients' signals into text in
 * events and records the time each connection attempt starts in attemptTimes, so tests compare
 * what was reported and when. The tests cover the upgrade request and the CONNECT packet, MQTT
 * packets cut across WebSocket frames, the size limits, the ways a connection ends, heartbeats,
 * and the watchdog's four reconnects before it gives up.
 */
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

// Builds a PUBLISH as the broker sends it: a two-byte topic length whose high byte is always 0,
// then the topic, a packet id only when qos is above 0, and the payload. The first byte is 0x30
// with qos shifted left by one, then comes the encoded remaining length; e.g. publishPacket("t",
// "fine") is 0x30, 7, 0, 1, 't', "fine".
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
    // Construction follows declaration order: the directory exists before the certificate is made
    // in it, the broker gets the certificate, and ws exists before mqtt, which is built on a
    // reference to it. Destruction runs the other way, so mqtt goes before ws.
    QTemporaryDir dir;
    TestCertificate certificate = TestCertificate::make(dir.path());
    RawWebSocketBroker broker{certificate};
    std::unique_ptr<WebSocketClient> ws = std::make_unique<WebSocketClient>();
    std::unique_ptr<MqttClient> mqtt = std::make_unique<MqttClient>(*ws);
    QStringList events;
    QList<qint64> attemptTimes;
    // Started in SetUp; attemptTimes holds its milliseconds at each connecting signal, so the gaps
    // between entries are the intervals between attempts.
    QElapsedTimer clock;

    void SetUp() override
    {
        ASSERT_TRUE(certificate.isValid());
        ASSERT_TRUE(broker.isListening());
        clock.start();
        ws->settings.host = QStringLiteral("127.0.0.1");
        ws->settings.port = broker.port();
        // Short intervals keep the watchdog tests fast; the timing checks below are measured
        // against these values.
        ws->settings.watchdogIntervalMs = 300;
        ws->settings.settleMs = 200;
        mqtt->settings.userName = QStringLiteral("brdtessel");
        mqtt->settings.password = QStringLiteral("A1h1C5w7N9w3Z5k7U0i4M5u2");
        // connecting fires at the start of each attempt, including attempts that never reach the
        // broker.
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
        // Only the tests that call this get the handler; with it, every MQTT disconnect calls
        // reopen() right away, so WebSocketClient alone decides whether a new attempt follows at
        // once or waits for the watchdog.
        QObject::connect(mqtt.get(), &MqttClient::OnMQTTDisconnect, [this] { ws->reopen(); });
    }

    // Opens the channel and waits for the broker's CONNACK to reach the client.
    void openAndWaitForConnect()
    {
        ws->setActive(true);
        ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connect 0")); })) << events.join(u'|').toStdString();
    }

    int countOf(const QString& event) const { return int(events.count(event)); }

    // A fresh pair of clients, reopened as the main window reopens them, on a
    // new connection of the broker that has got its CONNECT and, unless told
    // otherwise, answered it.
    RawWebSocketBroker::Connection& connectAfresh(bool connackFirst = true)
    {
        // Both clients are replaced and the events cleared; SetUp then wires the new pair, and
        // reopenLikeTheWindow adds the reopen handler.
        ws = std::make_unique<WebSocketClient>();
        mqtt = std::make_unique<MqttClient>(*ws);
        events.clear();
        SetUp();
        reopenLikeTheWindow();
        // Long enough that no attempt of the watchdog falls into the checks.
        ws->settings.watchdogIntervalMs = 10000;
        // With answerConnect false the broker takes the CONNECT without replying, so a test can
        // send packets that arrive before any CONNACK.
        broker.answerConnect = connackFirst;
        ws->setActive(true);
        // The new connection's index is the connection count before this attempt. The wait ends
        // once that connection has delivered a binary message, the client's CONNECT, so bytes the
        // test sends afterwards always follow it.
        const int index = broker.connectionCount();
        EXPECT_TRUE(waitFor([&] {
            return broker.connectionCount() > index && !broker.connection(index).binaryMessages.isEmpty();
        }));
        if (connackFirst) {
            EXPECT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connect 0")); }));
        }
        return broker.connection(index);
    }

    // The connection ended with one error that holds the text, and the next
    // attempt waits for the watchdog: the connection never stood long.
    void expectOneErrorAndTheWatchdog(RawWebSocketBroker::Connection& connection, const QString& error)
    {
        ASSERT_TRUE(waitFor([&] { return countOf(QStringLiteral("mqtt disconnect")) == 1; }));
        ASSERT_TRUE(waitFor([&] { return connection.ended; }));
        // The count is taken once the connection has ended and must be the same 100 ms later. With
        // the 10000 ms watchdog interval set by connectAfresh, a new connection in that time could
        // only come from an immediate reopen.
        const int connections = broker.connectionCount();
        QTest::qWait(100);
        const QStringList errors = events.filter(QStringLiteral("ws error: "));
        ASSERT_EQ(errors.size(), 1) << events.join(u'|').toStdString();
        EXPECT_TRUE(errors[0].contains(error)) << errors[0].toStdString();
        EXPECT_EQ(countOf(QStringLiteral("ws disconnect")), 1);
        EXPECT_FALSE(ws->isActive());
        EXPECT_EQ(broker.connectionCount(), connections);
        EXPECT_TRUE(ws->watchdogRunning());
    }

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

    // The request line must ask for /ws over HTTP/1.1.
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
    // Exactly seven header lines, the six checked by value plus Sec-WebSocket-Key, so no other
    // header is sent.
    EXPECT_EQ(first.headerLines().size(), 7) << first.request.constData();
    EXPECT_EQ(first.protocol, QSsl::TlsV1_2);

    ws->setActive(false);
    events.clear();
    // A second connection after closing must carry a new random key.
    openAndWaitForConnect();
    EXPECT_NE(broker.connection(1).header("Sec-WebSocket-Key"), first.header("Sec-WebSocket-Key"));
}

TEST_F(ChannelTest, HostHeaderOnTheStandardPort)
{
    // A second broker on port 443 with the same certificate; without permission to bind the port,
    // the test is skipped.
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
    // The CONNECT's head ends with the client id's two-byte length of 23, and its tail is the user
    // name and password, each after a two-byte length. The remaining length 72 adds up as 10 bytes
    // of variable header, 2 + 23 for the id, 2 + 9 for the user name and 2 + 24 for the password.
    const QByteArray head = bytes({0x10, 72, 0, 4}) + "MQTT" + bytes({4, 0xC2, 0x01, 0x2C, 0, 23});
    const QByteArray tail = bytes({0, 9}) + "brdtessel" + bytes({0, 24}) + "A1h1C5w7N9w3Z5k7U0i4M5u2";
    EXPECT_EQ(connect.left(head.size()).toHex(' '), head.toHex(' '));
    EXPECT_EQ(connect.mid(head.size() + 23).toHex(' '), tail.toHex(' '));
    const QString clientId = QString::fromLatin1(connect.mid(head.size(), 23));
    // The 23 bytes between head and tail are the client identifier: uppercase hex digits only, and
    // equal to mqtt->clientId().
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{23}$")).match(clientId).hasMatch());
    EXPECT_EQ(clientId, mqtt->clientId());
    // One binary frame, nothing else on the way.
    ASSERT_EQ(broker.connection(0).frames.size(), 1);
    EXPECT_EQ(broker.connection(0).frames[0].opcode, 0x2);

    ws->setActive(false);
    events.clear();
    openAndWaitForConnect();
    const QByteArray again = broker.connection(1).binaryMessages.first();
    // A second connection uses a different identifier.
    EXPECT_NE(again.mid(head.size(), 23), connect.mid(head.size(), 23));
}

TEST_F(ChannelTest, SubscriptionsAndMessagesArriveWhateverTheFramesCut)
{
    // Subscribing from the CONNACK handler, as the main window does; each subscribe takes the next
    // packet id, 1 then 2.
    QObject::connect(mqtt.get(), &MqttClient::OnMQTTConnect, [this] {
        mqtt->subscribe(QStringLiteral("tessel/general"), 0);
        mqtt->subscribe(QStringLiteral("tessel/updates"), 0);
    });
    // A message whose first byte is 0x82, a SUBSCRIBE, is answered with a SUBACK (0x90) that
    // copies its packet id from bytes 2 and 3 and grants one code.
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
    // The first byte alone, then five bytes that cut through the length and topic, then the rest,
    // so the client must carry a partial packet across frames.
    broker.sendBinary(connection, split.left(1));
    broker.sendBinary(connection, split.mid(1, 5));
    broker.sendBinary(connection, split.mid(6));
    // A PUBLISH with an empty payload and another packet share one frame, so reading must go on
    // after the first packet ends.
    broker.sendBinary(connection, publishPacket("tessel/updates", "") + publishPacket("tessel/general", "second"));
    // Quality of service 1 and 2, the latter sent twice before its release.
    broker.sendBinary(connection, publishPacket("tessel/updates", "once", 1, 7));
    broker.sendBinary(connection, publishPacket("tessel/updates", "exactly once", 2, 8));
    broker.sendBinary(connection, publishPacket("tessel/updates", "exactly once", 2, 8));
    broker.sendBinary(connection, bytes({0x62, 2, 0, 8}));
    // Seven messages: the CONNECT, the two SUBSCRIBEs and four replies to the packets above.
    ASSERT_TRUE(waitFor([&] { return connection.binaryMessages.size() >= 7; }));

    EXPECT_EQ(events, (QStringList{QStringLiteral("publish tessel/general - Maintenance tonight"),
                                   QStringLiteral("publish tessel/updates - "),
                                   QStringLiteral("publish tessel/general - second"),
                                   QStringLiteral("publish tessel/updates - once"),
                                   QStringLiteral("publish tessel/updates - exactly once")}));
    // One acknowledgement for id 7, one receipt for each copy of id 8 and one completion after the
    // release; the events above show the QoS 2 message reported once although it arrived twice.
    EXPECT_EQ(connection.binaryMessages.mid(3),
              (QList<QByteArray>{bytes({0x40, 2, 0, 7}), bytes({0x50, 2, 0, 8}), bytes({0x50, 2, 0, 8}),
                                 bytes({0x70, 2, 0, 8})}));
    EXPECT_TRUE(ws->isActive());
}

TEST_F(ChannelTest, RefusedConnectAndRefusedSubscriptionAreReportedAsTheyCame)
{
    // The CONNACK carries return code 5 and the SUBACK carries 0x80; both are passed on as
    // received, and the handler still subscribes after the refused connect.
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
    // Each case follows a fresh connect and must end the connection with one error that mentions
    // the message broker. The cases are: more length bytes than the four MQTT allows, a reserved
    // type, a CONNACK after the first, a PUBLISH before any CONNACK, a good packet followed by
    // garbage in the same frame, and a text frame where only binary ones are used.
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
        RawWebSocketBroker::Connection& connection = connectAfresh(c.connackFirst);
        broker.sendFrame(connection, c.opcode, c.bytes);
        expectOneErrorAndTheWatchdog(connection, QStringLiteral("message broker"));
    }
}

// A peer may announce, frame or send more than the client takes: it ends the
// connection as any malformed input does, before the bytes are kept.
TEST_F(ChannelTest, OversizedPacketsFramesAndMessagesEndTheConnectionAtTheirHeader)
{
    // The body is 2 + 14 + 1048576 = 1048592 bytes, the size the error texts below report.
    const QByteArray megabyte = publishPacket("tessel/general", QByteArray(1 << 20, 'x'));
    // Frames as the peer writes them, non-final ones included.
    const auto frames = [](const QByteArray& payload, qsizetype size) {
        // Splits payload into frames of at most size bytes: the first is binary (opcode 2), the
        // rest are continuations (opcode 0), and only the last carries the final bit 0x80. A part
        // under 126 bytes has its length in the second byte, one under 65536 uses 126 and two
        // bytes, and a larger one uses 127 and eight big-endian bytes, so a 65536-byte part takes
        // eight. No mask bit is set, as frames from a server carry none.
        QByteArray wire;
        for (qsizetype at = 0; at < payload.size(); at += size) {
            const QByteArray part = payload.mid(at, size);
            const quint8 opcode = at == 0 ? 0x2 : 0x0;
            const bool final = at + size >= payload.size();
            wire += char((final ? 0x80 : 0x00) | opcode);
            const int lengthBytes = part.size() < 126 ? 0 : part.size() < 65536 ? 2 : 8;
            wire += char(lengthBytes == 0 ? part.size() : lengthBytes == 2 ? 126 : 127);
            for (int i = lengthBytes - 1; i >= 0; --i)
                wire += char((quint64(part.size()) >> (8 * i)) & 0xFF);
            wire += part;
        }
        return wire;
    };
    const struct {
        const char* what;
        QByteArray wire;
        QString error;
    } cases[] = {
        {"a PUBLISH that announces 256 MiB and sends ten bytes",
         frames(bytes({0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0, 1}) + "t" + "payload", 64),
         QStringLiteral("malformed packet: PUBLISH of 268435455 bytes, more than the 262144")},
        {"a PUBLISH one byte over the limit",
         frames(publishPacket("t", QByteArray(int(kMaxIncomingRemainingLength) - 2, 'x')), 65536),
         QStringLiteral("PUBLISH of 262145 bytes")},
        {"a PUBLISH of 1 MB in messages of 64 KiB",
         [&] {
             // Each 64 KiB slice of the packet goes out as a single-frame message of its own, so
             // the WebSocket layer passes every message and only the MQTT length causes the error.
             QByteArray wire;
             for (qsizetype at = 0; at < megabyte.size(); at += 65536)
                 wire += frames(megabyte.mid(at, 65536), 65536);
             return wire;
         }(),
         QStringLiteral("PUBLISH of 1048592 bytes")},
        {"a frame of 1 MB", frames(megabyte, megabyte.size()),
         QStringLiteral("broke the WebSocket protocol: Maximum framesize exceeded.")},
        // The WebSocket layer drops the message once it is too long and then
        // finds its next frame continuing nothing.
        {"a message of 1 MB in frames of 64 KiB", frames(megabyte, 65536),
         QStringLiteral("broke the WebSocket protocol: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawWebSocketBroker::Connection& connection = connectAfresh();
        // The raw frames go straight onto the broker's socket.
        connection.socket->write(c.wire);
        expectOneErrorAndTheWatchdog(connection, c.error);
        // No case may report any part of the oversized PUBLISH.
        EXPECT_FALSE(events.join(u'|').contains(QStringLiteral("publish"))) << events.join(u'|').toStdString();
    }
}

// A peer that closes as the protocol says ends the connection, and that is no
// error.
TEST_F(ChannelTest, CloseFrameOfThePeerEndsTheConnectionWithoutAnError)
{
    // Two close frames with different status codes and the reason "bye"; in both cases the events
    // are just the connect and the two disconnects, with no error.
    for (const QByteArray& code : {bytes({0x03, 0xE8}), bytes({0x03, 0xE9})}) {
        RawWebSocketBroker::Connection& connection = connectAfresh();
        broker.sendFrame(connection, 0x8, code + "bye");
        ASSERT_TRUE(waitFor([&] { return countOf(QStringLiteral("mqtt disconnect")) == 1; }));
        QTest::qWait(100);
        EXPECT_EQ(events, (QStringList{QStringLiteral("connect 0"), QStringLiteral("mqtt disconnect"),
                                       QStringLiteral("ws disconnect")}))
            << code.toHex().constData();
    }
}

TEST_F(ChannelTest, PacketOfTheLongestLengthArrivesWhole)
{
    openAndWaitForConnect();
    // The body is 3 + (limit - 3), exactly the limit. It must arrive as a single publish event and
    // leave the connection open.
    const QByteArray payload(int(kMaxIncomingRemainingLength) - 3, 'x');
    broker.sendBinary(broker.connection(0), publishPacket("t", payload));
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; })) << events.join(u'|').left(200).toStdString();
    EXPECT_EQ(events[1], QStringLiteral("publish t - ") + QString::fromLatin1(payload));
    EXPECT_TRUE(ws->isActive());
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
    // Both heartbeats at 100 ms; the wait needs at least three PINGREQs (0xC0, 0) among the binary
    // messages and at least three WebSocket ping frames (opcode 9).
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
    // setActive(false) ends the connection; the broker must see it end, and no close frame (opcode
    // 8) may follow within 50 ms.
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
    // mqtt is reset before ws because it holds a reference to it; destroying the pair must also
    // end the connection without a close frame.
    mqtt.reset();
    ws.reset();
    ASSERT_TRUE(waitFor([&] { return broker.connection(1).ended; }));
    QTest::qWait(50);
    EXPECT_FALSE(broker.connection(1).sawFrame(0x8));
}

TEST_F(ChannelTest, WatchdogTriesFourTimesThenGivesUp)
{
    const quint16 port = broker.port();
    // With the broker closed every attempt fails at connect; the port is kept, so the client still
    // aims where the broker was.
    broker.close();
    ws->settings.port = port;
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] { return ws->gaveUp(); }));
    // Three more intervals after gaveUp show that no further reconnect follows.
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
    // A plain TCP server that accepts connections and keeps the sockets but never writes, so
    // neither TLS nor the upgrade can finish.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> taken;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            taken << socket;
    });
    ws->settings.port = silent.serverPort();
    // Each attempt is abandoned after 200 ms, so attempts start at least 200 + 300 = 500 ms apart,
    // and five of them fit well inside the 10 s wait.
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
    // Once the first attempt and one watchdog retry have both failed and the socket is closed, the
    // broker listens again on the same port, so the third attempt succeeds.
    ASSERT_TRUE(waitFor([&] {
        return attemptTimes.size() == 2 && ws->state() == WebSocketClient::State::Closed;
    }));
    ASSERT_TRUE(broker.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(waitFor([&] { return events.contains(QStringLiteral("connect 0")); }));
    EXPECT_EQ(attemptTimes.size(), 3);
    // The watchdog had counted two retries when the CONNACK arrived.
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
    // Four attempts so far (three up to the first connect plus the reopen), one reopen after this
    // loss, then four watchdog retries: nine in all.
    EXPECT_EQ(attemptTimes.size(), 4 + 1 + 4);
}

TEST_F(ChannelTest, ConnectionsThatEndRightAwayFollowTheWatchdogsScheduleAndItsCount)
{
    reopenLikeTheWindow();
    // A broker that refuses the session and hangs up, as for a wrong password.
    broker.connackCode = 5;
    // The broker drops each connection as soon as its CONNECT (first byte 0x10) arrives, so no
    // connection lasts long enough to settle.
    broker.onBinary = [this](RawWebSocketBroker::Connection& connection, const QByteArray& message) {
        if (quint8(message[0]) == 0x10)
            broker.drop(connection);
    };
    ws->setActive(true);
    ASSERT_TRUE(waitFor([&] { return ws->gaveUp(); }));
    QTest::qWait(3 * ws->settings.watchdogIntervalMs);

    // The first connection and four retries make five connections, each ending in its own MQTT
    // disconnect. Although the window's handler reopens at once, each next attempt waits at least
    // one watchdog interval.
    EXPECT_EQ(broker.connectionCount(), 5);
    for (int i = 1; i < attemptTimes.size(); ++i)
        EXPECT_GE(attemptTimes[i] - attemptTimes[i - 1], ws->settings.watchdogIntervalMs) << i;
    EXPECT_EQ(countOf(QStringLiteral("mqtt disconnect")), 5);
}

} // namespace
