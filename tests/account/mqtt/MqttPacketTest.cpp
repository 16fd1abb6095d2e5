/*
 * Checks the MQTT 3.1.1 wire codec from both ends. The client's own CONNECT, SUBSCRIBE, PINGREQ
 * and acknowledgement encoders are compared byte for byte with hand-built frames. PacketReader is
 * fed broker bytes in chunks of any size and must yield each packet only once its last byte has
 * arrived. The per-type parsers then turn those Packets into Connack, Suback, Publish or a packet
 * identifier, or throw ProtocolError. Frames are built from bytes() and string literals and
 * compared as spaced hex, so a failure shows where the bytes differ.
 */
#include "Bytes.h"
#include "MqttPacket.h"

#include "QtPrinters.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessel::mqtt;
using tessel::test::bytes;

namespace {

// Calls next() until it returns false. Complete packets are collected, and an unfinished one stays
// buffered in the reader for a later append.
QList<Packet> readAll(PacketReader& reader)
{
    QList<Packet> packets;
    Packet packet;
    while (reader.next(packet))
        packets << packet;
    return packets;
}

// Uses a fresh reader per frame. If the frame is incomplete, the hex dump labels the failure and a
// default Packet comes back.
Packet packetOf(const QByteArray& wire)
{
    PacketReader reader;
    reader.append(wire);
    Packet packet;
    EXPECT_TRUE(reader.next(packet)) << wire.toHex().constData();
    return packet;
}

TEST(MqttPacketTest, ConnectCarriesCleanSessionKeepAliveUserAndPassword)
{
    ConnectOptions options;
    options.clientId = QStringLiteral("0123456789ABCDEF0123456");
    options.keepAliveSeconds = 300;
    options.userName = QStringLiteral("brdtessel");
    options.password = QStringLiteral("pw24");

    // Remaining length 52 is 6 for the prefixed "MQTT", 1 for level 4, 1 for flags and 2 for
    // keep-alive. Then come 25, 11 and 6 for the client id, user name and password, each with a
    // two-byte length. Flags 0xC2 are user name 0x80, password 0x40 and clean session 0x02, and
    // 300 seconds is 0x012C.
    const QByteArray expected = bytes({0x10, 52, 0, 4}) + "MQTT" + bytes({4, 0xC2, 0x01, 0x2C, 0, 23})
                                + "0123456789ABCDEF0123456" + bytes({0, 9}) + "brdtessel"
                                + bytes({0, 4}) + "pw24";
    EXPECT_EQ(encodeConnect(options).toHex(' '), expected.toHex(' '));

    // An empty password still goes with the user name.
    options.password.clear();
    // Only the four password bytes go. The flags byte at index 9 still marks a password, and the
    // frame ends with its zero length prefix.
    const QByteArray withoutPassword = encodeConnect(options);
    EXPECT_EQ(withoutPassword.size(), expected.size() - 4);
    EXPECT_EQ(quint8(withoutPassword[9]), 0xC2);
    EXPECT_EQ(withoutPassword.right(2).toHex(), QByteArray("0000"));
}

TEST(MqttPacketTest, ClientSendsSubscribePingAndAcknowledgementsAsThreeOneOneWritesThem)
{
    // 0x82 is SUBSCRIBE with flags 0010. The length 19 is 2 for the identifier, 16 for the
    // prefixed topic and 1 for the requested quality of service.
    EXPECT_EQ(encodeSubscribe(1, QStringLiteral("tessel/general"), 0).toHex(' '),
              (bytes({0x82, 19, 0, 1, 0, 14}) + "tessel/general" + bytes({0})).toHex(' '));
    // The identifier is written big-endian right after the length byte.
    EXPECT_EQ(encodeSubscribe(0x1234, QStringLiteral("tessel/updates"), 0).left(4).toHex(' '),
              bytes({0x82, 19, 0x12, 0x34}).toHex(' '));
    EXPECT_EQ(encodePingreq().toHex(' '), bytes({0xC0, 0}).toHex(' '));
    // Each acknowledgement is a type nibble, remaining length 2 and the identifier.
    EXPECT_EQ(encodeAcknowledgement(PacketType::Puback, 0x1234).toHex(' '),
              bytes({0x40, 2, 0x12, 0x34}).toHex(' '));
    EXPECT_EQ(encodeAcknowledgement(PacketType::Pubrec, 7).toHex(' '), bytes({0x50, 2, 0, 7}).toHex(' '));
    EXPECT_EQ(encodeAcknowledgement(PacketType::Pubcomp, 7).toHex(' '), bytes({0x70, 2, 0, 7}).toHex(' '));
}

TEST(MqttPacketTest, RemainingLengthTakesOneToFourBytes)
{
    // Seven bits go in each byte, least significant first, and 0x80 marks that another byte
    // follows: 128 is 0x80 0x01 and 16384 is 0x80 0x80 0x01. The incoming limit encodes as 0x80
    // 0x80 0x10, that is 16 × 128² = 262144. The rows are not sorted, so 2097152 is also above
    // that limit.
    const struct {
        quint32 length;
        QByteArray encoded;
    } cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {16383, bytes({0xFF, 0x7F})},
        {16384, bytes({0x80, 0x80, 0x01})},
        {2097151, bytes({0xFF, 0xFF, 0x7F})},
        {kMaxIncomingRemainingLength, bytes({0x80, 0x80, 0x10})},
        {kMaxIncomingRemainingLength + 1, bytes({0x81, 0x80, 0x10})},
        {2097152, bytes({0x80, 0x80, 0x80, 0x01})},
        {kMaxRemainingLength, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeRemainingLength(c.length).toHex(' '), c.encoded.toHex(' ')) << c.length;

        // The reader takes the same field: a PUBLISH of that length is whole
        // exactly when its last byte has arrived. A longer one than the
        // client takes is refused at its header, before any of its bytes.
        const QByteArray head = bytes({0x30}) + c.encoded;
        PacketReader reader;
        reader.append(head);
        Packet packet;
        // Refusal comes from the header alone, before any body byte is supplied.
        if (c.length > kMaxIncomingRemainingLength) {
            EXPECT_THROW(reader.next(packet), ProtocolError) << c.length;
            continue;
        }
        // Only an empty packet is whole with its header.
        ASSERT_NO_THROW(EXPECT_EQ(reader.next(packet), c.length == 0)) << c.length;
        // A body needs room for the two-byte topic length and topic, and the smallest nonzero row
        // here is 127.
        if (c.length < 2)
            continue;
        // Topic "t" with its prefix takes 3 bytes and 'x' fills the rest, so the payload is the
        // length minus 3.
        QByteArray body = bytes({0, 1}) + "t";
        body.append(QByteArray(c.length - body.size(), 'x'));
        // Holding back just the last byte shows the reader waits for the full remaining length.
        reader.append(body.left(body.size() - 1));
        EXPECT_FALSE(reader.next(packet)) << c.length;
        reader.append(body.right(1));
        ASSERT_TRUE(reader.next(packet)) << c.length;
        EXPECT_EQ(packet.body.size(), qsizetype(c.length));
        EXPECT_EQ(parsePublish(packet).payload.size(), qsizetype(c.length) - 3);
    }
    // Four 7-bit groups hold at most 2^28 - 1, so one more cannot be encoded.
    EXPECT_THROW(encodeRemainingLength(kMaxRemainingLength + 1), std::length_error);
}

TEST(MqttPacketTest, ReaderCutsPacketsWhereverTheChunksEnd)
{
    const QByteArray connack = bytes({0x20, 2, 0, 0});
    const QByteArray suback = bytes({0x90, 3, 0, 1, 0});
    // Remaining length 21 is the 2-byte prefix, the 14-byte topic and "hello".
    const QByteArray publish = bytes({0x30, 21, 0, 14}) + "tessel/general" + "hello";
    const QByteArray pingresp = bytes({0xD0, 0});
    const QByteArray stream = connack + suback + publish + pingresp;

    // One byte at a time.
    PacketReader reader;
    QList<Packet> packets;
    // After each byte most calls find nothing, and each packet appears once, when its last byte
    // comes.
    for (char byte : stream) {
        reader.append(QByteArray(1, byte));
        packets << readAll(reader);
    }
    ASSERT_EQ(packets.size(), 4);
    EXPECT_EQ(packets[0].type, PacketType::Connack);
    EXPECT_EQ(packets[1].type, PacketType::Suback);
    EXPECT_EQ(packets[2].type, PacketType::Publish);
    EXPECT_EQ(parsePublish(packets[2]).payload, QByteArray("hello"));
    EXPECT_EQ(packets[3].type, PacketType::Pingresp);

    // All in one chunk; and in two, the first ending inside a packet.
    PacketReader joined;
    joined.append(stream);
    EXPECT_EQ(readAll(joined).size(), 4);
    // A cut at 4 + 5 + 7 falls inside the PUBLISH topic, so only CONNACK and SUBACK come out of
    // the first chunk. The buffered part is joined with the next append.
    const qsizetype cut = connack.size() + suback.size() + 7;
    joined.append(stream.left(cut));
    EXPECT_EQ(readAll(joined).size(), 2);
    joined.append(stream.mid(cut));
    const QList<Packet> rest = readAll(joined);
    ASSERT_EQ(rest.size(), 2);
    EXPECT_EQ(parsePublish(rest[0]).payload, QByteArray("hello"));
    EXPECT_EQ(rest[1].type, PacketType::Pingresp);

    // Split in the middle of a length field.
    const QByteArray big = bytes({0x30, 0x83, 0x01, 0, 1}) + "t" + QByteArray(128, 'y');
    PacketReader split;
    split.append(big.left(2));
    EXPECT_TRUE(readAll(split).isEmpty());
    split.append(big.mid(2) + connack);
    const QList<Packet> both = readAll(split);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(parsePublish(both[0]).payload, QByteArray(128, 'y'));
    EXPECT_EQ(both[1].type, PacketType::Connack);
}

TEST(MqttPacketTest, ReaderRefusesHeadersNoBrokerMaySend)
{
    // The reader checks each fixed header before its body. It refuses a length longer than four
    // bytes, reserved types, client-only types, and flags other than each type's fixed ones.
    // PUBREL needs 0x62, and PUBLISH flags 0x6 would mean quality of service 3.
    const struct {
        const char* what;
        QByteArray wire;
    } cases[] = {
        {"a fifth length byte", bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"a fourth length byte that goes on", bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"reserved type 0", bytes({0x00, 0})},
        {"reserved type 15", bytes({0xF0, 0})},
        {"CONNECT", bytes({0x10, 0})},
        {"SUBSCRIBE", bytes({0x82, 0})},
        {"UNSUBSCRIBE", bytes({0xA2, 0})},
        {"PINGREQ", bytes({0xC0, 0})},
        {"DISCONNECT", bytes({0xE0, 0})},
        {"CONNACK with flags", bytes({0x21, 2, 0, 0})},
        {"SUBACK with flags", bytes({0x92, 3, 0, 1, 0})},
        {"PUBREL without its flags", bytes({0x60, 2, 0, 1})},
        {"PUBLISH at quality of service 3", bytes({0x36, 3, 0, 1, 't'})},
    };
    for (const auto& c : cases) {
        PacketReader reader;
        reader.append(c.wire);
        Packet packet;
        EXPECT_THROW(reader.next(packet), ProtocolError) << c.what;
    }
}

TEST(MqttPacketTest, BrokerPacketsParseOrAreRefused)
{
    // Byte 2 holds the acknowledge flags, with bit 0 as session present, and byte 3 is the return
    // code.
    const Connack accepted = parseConnack(packetOf(bytes({0x20, 2, 0, 0})));
    EXPECT_FALSE(accepted.sessionPresent);
    EXPECT_EQ(accepted.returnCode, 0);
    const Connack refused = parseConnack(packetOf(bytes({0x20, 2, 1, 5})));
    EXPECT_TRUE(refused.sessionPresent);
    EXPECT_EQ(refused.returnCode, 5);

    // Codes after the two-byte identifier come back in order, failure code 0x80 included.
    const Suback suback = parseSuback(packetOf(bytes({0x90, 4, 0x01, 0x02, 0x00, 0x80})));
    EXPECT_EQ(suback.packetId, 0x0102);
    EXPECT_EQ(suback.returnCodes, (QList<quint8>{0x00, 0x80}));

    // 0xB0 is UNSUBACK, whose body is only the identifier.
    EXPECT_EQ(parsePacketId(packetOf(bytes({0xB0, 2, 0x12, 0x34}))), 0x1234);

    // Every frame here passes the reader, so the parser must be the one to refuse it. In the
    // quality-of-service 1 row, one byte sits where a two-byte identifier belongs. 0xC3 0x28 is a
    // lead byte followed by a byte that cannot continue it.
    const struct {
        const char* what;
        QByteArray wire;
    } malformed[] = {
        {"CONNACK of three bytes", bytes({0x20, 3, 0, 0, 0})},
        {"CONNACK with reserved acknowledge flags", bytes({0x20, 2, 2, 0})},
        {"SUBACK without return codes", bytes({0x90, 2, 0, 1})},
        {"UNSUBACK of three bytes", bytes({0xB0, 3, 0, 1, 0})},
        {"PUBLISH whose topic runs past the packet", bytes({0x30, 4, 0, 5}) + "ab"},
        {"PUBLISH with an empty topic", bytes({0x30, 3, 0, 0}) + "x"},
        {"PUBLISH of one byte", bytes({0x30, 1, 0})},
        {"PUBLISH at quality of service 1 without an identifier", bytes({0x32, 4, 0, 1}) + "t" + "x"},
        {"PUBLISH with a topic that is not UTF-8", bytes({0x30, 4, 0, 2, 0xC3, 0x28})},
    };
    for (const auto& c : malformed) {
        const Packet packet = packetOf(c.wire);
        EXPECT_THROW(
            {
                switch (packet.type) {
                case PacketType::Connack: parseConnack(packet); break;
                case PacketType::Suback: parseSuback(packet); break;
                case PacketType::Publish: parsePublish(packet); break;
                // UNSUBACK reaches parsePacketId through this branch.
                default: parsePacketId(packet); break;
                }
            },
            ProtocolError)
            << c.what;
    }
    // A parser given a packet of another type refuses it.
    EXPECT_THROW(parseSuback(packetOf(bytes({0x20, 2, 0, 0}))), ProtocolError);
}

TEST(MqttPacketTest, PublishFromTheBrokerAtEveryQualityOfService)
{
    // In the first byte's low nibble, bit 0 is retain, bits 1-2 are quality of service and bit 3
    // is duplicate, so 0x3C is duplicate at level 2. Above level 0 a two-byte identifier follows
    // the topic (0x002A = 42, 0x0100 = 256). At level 0 there is none and packetId reads 0. The
    // rest is payload, kept as raw bytes, and the row with length 16 holds only the topic, so its
    // payload is empty.
    const struct {
        QByteArray wire;
        QString topic;
        QByteArray payload;
        quint8 qos;
        quint16 packetId;
        bool retain;
        bool duplicate;
    } cases[] = {
        {bytes({0x30, 35, 0, 14}) + "tessel/general" + "Maintenance tonight",
         QStringLiteral("tessel/general"), "Maintenance tonight", 0, 0, false, false},
        {bytes({0x31, 16, 0, 14}) + "tessel/updates", QStringLiteral("tessel/updates"), "", 0, 0, true,
         false},
        {bytes({0x32, 7, 0, 1}) + "t" + bytes({0x00, 0x2A}) + "hi", QStringLiteral("t"), "hi", 1, 42,
         false, false},
        {bytes({0x3C, 7, 0, 1}) + "t" + bytes({0x01, 0x00}) + "\xC3\xA9", QStringLiteral("t"),
         "\xC3\xA9", 2, 256, false, true},
    };
    for (const auto& c : cases) {
        const Publish publish = parsePublish(packetOf(c.wire));
        EXPECT_EQ(publish.topic, c.topic);
        EXPECT_EQ(publish.payload, c.payload);
        EXPECT_EQ(publish.qos, c.qos);
        EXPECT_EQ(publish.packetId, c.packetId);
        EXPECT_EQ(publish.retain, c.retain);
        EXPECT_EQ(publish.duplicate, c.duplicate);
    }
}

TEST(MqttPacketTest, ClientIdentifierIsTwentyThreeUpperCaseHexDigitsMadeAfresh)
{
    const QString first = newClientId();
    const QString second = newClientId();
    // Twenty-three characters match the client id length used in the CONNECT frame above.
    const QRegularExpression shape(QStringLiteral("^[0-9A-F]{23}$"));
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(shape.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

} // namespace
