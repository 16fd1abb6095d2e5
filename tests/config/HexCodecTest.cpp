/*
 * Checks the two hex conversions from ConfigStore.h. hexToString runs over a table of named cases
 * in a parameterized suite, and stringToHex is checked on fixed inputs and on a round trip through
 * all 256 byte values.
 */
#include "ConfigStore.h"
#include "StoreFixture.h"

namespace tessel {
namespace {

struct HexCase {
    const char* name;
    QString hex;
    QByteArray bytes;
};

// Lets gtest show a failing case by its name.
void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << c.name;
}

// Decoding reads two digits at a time, in either case, and drops a lone last digit. At the first
// pair that is not two ASCII hex digits it stops and keeps what came before, so "61zz62" gives
// only "a".
const HexCase kToBytes[] = {
    {"Letters", "616263", "abc"},
    {"Empty", "", ""},
    {"SmallLettersAsCapitals", "6a6B7e7F", "jk~\x7f"},
    {"OddLastCharacterIgnored", "61626", "ab"},
    {"SingleCharacter", "6", ""},
    {"StopsAtFirstBadPair", "61zz62", "a"},
    {"StopsAtPairWithOneBadDigit", "616g62", "a"},
    {"StopsAtNonAsciiDigit", QStringLiteral("61\u0666\u0661"), "a"},
    {"HighBytes", "00FF80", QByteArray("\x00\xff\x80", 3)},
};

class HexToString : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToString, GivesTheBytes)
{
    EXPECT_EQ(hexToString(GetParam().hex), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Hex, HexToString, ::testing::ValuesIn(kToBytes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringToHex, WritesTwoCapitalDigitsPerByte)
{
    EXPECT_EQ(stringToHex("abc"), "616263");
    EXPECT_EQ(stringToHex(""), "");
    EXPECT_EQ(stringToHex(QByteArray("\x00\x0a\xfe\xff", 4)), "000AFEFF");
}

TEST(StringToHex, RoundTripsEveryByteValue)
{
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    const QString hex = stringToHex(all);
    // 256 bytes at two digits each make 512 characters.
    EXPECT_EQ(hex.size(), 512);
    EXPECT_EQ(hexToString(hex), all);
    // Lower-case digits decode to the same bytes, so the round trip does not rest on the capitals
    // that stringToHex writes.
    EXPECT_EQ(hexToString(hex.toLower()), all);
}

} // namespace
} // namespace tessel
