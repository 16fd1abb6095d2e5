/*
 * Checks the JSON reader used for account replies. JsonValue::parse must accept exactly the
 * complete JSON texts, and parseObject only those whose top value is an object; nesting is capped
 * at JsonValue::kMaxDepth. Member lookup matches names exactly and takes the first of any
 * duplicates, and textMember gives a string, number or boolean as its text and nothing for null,
 * arrays or objects. The last test pins down the QJsonDocument behaviour that the reader differs
 * from.
 */
#include "JsonReply.h"

#include "QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using tessel::account::JsonValue;
using tessel::account::parseObject;

namespace {

TEST(JsonReply, AcceptsOnlyWholeJsonTexts)
{
    // Each text with whether it is JSON at all and whether it is a JSON object. Whitespace around
    // the value is allowed; trailing text, a second value, trailing commas, single quotes, bare
    // names, raw tabs in strings, bad escapes and malformed numbers or literals are refused.
    const struct {
        const char* text;
        bool json;
        bool object;
    } cases[] = {
        {"{}", true, true},
        {" \r\n\t{\"a\" : \"b\"} \n", true, true},
        {"{\"a\":[1,-0,2.5e+3,1E-2,true,false,null,{\"b\":[]}],\"c\":{}}", true, true},
        {"[]", true, false},
        {"\"text\"", true, false},
        {"12", true, false},
        {"null", true, false},
        {"", false, false},
        {"   ", false, false},
        {"<html><body>Bad gateway</body></html>", false, false},
        {"{\"a\":\"b\"} trailing", false, false},
        {"{\"a\":\"b\"}{}", false, false},
        {"{\"a\":\"b\",}", false, false},
        {"{\"a\" \"b\"}", false, false},
        {"{'a':'b'}", false, false},
        {"{a:\"b\"}", false, false},
        {"{\"a\":\"b\"", false, false},
        {"{\"a\":\"unterminated}", false, false},
        {"{\"a\":\"tab\there\"}", false, false},
        {"{\"a\":\"\\x\"}", false, false},
        {"{\"a\":\"\\u12\"}", false, false},
        {"{\"a\":01}", false, false},
        {"{\"a\":1.}", false, false},
        {"{\"a\":.5}", false, false},
        {"{\"a\":-}", false, false},
        {"{\"a\":1e}", false, false},
        {"{\"a\":tru}", false, false},
        {"{\"a\":True}", false, false},
        {"{\"a\":[1,]}", false, false},
        {"{\"a\":[1 2]}", false, false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Both readers see every case, so a text that is JSON but not an object, such as "[]",
        // must pass parse and fail parseObject.
        EXPECT_EQ(JsonValue::parse(text).has_value(), c.json) << c.text;
        EXPECT_EQ(parseObject(text).has_value(), c.object) << c.text;
    }
}

TEST(JsonReply, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    const auto nested = [](int depth) {
        // depth opening brackets, then as many closing ones, e.g. nested(2) is "[[]]".
        return QString(depth, u'[') + QString(depth, u']');
    };
    // The exact limit is accepted and one level more is refused. The two texts of two million
    // levels, one of them unterminated inside an object, must be refused without running the
    // parser's stack out, which would crash the test instead of failing it.
    EXPECT_TRUE(JsonValue::parse(nested(JsonValue::kMaxDepth)).has_value());
    EXPECT_FALSE(JsonValue::parse(nested(JsonValue::kMaxDepth + 1)).has_value());
    EXPECT_FALSE(JsonValue::parse(nested(2'000'000)).has_value());
    EXPECT_FALSE(JsonValue::parse(QStringLiteral("{\"a\":") + QString(2'000'000, u'[')).has_value());
}

TEST(JsonReply, MembersAreFoundByExactNameAndTheFirstOfANameCounts)
{
    // Names repeat in several ways: IPv4 twice with a lowercase variant in between, token twice
    // inside id, n as a number then a string, and z as null then a string; s holds escapes,
    // including a surrogate pair.
    const std::optional<JsonValue> reply = parseObject(QStringLiteral(
        R"({"IPv4":"first","ipv4":"lower","IPv4":"second","id":{"token":"t1","token":"t2"},"s":"\u00e9\ud83d\ude00\n\"\\\/",)"
        R"("n":7,"n":"seven","z":null,"z":"after null"})"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->textMember(u"IPv4"), QStringLiteral("first"));
    EXPECT_EQ(reply->textMember(u"ipv4"), QStringLiteral("lower"));
    EXPECT_EQ(reply->textMember(u"IPV4"), std::nullopt);
    EXPECT_EQ(reply->textMember(u"IPv4 "), std::nullopt);
    ASSERT_NE(reply->member(u"id"), nullptr);
    EXPECT_EQ(reply->member(u"id")->textMember(u"token"), QStringLiteral("t1"));
    EXPECT_EQ(reply->textMember(u"s"), QStringLiteral("\u00e9\U0001F600\n\"\\/"));
    // The first member counts whatever its kind, also where a later one would do.
    EXPECT_EQ(reply->textMember(u"n"), QStringLiteral("7"));
    // The first z holds null, so the lookup gives nothing and the later string is not used.
    EXPECT_EQ(reply->textMember(u"z"), std::nullopt);
    // Members of members are not members of the reply.
    EXPECT_EQ(reply->member(u"token"), nullptr);
    EXPECT_EQ(reply->textMember(u"token"), std::nullopt);
}

TEST(JsonReply, AMemberIsTakenAsItsTextUnlessItIsAnObjectAnArrayOrNull)
{
    const struct {
        const char* value;
        // Numbers come back exactly as written, with sign, exponent and digits kept, even where no
        // double could hold the value; they are never reformatted.
        std::optional<const char*> text;
    } cases[] = {
        {R"("abc")", "abc"},
        {R"("")", ""},
        {R"("12")", "12"},
        {"123", "123"},
        {"-0", "-0"},
        {"-12.50e+3", "-12.50e+3"},
        {"1E400", "1E400"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"true", "true"},
        {"false", "false"},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {R"(["abc"])", std::nullopt},
        {"{}", std::nullopt},
        {R"({"a":"abc"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<JsonValue> reply =
            parseObject(QStringLiteral("{\"m\": %1}").arg(QString::fromUtf8(c.value)));
        ASSERT_TRUE(reply) << c.value;
        const std::optional<QString> text = reply->textMember(u"m");
        ASSERT_EQ(text.has_value(), c.text.has_value()) << c.value;
        if (text) {
            EXPECT_EQ(*text, QString::fromUtf8(*c.text)) << c.value;
        }
    }
}

// The reason the replies are read by JsonValue: Qt's parser keeps the last of
// two members with one name, and the first must count.
TEST(JsonReply, QtsParserKeepsTheLastDuplicateWhereTheFirstMustCount)
{
    const QByteArray body = R"({"IPv4":"first","IPv4":"second"})";
    // On the same bytes, QJsonDocument keeps "second" while parseObject answers "first".
    EXPECT_EQ(QJsonDocument::fromJson(body).object().value(QLatin1String("IPv4")).toString(),
              QStringLiteral("second"));
    EXPECT_EQ(parseObject(QString::fromUtf8(body))->textMember(u"IPv4"), QStringLiteral("first"));
}

} // namespace
