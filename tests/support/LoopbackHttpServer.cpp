/*
 * Runs a QTcpServer in a thread of its own: set-up and teardown are sent there as blocking calls,
 * and all socket reading and answering runs there. Each readyRead adds to a buffer kept on the
 * socket until the whole head and body have arrived. The request is then recorded, its answer is
 * looked up under the mutex, and respond() writes the reply with the framing, delay, truncation or
 * dripping that the answer asks for. The mutex guards only the answers and requests, which the
 * test's thread reads and sets.
 */
#include "LoopbackHttpServer.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tessel::test {

namespace {

// The bytes received so far are kept as a dynamic property on the socket, so they add up across
// readyRead signals.
const char* const kBufferProperty = "received";

// The body as chunks of at most 16 KiB, ended by the last chunk when it is whole.
QByteArray chunked(const QByteArray& body, bool whole)
{
    constexpr qsizetype kChunk = 16 * 1024;
    QByteArray wire;
    for (qsizetype at = 0; at < body.size(); at += kChunk) {
        const QByteArray chunk = body.mid(at, kChunk);
        // Sizes are written in hex: a 40000-byte body gives chunks of 4000, 4000 and 1c40 (7232)
        // bytes.
        wire += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    if (whole)
        wire += "0\r\n\r\n";
    return wire;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() : m_context(std::make_unique<QObject>())
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // Blocking, so the server exists and m_port is set when the constructor returns; creating the
    // server inside the thread makes it live there. A failed listen leaves m_port at 0.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            m_server = new QTcpServer;
            if (m_server->listen(QHostAddress::LocalHost, 0))
                m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { accept(); });
        },
        Qt::BlockingQueuedConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The sockets are the server's children and go with it.
    QMetaObject::invokeMethod(m_context.get(), [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString LoopbackHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
}

void LoopbackHttpServer::setAnswer(const QByteArray& path, const Answer& answer)
{
    const std::lock_guard guard(m_mutex);
    m_answers.insert(path, answer);
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    const std::lock_guard guard(m_mutex);
    return m_requests;
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Each socket deletes itself once the client disconnects.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
    }
}

void LoopbackHttpServer::read(QTcpSocket* socket)
{
    const QByteArray received = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(kBufferProperty, received);
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "content-type")
            request.contentType = value;
    }
    // Waits for the whole body: with the head ending at 100 and a length of 10, 114 bytes must be
    // in. Without a Content-Length the body is empty.
    if (received.size() < headEnd + 4 + length)
        return;
    request.body = received.mid(headEnd + 4, length);
    // Any later bytes on this connection are ignored, since each connection carries one request.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);

    Answer answer;
    {
        const std::lock_guard guard(m_mutex);
        // Recorded before answering, so a hanging or delayed answer still shows its request;
        // unknown paths get an empty 404.
        m_requests.append(request);
        answer = m_answers.value(request.path, Answer{404, {}, "text/plain"});
    }
    if (answer.hang)
        return;
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, [this, socket, answer] { respond(socket, answer); });
    else
        respond(socket, answer);
}

void LoopbackHttpServer::respond(QTcpSocket* socket, const Answer& answer)
{
    QByteArray body = answer.dropMidBody ? answer.body.left(answer.body.size() / 2) : answer.body;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n"
                      "Content-Type: " + answer.contentType + "\r\n";
    switch (answer.framing) {
    case Framing::Length:
        // The announced length is always the whole body's, so with dropMidBody the client sees the
        // body cut short: 10 bytes announced, 5 sent.
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        break;
    case Framing::Chunked:
        head += "Transfer-Encoding: "
                + (answer.transferCoding.isEmpty() ? QByteArray() : answer.transferCoding + ", ") + "chunked\r\n";
        // When dropping, the final zero chunk is left out as well.
        body = chunked(body, !answer.dropMidBody);
        break;
    case Framing::Close:
        if (!answer.transferCoding.isEmpty())
            head += "Transfer-Encoding: " + answer.transferCoding + "\r\n";
        break;
    }
    socket->write(head + answer.extraHeaders + "Connection: close\r\n\r\n");
    if (answer.dripMs > 0) {
        // Dripping ends the connection itself once the body runs out, so the abort below is not
        // reached.
        drip(socket, body, answer.dripMs);
        return;
    }
    socket->write(body);
    if (answer.dropMidBody) {
        // abort() discards what is still buffered, so the half body is flushed first.
        socket->flush();
        socket->abort();
        return;
    }
    socket->disconnectFromHost();
}

void LoopbackHttpServer::drip(QTcpSocket* socket, const QByteArray& body, int intervalMs)
{
    if (body.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    socket->write(body.left(1));
    // The timer goes with the socket when the client gives up.
    QTimer::singleShot(intervalMs, socket,
                       [this, socket, rest = body.mid(1), intervalMs] { drip(socket, rest, intervalMs); });
}

} // namespace tessel::test
