#include "AccountServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

namespace {

const char* const kReceived = "received";

Answer jsonAnswer(int status, const QJsonObject& body)
{
    Answer answer;
    answer.status = status;
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return answer;
}

Answer message(int status, const QString& text)
{
    return jsonAnswer(status, {{QStringLiteral("message"), text}});
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Answer";
    }
}

} // namespace

AccountServer::AccountServer(AccountScript& script, QString recordFile, QString engineFile,
                             QObject* parent)
    : QObject(parent), m_script(script), m_record(recordFile), m_engineFile(std::move(engineFile)),
      m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &AccountServer::accept);
}

QString AccountServer::listen(quint16 port)
{
    if (!m_record.fileName().isEmpty() && !m_record.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("cannot write \"%1\"").arg(m_record.fileName());
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return m_server->errorString();
    return {};
}

quint16 AccountServer::port() const
{
    return m_server->serverPort();
}

void AccountServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
    }
}

void AccountServer::read(QTcpSocket* socket)
{
    const QByteArray received = socket->property(kReceived).toByteArray() + socket->readAll();
    socket->setProperty(kReceived, received);
    const ParseResult parsed = parseRequest(received);
    if (!parsed.error.isEmpty()) {
        disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        respond(socket, message(400, parsed.error));
        return;
    }
    if (!parsed.exchange)
        return;
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const HttpExchange& exchange = *parsed.exchange;
    record(exchange);

    const QString problem = m_script.reload();
    if (!problem.isEmpty())
        std::fprintf(stderr, "fake_account: %s\n", qPrintable(problem));
    const Answer answer = m_script.take(exchange).value_or(defaultAnswer(exchange));
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, [this, socket, answer] { respond(socket, answer); });
    else
        respond(socket, answer);
}

void AccountServer::record(const HttpExchange& exchange)
{
    if (!m_record.isOpen())
        return;
    const QJsonObject line{
        {QStringLiteral("method"), QString::fromLatin1(exchange.method)},
        {QStringLiteral("path"), QString::fromLatin1(exchange.path)},
        {QStringLiteral("query"), QString::fromLatin1(exchange.query)},
        {QStringLiteral("contentType"), QString::fromLatin1(exchange.contentType)},
        {QStringLiteral("body"), QString::fromUtf8(exchange.body)},
    };
    m_record.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    m_record.flush();
}

Answer AccountServer::defaultAnswer(const HttpExchange& exchange) const
{
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(exchange.path));
    const auto is = [&](const char* method, const char* resource) {
        return path.endsWith(QLatin1String(resource)) && exchange.method == method;
    };
    const DemoAccount& account = m_script.account();

    if (is("GET", "/auth/myip"))
        return jsonAnswer(200, {{QStringLiteral("IPv4"), QStringLiteral("127.0.0.1")}});
    if (is("POST", "/stat/data")) {
        if (!exchange.field(QStringLiteral("stat_data")) || !exchange.field(QStringLiteral("stat_key")))
            return message(400, QStringLiteral("stat_data and stat_key are required"));
        return message(201, QStringLiteral("Statistics stored"));
    }
    if (is("GET", "/auth/login")) {
        if (exchange.field(QStringLiteral("username")) != account.username
            || exchange.field(QStringLiteral("password")) != account.password)
            return message(401, QStringLiteral("Invalid username or password"));
        return jsonAnswer(201, {{QStringLiteral("id"),
                                 QJsonObject{{QStringLiteral("token"), account.token},
                                             {QStringLiteral("secret"), account.secret}}}});
    }
    if (is("GET", "/auth/checkauth")) {
        if (exchange.field(QStringLiteral("token")) != account.token
            || exchange.field(QStringLiteral("secret")) != account.secret)
            return message(401, QStringLiteral("Session expired"));
        return message(200, QStringLiteral("Session valid"));
    }
    if (is("POST", "/register/account")) {
        for (const char* name : {"email", "first_name", "last_name", "password", "fingerprint"})
            if (!exchange.field(QLatin1String(name)))
                return message(400, QStringLiteral("Missing field %1").arg(QLatin1String(name)));
        if (exchange.field(QStringLiteral("email")) == account.email)
            return message(400, QStringLiteral("An account with this email address already exists"));
        return message(201, QStringLiteral("Account created"));
    }
    if (is("GET", "/download/brindle/rc.exe")) {
        QFile engine(m_engineFile);
        if (m_engineFile.isEmpty() || !engine.open(QIODevice::ReadOnly))
            return message(404, QStringLiteral("No engine to download"));
        Answer answer;
        answer.contentType = "application/octet-stream";
        answer.body = engine.readAll();
        return answer;
    }
    return message(404, QStringLiteral("Not found"));
}

void AccountServer::respond(QTcpSocket* socket, const Answer& answer)
{
    if (answer.drop) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    if (!answer.endless)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (answer.endless) {
        socket->write(head);
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] { flood(socket); });
        flood(socket);
        return;
    }
    Sending sending;
    const QByteArray body = answer.dropMidBody ? answer.body.left(answer.body.size() / 2) : answer.body;
    sending.bytes = head + body;
    sending.dripFrom = answer.dripMs <= 0 ? sending.bytes.size() : answer.dripHead ? 0 : head.size();
    if (answer.pauseMs > 0)
        sending.pauseAt = answer.pauseInHead ? head.size() / 2 : head.size() + body.size() / 2;
    sending.dripMs = answer.dripMs;
    sending.pauseMs = answer.pauseMs;
    sending.cut = answer.dropMidBody;
    send(socket, sending);
}

void AccountServer::send(QTcpSocket* socket, Sending sending)
{
    qsizetype end = sending.sent >= sending.dripFrom ? sending.sent + 1 : sending.dripFrom;
    const bool pausing = sending.pauseAt > sending.sent && sending.pauseAt <= end;
    if (pausing)
        end = sending.pauseAt;
    socket->write(sending.bytes.mid(sending.sent, end - sending.sent));
    sending.sent = end;
    if (sending.sent >= sending.bytes.size()) {
        if (sending.cut) {
            socket->flush();
            socket->abort();
        } else {
            socket->disconnectFromHost();
        }
        return;
    }
    const int waitMs = pausing ? sending.pauseMs : sending.sent >= sending.dripFrom ? sending.dripMs : 0;
    // The timer goes with the socket when the client gives up.
    QTimer::singleShot(waitMs, socket, [this, socket, sending] { send(socket, sending); });
}

void AccountServer::flood(QTcpSocket* socket)
{
    // Little waits in the socket at any time: more follows as the client reads.
    static const QByteArray chunk(64 * 1024, 'x');
    while (socket->bytesToWrite() < 4 * chunk.size())
        socket->write(chunk);
}
