/*
 * Speaks MQTT over a WebSocketClient. On each connection it sends CONNECT with a new client
 * identifier and a clean session, then decodes the received bytes into packets and dispatches
 * them. The first packet must be CONNACK, which starts the ping timer and is announced with
 * OnMQTTConnect. Later packets become signals for subscriptions, unsubscriptions and publications,
 * and QoS 1 and 2 publications are acknowledged. Any protocol breach ends the connection through
 * fail, and a disconnect stops the timer and resets the per-connection state.
 */
#include "MqttClient.h"

#include "WebSocketClient.h"

namespace tessel::mqtt {

MqttClient::MqttClient(WebSocketClient& connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    connect(&m_connection, &WebSocketClient::connected, this, &MqttClient::connectionStood);
    connect(&m_connection, &WebSocketClient::binaryReceived, this, &MqttClient::bytesReceived);
    connect(&m_connection, &WebSocketClient::OnDisconnect, this, &MqttClient::connectionEnded);
    connect(&m_ping, &QTimer::timeout, this, [this] { m_connection.sendBinary(encodePingreq()); });
}

quint16 MqttClient::subscribe(const QString& topicFilter, quint8 qos)
{
    // Packet identifiers run from 1 to 65535. After 65535 the increment wraps to 0, which MQTT
    // does not allow, so it becomes 1.
    if (++m_lastPacketId == 0)
        m_lastPacketId = 1;
    m_connection.sendBinary(encodeSubscribe(m_lastPacketId, topicFilter, qos));
    return m_lastPacketId;
}

void MqttClient::connectionStood()
{
    // Bytes or a CONNACK flag left from an earlier connection must not carry into this one. With
    // cleanSession set, no earlier QoS 2 exchange continues either, so the pending identifiers are
    // cleared too.
    m_reader.clear();
    m_connackSeen = false;
    m_awaitingRelease.clear();
    m_clientId = newClientId();
    ConnectOptions options;
    options.clientId = m_clientId;
    options.keepAliveSeconds = settings.keepAliveSeconds;
    options.userName = settings.userName;
    options.password = settings.password;
    options.cleanSession = true;
    m_connection.sendBinary(encodeConnect(options));
}

void MqttClient::bytesReceived(const QByteArray& bytes)
{
    try {
        m_reader.append(bytes);
        Packet packet;
        // A handler may end the connection, which empties the reader.
        while (m_reader.next(packet))
            handle(packet);
    } catch (const ProtocolError& error) {
        m_connection.fail(error.text());
    }
}

void MqttClient::handle(const Packet& packet)
{
    // Until CONNACK arrives nothing else is accepted; the thrown error reaches bytesReceived,
    // which ends the connection.
    if (!m_connackSeen && packet.type != PacketType::Connack)
        throw ProtocolError(QStringLiteral("The message broker sent another packet before CONNACK."));

    switch (packet.type) {
    case PacketType::Connack: {
        if (m_connackSeen)
            throw ProtocolError(QStringLiteral("The message broker sent a second CONNACK."));
        const Connack connack = parseConnack(packet);
        m_connackSeen = true;
        // The heartbeat starts whatever the return code is; each timeout sends a PINGREQ until
        // connectionEnded stops the timer.
        m_ping.start(settings.heartbeatMs);
        if (connack.returnCode == 0)
            m_connection.sessionAccepted();
        emit OnMQTTConnect(connack.returnCode, connack.sessionPresent);
        break;
    }
    case PacketType::Suback: {
        const Suback suback = parseSuback(packet);
        emit OnMQTTSubscribe(suback.packetId, suback.returnCodes);
        break;
    }
    case PacketType::Unsuback:
        emit OnMQTTUnSubscribe(parsePacketId(packet));
        break;
    case PacketType::Publish:
        receivePublish(packet);
        break;
    case PacketType::Pubrel: {
        const quint16 packetId = parsePacketId(packet);
        m_awaitingRelease.remove(packetId);
        m_connection.sendBinary(encodeAcknowledgement(PacketType::Pubcomp, packetId));
        break;
    }
    case PacketType::Pingresp:
        if (!packet.body.isEmpty())
            throw ProtocolError(QStringLiteral("The message broker sent a PINGRESP with a body."));
        break;
    default:
        // Acknowledgements of publications; the client publishes nothing, so
        // they answer nothing of ours.
        parsePacketId(packet);
        break;
    }
}

void MqttClient::receivePublish(const Packet& packet)
{
    const Publish publish = parsePublish(packet);
    if (publish.qos == 1) {
        m_connection.sendBinary(encodeAcknowledgement(PacketType::Puback, publish.packetId));
    } else if (publish.qos == 2) {
        m_connection.sendBinary(encodeAcknowledgement(PacketType::Pubrec, publish.packetId));
        // A repeated QoS 2 publication that arrives before its PUBREL is acknowledged again but
        // not emitted a second time; the PUBREL frees the identifier.
        if (m_awaitingRelease.contains(publish.packetId))
            return;
        m_awaitingRelease.insert(publish.packetId);
    }
    // The payload is decoded as UTF-8 for the signal.
    emit OnMQTTPublish(publish.topic, QString::fromUtf8(publish.payload));
}

void MqttClient::connectionEnded()
{
    m_ping.stop();
    m_reader.clear();
    m_connackSeen = false;
    emit OnMQTTDisconnect();
}

} // namespace tessel::mqtt
