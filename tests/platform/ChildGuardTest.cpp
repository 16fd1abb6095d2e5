#include "Processes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <csignal>

namespace {

constexpr int kTimeoutMs = 10000;

QByteArray contents(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program with many threads is killed: its child gets exactly one stop
// signal, unless the program let it go.
TEST(ChildGuard, ChildOfAKilledProgramGetsOneStopSignal)
{
    for (const bool letGo : {false, true}) {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("signals"));
        QProcess program;
        program.start(QStringLiteral(TESSEL_CHILD_GUARD_PROBE),
                      letGo ? QStringList{record, QStringLiteral("letgo")} : QStringList{record});
        ASSERT_TRUE(program.waitForReadyRead(kTimeoutMs));
        const qint64 child = program.readLine().trimmed().toLongLong();
        ASSERT_TRUE(QTest::qWaitFor([&] { return contents(record) == "armed\n"; }, kTimeoutMs));

        ::kill(pid_t(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(kTimeoutMs));
        if (!letGo) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return contents(record).contains("TERM"); }, kTimeoutMs));
        }
        QTest::qWait(500);
        EXPECT_EQ(contents(record), letGo ? QByteArray("armed\n") : QByteArray("armed\nTERM\n"));
        EXPECT_TRUE(tessel::test::processIsAlive(child));
        ::kill(pid_t(child), SIGKILL);
    }
}

} // namespace
