#include "StatsServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

const char* const kBufferProperty = "request";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void respond(QTcpSocket* socket, int status, const QByteArray& body)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                  "Connection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QByteArray errorBody(const QString& text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact);
}

} // namespace

StatsServer::StatsServer(const QString& remote, const StatsAnswer& answer, QString recordFile,
                         QObject* parent)
    : QObject(parent), m_remote(remote), m_answer(answer), m_recordFile(std::move(recordFile))
{
}

QString StatsServer::listen(quint16 port)
{
    auto* ipv4 = new QTcpServer(this);
    if (!ipv4->listen(QHostAddress::LocalHost, port)) {
        const QString address = QStringLiteral("listen tcp 127.0.0.1:%1: ").arg(port);
        if (ipv4->serverError() == QAbstractSocket::AddressInUseError)
            return address + QStringLiteral("bind: address already in use");
        return address + ipv4->errorString();
    }
    connect(ipv4, &QTcpServer::newConnection, this, [this, ipv4] { accept(ipv4); });
    auto* ipv6 = new QTcpServer(this);
    if (ipv6->listen(QHostAddress::LocalHostIPv6, port))
        connect(ipv6, &QTcpServer::newConnection, this, [this, ipv6] { accept(ipv6); });
    else
        delete ipv6;
    return {};
}

void StatsServer::record(const QList<QByteArray>& requestLine, const QByteArray& body)
{
    if (m_recordFile.isEmpty())
        return;
    QFile file(m_recordFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray line = requestLine.value(0) + ' ' + requestLine.value(1) + ' ' + body;
    line.replace('\n', ' ').replace('\r', ' ');
    file.write(line + '\n');
}

void StatsServer::accept(QTcpServer* server)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
    }
}

// Minimal HTTP/1.1: the head up to the blank line, then Content-Length bytes.
void StatsServer::handle(QTcpSocket* socket)
{
    QByteArray request = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, request);
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> headLines = request.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = headLines.first().trimmed().split(' ');
    qsizetype contentLength = 0;
    QByteArray contentType;
    for (qsizetype i = 1; i < headLines.size(); ++i) {
        const qsizetype colon = headLines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = headLines[i].left(colon).trimmed().toLower();
        const QByteArray value = headLines[i].mid(colon + 1).trimmed();
        if (name == "content-length")
            contentLength = value.toLongLong();
        else if (name == "content-type")
            contentType = value.toLower();
    }
    const qsizetype bodyStart = headEnd + 4;
    if (request.size() < bodyStart + contentLength)
        return;
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray body = request.mid(bodyStart, contentLength);
    record(requestLine, body);

    if (requestLine.size() != 3) {
        respond(socket, 400, errorBody(QStringLiteral("malformed request line")));
        return;
    }
    if (requestLine[1] != "/vfs/stats") {
        respond(socket, 404, errorBody(QStringLiteral("not found")));
        return;
    }
    if (requestLine[0] != "POST") {
        respond(socket, 405, errorBody(QStringLiteral("POST only")));
        return;
    }
    if (!contentType.startsWith("application/json")) {
        respond(socket, 400, errorBody(QStringLiteral("content type must be application/json")));
        return;
    }
    const QString fs = QJsonDocument::fromJson(body).object().value(QStringLiteral("fs")).toString();
    if (fs != m_remote) {
        respond(socket, 500, errorBody(QStringLiteral("unknown fs \"%1\"").arg(fs)));
        return;
    }

    switch (m_answer.mode) {
    case StatsAnswer::Mode::Counters: {
        const QJsonObject diskCache{{QStringLiteral("uploadsInProgress"), m_answer.uploadsInProgress},
                                    {QStringLiteral("uploadsQueued"), m_answer.uploadsQueued}};
        respond(socket, 200,
                QJsonDocument(QJsonObject{{QStringLiteral("diskCache"), diskCache}}).toJson(QJsonDocument::Compact));
        break;
    }
    case StatsAnswer::Mode::Status:
        respond(socket, m_answer.status, errorBody(QStringLiteral("scripted status")));
        break;
    case StatsAnswer::Mode::Hang:
        break;
    case StatsAnswer::Mode::NoDiskCache:
        respond(socket, 200, "{}");
        break;
    }
}
