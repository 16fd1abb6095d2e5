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

} // namespace
