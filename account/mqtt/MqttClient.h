#pragma once

#include "MqttPacket.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace tessel::mqtt {

class WebSocketClient;

// An MQTT 3.1.1 client on top of the channel's WebSocket connection: on every
// new connection it sends CONNECT (clean session, a fresh client identifier,
// user name and password) and then reports what the broker sends. It
// subscribes when asked and never publishes. Bytes that break the protocol
// end the connection.
class MqttClient : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString userName;
        QString password;
        quint16 keepAliveSeconds = 300;
        // A PINGREQ this often once the broker has answered CONNECT; a missing
        // PINGRESP ends nothing.
        int heartbeatMs = 300000;
    };

    explicit MqttClient(WebSocketClient& connection, QObject* parent = nullptr);

    // Read when a connection stands.
    Settings settings;

    // Sends one SUBSCRIBE on the standing connection and returns its packet
    // identifier; sends nothing when no connection stands.
    quint16 subscribe(const QString& topicFilter, quint8 qos);
    // The client identifier of the latest CONNECT.
    const QString& clientId() const { return m_clientId; }

signals:
    // The broker's CONNACK, whatever its return code.
    void OnMQTTConnect(quint8 returnCode, bool sessionPresent);
    // A SUBACK, whatever its return codes.
    void OnMQTTSubscribe(quint16 packetId, const QList<quint8>& returnCodes);
    void OnMQTTUnSubscribe(quint16 packetId);
    // A message on a subscribed topic, its payload read as UTF-8 text.
    void OnMQTTPublish(const QString& topic, const QString& text);
    // The connection that carried the session ended.
    void OnMQTTDisconnect();

private:
    void connectionStood();
    void bytesReceived(const QByteArray& bytes);
    void handle(const Packet& packet);
    void receivePublish(const Packet& packet);
    void connectionEnded();

    WebSocketClient& m_connection;
    PacketReader m_reader;
    QTimer m_ping;
    QString m_clientId;
    quint16 m_lastPacketId = 0;
    bool m_connackSeen = false;
    // Quality-of-service-2 messages delivered and waiting for their PUBREL,
    // so that a repeated PUBLISH is not shown twice.
    QSet<quint16> m_awaitingRelease;
};

} // namespace tessel::mqtt
