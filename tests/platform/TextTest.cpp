#include "Text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, LetterCaseMapsOnlyTheLettersAToZ)
{
    EXPECT_EQ(tessel::lowerAZ(QStringLiteral("ÄBC-xyz@[")), QStringLiteral("Äbc-xyz@["));
    EXPECT_EQ(tessel::upperAZ(QStringLiteral("c:\\mounts\\é`{")), QStringLiteral("C:\\MOUNTS\\é`{"));
}

TEST(TextTest, TrimmingTakesControlCharactersAndBlanksFromBothEnds)
{
    EXPECT_EQ(tessel::trimControls(QStringLiteral("\t\r\n a b \x01\x1f")), QStringLiteral("a b"));
    EXPECT_EQ(tessel::trimControls(QStringLiteral(" \u00a0x\u00a0 ")), QStringLiteral("\u00a0x\u00a0"));
    EXPECT_EQ(tessel::trimControls(QStringLiteral("   ")), QString());
}

} // namespace
