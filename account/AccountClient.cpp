/*
 * Turns account-API calls into HTTP requests, and their replies into results. Each request* method
 * builds a RestRequest from a base, a method, a resource and fields. execute converts it with
 * toHttpRequest, whose field text comes from encodeFields and percentEncode, and sends it through
 * an HttpClient bounded by m_limits. Replies are read with the strict JSON parser through
 * replyObject. Every failure becomes an empty result, false, kAnonymous or a message text rather
 * than an exception. jsonString and statisticsRecord build the JSON text that requestStatistics
 * sends as a form field.
 */
#include "AccountClient.h"

#include "Deployment.h"
#include "JsonReply.h"
#include "Platform.h"

namespace tessel::account {

namespace {

// The unreserved characters of RFC 3986. A byte of 0x80 or above matches none of these ranges,
// whether char is signed or not, so it is always encoded.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
           || c == '.' || c == '_' || c == '~';
}

QByteArray percentEncode(const QString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : text.toUtf8()) {
        if (isUnreserved(c)) {
            encoded += c;
        } else {
            // The cast keeps bytes above 0x7F from turning negative before the shifts; "é" is
            // UTF-8 C3 A9 and becomes "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

// A JSON string literal of the text.
QString jsonString(const QString& text)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': quoted += QStringLiteral("\\\""); break;
        case u'\\': quoted += QStringLiteral("\\\\"); break;
        case u'\b': quoted += QStringLiteral("\\b"); break;
        case u'\f': quoted += QStringLiteral("\\f"); break;
        case u'\n': quoted += QStringLiteral("\\n"); break;
        case u'\r': quoted += QStringLiteral("\\r"); break;
        case u'\t': quoted += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                quoted += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    return quoted + u'"';
}

// The reply as a JSON object; nothing for a body that is none, or that is not
// text in its declared character set.
std::optional<JsonValue> replyObject(const HttpResponse& response)
{
    // An unreadable body and a non-object reply both end as nothing, so callers check a single
    // optional.
    const std::optional<QString> text = response.text();
    if (!text)
        return std::nullopt;
    return parseObject(*text);
}

} // namespace

const QString AccountClient::kRegistrationFailed = QStringLiteral(
    "The registration service did not answer as expected. Please try again later.");

QByteArray encodeFields(const QList<Field>& fields)
{
    QByteArray encoded;
    for (const Field& field : fields) {
        // The separator goes only between fields. An empty list encodes to an empty array, and {a:
        // "x y"}, {b: ""} gives "a=x%20y&b=".
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += percentEncode(field.name) + '=' + percentEncode(field.value);
    }
    return encoded;
}

HttpRequest toHttpRequest(const RestRequest& request)
{
    HttpRequest http;
    // This is plain concatenation, so the base must end with "/" and the resource must have none
    // in front.
    http.url = request.base + request.resource;
    const QByteArray fields = encodeFields(request.fields);
    if (request.method == Method::Get) {
        http.method = "GET";
        // A GET without fields gets no "?". The encoded text is pure ASCII, so reading it as
        // Latin-1 loses nothing.
        if (!request.fields.isEmpty())
            http.url += u'?' + QString::fromLatin1(fields);
    } else {
        // Every non-GET method is sent as POST with a form body, which is empty when there are no
        // fields.
        http.method = "POST";
        http.headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
        http.body = fields;
    }
    return http;
}

QString statisticsRecord(const QString& machineId, const QString& computerName,
                         const QString& externalIp)
{
    // Each value goes through jsonString, so a computer name such as a"b ends up as "a\"b" and the
    // object stays well-formed.
    return QStringLiteral("{\"tesselMachineId\": %1, \"computerName\": %2, \"externalIP\": %3}")
        .arg(jsonString(machineId), jsonString(computerName), jsonString(externalIp));
}

AccountClient::AccountClient() : AccountClient(deployment::apiBaseV1(), deployment::apiBaseV2()) {}

AccountClient::AccountClient(QString baseV1, QString baseV2, AccountLimits limits)
    : m_baseV1(std::move(baseV1)), m_baseV2(std::move(baseV2)), m_limits(limits)
{
}

HttpResponse AccountClient::execute(const RestRequest& request) const
{
    // Each call builds its own client with the three limits: connect and read per phase, the
    // deadline for the whole call.
    HttpClient client(m_limits.connectMs, m_limits.readMs);
    client.setDeadline(m_limits.overallMs);
    client.setMaxBodySize(kMaxReplyBytes);
    // The calls carry the password, the session or the user's machine: a
    // redirect never takes them to another place, nor off an encrypted line.
    client.setRedirects(Redirects::SameOrigin);
    // The calls hold up the main thread; a request to end must not wait for them.
    client.setCancelFlag(&endRequest());
    return client.send(toHttpRequest(request));
}

std::optional<SignIn> AccountClient::requestSignIn(const QString& username, const QString& password,
                                                   const QString& fingerprint) const
{
    const HttpResponse response = execute({m_baseV2, Method::Get, QStringLiteral("auth/login"),
                                           {{QStringLiteral("username"), username},
                                            {QStringLiteral("password"), password},
                                            {QStringLiteral("fingerprint"), fingerprint}}});
    // Only 201 counts as a sign-in. A failed transfer or any other status, 200 included, gives
    // nothing.
    if (response.failed() || response.status != 201)
        return std::nullopt;
    const std::optional<JsonValue> reply = replyObject(response);
    const JsonValue* id = reply ? reply->member(u"id") : nullptr;
    if (!id || !id->isObject())
        return std::nullopt;
    // textMember also takes numbers and booleans as written, so {"id": {"token": "t", "secret":
    // 7}} gives the secret "7". A null or missing member gives nothing.
    std::optional<QString> token = id->textMember(u"token");
    std::optional<QString> secret = id->textMember(u"secret");
    if (!token || !secret)
        return std::nullopt;
    return SignIn{std::move(*token), std::move(*secret)};
}

bool AccountClient::requestSessionCheck(const QString& token, const QString& secret,
                                        const QString& fingerprint) const
{
    const HttpResponse response = execute({m_baseV2, Method::Get, QStringLiteral("auth/checkauth"),
                                           {{QStringLiteral("token"), token},
                                            {QStringLiteral("secret"), secret},
                                            {QStringLiteral("fingerprint"), fingerprint}}});
    // Only exactly 200 confirms the session; any failure or other status reads as not signed in.
    return !response.failed() && response.status == 200;
}

QString AccountClient::requestPublicAddress() const
{
    const HttpResponse response = execute({m_baseV1, Method::Get, QStringLiteral("auth/myip"), {}});
    if (response.failed() || response.status != 200)
        return kAnonymous;
    const std::optional<JsonValue> reply = replyObject(response);
    if (!reply)
        return kAnonymous;
    // value_or replaces only a missing, null, array or object member. An empty "IPv4" string comes
    // back as "" rather than kAnonymous.
    return reply->textMember(u"IPv4").value_or(kAnonymous);
}

bool AccountClient::requestStatistics(const QString& record, const QString& statisticsKey) const
{
    const HttpResponse response = execute({m_baseV1, Method::Post, QStringLiteral("stat/data"),
                                           {{QStringLiteral("stat_data"), record},
                                            {QStringLiteral("stat_key"), statisticsKey}}});
    return !response.failed() && response.status == 201;
}

QString AccountClient::requestRegistration(const QString& email, const QString& password,
                                           const QString& fingerprint) const
{
    // Both first and last name are sent as the fixed text "x"; only the e-mail, password and
    // fingerprint come from the caller.
    const HttpResponse response = execute({m_baseV2, Method::Post, QStringLiteral("register/account"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("first_name"), QStringLiteral("x")},
                                            {QStringLiteral("last_name"), QStringLiteral("x")},
                                            {QStringLiteral("password"), password},
                                            {QStringLiteral("fingerprint"), fingerprint}}});
    if (!response.failed() && response.status == 201)
        return QString();
    // A failed transfer may still have brought the service's explanation.
    const std::optional<JsonValue> reply = replyObject(response);
    // A 400 reply of {"message": "Email taken"} gives "Email taken". A missing body, a non-JSON
    // body or an empty message gives kRegistrationFailed, so the result is never empty on failure.
    const QString message = reply ? reply->textMember(u"message").value_or(QString()) : QString();
    return message.isEmpty() ? kRegistrationFailed : message;
}

} // namespace tessel::account
