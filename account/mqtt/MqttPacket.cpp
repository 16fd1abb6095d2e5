/*
 * Builds the MQTT 3.1.1 packets the client sends and checks the ones a broker sends. Each encoder
 * fills a body and hands it to packet(), which puts the first byte and the remaining length in
 * front. PacketReader keeps incoming chunks in one buffer: append() adds bytes, and next() is then
 * called until it returns false, taking one whole packet each time. Every parser checks a packet
 * that next() returned. Any rule a broker breaks ends in malformed(), which throws ProtocolError.
 */
#include "MqttPacket.h"

#include <QStringDecoder>
#include <QUuid>

namespace tessel::mqtt {

namespace {

// The protocol level byte that names MQTT 3.1.1 in CONNECT.
constexpr quint8 kProtocolLevel311 = 4;

// High byte first: 0x1234 gives 0x12 then 0x34.
void appendUint16(QByteArray& bytes, quint16 value)
{
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

// An MQTT string is a two-byte length followed by the bytes; an empty text gives just 00 00.
void appendString(QByteArray& bytes, const QByteArray& text)
{
    appendUint16(bytes, static_cast<quint16>(text.size()));
    bytes.append(text);
}

// With an empty body only the fixed header remains: PINGREQ is 0xC0 0x00.
QByteArray packet(quint8 firstByte, const QByteArray& body)
{
    QByteArray bytes(1, static_cast<char>(firstByte));
    bytes.append(encodeRemainingLength(static_cast<quint32>(body.size())));
    bytes.append(body);
    return bytes;
}

// The cast to an unsigned byte keeps a byte above 0x7F from turning negative when uint16At shifts
// it.
quint8 byteAt(const QByteArray& bytes, qsizetype index)
{
    return static_cast<quint8>(bytes.at(index));
}

quint16 uint16At(const QByteArray& bytes, qsizetype index)
{
    // Bytes 0x01 0x02 give 258.
    return static_cast<quint16>((byteAt(bytes, index) << 8) | byteAt(bytes, index + 1));
}

QString packetName(PacketType type)
{
    switch (type) {
    case PacketType::Connect: return QStringLiteral("CONNECT");
    case PacketType::Connack: return QStringLiteral("CONNACK");
    case PacketType::Publish: return QStringLiteral("PUBLISH");
    case PacketType::Puback: return QStringLiteral("PUBACK");
    case PacketType::Pubrec: return QStringLiteral("PUBREC");
    case PacketType::Pubrel: return QStringLiteral("PUBREL");
    case PacketType::Pubcomp: return QStringLiteral("PUBCOMP");
    case PacketType::Subscribe: return QStringLiteral("SUBSCRIBE");
    case PacketType::Suback: return QStringLiteral("SUBACK");
    case PacketType::Unsubscribe: return QStringLiteral("UNSUBSCRIBE");
    case PacketType::Unsuback: return QStringLiteral("UNSUBACK");
    case PacketType::Pingreq: return QStringLiteral("PINGREQ");
    case PacketType::Pingresp: return QStringLiteral("PINGRESP");
    case PacketType::Disconnect: return QStringLiteral("DISCONNECT");
    }
    // Only a value outside the enum gets here, and it gets an empty name.
    return QString();
}

[[noreturn]] void malformed(const QString& what)
{
    throw ProtocolError(QStringLiteral("The message broker sent a malformed packet: %1.").arg(what));
}

// The first byte of a packet from a broker: a type that a broker may send and
// the flags that 3.1.1 fixes for it.
PacketType checkFirstByte(quint8 firstByte)
{
    // The type sits in the high four bits and the flags in the low four: 0x32 is a PUBLISH with
    // flags 0010, which is quality of service 1.
    const int type = firstByte >> 4;
    const quint8 flags = firstByte & 0x0F;
    switch (type) {
    case int(PacketType::Publish):
        // Bits 1 and 2 hold the quality of service, and both set would mean 3.
        if ((flags & 0x06) == 0x06)
            malformed(QStringLiteral("PUBLISH with quality of service 3"));
        return PacketType::Publish;
    case int(PacketType::Pubrel):
        if (flags != 0x02)
            malformed(QStringLiteral("PUBREL with flags %1").arg(flags));
        return PacketType::Pubrel;
    case int(PacketType::Connack):
    case int(PacketType::Puback):
    case int(PacketType::Pubrec):
    case int(PacketType::Pubcomp):
    case int(PacketType::Suback):
    case int(PacketType::Unsuback):
    case int(PacketType::Pingresp):
        if (flags != 0)
            malformed(QStringLiteral("%1 with flags %2")
                          .arg(packetName(PacketType(type)))
                          .arg(flags));
        return PacketType(type);
    case int(PacketType::Connect):
    case int(PacketType::Subscribe):
    case int(PacketType::Unsubscribe):
    case int(PacketType::Pingreq):
    case int(PacketType::Disconnect):
        // malformed() never returns, so no case falls through into the next.
        malformed(QStringLiteral("%1, which only a client sends").arg(packetName(PacketType(type))));
    default:
        malformed(QStringLiteral("reserved packet type %1").arg(type));
    }
}

void expectType(const Packet& packet, PacketType type)
{
    if (packet.type != type)
        malformed(QStringLiteral("%1 where %2 was expected")
                      .arg(packetName(packet.type), packetName(type)));
}

} // namespace

QByteArray encodeRemainingLength(quint32 length)
{
    // This throws std::length_error rather than ProtocolError, because the length belongs to a
    // packet the client writes.
    if (length > kMaxRemainingLength)
        throw std::length_error("MQTT packet too long");
    QByteArray bytes;
    do {
        // 321 gives 321 % 128 = 65 with the continuation bit, so 0xC1, and then 2, so 0x02;
        // reading them back gives 65 + 2 × 128 = 321.
        quint8 digit = length % 128;
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        bytes.append(static_cast<char>(digit));
    } while (length > 0);
    return bytes;
}

QByteArray encodeConnect(const ConnectOptions& options)
{
    const QByteArray userName = options.userName.toUtf8();
    const QByteArray password = options.password.toUtf8();
    quint8 connectFlags = 0;
    // Bit 1 of the connect flags asks for a clean session.
    if (options.cleanSession)
        connectFlags |= 0x02;
    // A user name goes with its password, even an empty one; 3.1.1 allows no
    // password without a user name.
    if (!userName.isEmpty())
        connectFlags |= 0x80 | 0x40;

    QByteArray body;
    // The protocol name and level must come first, followed by the flags and the keep-alive.
    appendString(body, "MQTT");
    body.append(static_cast<char>(kProtocolLevel311));
    body.append(static_cast<char>(connectFlags));
    appendUint16(body, options.keepAliveSeconds);
    appendString(body, options.clientId.toUtf8());
    // The payload order is client identifier, then user name, then password, as the flags announce
    // them.
    if (connectFlags & 0x80)
        appendString(body, userName);
    if (connectFlags & 0x40)
        appendString(body, password);
    return packet(quint8(PacketType::Connect) << 4, body);
}

QByteArray encodeSubscribe(quint16 packetId, const QString& topicFilter, quint8 qos)
{
    QByteArray body;
    appendUint16(body, packetId);
    appendString(body, topicFilter.toUtf8());
    // Only the low two bits of qos go out.
    body.append(static_cast<char>(qos & 0x03));
    // SUBSCRIBE carries the fixed flags 0010.
    return packet((quint8(PacketType::Subscribe) << 4) | 0x02, body);
}

QByteArray encodePingreq()
{
    return packet(quint8(PacketType::Pingreq) << 4, QByteArray());
}

QByteArray encodeAcknowledgement(PacketType type, quint16 packetId)
{
    QByteArray body;
    appendUint16(body, packetId);
    // PUBREL is the one acknowledgement whose first byte carries the flags 0010.
    const quint8 flags = type == PacketType::Pubrel ? 0x02 : 0x00;
    return packet((quint8(type) << 4) | flags, body);
}

void PacketReader::append(const QByteArray& bytes)
{
    // Bytes already taken by next() are dropped only here, once per chunk.
    m_buffer.remove(0, m_start);
    m_start = 0;
    m_buffer.append(bytes);
}

void PacketReader::clear()
{
    m_buffer.clear();
    m_start = 0;
}

bool PacketReader::next(Packet& packet)
{
    // The buffer is empty or every packet in it has been taken.
    if (m_start >= m_buffer.size())
        return false;
    const quint8 firstByte = byteAt(m_buffer, m_start);
    // The first byte is checked before the length is whole, so a bad type throws even on a partial
    // packet.
    const PacketType type = checkFirstByte(firstByte);

    quint32 length = 0;
    quint32 multiplier = 1;
    qsizetype position = m_start + 1;
    for (;;) {
        // Four length bytes have been read, each with its continuation bit set.
        if (position > m_start + 4)
            malformed(QStringLiteral("remaining length longer than four bytes"));
        // The length is not complete yet; m_start stays put, so the next call reads this header
        // again from its start.
        if (position >= m_buffer.size())
            return false;
        const quint8 digit = byteAt(m_buffer, position++);
        // With at most four digits the multiplier reaches 128³, and the largest sum, 268435455,
        // fits in quint32.
        length += (digit & 0x7F) * multiplier;
        if (!(digit & 0x80))
            break;
        multiplier *= 128;
    }
    // A packet that is too long is refused as soon as its length is known, without waiting for its
    // body to arrive.
    if (length > kMaxIncomingRemainingLength)
        malformed(QStringLiteral("%1 of %2 bytes, more than the %3 that the client takes")
                      .arg(packetName(type))
                      .arg(length)
                      .arg(kMaxIncomingRemainingLength));
    // The body is not whole yet; nothing is consumed.
    if (m_buffer.size() - position < qsizetype(length))
        return false;

    packet.type = type;
    packet.flags = firstByte & 0x0F;
    packet.body = m_buffer.mid(position, length);
    m_start = position + length;
    // A buffer that is fully consumed is emptied here rather than kept until the next append.
    if (m_start == m_buffer.size())
        clear();
    return true;
}

Connack parseConnack(const Packet& packet)
{
    expectType(packet, PacketType::Connack);
    // A CONNACK body is exactly two bytes: the acknowledge flags and the return code.
    if (packet.body.size() != 2)
        malformed(QStringLiteral("CONNACK of %1 bytes").arg(packet.body.size()));
    const quint8 acknowledgeFlags = byteAt(packet.body, 0);
    // Only bit 0, session present, may be set.
    if (acknowledgeFlags & 0xFE)
        malformed(QStringLiteral("CONNACK with reserved flags set"));
    return Connack{(acknowledgeFlags & 0x01) != 0, byteAt(packet.body, 1)};
}

Suback parseSuback(const Packet& packet)
{
    expectType(packet, PacketType::Suback);
    // At least the packet identifier and one return code.
    if (packet.body.size() < 3)
        malformed(QStringLiteral("SUBACK of %1 bytes").arg(packet.body.size()));
    Suback suback;
    suback.packetId = uint16At(packet.body, 0);
    for (qsizetype i = 2; i < packet.body.size(); ++i)
        suback.returnCodes.append(byteAt(packet.body, i));
    return suback;
}

Publish parsePublish(const Packet& packet)
{
    expectType(packet, PacketType::Publish);
    Publish publish;
    publish.retain = (packet.flags & 0x01) != 0;
    publish.qos = (packet.flags >> 1) & 0x03;
    publish.duplicate = (packet.flags & 0x08) != 0;

    const QByteArray& body = packet.body;
    if (body.size() < 2)
        malformed(QStringLiteral("PUBLISH without a topic"));
    const quint16 topicLength = uint16At(body, 0);
    // position now points just past the topic.
    qsizetype position = 2 + topicLength;
    // An empty topic is refused as well as one that runs past the body.
    if (topicLength == 0 || body.size() < position)
        malformed(QStringLiteral("PUBLISH with a topic length of %1 in %2 bytes")
                      .arg(topicLength)
                      .arg(body.size()));
    // Stateless, so the topic is checked on its own; hasError reports any invalid sequence.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    publish.topic = utf8(body.mid(2, topicLength));
    if (utf8.hasError())
        malformed(QStringLiteral("PUBLISH with a topic that is not UTF-8"));
    // Only quality of service 1 and 2 carry a packet identifier after the topic.
    if (publish.qos > 0) {
        if (body.size() < position + 2)
            malformed(QStringLiteral("PUBLISH without its packet identifier"));
        publish.packetId = uint16At(body, position);
        position += 2;
    }
    // The payload is the rest of the body and may be empty.
    publish.payload = body.mid(position);
    return publish;
}

quint16 parsePacketId(const Packet& packet)
{
    // The type is not checked here; the caller picks which packets it passes.
    if (packet.body.size() != 2)
        malformed(QStringLiteral("%1 of %2 bytes").arg(packetName(packet.type)).arg(packet.body.size()));
    return uint16At(packet.body, 0);
}

QString newClientId()
{
    // Id128 writes the 32 hexadecimal digits without braces or hyphens, and left(23) keeps the
    // first 23.
    return QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128)).toUpper().left(23);
}

} // namespace tessel::mqtt
