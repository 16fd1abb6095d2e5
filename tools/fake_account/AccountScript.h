#pragma once

#include "HttpExchange.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One reply of the fake service.
struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Waits this long before the reply starts.
    int delayMs = 0;
    // Closes the connection without any reply.
    bool drop = false;
    // Announces the whole body, sends its first half and closes the connection.
    bool dropMidBody = false;
    // Sends the body one byte at a time, one every this many ms.
    int dripMs = 0;
    // Sends the head that way too.
    bool dripHead = false;
    // Falls silent this long half-way through the head or the body, then goes on.
    int pauseMs = 0;
    bool pauseInHead = false;
    // Sends a body without end, announcing no length, as fast as the client
    // takes it.
    bool endless = false;
    // Header lines sent after the fixed ones, as name and value.
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// The account the default answers accept.
struct DemoAccount {
    QString username = QStringLiteral("demo");
    QString password = QStringLiteral("demo-password");
    QString email = QStringLiteral("demo@brindle.example");
    QString token = QStringLiteral("demo-token");
    QString secret = QStringLiteral("demo-secret");
};

// The per-test script: the demo account and scripted answers per resource. The
// file is read again whenever it changed, so a test may rewrite it while the
// service runs; the counts of a resource's answers start again then.
class AccountScript {
public:
    explicit AccountScript(QString file);

    // Rereads the file when it changed; an error text when it cannot be used.
    QString reload();
    const DemoAccount& account() const { return m_account; }
    // The scripted answer for this request, which it counts; nothing when the
    // script has none for its resource. A list gives its answers in turn and
    // then its last one; {"cycle": [...]} gives them in turn again and again.
    std::optional<Answer> take(const HttpExchange& exchange);

private:
    QString m_file;
    QByteArray m_content;
    DemoAccount m_account;
    QJsonObject m_answers;
    QHash<QString, int> m_taken;
};
