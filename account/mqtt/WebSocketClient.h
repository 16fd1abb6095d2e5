#pragma once

#include "MqttPacket.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QWebSocket;

namespace tessel::mqtt {

// The notification channel's WebSocket connection: TLS 1.2 without checking
// the broker's certificate, the upgrade request on a fixed path with one
// subprotocol, binary messages, a heartbeat while it stands and a watchdog
// that reconnects while it is down. Nothing here blocks: the caller learns of
// the outcome through the signals, which arrive from the event loop.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        int port = 443;
        QString path = QStringLiteral("/ws");
        QString subprotocol = QStringLiteral("mqtt");
        // A ping frame this often while the connection stands; a missing
        // answer ends nothing.
        int heartbeatMs = 300000;
        // While the connection is down: one reconnect this long after the
        // last attempt failed, at most watchdogAttempts in a row.
        int watchdogIntervalMs = 10000;
        int watchdogAttempts = 4;
        // A connection counts as made once it has stood this long after the
        // broker accepted the session: only then does a reconnect follow at
        // once and does the watchdog's count start again.
        int settleMs = 5000;
        // An attempt that has not become a connection this long after its
        // start (a peer that takes the TCP connection and then says nothing)
        // has failed, and the watchdog's schedule holds.
        int attemptTimeoutMs = 30000;
        // The longest frame and message the broker may send: one MQTT packet
        // of the longest length the client reads, with its fixed header. A
        // longer one ends the connection before its bytes are kept.
        qint64 maxIncomingMessageBytes = kMaxIncomingRemainingLength + 5;
    };

    enum class State { Closed, Connecting, Open };

    explicit WebSocketClient(QObject* parent = nullptr);
    // Drops a standing connection without a close frame.
    ~WebSocketClient() override;

    // Read when a connection attempt starts.
    Settings settings;

    // True starts a connection attempt when none runs and none stands, with
    // the watchdog's count at zero; a failed attempt shows nothing and leaves
    // the next one to the watchdog. False drops the connection without a close
    // frame, stops the watchdog and signals nothing.
    void setActive(bool active);
    bool isActive() const { return m_state == State::Open; }
    State state() const { return m_state; }
    // After the end of a connection: connects again at once when that
    // connection had been made (see Settings::settleMs); otherwise the
    // watchdog's schedule holds. Does nothing while a connection stands or
    // an attempt runs (the channel is open or opening already), and nothing
    // once the watchdog has given up.
    void reopen();

    // Sends one binary message on the standing connection; nothing otherwise.
    void sendBinary(const QByteArray& bytes);
    // Ends the standing connection because of an error met on it: the text
    // goes out through OnError (once per connection), then OnDisconnect.
    void fail(const QString& text);
    // The broker accepted the session on the standing connection.
    void sessionAccepted();

    // Watchdog attempts since the last connection that was made.
    int watchdogCount() const { return m_watchdogCount; }
    bool watchdogRunning() const { return m_watchdog.isActive(); }
    // The watchdog made its last attempt and the channel stays closed.
    bool gaveUp() const { return m_gaveUp; }

signals:
    // A connection attempt starts.
    void connecting();
    // The upgrade succeeded: the connection stands.
    void connected();
    void binaryReceived(const QByteArray& bytes);
    // A standing connection ended; never after a failed attempt.
    void OnDisconnect();
    // An error met on a standing connection, with its text.
    void OnError(const QString& error);

private:
    void startAttempt();
    void dropSocket();
    void socketConnected();
    void socketDisconnected();
    // The WebSocket layer starts its closing handshake: the peer asked for it
    // or broke the protocol.
    void socketClosing();
    void socketError();
    void attemptFailed();
    void connectionEnded();
    void armWatchdog();
    void watchdogTimeout();
    void reportError(const QString& text);

    QWebSocket* m_socket = nullptr;
    State m_state = State::Closed;
    QTimer m_watchdog;
    QTimer m_heartbeat;
    QTimer m_settle;
    QTimer m_attemptDeadline;
    int m_watchdogCount = 0;
    bool m_gaveUp = false;
    // The standing connection outlived its settle time.
    bool m_made = false;
    // Whether the connection that ended last had been made.
    bool m_lastWasMade = false;
    bool m_errorReported = false;
};

} // namespace tessel::mqtt
