#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <utility>

namespace tessel::test {

// The fake account service (tools/fake_account) as a real process on a free
// loopback port, with a script the test sets and the requests it recorded.
class FakeAccountService {
public:
    struct Request {
        QString method;
        QString path;
        // As sent, still percent-encoded.
        QByteArray query;
        QString contentType;
        QByteArray body;

        // The query's fields (GET) or the form's (POST), decoded as a server does.
        QList<std::pair<QString, QString>> fields() const;
        QList<QString> fieldNames() const;
        // "GET /v1/auth/myip"
        QString line() const { return method + u' ' + path; }
    };

    // engineFile: what GET .../download/brindle/rc.exe serves; none gives 404.
    explicit FakeAccountService(const QString& engineFile = QString());
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // False when the process did not come up; the reason is in startError().
    bool started() const { return m_port != 0; }
    const QString& startError() const { return m_startError; }
    quint16 port() const { return m_port; }
    QString root() const;
    QString baseV1() const { return root() + QStringLiteral("v1/"); }
    QString baseV2() const { return root() + QStringLiteral("v2/"); }

    // Scripts the answers of a resource ("auth/myip"): one answer object, or
    // a list of them, one per request. The service reads it at the next request.
    void answer(const QString& resource, const QJsonValue& answers);
    // The account that the default answers accept.
    void setAccount(const QJsonObject& account);
    // Back to the default answers.
    void clearAnswers();

    // Every request so far, in arrival order.
    QList<Request> requests() const;
    void clearRequests();

    // The environment that points the program at this service: the two API
    // bases and the download host.
    QList<std::pair<QByteArray, QByteArray>> programEnvironment() const;

    // The service's process; it ends when its standard input is closed, as
    // when the test's process is gone.
    QProcess& process() { return m_process; }

private:
    void writeScript();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_startError;
    QJsonObject m_answers;
    QJsonObject m_account;
};

// Points this process's deployment values at the service while it lives.
class PointedAtService {
public:
    explicit PointedAtService(const FakeAccountService& service);
    ~PointedAtService();
    PointedAtService(const PointedAtService&) = delete;
    PointedAtService& operator=(const PointedAtService&) = delete;

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_previous;
};

} // namespace tessel::test
