#include "BucketName.h"

#include <gtest/gtest.h>

namespace {

TEST(BucketNameTest, OnlyDigitsUnderscoreAndLowerCaseLettersAreBucketNameChars)
{
    int allowed = 0;
    for (char16_t code = 0; code < 0x2000; ++code) {
        const QChar c(code);
        const bool expected = (code >= u'0' && code <= u'9') || (code >= u'a' && code <= u'z')
                              || code == u'_';
        EXPECT_EQ(tessel::isBucketNameChar(c), expected) << "code " << int(code);
        allowed += expected;
    }
    EXPECT_EQ(allowed, 37);
    // Codes above 255 whose low byte is an allowed character stay refused.
    EXPECT_FALSE(tessel::isBucketNameChar(QChar(char16_t(0x0161))));
    EXPECT_FALSE(tessel::isBucketNameChar(QChar(char16_t(0xff41))));
}

TEST(BucketNameTest, CleaningReplacesEachForeignCharacterAndKeepsTheLength)
{
    const struct {
        QString input;
        QString cleaned;
    } cases[] = {
        {QStringLiteral("photos_2024"), QStringLiteral("photos_2024")},
        {QStringLiteral("My-Bucket"), QStringLiteral("_y__ucket")},
        {QStringLiteral(" abc "), QStringLiteral("_abc_")},
        {QStringLiteral("a.b c"), QStringLiteral("a_b_c")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf_")},
        {QString::fromUtf8("x\xF0\x9F\x98\x80"), QStringLiteral("x__")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::cleanBucketName(c.input), c.cleaned) << c.input.toStdString();
}

TEST(BucketNameTest, NamesThatCannotBeAFileOrRemoteNameAreUnsafe)
{
    const struct {
        QString name;
        bool safe;
    } cases[] = {
        {QStringLiteral("photos_2024"), true},
        {QStringLiteral("Photos"), true},
        {QStringLiteral("my-bucket"), true},
        {QStringLiteral("a.b"), true},
        {QStringLiteral("caf\u00e9 bar"), true},
        {QString(), true},
        {QStringLiteral("../x"), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a..b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("/etc"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("c:"), false},
        {QStringLiteral("remote:path"), false},
        {QStringLiteral("-o"), false},
        {QStringLiteral("--config"), false},
        {QStringLiteral("tab\there"), false},
        {QStringLiteral("line\nbreak"), false},
        {QString(QChar(u'\0')) + QStringLiteral("x"), false},
        {QStringLiteral("del\u007f"), false},
        {QStringLiteral("c1\u0085"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::isSafeBucketName(c.name), c.safe) << c.name.toStdString();
}

TEST(BucketNameTest, BucketIdsWithBlanksQuotesControlsOrALeadingDashAreUnsafe)
{
    const struct {
        QString id;
        bool safe;
    } cases[] = {
        {QStringLiteral("media01"), true},
        {QStringLiteral("Media-01.backup"), true},
        {QStringLiteral("a-"), true},
        {QStringLiteral("dir/sub"), true},
        {QString(), true},
        {QStringLiteral("my bucket"), false},
        {QStringLiteral(" media"), false},
        {QStringLiteral("media "), false},
        {QStringLiteral("no\u00a0break"), false},
        {QStringLiteral("a\"b"), false},
        {QStringLiteral("it's"), false},
        {QStringLiteral("tab\tid"), false},
        {QStringLiteral("nl\n"), false},
        {QStringLiteral("bell\u0007"), false},
        {QStringLiteral("-rf"), false},
        {QStringLiteral("--config=x"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::isSafeBucketId(c.id), c.safe) << c.id.toStdString();
}

} // namespace
