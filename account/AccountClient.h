#pragma once

#include "HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tessel::account {

// What the public-address lookup gives when it has no answer.
inline const QString kAnonymous = QStringLiteral("Anonymous");

// One request field: a text name with a text value.
struct Field {
    QString name;
    QString value;
};

enum class Method { Get, Post };

// One call of the account API: the base ends with "/", the resource has no
// leading "/". A GET carries its fields in the query string, a POST as an
// HTML form body.
struct RestRequest {
    QString base;
    Method method = Method::Get;
    QString resource;
    QList<Field> fields;
};

// "name=value&..." in the given order, every byte of the UTF-8 form outside
// A-Z, a-z, 0-9, "-", ".", "_" and "~" percent-encoded (a blank as "%20").
// Nothing is trimmed; an empty value gives "name=".
QByteArray encodeFields(const QList<Field>& fields);
HttpRequest toHttpRequest(const RestRequest& request);

// The token and secret that the service issues at sign-in.
struct SignIn {
    QString token;
    QString secret;
};

// The statistics record: a one-line JSON object text with the machine
// identifier, the computer name and the public address, in that order.
QString statisticsRecord(const QString& machineId, const QString& computerName,
                         const QString& externalIp);

// How long an account call may wait.
struct AccountLimits {
    // For the connection: the name, TCP and TLS.
    int connectMs = 30000;
    // For each byte of the reply, those of its head included, once connected.
    int readMs = 30000;
    // For the whole call, however steadily the reply moves.
    int overallMs = 60000;
};

// The requests to the service's account API. Each call makes one synchronous
// request on the calling thread within its limits, gives up at once when the
// program is asked to end, follows redirects only within the same scheme, host
// and port, and turns every failure into its result: no call throws or shows
// anything.
class AccountClient {
public:
    // A reply larger than this is a failed request: no reply of the service
    // comes near it.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    // The version 1 and version 2 bases of the build's deployment values.
    AccountClient();
    AccountClient(QString baseV1, QString baseV2, AccountLimits limits = {});

    // GET "auth/login"; the token and secret of a 201 reply whose "id" object
    // holds both as texts, else nothing.
    std::optional<SignIn> requestSignIn(const QString& username, const QString& password,
                                        const QString& fingerprint) const;
    // GET "auth/checkauth"; true on status 200.
    bool requestSessionCheck(const QString& token, const QString& secret,
                             const QString& fingerprint) const;
    // GET "auth/myip"; the text of "IPv4" of a 200 reply, else kAnonymous.
    QString requestPublicAddress() const;
    // POST "stat/data" with the record and the statistics key; true on status 201.
    bool requestStatistics(const QString& record, const QString& statisticsKey) const;
    // POST "register/account"; "" on status 201, else the reply's "message"
    // when it is a text that is not empty, else a failure text of our own.
    QString requestRegistration(const QString& email, const QString& password,
                                const QString& fingerprint) const;

    // The failure text of a registration without a usable answer.
    static const QString kRegistrationFailed;

private:
    HttpResponse execute(const RestRequest& request) const;

    QString m_baseV1;
    QString m_baseV2;
    AccountLimits m_limits;
};

} // namespace tessel::account
