#include "StoreFixture.h"
#include "SyscallTrace.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessel {
namespace {

using test::folderSyncAfterRename;
using test::readBytes;
using test::writeBytes;

// What strace saw of a run of the probe: the renames, opens and syncs, one a
// line, and how the probe ended.
struct Trace {
    QStringList calls;
    int exitCode = -1;
    QString output;
};

Trace traced(const QStringList& probeArguments, const QStringList& straceOptions = {})
{
    const QTemporaryDir dir;
    const QString calls = dir.filePath(QStringLiteral("calls"));
    QProcess process;
    process.start(QStringLiteral("strace"),
                  QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-s"), QStringLiteral("4096"),
                              QStringLiteral("-o"), calls, QStringLiteral("-e"),
                              QStringLiteral("trace=rename,renameat,renameat2,openat,fsync,fdatasync")}
                      + straceOptions + QStringList{QStringLiteral("--"), QStringLiteral(TESSEL_DURABLE_PROBE)}
                      + probeArguments);
    Trace trace;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return trace;
    trace.exitCode = process.exitCode();
    trace.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    trace.calls = QString::fromLocal8Bit(readBytes(calls)).split(u'\n');
    return trace;
}

class DurableWriteTest : public test::StoreFixture {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            GTEST_SKIP() << "strace is not installed";
    }
};

// A file of the store that is written anew, or renamed, has its folder
// synced after the rename: only then does a power cut keep the new name.
TEST_F(DurableWriteTest, ReplacedOrRenamedSettingsFileHasItsFolderSyncedAfterTheRename)
{
    writeBytes(engineFile, "[photos]\r\ntype=s3\r\n");
    writeBytes(folder + "photos.conf", "[Settings]\r\nbucketid=media01\r\n");
    writeBytes(settingsFile, "[Settings]\r\ntoken=old\r\n");
    const struct {
        const char* what;
        QStringList arguments;
        QString renamedFile;
        QByteArray content;
    } cases[] = {
        {"a setting written", {QStringLiteral("set"), settingsFile, QStringLiteral("token"), QStringLiteral("new")},
         settingsFile, "[Settings]\r\ntoken=new\r\n"},
        {"a bucket renamed: its own file", {QStringLiteral("rename"), folder, QStringLiteral("photos"), QStringLiteral("pictures")},
         folder + "pictures.conf", "[Settings]\r\nbucketid=media01\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Trace trace = traced(c.arguments);
        ASSERT_EQ(trace.exitCode, 0) << trace.output.toStdString();
        QString result;
        EXPECT_GE(folderSyncAfterRename(trace.calls, c.renamedFile, &result), 0)
            << trace.calls.join(u'\n').toStdString();
        EXPECT_EQ(result, QStringLiteral("0"));
        EXPECT_EQ(readBytes(c.renamedFile), c.content);
    }
    EXPECT_EQ(readBytes(engineFile), "[pictures]\r\ntype=s3\r\n");
    EXPECT_FALSE(QFile::exists(folder + "photos.conf"));
}

// The new file's own sync failing is a failed write, and the old file stays;
// the folder's sync failing after the rename is not: the new file is in
// place, and to call the write failed would say something false.
TEST_F(DurableWriteTest, FailedSyncOfTheFileFailsTheWriteWhileOneOfTheFolderIsTolerated)
{
    const QByteArray before = "[Settings]\r\ntoken=old\r\n";
    const struct {
        const char* what;
        QString injection;
        int exitCode;
        QByteArray after;
    } cases[] = {
        {"the file's sync fails", QStringLiteral("inject=fsync:error=EIO:when=1"), 1, before},
        {"the folder's sync fails", QStringLiteral("inject=fsync:error=EIO:when=2"), 0, "[Settings]\r\ntoken=new\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(settingsFile, before);
        const Trace trace = traced({QStringLiteral("set"), settingsFile, QStringLiteral("token"), QStringLiteral("new")},
                                   {QStringLiteral("-e"), c.injection});
        EXPECT_EQ(trace.exitCode, c.exitCode) << trace.output.toStdString();
        EXPECT_EQ(readBytes(settingsFile), c.after);
        if (c.exitCode == 1) {
            EXPECT_EQ(trace.output, QStringLiteral("Unable to write to ") + settingsFile);
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
            continue;
        }
        QString result;
        EXPECT_GE(folderSyncAfterRename(trace.calls, settingsFile, &result), 0)
            << trace.calls.join(u'\n').toStdString();
        EXPECT_TRUE(result.contains(QStringLiteral("EIO"))) << "the failure hit the folder: " << result.toStdString();
    }
}

// A bucket's rename rewrites the engine configuration file, and its error
// gives the system's reason: that of the failed sync, not a stale or empty
// text of the file object.
TEST_F(DurableWriteTest, FailedSyncOfTheRewrittenEngineFileNamesTheSystemsError)
{
    const QByteArray engineBefore = "[photos]\r\ntype=s3\r\n";
    const QByteArray ownBefore = "[Settings]\r\nbucketid=media01\r\n";
    const struct {
        const char* error;
        QString text;
    } cases[] = {
        {"EIO", QStringLiteral("Input/output error")},
        {"ENOSPC", QStringLiteral("No space left on device")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        writeBytes(engineFile, engineBefore);
        writeBytes(folder + "photos.conf", ownBefore);
        const Trace trace = traced({QStringLiteral("rename"), folder, QStringLiteral("photos"), QStringLiteral("pictures")},
                                   {QStringLiteral("-e"), QStringLiteral("inject=fsync:error=%1:when=1").arg(c.error)});
        EXPECT_EQ(trace.exitCode, 1);
        EXPECT_EQ(trace.output, QStringLiteral("Cannot create file \"%1\": %2").arg(engineFile, c.text));
        EXPECT_EQ(readBytes(engineFile), engineBefore);
        EXPECT_EQ(readBytes(folder + "photos.conf"), ownBefore) << "the own file keeps its name";
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file left";
    }
}

} // namespace
} // namespace tessel
