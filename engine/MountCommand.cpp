/*
 * Builds the engine's mount command in two parallel forms: the argument list the process gets as
 * it is, and a display text with paths in double quotes. add appends every option to both forms,
 * so they stay in step. mountCommand puts the mount verb, the remote and the target in front of
 * the options that mountOptions built.
 */
#include "MountCommand.h"

namespace tessel {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Appends one option: its name and, when it has one, its value.
void add(EngineArguments& arguments, const QString& name, const QString& value = QString(),
         bool quotedValue = false)
{
    arguments.text += QLatin1Char(' ') + name;
    arguments.list << name;
    // Only a null value marks a flag without a value; an empty but non-null value is still added,
    // as an empty argument.
    if (value.isNull())
        return;
    arguments.text += QLatin1Char(' ') + (quotedValue ? quoted(value) : value);
    arguments.list << value;
}

} // namespace

EngineArguments mountOptions(const MountOptions& options)
{
    EngineArguments arguments;
    add(arguments, QStringLiteral("--stats"), QStringLiteral("1s"));
    add(arguments, QStringLiteral("--stats-one-line"));
    add(arguments, QStringLiteral("--no-console"));
    add(arguments, QStringLiteral("--config"), options.configFile, true);
    add(arguments, QStringLiteral("--dir-cache-time"), QStringLiteral("1m10s"));
    add(arguments, QStringLiteral("--poll-interval"), QStringLiteral("1m0s"));
    add(arguments, QStringLiteral("--vfs-fast-fingerprint"));
    add(arguments, QStringLiteral("--transfers"), QStringLiteral("16"));
    add(arguments, QStringLiteral("--volname"), options.bucketName);
    // Each port adds its own pair of options; the ports 5572 and 5573 give --rc
    // --rc-addr=localhost:5572 --rc --rc-addr=localhost:5573.
    for (const qint32 port : options.rcPorts) {
        add(arguments, QStringLiteral("--rc"));
        add(arguments, QStringLiteral("--rc-addr=localhost:") + QString::number(port));
    }
    add(arguments, QStringLiteral("--cache-dir"), options.cacheDir, true);
    if (options.networkMode)
        add(arguments, QStringLiteral("--network-mode"));
    add(arguments, QStringLiteral("--vfs-cache-mode"),
        options.cacheWrites ? QStringLiteral("writes") : QStringLiteral("minimal"));
    add(arguments, QStringLiteral("--vfs-cache-max-age"), QStringLiteral("0h2m0s"));
    add(arguments, QStringLiteral("--vfs-cache-max-size"), QStringLiteral("3G"));
    return arguments;
}

EngineArguments mountCommand(const QString& bucketName, const QString& bucketId,
                             const QString& target, const EngineArguments& options)
{
    // The bucket name and id joined by a colon: "docs" and "42" give "docs:42". In the text only
    // the target is quoted, not the remote.
    const QString remote = bucketName + QLatin1Char(':') + bucketId;
    return {QStringLiteral("mount ") + remote + QLatin1Char(' ') + quoted(target) + options.text,
            QStringList{QStringLiteral("mount"), remote, target} + options.list};
}

} // namespace tessel
