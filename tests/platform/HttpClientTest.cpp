#include "HttpClient.h"

#include "FakeAccountService.h"
#include "Gzip.h"
#include "LoopbackHttpServer.h"
#include "TestCertificate.h"
#include "Wait.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using tessel::HttpClient;
using tessel::HttpRequest;
using tessel::HttpResponse;
using tessel::Redirects;
using tessel::test::FakeAccountService;
using tessel::test::LoopbackHttpServer;
using tessel::test::TestCertificate;

namespace {

QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An HTTPS peer on 127.0.0.1 whose certificate names it "localhost", in the
// test's thread: each path gets the reply the test set, any other path 404.
class TlsPeer {
public:
    explicit TlsPeer(const TestCertificate& certificate)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(readFile(certificate.certificateFile)));
        tls.setPrivateKey(QSslKey(readFile(certificate.keyFile), QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const { return QStringLiteral("https://localhost:%1").arg(port()) + path; }
    void redirect(const QByteArray& path, int status, const QString& location)
    {
        m_replies.insert(path, "HTTP/1.1 " + QByteArray::number(status) + " Moved\r\nLocation: " + location.toUtf8()
                                   + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    void serve(const QByteArray& path, const QByteArray& body)
    {
        m_replies.insert(path, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                                   + "\r\nConnection: close\r\n\r\n" + body);
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray received = socket->property("received").toByteArray() + socket->readAll();
                socket->setProperty("received", received);
                if (!received.contains("\r\n\r\n"))
                    return;
                const QByteArray path = received.left(received.indexOf("\r\n")).split(' ').value(1);
                socket->write(m_replies.value(
                    path, "HTTP/1.1 404 Missing\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
                socket->disconnectFromHost();
            });
        }
    }

    QSslServer m_server;
    QHash<QByteArray, QByteArray> m_replies;
};

// Sends on a thread of its own while the test's thread serves its peers.
HttpResponse sendServing(const HttpClient& client, const HttpRequest& request)
{
    std::future<HttpResponse> reply = std::async(std::launch::async, [&] { return client.send(request); });
    tessel::test::waitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          30000);
    return reply.get();
}

HttpRequest get(const QString& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

LoopbackHttpServer::Answer redirectTo(int status, const QString& location)
{
    LoopbackHttpServer::Answer answer{status, {}, "text/plain"};
    answer.extraHeaders = "Location: " + location.toUtf8() + "\r\n";
    return answer;
}

class Redirect : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestCertificate certificate = TestCertificate::make(dir.path());
    LoopbackHttpServer plain;
    LoopbackHttpServer other;

    void SetUp() override
    {
        ASSERT_TRUE(certificate.isValid());
        plain.setAnswer("/target", {200, "plain target", "text/plain"});
        other.setAnswer("/target", {200, "other target", "text/plain"});
        plain.setAnswer("/same", redirectTo(302, QStringLiteral("/target")));
        plain.setAnswer("/other-port", redirectTo(302, other.url(QStringLiteral("/target"))));
        plain.setAnswer("/other-name",
                        redirectTo(307, QStringLiteral("http://localhost:%1/target").arg(plain.port())));
        plain.setAnswer("/file", redirectTo(302, QStringLiteral("file:///etc/passwd")));
    }

    int requestsTo(const LoopbackHttpServer& server, const QByteArray& path) const
    {
        int count = 0;
        for (const LoopbackHttpServer::Request& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
};

// Where each rule lets a request go: the reply that ends it, and the body
// that arrived from where the redirects led.
TEST_F(Redirect, EachRuleFollowsOnlyWhereItMay)
{
    TlsPeer secure(certificate);
    secure.serve("/target", "secure target");
    secure.redirect("/same", 301, secure.url(QStringLiteral("/target")));
    secure.redirect("/down", 302, QStringLiteral("http://localhost:%1/target").arg(plain.port()));
    secure.redirect("/down-same-host", 302, QStringLiteral("http://localhost:%1/target").arg(secure.port()));

    const QString followed = QStringLiteral("followed");
    const QString refused = QStringLiteral("refused");
    const QString returned = QStringLiteral("returned");
    const struct {
        const char* name;
        QString url;
        // Under None, SameOrigin and NoDowngrade.
        QString outcomes[3];
        QByteArray body;
    } cases[] = {
        {"same origin over http", plain.url(QStringLiteral("/same")), {returned, followed, followed}, "plain target"},
        {"other port", plain.url(QStringLiteral("/other-port")), {returned, refused, followed}, "other target"},
        {"other host name", plain.url(QStringLiteral("/other-name")), {returned, refused, followed}, "plain target"},
        {"to a file", plain.url(QStringLiteral("/file")), {returned, refused, refused}, ""},
        {"same origin over https", secure.url(QStringLiteral("/same")), {returned, followed, followed}, "secure target"},
        {"https to http", secure.url(QStringLiteral("/down")), {returned, refused, refused}, ""},
        {"https to http on the same host and port", secure.url(QStringLiteral("/down-same-host")),
         {returned, refused, refused}, ""},
    };
    const Redirects rules[] = {Redirects::None, Redirects::SameOrigin, Redirects::NoDowngrade};
    for (const auto& c : cases) {
        for (int rule = 0; rule < 3; ++rule) {
            SCOPED_TRACE(std::string(c.name) + ", rule " + std::to_string(rule));
            HttpClient client(5000, 5000);
            client.setRedirects(rules[rule]);
            client.setTrustedCertificates(certificate.certificateFile);
            const int plainBefore = requestsTo(plain, "/target");
            const int otherBefore = requestsTo(other, "/target");

            const HttpResponse response = sendServing(client, get(c.url));

            const QString& outcome = c.outcomes[rule];
            if (outcome == followed) {
                EXPECT_FALSE(response.failed()) << response.error.toStdString();
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(response.body, c.body);
            } else {
                EXPECT_GE(response.status, 301);
                EXPECT_LE(response.status, 307);
                EXPECT_EQ(response.failed(), outcome == refused) << response.error.toStdString();
                // Nothing went where the redirect pointed.
                EXPECT_EQ(requestsTo(plain, "/target"), plainBefore);
                EXPECT_EQ(requestsTo(other, "/target"), otherBefore);
            }
        }
    }
}

// A form posted again where a 307 points keeps its body; after a 302 or a 303
// the new place is asked with GET and gets no body.
TEST_F(Redirect, APostKeepsItsBodyOnlyWhereA307Points)
{
    const struct {
        int status;
        QByteArray method;
        QByteArray body;
    } cases[] = {{307, "POST", "password=secret"}, {308, "POST", "password=secret"}, {302, "GET", ""}, {303, "GET", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        plain.setAnswer("/form", redirectTo(c.status, QStringLiteral("/target")));
        HttpRequest request = get(plain.url(QStringLiteral("/form")));
        request.method = "POST";
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = "password=secret";
        HttpClient client(5000, 5000);
        client.setRedirects(Redirects::SameOrigin);

        const HttpResponse response = client.send(request);

        EXPECT_EQ(response.status, 200) << response.error.toStdString();
        const LoopbackHttpServer::Request arrived = plain.requests().last();
        EXPECT_EQ(arrived.path, QByteArray("/target"));
        EXPECT_EQ(arrived.method, c.method);
        EXPECT_EQ(arrived.body, c.body);
    }
}

TEST_F(Redirect, EndlessRedirectsEndAfterTheirLimit)
{
    plain.setAnswer("/loop", redirectTo(302, QStringLiteral("/loop")));
    HttpClient client(5000, 5000);

    const HttpResponse response = client.send(get(plain.url(QStringLiteral("/loop"))));

    EXPECT_TRUE(response.failed());
    EXPECT_EQ(requestsTo(plain, "/loop"), HttpClient::kMaxRedirects + 1);
}

// A peer that sends its reply one byte at a time restarts the stall limit with
// every byte; the deadline ends the request all the same.
TEST(HttpDeadline, EndsARequestHoweverSteadilyItsReplyMoves)
{
    LoopbackHttpServer server;
    LoopbackHttpServer::Answer dripping{200, QByteArray(1000, 'x'), "text/plain"};
    dripping.dripMs = 50;
    server.setAnswer("/drip", dripping);
    HttpClient client(1000, 1000);
    client.setDeadline(1500);

    QElapsedTimer clock;
    clock.start();
    const HttpResponse response = client.send(get(server.url(QStringLiteral("/drip"))));

    EXPECT_TRUE(response.failed());
    EXPECT_GE(clock.elapsed(), 1400) << "ended by the deadline, not by the stall limit";
    EXPECT_LT(clock.elapsed(), 6000);
}

// Each time limit that ends a request says which one it was. The read limit
// counts from the moment the connection stands: a TLS handshake that never
// ends runs into the connect limit, although the read limit is shorter.
TEST(HttpLimits, EachTimeOutSaysWhichLimitRanOut)
{
    FakeAccountService service;
    ASSERT_TRUE(service.started()) << service.startError().toStdString();
    // Takes connections (the system completes them) and never says a word.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    service.answer(QStringLiteral("pause-in-head"),
                   QJsonObject{{QStringLiteral("body"), QStringLiteral("{}")},
                               {QStringLiteral("pauseIn"), QStringLiteral("head")},
                               {QStringLiteral("pauseMs"), 8000}});
    service.answer(QStringLiteral("pause-in-body"),
                   QJsonObject{{QStringLiteral("body"), QStringLiteral("0123456789")},
                               {QStringLiteral("pauseMs"), 8000}});
    service.answer(QStringLiteral("steady"),
                   QJsonObject{{QStringLiteral("body"), QString(400, u'x')},
                               {QStringLiteral("dripMs"), 50},
                               {QStringLiteral("dripHead"), true}});
    const int connectMs = 2000;
    const int readMs = 1000;
    const int deadlineMs = 4000;
    const struct {
        const char* name;
        QString url;
        QString error;
        int limitMs;
    } cases[] = {
        {"connect", QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()),
         QStringLiteral("Timed out: the connect limit of 2000 ms passed before a connection was made"), connectMs},
        {"read, in the head", service.root() + QStringLiteral("pause-in-head"),
         QStringLiteral("Timed out: the read limit of 1000 ms passed with nothing sent or received"), readMs},
        {"read, in the body", service.root() + QStringLiteral("pause-in-body"),
         QStringLiteral("Timed out: the read limit of 1000 ms passed with nothing sent or received"), readMs},
        {"overall", service.root() + QStringLiteral("steady"),
         QStringLiteral("Timed out: the overall limit of 4000 ms passed before the request ended"), deadlineMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(connectMs, readMs);
        client.setDeadline(deadlineMs);

        QElapsedTimer clock;
        clock.start();
        const HttpResponse response = client.send(get(c.url));

        EXPECT_EQ(response.error, c.error);
        EXPECT_GE(clock.elapsed(), c.limitMs - 50);
        // Room for a busy machine; a pause ends only after 8 s.
        EXPECT_LT(clock.elapsed(), c.limitMs + 3500);
    }
}

// The body of a 2xx reply goes to the body device as it arrives, and not into
// the reply; the body of an error page or of a redirect goes nowhere. A device
// that cannot take the body ends the request.
TEST(HttpBodyDevice, TakesTheBodyOfA2xxOnly)
{
    LoopbackHttpServer server;
    server.setAnswer("/file", {200, "the file"});
    server.setAnswer("/missing", {404, "the error page", "text/html"});
    LoopbackHttpServer::Answer moved = redirectTo(302, QStringLiteral("/file"));
    moved.body = "the redirect's page";
    server.setAnswer("/moved", moved);
    const struct {
        QByteArray path;
        int status;
        QByteArray written;
    } cases[] = {{"/file", 200, "the file"}, {"/missing", 404, ""}, {"/moved", 200, "the file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.constData());
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        HttpClient client(5000, 5000);
        client.setBodyDevice(&device);

        const HttpResponse response = client.send(get(server.url(QString::fromLatin1(c.path))));

        EXPECT_FALSE(response.failed()) << response.error.toStdString();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(device.data(), c.written);
        EXPECT_TRUE(response.body.isEmpty());
    }

    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    HttpClient client(5000, 5000);
    client.setBodyDevice(&full);
    EXPECT_EQ(client.send(get(server.url(QStringLiteral("/file")))).error,
              QStringLiteral("Could not write the reply: No space left on device"));
}

// A reply tells whether the end of its body could be told from a cut: only a
// body that ran until the server closed the connection, without a length and
// not in chunks, cannot. A body cut short of its length or of its last chunk
// fails the request. The same holds for a body kept in the reply and for one
// written to a device. Only the last transfer coding frames the body: one in
// gzip and then in chunks is whole at its last chunk, one in gzip alone ends
// with the connection; either comes undone.
TEST(HttpBodyEnd, OnlyABodyEndedByTheConnectionIsUncertain)
{
    using Framing = LoopbackHttpServer::Framing;
    QByteArray file;
    for (int i = 0; i < 100000; ++i)
        file += char('a' + i % 23);
    const struct {
        const char* name;
        int status;
        Framing framing;
        bool cut;
        bool failed;
        bool uncertain;
        QByteArray transferCoding = {};
    } cases[] = {
        {"length", 200, Framing::Length, false, false, false},
        {"length, cut", 200, Framing::Length, true, true, false},
        {"chunked", 200, Framing::Chunked, false, false, false},
        {"chunked, cut before the last chunk", 200, Framing::Chunked, true, true, false},
        {"ended by the connection", 200, Framing::Close, false, false, true},
        {"no content, nothing announced", 204, Framing::Close, false, false, false},
        {"gzip, chunked", 200, Framing::Chunked, false, false, false, "gzip"},
        {"gzip, chunked, cut before the last chunk", 200, Framing::Chunked, true, true, false, "gzip"},
        {"gzip alone, ended by the connection", 200, Framing::Close, false, false, true, "gzip"},
    };
    LoopbackHttpServer server;
    for (const auto& c : cases) {
        for (const bool toDevice : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toDevice ? ", to a device" : ", kept"));
            const QByteArray sent = c.transferCoding.isEmpty() ? file : tessel::test::gzipped(file);
            LoopbackHttpServer::Answer answer{c.status, c.status == 204 ? QByteArray() : sent};
            answer.framing = c.framing;
            answer.dropMidBody = c.cut;
            answer.transferCoding = c.transferCoding;
            server.setAnswer("/file", answer);
            QBuffer device;
            device.open(QIODevice::WriteOnly);
            HttpClient client(5000, 5000);
            if (toDevice)
                client.setBodyDevice(&device);

            const HttpResponse response = client.send(get(server.url(QStringLiteral("/file"))));

            EXPECT_EQ(response.failed(), c.failed) << response.error.toStdString();
            EXPECT_EQ(response.endUncertain, c.uncertain);
            if (!c.failed) {
                EXPECT_EQ(toDevice ? device.data() : response.body, c.status == 204 ? QByteArray() : file);
            }
        }
    }
}

// A cancel flag set from another thread ends a request to a peer that never
// answers at once, not at the peer's pleasure or the next time-out.
TEST(HttpCancel, EndsAWaitingRequestAtOnce)
{
    LoopbackHttpServer server;
    LoopbackHttpServer::Answer silent;
    silent.hang = true;
    server.setAnswer("/silent", silent);
    std::atomic<bool> cancel = false;
    HttpClient client(30000, 30000);
    client.setCancelFlag(&cancel);

    std::future<HttpResponse> reply =
        std::async(std::launch::async, [&] { return client.send(get(server.url(QStringLiteral("/silent")))); });
    ASSERT_TRUE(tessel::test::waitFor([&] { return !server.requests().isEmpty(); }, 10000));
    QElapsedTimer clock;
    clock.start();
    cancel = true;
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(reply.get().error, QStringLiteral("The request was cancelled"));

    // Once set, it lets no request start.
    EXPECT_TRUE(client.send(get(server.url(QStringLiteral("/silent")))).failed());
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
