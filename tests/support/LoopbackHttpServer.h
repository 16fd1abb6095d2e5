#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QThread>
#include <memory>
#include <mutex>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace tessel::test {

// An HTTP/1.1 server on 127.0.0.1 with its own thread, so that a client that
// blocks the test's thread still gets its answers. Each path answers as the
// test sets it; other paths answer 404. One request per connection.
class LoopbackHttpServer {
public:
    // How the end of a reply's body is told.
    enum class Framing {
        // By its Content-Length.
        Length,
        // Only by the end of the connection.
        Close,
        // By its last chunk.
        Chunked,
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        // Waits this long before the reply starts.
        int delayMs = 0;
        // Announces the whole body (by its length, or as chunks), sends its
        // first half and closes the connection.
        bool dropMidBody = false;
        // Accepts the request and never answers.
        bool hang = false;
        // Sends the body one byte at a time, one every this many ms.
        int dripMs = 0;
        // Header lines sent after the fixed ones, each ending with CR LF.
        QByteArray extraHeaders = {};
        Framing framing = Framing::Length;
        // A transfer coding that the body already has, such as "gzip": named
        // in Transfer-Encoding before "chunked", or alone when the body ends
        // with the connection. Not with Framing::Length.
        QByteArray transferCoding = {};
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
        // Every header line as name (lower case) and value.
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    QString url(const QString& path = QString()) const;
    void setAnswer(const QByteArray& path, const Answer& answer);
    // Every request whose head and body have arrived, oldest first.
    QList<Request> requests() const;

private:
    void accept();
    void read(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Answer& answer);
    void drip(QTcpSocket* socket, const QByteArray& body, int intervalMs);

    QThread m_thread;
    // Runs the server's set-up and teardown in m_thread.
    std::unique_ptr<QObject> m_context;
    // Lives in m_thread, like the sockets it hands out.
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
};

} // namespace tessel::test
