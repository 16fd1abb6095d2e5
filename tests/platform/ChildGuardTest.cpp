#include "Processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <csignal>

namespace {

constexpr int kTimeoutMs = 10000;
const QString kProbe = QStringLiteral(TESSEL_CHILD_GUARD_PROBE);

QByteArray contents(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qsizetype openFiles(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size();
}

// A program with many threads is killed: its child gets exactly one stop
// signal, unless the program let it go. Either way the child's output keeps a
// reader, so that it can write while it stops: more than a pipe holds. The
// guard holds one reader for each child that runs, none for those that have
// ended, none for a child that has put another pipe on its standard output,
// and ends once the last child has.
TEST(ChildGuard, ChildOfAKilledProgramGetsOneStopSignalAndAReaderOfItsOutput)
{
    for (const bool letGo : {false, true}) {
        const tessel::test::OrphanAdopter adopter;
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("signals"));
        QProcess program;
        program.start(kProbe, letGo ? QStringList{record, QStringLiteral("letgo")} : QStringList{record});
        ASSERT_TRUE(program.waitForReadyRead(kTimeoutMs));
        const QList<QByteArray> started = program.readLine().simplified().split(' ');
        ASSERT_EQ(started.size(), 2);
        const qint64 child = started[0].toLongLong();
        const qint64 rerouted = started[1].toLongLong();
        ASSERT_TRUE(QTest::qWaitFor([&] { return contents(record) == "armed\n"; }, kTimeoutMs));
        QList<qint64> guard = tessel::test::childrenRunning(kProbe, program.processId());
        guard.removeOne(child);
        guard.removeOne(rerouted);
        ASSERT_EQ(guard.size(), 1) << "one guard";
        // Its socket and the reader of the one child that runs with its output.
        EXPECT_TRUE(QTest::qWaitFor([&] { return openFiles(guard[0]) == 2; }, kTimeoutMs))
            << openFiles(guard[0]) << " files open";

        ::kill(pid_t(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(kTimeoutMs));
        if (!letGo) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return contents(record).contains("wrote"); }, kTimeoutMs));
        }
        QTest::qWait(500);
        EXPECT_EQ(contents(record), letGo ? QByteArray("armed\n") : QByteArray("armed\nTERM\nwrote\n"));
        if (letGo) {
            // Stopped by the program just before its end.
            ::kill(pid_t(child), SIGTERM);
            EXPECT_TRUE(QTest::qWaitFor([&] { return contents(record).contains("wrote"); }, kTimeoutMs));
            EXPECT_EQ(contents(record), QByteArray("armed\nTERM\nwrote\n"));
        }
        EXPECT_TRUE(tessel::test::processIsAlive(child));
        EXPECT_TRUE(tessel::test::processIsAlive(guard[0])) << "the guard waits for its child";

        ::kill(pid_t(rerouted), SIGKILL);
        EXPECT_NE(tessel::test::reapChild(rerouted, kTimeoutMs), -1);
        ::kill(pid_t(child), SIGKILL);
        EXPECT_NE(tessel::test::reapChild(child, kTimeoutMs), -1);
        EXPECT_NE(tessel::test::reapChild(guard[0], kTimeoutMs), -1) << "the guard outlived its child";
    }
}

} // namespace
