/*
 * Parses the lines of /proc/self/mountinfo into entries of id, mount point, type and source, and
 * finds the entry at a path. Lines without the "-" separator, the two fields after it or a numeric
 * id are dropped. mountAt searches from the end, so of mounts stacked at one place the last listed
 * wins.
 */
#include "PosixMounts.h"

#include <QFile>
#include <QList>

namespace tessel::posix {

namespace {

// Undoes the octal escapes (\040 for a blank and so on) of a mount table field.
QString unescape(const QByteArray& field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Only a backslash with three bytes after it is decoded, read as octal: "a\040b" gives "a
        // b"; any other backslash is kept as it is.
        if (c == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                bytes += char(value);
                i += 3;
                continue;
            }
        }
        bytes += c;
    }
    return QString::fromLocal8Bit(bytes);
}

} // namespace

QList<MountEntry> parseMountInfo(const QByteArray& text)
{
    QList<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source ...
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 7 || separator < 0 || separator + 2 >= fields.size())
            continue;
        bool numbered = false;
        const int id = fields[0].toInt(&numbered);
        if (!numbered)
            continue;
        mounts.append({id, unescape(fields[4]), unescape(fields[separator + 1]), unescape(fields[separator + 2])});
    }
    return mounts;
}

QList<MountEntry> readMountTable()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(table.readAll());
}

std::optional<MountEntry> mountAt(const QList<MountEntry>& table, const QString& path)
{
    for (auto it = table.crbegin(); it != table.crend(); ++it) {
        if (it->mountPoint == path)
            return *it;
    }
    return std::nullopt;
}

std::optional<MountEntry> mountAt(const QString& path)
{
    return mountAt(readMountTable(), path);
}

bool isFuse(const QString& fsType)
{
    return fsType == u"fuse" || fsType == u"fuseblk" || fsType.startsWith(QStringLiteral("fuse."));
}

} // namespace tessel::posix
