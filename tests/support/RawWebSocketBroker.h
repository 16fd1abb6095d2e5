#pragma once

#include "ReservedPort.h"
#include "TestCertificate.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <vector>

namespace tessel::test {

// A WebSocket peer of our own on 127.0.0.1 under TLS, in the test's thread,
// that records what a client sends byte for byte and sends what the test
// tells it: the upgrade request, every frame, the MQTT packets inside them.
// It answers the upgrade and, unless told otherwise, a CONNECT with a CONNACK.
class RawWebSocketBroker : public QTcpServer {
public:
    struct Frame {
        quint8 opcode = 0;
        bool final = true;
        // Unmasked.
        QByteArray payload;
    };
    struct Connection {
        QPointer<QSslSocket> socket;
        // The upgrade request up to and including its empty line.
        QByteArray request;
        QList<Frame> frames;
        // Payloads of the binary frames, in order.
        QList<QByteArray> binaryMessages;
        bool upgraded = false;
        bool ended = false;
        QSsl::SslProtocol protocol = QSsl::UnknownProtocol;
        QByteArray pending;

        // The value of a request header, compared without regard to case;
        // null when missing.
        QByteArray header(const QByteArray& name) const;
        // Every header line of the request, request line excluded.
        QList<QByteArray> headerLines() const;
        bool sawFrame(quint8 opcode) const;
    };

    // Listens on the port given, or on a free one that stays reserved for it
    // while it lives: after close(), connections to the port are refused, and
    // listen() on it takes it again.
    explicit RawWebSocketBroker(const TestCertificate& certificate, quint16 port = 0);

    quint16 port() const { return serverPort(); }
    int connectionCount() const { return int(m_connections.size()); }
    Connection& connection(int index) { return *m_connections.at(index); }
    Connection& last() { return *m_connections.back(); }

    // Answer a CONNECT with a CONNACK of this return code; nothing when unset.
    bool answerConnect = true;
    quint8 connackCode = 0;
    // Called with every binary message after the automatic answers.
    std::function<void(Connection&, const QByteArray&)> onBinary;

    // One frame from the broker to the client (unmasked, final).
    void sendFrame(Connection& connection, quint8 opcode, const QByteArray& payload);
    void sendBinary(Connection& connection, const QByteArray& payload) { sendFrame(connection, 0x2, payload); }
    // Ends the connection without a WebSocket close frame, once what was
    // sent before has gone out.
    void drop(Connection& connection);

    // An MQTT packet: its first byte, the length of the body, the body.
    static QByteArray packet(quint8 firstByte, const QByteArray& body);
    // An MQTT PUBLISH at quality of service 0, as a broker writes it.
    static QByteArray publishPacket(const QByteArray& topic, const QByteArray& payload);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void read(Connection& connection);
    void readFrames(Connection& connection);

    std::unique_ptr<ReservedPort> m_reservation;
    QSslCertificate m_certificate;
    QSslKey m_key;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace tessel::test
