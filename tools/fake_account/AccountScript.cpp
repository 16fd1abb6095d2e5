#include "AccountScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

QString textOr(const QJsonObject& object, const char* name, const QString& fallback)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString() : fallback;
}

// The script's key for a request: the whole path when the script names it,
// else the longest key that ends the path after a "/".
std::optional<QString> keyFor(const QJsonObject& answers, const QByteArray& path)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(path));
    if (answers.contains(decoded))
        return decoded;
    std::optional<QString> best;
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        const QString& key = it.key();
        if (decoded.endsWith(u'/' + key) && (!best || key.size() > best->size()))
            best = key;
    }
    return best;
}

std::optional<Answer> answerFrom(const QJsonObject& entry)
{
    Answer answer;
    answer.status = entry.value(QLatin1String("status")).toInt(200);
    answer.delayMs = entry.value(QLatin1String("delayMs")).toInt(0);
    answer.drop = entry.value(QLatin1String("drop")).toBool(false);
    answer.dropMidBody = entry.value(QLatin1String("dropMidBody")).toBool(false);
    answer.dripMs = entry.value(QLatin1String("dripMs")).toInt(0);
    answer.dripHead = entry.value(QLatin1String("dripHead")).toBool(false);
    answer.pauseMs = entry.value(QLatin1String("pauseMs")).toInt(0);
    answer.pauseInHead = entry.value(QLatin1String("pauseIn")).toString() == u"head";
    answer.endless = entry.value(QLatin1String("endless")).toBool(false);
    const QJsonObject headers = entry.value(QLatin1String("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        answer.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    if (entry.contains(QLatin1String("contentType")))
        answer.contentType = entry.value(QLatin1String("contentType")).toString().toUtf8();
    if (entry.contains(QLatin1String("body"))) {
        answer.body = entry.value(QLatin1String("body")).toString().toUtf8();
    } else if (entry.contains(QLatin1String("json"))) {
        const QJsonValue json = entry.value(QLatin1String("json"));
        answer.body = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    } else if (entry.contains(QLatin1String("bodyFile"))) {
        QFile file(entry.value(QLatin1String("bodyFile")).toString());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        answer.body = file.readAll();
    }
    return answer;
}

} // namespace

AccountScript::AccountScript(QString file) : m_file(std::move(file)) {}

QString AccountScript::reload()
{
    if (m_file.isEmpty())
        return {};
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read \"%1\"").arg(m_file);
    const QByteArray content = file.readAll();
    if (content == m_content)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (!document.isObject())
        return QStringLiteral("\"%1\" is no JSON object: %2").arg(m_file, error.errorString());
    const QJsonObject root = document.object();
    const QJsonObject account = root.value(QLatin1String("account")).toObject();
    const DemoAccount defaults;
    m_account.username = textOr(account, "username", defaults.username);
    m_account.password = textOr(account, "password", defaults.password);
    m_account.email = textOr(account, "email", defaults.email);
    m_account.token = textOr(account, "token", defaults.token);
    m_account.secret = textOr(account, "secret", defaults.secret);
    m_answers = root.value(QLatin1String("answers")).toObject();
    m_taken.clear();
    m_content = content;
    return {};
}

std::optional<Answer> AccountScript::take(const HttpExchange& exchange)
{
    const std::optional<QString> key = keyFor(m_answers, exchange.path);
    if (!key)
        return std::nullopt;
    const QJsonValue entry = m_answers.value(*key);
    const int index = m_taken[*key]++;
    if (entry.isArray()) {
        const QJsonArray sequence = entry.toArray();
        if (sequence.isEmpty())
            return std::nullopt;
        return answerFrom(sequence.at(std::min<qsizetype>(index, sequence.size() - 1)).toObject());
    }
    if (entry.toObject().contains(QLatin1String("cycle"))) {
        const QJsonArray cycle = entry.toObject().value(QLatin1String("cycle")).toArray();
        if (cycle.isEmpty())
            return std::nullopt;
        return answerFrom(cycle.at(index % cycle.size()).toObject());
    }
    return answerFrom(entry.toObject());
}
