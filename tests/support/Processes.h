#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessel::test {

// The fields of /proc/<pid>/stat after the process's name: the state, the
// parent and so on; none when there is no such process.
inline QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    return text.mid(nameEnd + 2).split(' ');
}

// True while the process runs. A process that has ended but waits to be
// reaped (its parent died, and nobody reaps orphans here) counts as ended.
inline bool processIsAlive(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 && fields[0] != "Z" && fields[0] != "X";
}

// While it lives, the processes below this one that lose their parent become
// this process's children, so that a test can see how they end.
class OrphanAdopter {
public:
    OrphanAdopter() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanAdopter() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    OrphanAdopter(const OrphanAdopter&) = delete;
    OrphanAdopter& operator=(const OrphanAdopter&) = delete;
};

// Waits until a child of this process has ended and reaps it. Its wait
// status, or -1 when it has not ended in time.
inline int reapChild(qint64 pid, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid_t(pid), &status, WNOHANG);
        if (reaped == pid_t(pid))
            return status;
        if (reaped < 0 || clock.elapsed() > timeoutMs)
            return -1;
        QThread::msleep(20);
    }
}

// The states of the process's threads, one letter each as in their stat
// ("D" for one that waits in the kernel and cannot be interrupted).
inline QList<QByteArray> threadStates(qint64 pid = ::getpid())
{
    QList<QByteArray> states;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + u'/' + thread + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        states << text.mid(text.lastIndexOf(')') + 2, 1);
    }
    return states;
}

// The number of the process's threads.
inline int threadCount(qint64 pid = ::getpid())
{
    return int(threadStates(pid).size());
}

// The running children of the parent (by default this process) whose
// executable is that program.
inline QList<qint64> childrenRunning(const QString& program, qint64 parent = ::getpid())
{
    const QByteArray parentId = QByteArray::number(parent);
    const QString target = QFileInfo(program).canonicalFilePath();
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const qint64 pid = entry.toLongLong();
        const QList<QByteArray> fields = statFields(pid);
        if (processIsAlive(pid) && fields[1] == parentId
            && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == target)
            found << pid;
    }
    return found;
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
