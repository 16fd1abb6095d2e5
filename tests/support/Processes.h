#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tessel::test {

// True while the process runs. A process that has ended but waits to be
// reaped (its parent died, and nobody reaps orphans here) counts as ended.
inline bool processIsAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= text.size())
        return false;
    const char state = text[nameEnd + 2];
    return state != 'Z' && state != 'X';
}

// The resident memory of the process in KiB, from its status; -1 when the
// process is gone.
inline qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace tessel::test
