#pragma once

#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessel::account {

// A JSON value of a service reply. Objects keep every member in the order it
// was sent, duplicates included, so that the first member of a name is the one
// that counts (Qt's JSON objects keep the last).
class JsonValue {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    // The whole text must be one JSON value, surrounded by white space at most;
    // nothing when it is not, or when it nests deeper than kMaxDepth.
    static std::optional<JsonValue> parse(QStringView text);
    static constexpr int kMaxDepth = 64;

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    // A string's characters; a number's or a literal's text as written.
    const QString& text() const { return m_text; }
    // The first member of that exact name; nullptr when there is none or this
    // is no object.
    const JsonValue* member(QStringView name) const;
    // The first member of that name taken as text: a string's characters, a
    // number's or true's or false's text as written; nothing when there is no
    // such member or it is an object, an array or null.
    std::optional<QString> textMember(QStringView name) const;

private:
    friend class JsonParser;
    Kind m_kind = Kind::Null;
    QString m_text;
    std::vector<std::pair<QString, JsonValue>> m_members;
};

// The reply body as a JSON object; nothing when it is none.
std::optional<JsonValue> parseObject(QStringView text);

} // namespace tessel::account
