/*
 * Checks the tessel text helpers by comparing their output with literal expected strings. lowerAZ
 * and upperAZ change only the letters A to Z. trimControls removes control characters and plain
 * blanks from both ends. oneLine turns line breaks, direction controls and invisible characters
 * into blanks. The table-driven test names each row with SCOPED_TRACE, so a failure points to its
 * row.
 */
#include "Text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, LetterCaseMapsOnlyTheLettersAToZ)
{
    // The characters '@' and '[' sit just before 'A' and just after 'Z', so they test both edges
    // of the range; 'Ä' shows that letters beyond A to Z are left alone.
    EXPECT_EQ(tessel::lowerAZ(QStringLiteral("ÄBC-xyz@[")), QStringLiteral("Äbc-xyz@["));
    // The characters '`' and '{' sit just outside 'a' to 'z' and must not change; 'é' stays lower
    // case.
    EXPECT_EQ(tessel::upperAZ(QStringLiteral("c:\\mounts\\é`{")), QStringLiteral("C:\\MOUNTS\\é`{"));
}

TEST(TextTest, TrimmingTakesControlCharactersAndBlanksFromBothEnds)
{
    EXPECT_EQ(tessel::trimControls(QStringLiteral("\t\r\n a b \x01\x1f")), QStringLiteral("a b"));
    // The no-break space U+00A0 is not trimmed, so only the plain blanks outside it go.
    EXPECT_EQ(tessel::trimControls(QStringLiteral(" \u00a0x\u00a0 ")), QStringLiteral("\u00a0x\u00a0"));
    // Input made only of blanks trims to an empty string.
    EXPECT_EQ(tessel::trimControls(QStringLiteral("   ")), QString());
}

// A text from outside is written to the log on one line, as it shows: what
// would break the line in a viewer, hide text or turn it around becomes a
// blank, and every other character stays.
TEST(TextTest, OneLineReplacesBreaksDirectionControlsAndInvisibleCharactersByBlanks)
{
    // Each row pairs an input with its expected single line and a label for the failure message.
    const struct {
        const char* what;
        QString text;
        QString oneLine;
    } cases[] = {
        {"line feed, carriage return, tab, escape, delete",
         QStringLiteral("a\nb\rc\td\x1b[2Je\x7f"), QStringLiteral("a b c d [2Je ")},
        {"next line", QStringLiteral("a\u0085b"), QStringLiteral("a b")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a b c")},
        {"embeddings, overrides and their end",
         QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee"), QStringLiteral(" a b c d e")},
        {"isolates", QStringLiteral("\u2066a\u2067b\u2068c\u2069"), QStringLiteral(" a b c ")},
        {"direction marks", QStringLiteral("a\u200Eb\u200Fc\u061Cd"), QStringLiteral("a b c d")},
        {"zero-width space, non-joiner, joiner, word joiner, byte-order mark",
         QStringLiteral("\u200Ba\u200Cb\u200Dc\u2060d\uFEFF"), QStringLiteral(" a b c d ")},
        {"an invisible tag beyond the first plane is one blank",
         QStringLiteral("a") + QString::fromUcs4(U"\U000E0041") + QStringLiteral("b"), QStringLiteral("a b")},
        {"letters, signs, spaces and pictures stay",
         QStringLiteral("caf\u00e9 \u20ac\u00a0\u05e9\u0627 ") + QString::fromUcs4(U"\U0001F600"),
         QStringLiteral("caf\u00e9 \u20ac\u00a0\u05e9\u0627 ") + QString::fromUcs4(U"\U0001F600")},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        // The label is attached to any failure inside this iteration.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tessel::oneLine(c.text), c.oneLine);
    }
}

} // namespace
