/*
 * Runs the fake account service as a child process and talks to it only through files in a
 * temporary folder. The test's answers and account go into script.json, which is rewritten whole
 * on each change. The service records each request it gets in requests.jsonl, and requests()
 * parses that file back. The constructor writes the script first, then starts the service on port
 * 0 and learns its port from the first line the service prints.
 */
#include "FakeAccountService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace tessel::test {

namespace {

QString decodeComponent(QByteArray encoded)
{
    // Plus signs become spaces before percent decoding, so an encoded plus survives: "a+b%2Bc"
    // decodes to "a b+c".
    encoded.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

} // namespace

QList<std::pair<QString, QString>> FakeAccountService::Request::fields() const
{
    // Only GET takes its fields from the query; every other method takes them from the body.
    const QByteArray encoded = method == u"GET" ? query : body;
    QList<std::pair<QString, QString>> decoded;
    if (encoded.isEmpty())
        return decoded;
    // Fields keep their order and any duplicates; a part without '=' gets a null value.
    for (const QByteArray& part : encoded.split('&')) {
        const qsizetype equals = part.indexOf('=');
        decoded.append({decodeComponent(part.left(equals)),
                        equals < 0 ? QString() : decodeComponent(part.mid(equals + 1))});
    }
    return decoded;
}

QList<QString> FakeAccountService::Request::fieldNames() const
{
    QList<QString> names;
    for (const auto& [name, value] : fields())
        names << name;
    return names;
}

FakeAccountService::FakeAccountService(const QString& engineFile)
{
    // The script must exist before the service starts, since its path is passed on the command
    // line.
    writeScript();
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--script"), m_dir.filePath(QStringLiteral("script.json")),
                          QStringLiteral("--record"), m_dir.filePath(QStringLiteral("requests.jsonl")),
                          QStringLiteral("--stop-with-stdin")};
    if (!engineFile.isEmpty())
        arguments << QStringLiteral("--engine") << engineFile;
    // Only standard output is read here, for the port; the service's errors go to the test's own
    // standard error.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(TESSEL_FAKE_ACCOUNT), arguments);
    if (!m_process.waitForStarted(10000)) {
        m_startError = m_process.errorString();
        return;
    }
    QByteArray output;
    // Reads until the first full line arrives, or until ten seconds pass with nothing new.
    while (!output.contains('\n') && m_process.waitForReadyRead(10000))
        output += m_process.readAllStandardOutput();
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
    if (!match.hasMatch()) {
        m_startError = QStringLiteral("no port announced: \"%1\"").arg(QString::fromUtf8(output));
        return;
    }
    m_port = quint16(match.captured(1).toUInt());
}

FakeAccountService::~FakeAccountService()
{
    if (m_process.state() != QProcess::NotRunning) {
        // The service is killed and waited for in the destructor body, before the temporary folder
        // holding its files is destroyed.
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString FakeAccountService::root() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

void FakeAccountService::answer(const QString& resource, const QJsonValue& answers)
{
    // Replaces any earlier script for the same resource.
    m_answers.insert(resource, answers);
    writeScript();
}

void FakeAccountService::setAccount(const QJsonObject& account)
{
    m_account = account;
    writeScript();
}

void FakeAccountService::clearAnswers()
{
    m_answers = {};
    writeScript();
}

void FakeAccountService::writeScript()
{
    QFile file(m_dir.filePath(QStringLiteral("script.json")));
    // A script that cannot be opened is dropped silently, and the previous file stays.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("account"), m_account},
                                             {QStringLiteral("answers"), m_answers}})
                       .toJson());
}

QList<FakeAccountService::Request> FakeAccountService::requests() const
{
    QList<Request> requests;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return requests;
    // One JSON object per line. Empty lines are skipped, a line that does not parse yields a
    // request with every field empty, and absent keys give empty values.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        requests.append({object.value(QLatin1String("method")).toString(),
                         object.value(QLatin1String("path")).toString(),
                         object.value(QLatin1String("query")).toString().toLatin1(),
                         object.value(QLatin1String("contentType")).toString(),
                         object.value(QLatin1String("body")).toString().toUtf8()});
    }
    return requests;
}

void FakeAccountService::clearRequests()
{
    // Empties the record without removing the file whose path the service was started with.
    QFile::resize(m_dir.filePath(QStringLiteral("requests.jsonl")), 0);
}

QList<std::pair<QByteArray, QByteArray>> FakeAccountService::programEnvironment() const
{
    return {{"TESSEL_API_V1", baseV1().toUtf8()},
            {"TESSEL_API_V2", baseV2().toUtf8()},
            {"TESSEL_DOWNLOAD_HOST", root().chopped(1).toUtf8()}};
}

PointedAtService::PointedAtService(const FakeAccountService& service)
{
    for (const auto& [name, value] : service.programEnvironment()) {
        // Remembers whether each variable was set at all, so a variable that was set to an empty
        // value is restored rather than unset.
        m_previous.append({name, qEnvironmentVariableIsSet(name.constData())
                                     ? std::optional<QByteArray>(qgetenv(name.constData()))
                                     : std::nullopt});
        qputenv(name.constData(), value);
    }
}

PointedAtService::~PointedAtService()
{
    for (const auto& [name, value] : m_previous) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

} // namespace tessel::test
