#include "HttpExchange.h"

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 32 * 1024 * 1024;

QString decodeComponent(QByteArray encoded)
{
    encoded.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

} // namespace

QList<std::pair<QString, QString>> decodeForm(const QByteArray& encoded)
{
    QList<std::pair<QString, QString>> fields;
    if (encoded.isEmpty())
        return fields;
    for (const QByteArray& part : encoded.split('&')) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0)
            fields.append({decodeComponent(part), QString()});
        else
            fields.append({decodeComponent(part.left(equals)), decodeComponent(part.mid(equals + 1))});
    }
    return fields;
}

QList<std::pair<QString, QString>> HttpExchange::fields() const
{
    if (method == "GET")
        return decodeForm(query);
    return decodeForm(body);
}

std::optional<QString> HttpExchange::field(const QString& name) const
{
    for (const auto& [fieldName, value] : fields())
        if (fieldName == name)
            return value;
    return std::nullopt;
}

ParseResult parseRequest(const QByteArray& received)
{
    ParseResult result;
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (received.size() > kMaxHead)
            result.error = QStringLiteral("request head too large");
        return result;
    }
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        result.error = QStringLiteral("bad request line");
        return result;
    }
    HttpExchange exchange;
    exchange.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    exchange.path = question < 0 ? target : target.left(question);
    exchange.query = question < 0 ? QByteArray() : target.mid(question + 1);

    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0 || length > kMaxBody) {
                result.error = QStringLiteral("bad content length");
                return result;
            }
        } else if (name == "content-type") {
            exchange.contentType = value;
        } else if (name == "transfer-encoding") {
            result.error = QStringLiteral("chunked bodies are not supported");
            return result;
        }
    }
    if (received.size() < headEnd + 4 + length)
        return result;
    exchange.body = received.mid(headEnd + 4, length);
    result.exchange = exchange;
    return result;
}
