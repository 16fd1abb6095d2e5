/*
 * Serves TLS connections on loopback and speaks just enough WebSocket to record a client.
 * incomingConnection wraps each accepted descriptor in a server-side TLS socket and a Connection
 * record. read buffers the decrypted bytes, answers the HTTP upgrade once, then hands the rest to
 * readFrames. readFrames cuts complete frames off the buffer, unmasks them and, if asked, answers
 * an MQTT CONNECT. The send helpers build unmasked final frames and bare MQTT packets that the
 * test pushes back.
 */
#include "RawWebSocketBroker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>

namespace tessel::test {

namespace {

QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The handshake answer: SHA-1 over the client's key followed by the fixed string the WebSocket
// handshake defines, in Base64.
QByteArray acceptKey(const QByteArray& key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

} // namespace

QByteArray RawWebSocketBroker::Connection::header(const QByteArray& name) const
{
    // Names match without regard to case and the value loses surrounding spaces, so a line
    // "sec-websocket-key:  abc" answers "abc" for "Sec-WebSocket-Key".
    for (const QByteArray& line : headerLines()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QList<QByteArray> RawWebSocketBroker::Connection::headerLines() const
{
    // Starting at 1 skips the request line; trimming strips the "\r" before each "\n", and blank
    // lines, such as the one ending the request, drop out.
    QList<QByteArray> lines = request.split('\n');
    QList<QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.isEmpty())
            headers << line;
    }
    return headers;
}

bool RawWebSocketBroker::Connection::sawFrame(quint8 opcode) const
{
    for (const Frame& frame : frames)
        if (frame.opcode == opcode)
            return true;
    return false;
}

RawWebSocketBroker::RawWebSocketBroker(const TestCertificate& certificate, quint16 port)
    : m_certificate(readFile(certificate.certificateFile)),
      m_key(readFile(certificate.keyFile), QSsl::Ec)
{
    // An explicit port gets no reservation and no retry, so a test can listen again on a port it
    // already knew.
    if (port != 0) {
        listen(QHostAddress::LocalHost, port);
        return;
    }
    // Each new reservation releases the one before; after five failures the server is not
    // listening, and port() returns 0.
    for (int tries = 0; tries < 5 && !isListening(); ++tries) {
        m_reservation = std::make_unique<ReservedPort>();
        if (m_reservation->port() != 0)
            listen(QHostAddress::LocalHost, m_reservation->port());
    }
}

void RawWebSocketBroker::incomingConnection(qintptr descriptor)
{
    // Each record is owned through a unique_ptr, so its address stays fixed as the vector grows;
    // the lambdas below keep that raw pointer, and nothing here removes a record.
    auto connection = std::make_unique<Connection>();
    auto* socket = new QSslSocket(this);
    connection->socket = socket;
    Connection* record = connection.get();
    m_connections.push_back(std::move(connection));

    socket->setSocketDescriptor(descriptor);
    QSslConfiguration tls = socket->sslConfiguration();
    tls.setLocalCertificate(m_certificate);
    tls.setPrivateKey(m_key);
    // The client is not asked for a certificate; only the server side presents one.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);
    connect(socket, &QSslSocket::encrypted, this,
            [record, socket] { record->protocol = socket->sessionProtocol(); });
    connect(socket, &QSslSocket::readyRead, this, [this, record] { read(*record); });
    connect(socket, &QSslSocket::disconnected, this, [record] { record->ended = true; });
    // The handshake runs asynchronously; encrypted then stores the negotiated protocol.
    socket->startServerEncryption();
}

void RawWebSocketBroker::read(Connection& connection)
{
    // Bytes may arrive in any split, so they collect in pending until a whole handshake or frame
    // is there.
    connection.pending.append(connection.socket->readAll());
    if (!connection.upgraded) {
        const qsizetype end = connection.pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The request keeps its empty line; anything after it is already frame data and stays in
        // pending.
        connection.request = connection.pending.left(end + 4);
        connection.pending.remove(0, end + 4);
        connection.upgraded = true;
        QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: "
                            + acceptKey(connection.header("Sec-WebSocket-Key")) + "\r\n";
        // Whatever subprotocol the client offers, the answer names mqtt; without the header none
        // is named.
        if (!connection.header("Sec-WebSocket-Protocol").isNull())
            answer += "Sec-WebSocket-Protocol: mqtt\r\n";
        answer += "\r\n";
        // The 101 is written before readFrames runs, so a CONNACK to a CONNECT that came in the
        // same read follows it on the wire.
        connection.socket->write(answer);
    }
    readFrames(connection);
}

void RawWebSocketBroker::readFrames(Connection& connection)
{
    for (;;) {
        QByteArray& bytes = connection.pending;
        if (bytes.size() < 2)
            return;
        const quint8 first = quint8(bytes[0]);
        const quint8 second = quint8(bytes[1]);
        qsizetype position = 2;
        // Length codes 126 and 127 announce a 16-bit or 64-bit big-endian length after the second
        // byte; a second byte 0xFE means masked with code 126, and bytes 0x01 0x00 after it give
        // 256.
        quint64 length = second & 0x7F;
        if (length == 126) {
            if (bytes.size() < 4)
                return;
            length = (quint8(bytes[2]) << 8) | quint8(bytes[3]);
            position = 4;
        } else if (length == 127) {
            if (bytes.size() < 10)
                return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(bytes[2 + i]);
            position = 10;
        }
        const bool masked = second & 0x80;
        const qsizetype maskPosition = position;
        if (masked)
            position += 4;
        // An incomplete frame leaves pending untouched until the next readyRead.
        if (quint64(bytes.size() - position) < length)
            return;
        Frame frame;
        frame.opcode = first & 0x0F;
        frame.final = first & 0x80;
        frame.payload = bytes.mid(position, qsizetype(length));
        // The four mask bytes repeat over the payload: payload byte i is XORed with mask byte i
        // mod 4.
        if (masked)
            for (qsizetype i = 0; i < frame.payload.size(); ++i)
                frame.payload[i] = char(frame.payload[i] ^ bytes[maskPosition + (i % 4)]);
        bytes.remove(0, position + qsizetype(length));
        connection.frames << frame;
        // Every frame is recorded, but only binary frames (opcode 2) reach binaryMessages, the
        // CONNACK answer and onBinary.
        if (frame.opcode != 0x2)
            continue;
        // A CONNECT gets four bytes back: 0x20, a remaining length of 2, a zero flags byte and
        // connackCode.
        connection.binaryMessages << frame.payload;
        // A CONNECT starts with its first byte 0x10.
        if (answerConnect && !frame.payload.isEmpty() && quint8(frame.payload[0]) == 0x10)
            sendBinary(connection, QByteArray("\x20\x02\x00", 3) + char(connackCode));
        // The callback runs after the CONNACK was written, so its own replies go out behind it.
        if (onBinary)
            onBinary(connection, frame.payload);
    }
}

void RawWebSocketBroker::sendFrame(Connection& connection, quint8 opcode, const QByteArray& payload)
{
    // A socket already deleted leaves the QPointer null, and the frame is not sent.
    if (!connection.socket)
        return;
    // 0x80 sets the final bit and the frames carry no mask; a 200-byte binary payload gets the
    // header 0x82 0x7E 0x00 0xC8.
    QByteArray frame(1, char(0x80 | opcode));
    if (payload.size() < 126) {
        frame += char(payload.size());
    } else if (payload.size() < 65536) {
        frame += char(126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
    } else {
        frame += char(127);
        for (int i = 7; i >= 0; --i)
            frame += char((quint64(payload.size()) >> (8 * i)) & 0xFF);
    }
    connection.socket->write(frame + payload);
}

void RawWebSocketBroker::drop(Connection& connection)
{
    // What was written before still goes out, then TLS and TCP close.
    if (connection.socket)
        connection.socket->disconnectFromHost();
}

QByteArray RawWebSocketBroker::packet(quint8 firstByte, const QByteArray& body)
{
    // The remaining length: seven bits a byte, low bits first.
    QByteArray packet(1, char(firstByte));
    // A body of 321 bytes gives 321 mod 128 = 65 with 2 left, so 0xC1, then 0x02.
    quint32 length = quint32(body.size());
    do {
        const char digit = char(length % 128);
        length /= 128;
        packet += length > 0 ? char(digit | 0x80) : digit;
    } while (length > 0);
    return packet + body;
}

QByteArray RawWebSocketBroker::publishPacket(const QByteArray& topic, const QByteArray& payload)
{
    // The topic goes behind its two-byte big-endian length; at quality of service 0 no packet
    // identifier follows, and the payload runs to the end under first byte 0x30.
    QByteArray body;
    body += char(topic.size() >> 8);
    body += char(topic.size() & 0xFF);
    body += topic + payload;
    return packet(0x30, body);
}

} // namespace tessel::test
