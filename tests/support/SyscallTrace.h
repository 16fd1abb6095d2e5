#pragma once

#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace tessel::test {

// Reading what strace wrote of a process, one call a line.

// The first call from `from` on that matches; -1 when none does.
inline qsizetype findCall(const QStringList& calls, const QString& pattern, qsizetype from,
                          QRegularExpressionMatch* match = nullptr)
{
    const QRegularExpression expression(pattern);
    for (qsizetype i = std::max<qsizetype>(from, 0); i < calls.size(); ++i) {
        const QRegularExpressionMatch found = expression.match(calls[i]);
        if (found.hasMatch()) {
            if (match)
                *match = found;
            return i;
        }
    }
    return -1;
}

// Where the file was renamed into place, its folder was opened and synced:
// the index of the sync, -1 when there was none after the rename. The result
// of the sync is in syncResult.
inline qsizetype folderSyncAfterRename(const QStringList& calls, const QString& file, QString* syncResult = nullptr)
{
    const QString quoted = u'"' + QRegularExpression::escape(file) + u'"';
    const qsizetype renamed =
        findCall(calls, QStringLiteral("rename\\w*\\(.*, ") + quoted + QStringLiteral("(, \\d+)?\\) = 0"), 0);
    if (renamed < 0)
        return -1;
    QRegularExpressionMatch opened;
    const QString folder = QRegularExpression::escape(QFileInfo(file).absolutePath());
    if (findCall(calls, QStringLiteral("openat\\(AT_FDCWD, \"") + folder
                            + QStringLiteral("\", O_RDONLY\\|[A-Z_|]*O_DIRECTORY[A-Z_|]*\\) = (\\d+)"),
                 renamed, &opened)
        < 0)
        return -1;
    QRegularExpressionMatch synced;
    const qsizetype sync = findCall(calls, QStringLiteral("fsync\\(") + opened.captured(1) + QStringLiteral("\\)\\s*= (.*)$"),
                                    renamed, &synced);
    if (syncResult)
        *syncResult = synced.captured(1);
    return sync;
}

} // namespace tessel::test
