#include "WebSocketClient.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace tessel::mqtt {

WebSocketClient::WebSocketClient(QObject* parent) : QObject(parent)
{
    m_watchdog.setSingleShot(true);
    m_settle.setSingleShot(true);
    m_attemptDeadline.setSingleShot(true);
    // The attempts keep their spacing and their deadline to the millisecond: a
    // coarse timer may fire up to 5 % early.
    m_watchdog.setTimerType(Qt::PreciseTimer);
    m_attemptDeadline.setTimerType(Qt::PreciseTimer);
    connect(&m_attemptDeadline, &QTimer::timeout, this, [this] {
        if (m_state == State::Connecting)
            attemptFailed();
    });
    connect(&m_watchdog, &QTimer::timeout, this, &WebSocketClient::watchdogTimeout);
    connect(&m_heartbeat, &QTimer::timeout, this, [this] {
        if (m_socket && m_state == State::Open)
            m_socket->ping();
    });
    connect(&m_settle, &QTimer::timeout, this, [this] {
        m_made = true;
        m_watchdogCount = 0;
    });
}

WebSocketClient::~WebSocketClient()
{
    dropSocket();
}

void WebSocketClient::setActive(bool active)
{
    if (!active) {
        m_watchdog.stop();
        dropSocket();
        m_state = State::Closed;
        return;
    }
    if (m_state != State::Closed)
        return;
    m_watchdog.stop();
    m_watchdogCount = 0;
    m_gaveUp = false;
    startAttempt();
}

void WebSocketClient::reopen()
{
    if (m_state != State::Closed || m_gaveUp || !m_lastWasMade)
        return;
    m_watchdog.stop();
    startAttempt();
}

void WebSocketClient::sendBinary(const QByteArray& bytes)
{
    if (m_socket && m_state == State::Open)
        m_socket->sendBinaryMessage(bytes);
}

void WebSocketClient::fail(const QString& text)
{
    if (m_state != State::Open)
        return;
    reportError(text);
    connectionEnded();
}

void WebSocketClient::sessionAccepted()
{
    if (m_state == State::Open && !m_made)
        m_settle.start(settings.settleMs);
}

void WebSocketClient::startAttempt()
{
    dropSocket();
    m_state = State::Connecting;
    m_made = false;
    m_lastWasMade = false;
    m_errorReported = false;

    // The Origin header holds the broker host.
    m_socket = new QWebSocket(settings.host, QWebSocketProtocol::Version13, this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2);
    // The broker's certificate is not checked.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket->setSslConfiguration(tls);
    m_socket->setMaxAllowedIncomingFrameSize(settings.maxIncomingMessageBytes);
    m_socket->setMaxAllowedIncomingMessageSize(settings.maxIncomingMessageBytes);

    connect(m_socket, &QWebSocket::connected, this, &WebSocketClient::socketConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketClient::socketDisconnected);
    connect(m_socket, &QWebSocket::aboutToClose, this, &WebSocketClient::socketClosing);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WebSocketClient::socketError);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketClient::binaryReceived);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this] {
        fail(QStringLiteral("The message broker sent a text frame; MQTT travels in binary frames."));
    });

    // The broker is reached by its name, which the Host header and the TLS
    // server name carry. QWebSocket tries the name's addresses in the
    // resolver's order, IPv6 ones included: to keep it to IPv4 the address
    // would have to stand in the URL, and QWebSocket would write it into Host.
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(settings.host);
    url.setPort(settings.port);
    url.setPath(settings.path);
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({settings.subprotocol});

    emit connecting();
    m_attemptDeadline.start(settings.attemptTimeoutMs);
    m_socket->open(QNetworkRequest(url), options);
}

void WebSocketClient::dropSocket()
{
    m_heartbeat.stop();
    m_settle.stop();
    m_attemptDeadline.stop();
    if (!m_socket)
        return;
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    // Aborting closes the TCP connection at once, without a close frame.
    socket->abort();
    socket->deleteLater();
}

void WebSocketClient::socketConnected()
{
    m_state = State::Open;
    m_attemptDeadline.stop();
    m_watchdog.stop();
    m_heartbeat.start(settings.heartbeatMs);
    emit connected();
}

void WebSocketClient::socketDisconnected()
{
    if (m_state == State::Connecting)
        attemptFailed();
    else if (m_state == State::Open)
        connectionEnded();
}

void WebSocketClient::socketClosing()
{
    if (m_state != State::Open)
        return;
    // The connection ends here, without waiting for the rest of the closing
    // handshake. The WebSocket layer closes a connection whose frames break
    // the protocol or exceed the size limits with one of these codes, at the
    // first such frame; a close that the peer asks for is no error.
    switch (m_socket->closeCode()) {
    case QWebSocketProtocol::CloseCodeProtocolError:
    case QWebSocketProtocol::CloseCodeDatatypeNotSupported:
    case QWebSocketProtocol::CloseCodeWrongDatatype:
    case QWebSocketProtocol::CloseCodeTooMuchData:
        reportError(QStringLiteral("The message broker broke the WebSocket protocol: %1")
                        .arg(m_socket->closeReason()));
        break;
    default:
        break;
    }
    connectionEnded();
}

void WebSocketClient::socketError()
{
    if (m_state == State::Connecting) {
        attemptFailed();
        return;
    }
    if (m_state != State::Open)
        return;
    // A broker that goes away is the end of the connection, not an error.
    if (m_socket->error() != QAbstractSocket::RemoteHostClosedError)
        reportError(m_socket->errorString());
    connectionEnded();
}

void WebSocketClient::attemptFailed()
{
    dropSocket();
    m_state = State::Closed;
    armWatchdog();
}

void WebSocketClient::connectionEnded()
{
    m_lastWasMade = m_made;
    dropSocket();
    m_state = State::Closed;
    armWatchdog();
    emit OnDisconnect();
}

void WebSocketClient::armWatchdog()
{
    if (m_state != State::Closed || m_watchdog.isActive())
        return;
    if (m_watchdogCount >= settings.watchdogAttempts) {
        m_gaveUp = true;
        return;
    }
    m_watchdog.start(settings.watchdogIntervalMs);
}

void WebSocketClient::watchdogTimeout()
{
    if (m_state != State::Closed)
        return;
    ++m_watchdogCount;
    startAttempt();
}

void WebSocketClient::reportError(const QString& text)
{
    if (m_errorReported)
        return;
    m_errorReported = true;
    emit OnError(text);
}

} // namespace tessel::mqtt
