#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <stdexcept>

// MQTT 3.1.1 packets as the client writes and reads them: the encoders of what
// the client sends, a reader that cuts a byte stream into packets, and parsers
// of what a broker sends.
namespace tessel::mqtt {

enum class PacketType : quint8 {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Unsubscribe = 10,
    Unsuback = 11,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
};

// Bytes from the broker that break the protocol; the connection that carried
// them cannot go on.
class ProtocolError : public std::runtime_error {
public:
    explicit ProtocolError(const QString& text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// The largest remaining length that four length bytes can carry.
constexpr quint32 kMaxRemainingLength = 268435455;
// The largest remaining length the client takes from a broker; the messages
// it shows are short, and a longer packet is refused before its bytes are kept.
constexpr quint32 kMaxIncomingRemainingLength = 256 * 1024;

struct ConnectOptions {
    QString clientId;
    quint16 keepAliveSeconds = 0;
    QString userName;
    QString password;
    bool cleanSession = true;
};

// The remaining-length field: seven bits a byte, low bits first, at most four
// bytes.
QByteArray encodeRemainingLength(quint32 length);
QByteArray encodeConnect(const ConnectOptions& options);
// A SUBSCRIBE of one topic filter at the given quality of service.
QByteArray encodeSubscribe(quint16 packetId, const QString& topicFilter, quint8 qos);
QByteArray encodePingreq();
// The two-byte acknowledgements of a received PUBLISH: PUBACK, PUBREC or
// PUBCOMP.
QByteArray encodeAcknowledgement(PacketType type, quint16 packetId);

// One packet as it came: its type, the low four bits of its first byte, and
// the bytes after the remaining length.
struct Packet {
    PacketType type = PacketType::Connect;
    quint8 flags = 0;
    QByteArray body;
};

// Cuts the bytes of a connection into packets, wherever the chunks that carry
// them begin and end. Throws ProtocolError on a fixed header that no broker may
// send, a remaining length over kMaxIncomingRemainingLength included; after
// that the reader is of no further use.
class PacketReader {
public:
    void append(const QByteArray& bytes);
    // Takes the next whole packet out of the buffer; false while none is whole.
    bool next(Packet& packet);
    void clear();

private:
    QByteArray m_buffer;
    // Where the next packet starts in m_buffer; the bytes before it are
    // dropped at the next append, so that a chunk of many packets is not
    // moved once per packet.
    qsizetype m_start = 0;
};

struct Connack {
    bool sessionPresent = false;
    quint8 returnCode = 0;
};

struct Suback {
    quint16 packetId = 0;
    QList<quint8> returnCodes;
};

struct Publish {
    QString topic;
    QByteArray payload;
    quint8 qos = 0;
    bool retain = false;
    bool duplicate = false;
    // Only for quality of service 1 and 2.
    quint16 packetId = 0;
};

// Each parser takes a packet of its own type and throws ProtocolError when the
// body does not fit that type.
Connack parseConnack(const Packet& packet);
Suback parseSuback(const Packet& packet);
Publish parsePublish(const Packet& packet);
// The packet identifier of PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK.
quint16 parsePacketId(const Packet& packet);

// A client identifier made afresh: a new GUID's 32 hexadecimal digits in upper
// case, cut to the 23 characters that every broker accepts.
QString newClientId();

} // namespace tessel::mqtt
