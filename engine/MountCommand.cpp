#include "MountCommand.h"

namespace tessel {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString mountOptionString(const MountOptions& options)
{
    QStringList items{
        QStringLiteral("--stats 1s"),
        QStringLiteral("--stats-one-line"),
        QStringLiteral("--no-console"),
        QStringLiteral("--config ") + quoted(options.configFile),
        QStringLiteral("--dir-cache-time 1m10s"),
        QStringLiteral("--poll-interval 1m0s"),
        QStringLiteral("--vfs-fast-fingerprint"),
        QStringLiteral("--transfers 16"),
        QStringLiteral("--volname ") + options.bucketName,
    };
    for (const qint32 port : options.rcPorts)
        items << QStringLiteral("--rc --rc-addr=localhost:") + QString::number(port);
    items << QStringLiteral("--cache-dir ") + quoted(options.cacheDir);
    if (options.networkMode)
        items << QStringLiteral("--network-mode");
    items << (options.cacheWrites ? QStringLiteral("--vfs-cache-mode writes")
                                  : QStringLiteral("--vfs-cache-mode minimal"));
    items << QStringLiteral("--vfs-cache-max-age 0h2m0s") << QStringLiteral("--vfs-cache-max-size 3G");

    QString optionString;
    for (const QString& item : items)
        optionString += QLatin1Char(' ') + item;
    return optionString;
}

QString mountCommand(const QString& bucketName, const QString& bucketId, const QString& target,
                     const QString& optionString)
{
    return QStringLiteral("mount ") + bucketName + QLatin1Char(':') + bucketId + QLatin1Char(' ')
           + quoted(target) + optionString;
}

} // namespace tessel
