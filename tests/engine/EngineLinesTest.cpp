#include "EngineLines.h"
#include "EngineLog.h"
#include "Error.h"
#include "TestFiles.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using tessel::EngineLine;

namespace {

TEST(EngineLinesTest, LinesAreClassifiedByTheFirstConditionThatHolds)
{
    const struct {
        const char* line;
        EngineLine kind;
    } cases[] = {
        {"2026/12/12 NOTICE: The service rcbrd has been started.", EngineLine::Started},
        {"THE SERVICE HAS BEEN STARTED", EngineLine::Started},
        {"has been started, said the Service", EngineLine::Started},
        {"has been started", EngineLine::Other},
        {"the service has been started and has been stopped", EngineLine::Started},
        {"The service rcbrd has been stopped.", EngineLine::Stopped},
        {"NOTICE: 1 MiB / 8 MiB, 12%, 1 MiB/s, ETA 7s", EngineLine::Progress},
        {"notice: 5%, XMinioAdminBucketQuotaExceeded", EngineLine::Progress},
        {"ERROR : upload failed: XMinioAdminBucketQuotaExceeded: quota", EngineLine::Quota},
        {"xminioadminbucketquotaexceeded", EngineLine::Quota},
        {"2026/12/12 10:00:00 NOTICE:           0 B / 0 B, -, 0 B/s, ETA -", EngineLine::Idle},
        {"NOTICE:          0 B / 0 B, -, 0 B/s, ETA", EngineLine::Other},
        {"notice:           0 b / 0 b, -, 0 b/s, eta", EngineLine::Other},
        {"NOTICE: 5 % , nothing", EngineLine::Other},
        {"", EngineLine::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::classifyEngineLine(QString::fromUtf8(c.line)), c.kind) << c.line;
}

TEST(EngineLinesTest, ProgressPercentReadsAtMostFourCharactersBeforeTheFirstPercentSign)
{
    const struct {
        const char* line;
        int percent;
    } cases[] = {
        {"1 MiB / 8 MiB, 12%, 1 MiB/s", 12},
        {"100%", 100},
        {"x 1.5%", 15},
        {"x,5%", 5},
        {"12345%", 2345},
        {"x -%", 0},
        {"%", 0},
        {"no percent", 0},
        {"7%, 99%", 7},
        {"\xc3\xa9" "42%", 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::progressPercent(QString::fromUtf8(c.line)), c.percent) << c.line;
}

TEST(EngineLinesTest, QuotaPopupNamesTheBucketAsStored)
{
    EXPECT_EQ(tessel::quotaPopupText(QStringLiteral("photos")),
              QStringLiteral("<P align=\"center\"><FONT  size=\"16\" face=\"Arial\"><B>brindle Tessel</B>"
                             "</FONT></P><P align=\"center\"><FONT color=\"#FF0000\">QUOTA EXCEEDED</FONT>"
                             " ON BUCKET photos</P><P align=\"center\">BUCKET photos HAS BEEN "
                             "DEACTIVATED</P><P align=\"center\">ACTIVATE THE BUCKET MANUALLY</P>"));
}

class EngineLogTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString fileName = dir.filePath(QStringLiteral("log.txt"));
    tessel::EngineLog log{fileName};
};

TEST_F(EngineLogTest, AppendsLinesWithCrLf)
{
    log.writeLog(QStringLiteral("first"));
    log.writeLog(QString());
    log.writeLog(QStringLiteral("third"));
    EXPECT_EQ(tessel::test::readBytes(fileName), QByteArray("first\r\n\r\nthird\r\n"));
}

TEST_F(EngineLogTest, FileIsDeletedOnlyWhenLargerThanTheLimitAfterAWrite)
{
    // 999,990 bytes, then an 8-character line with its CR LF makes exactly 1,000,000.
    tessel::test::writeBytes(fileName, QByteArray(999990, 'x'));
    log.writeLog(QStringLiteral("12345678"));
    EXPECT_EQ(QFile(fileName).size(), 1000000) << "exactly the limit stays";

    log.writeLog(QString());
    EXPECT_FALSE(QFile::exists(fileName)) << "one line more and the file goes, with that line";

    log.writeLog(QStringLiteral("again"));
    EXPECT_EQ(tessel::test::readBytes(fileName), QByteArray("again\r\n"));
}

TEST_F(EngineLogTest, UnwritableLogRaisesAnError)
{
    QDir().mkpath(fileName);
    EXPECT_THROW(log.writeLog(QStringLiteral("line")), tessel::Error);
}

TEST(EngineLogStamp, ShortDateAndLongTimeWithoutTimeZoneAndNoTimeAtMidnight)
{
    const QDate day(2026, 12, 3);
    const struct {
        const char* locale;
        QTime time;
        const char* stamp;
    } cases[] = {
        {"en_US", QTime(21, 5, 7), "12/3/26 9:05:07 PM"},
        {"de_DE", QTime(9, 5, 7), "03.12.26 09:05:07"},
        {"es_ES", QTime(21, 5, 7), "3/12/26 21:05:07"},
        {"zh_CN", QTime(21, 5, 7), "2026/12/3 21:05:07"},
        {"fi_FI", QTime(21, 5, 7), "3.12.2026 21.05.07"},
        {"de_DE", QTime(0, 0), "03.12.26"},
        {"en_US", QTime(0, 0, 1), "12/3/26 12:00:01 AM"},
    };
    for (const auto& c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        for (const QTimeZone& zone : {QTimeZone::utc(), QTimeZone(-5 * 3600)}) {
            EXPECT_EQ(tessel::EngineLog::timeStamp(QDateTime(day, c.time, zone), locale),
                      QString::fromUtf8(c.stamp))
                << c.locale << " " << zone.id().toStdString();
        }
    }
}

} // namespace
