#include "MountCommandLine.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>

namespace {

const QStringList kValueOptions = {
    QStringLiteral("config"),        QStringLiteral("cache-dir"),
    QStringLiteral("vfs-cache-mode"), QStringLiteral("rc-addr"),
    QStringLiteral("stats"),         QStringLiteral("dir-cache-time"),
    QStringLiteral("poll-interval"), QStringLiteral("transfers"),
    QStringLiteral("volname"),       QStringLiteral("vfs-cache-max-age"),
    QStringLiteral("vfs-cache-max-size"),
};
const QStringList kFlags = {
    QStringLiteral("rc"),           QStringLiteral("stats-one-line"),
    QStringLiteral("no-console"),   QStringLiteral("vfs-fast-fingerprint"),
    QStringLiteral("network-mode"),
};

bool hasSection(const QString& configFile, const QString& bucket)
{
    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    const QString header = u'[' + bucket + u']';
    while (!in.atEnd()) {
        if (in.readLine().trimmed().compare(header, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QString bucketOf(const QString& remote)
{
    const qsizetype colon = remote.indexOf(u':');
    return colon > 0 ? remote.left(colon) : QString();
}

QString parseMountCommandLine(const QStringList& arguments, MountCommandLine& result)
{
    QStringList positional;
    QHash<QString, QString> values;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(u'-')) {
            positional << argument;
            continue;
        }
        if (!argument.startsWith(QStringLiteral("--")))
            return QStringLiteral("unknown option \"%1\"").arg(argument);
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        if (kFlags.contains(name)) {
            if (equals >= 0)
                return QStringLiteral("option \"--%1\" takes no value").arg(name);
            values.insert(name, QString());
        } else if (kValueOptions.contains(name)) {
            if (equals >= 0) {
                values.insert(name, argument.mid(equals + 1));
            } else if (i + 1 < arguments.size()) {
                values.insert(name, arguments[++i]);
            } else {
                return QStringLiteral("option \"--%1\" needs a value").arg(name);
            }
        } else {
            return QStringLiteral("unknown option \"%1\"").arg(argument);
        }
    }

    if (positional.isEmpty())
        return QStringLiteral("no remote given");
    if (positional.size() < 2)
        return QStringLiteral("no mount point given");
    if (positional.size() > 2)
        return QStringLiteral("unexpected argument \"%1\"").arg(positional[2]);
    result.remote = positional[0];
    result.bucket = bucketOf(result.remote);
    if (result.bucket.isEmpty())
        return QStringLiteral("remote \"%1\" is not of the form name:id").arg(result.remote);
    result.mountPoint = positional[1];

    result.configFile = values.value(QStringLiteral("config"));
    if (result.configFile.isEmpty())
        return QStringLiteral("no --config given");
    if (!QFileInfo(result.configFile).isFile())
        return QStringLiteral("config file \"%1\" not found").arg(result.configFile);
    if (!hasSection(result.configFile, result.bucket))
        return QStringLiteral("config file \"%1\" has no section [%2]").arg(result.configFile, result.bucket);

    result.cacheDir = values.value(QStringLiteral("cache-dir"));
    if (result.cacheDir.isEmpty())
        return QStringLiteral("no --cache-dir given");

    result.cacheMode = values.value(QStringLiteral("vfs-cache-mode"));
    if (result.cacheMode != u"writes" && result.cacheMode != u"minimal")
        return QStringLiteral("--vfs-cache-mode must be writes or minimal, not \"%1\"").arg(result.cacheMode);

    result.rc = values.contains(QStringLiteral("rc"));
    if (result.rc) {
        const QString address = values.value(QStringLiteral("rc-addr"));
        static const QRegularExpression form(QStringLiteral("^localhost:([0-9]{1,5})$"));
        const QRegularExpressionMatch match = form.match(address);
        const uint port = match.hasMatch() ? match.captured(1).toUInt() : 0;
        if (port == 0 || port > 65535)
            return QStringLiteral("--rc needs --rc-addr=localhost:<port>, not \"%1\"").arg(address);
        result.rcPort = quint16(port);
    }
    return {};
}

QString checkRmdirsCommandLine(const QStringList& arguments, QString& bucket)
{
    QStringList positional;
    QString configFile;
    bool configGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--config") {
            if (i + 1 == arguments.size())
                return QStringLiteral("option \"--config\" needs a value");
            configFile = arguments[++i];
            configGiven = true;
        } else if (argument.startsWith(QStringLiteral("--config="))) {
            configFile = argument.mid(9);
            configGiven = true;
        } else if (argument.startsWith(u'-')) {
            return QStringLiteral("unknown option \"%1\"").arg(argument);
        } else {
            positional << argument;
        }
    }
    if (positional.size() != 1)
        return QStringLiteral("rmdirs needs <bucket>:<path>");
    bucket = bucketOf(positional[0]);
    if (bucket.isEmpty())
        return QStringLiteral("rmdirs needs <bucket>:<path>");
    if (configGiven && !hasSection(configFile, bucket))
        return QStringLiteral("config file \"%1\" has no section [%2]").arg(configFile, bucket);
    return {};
}
