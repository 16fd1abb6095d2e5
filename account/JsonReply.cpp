/*
 * Parses reply text into JsonValue trees with a recursive-descent JsonParser that walks a
 * QStringView by index. It has one read* method per JSON form, and each returns false at the first
 * deviation. JsonValue::parse runs a whole document, and parseObject also requires the result to
 * be an object. member and textMember look up parsed members by first occurrence. Array elements
 * are checked but not stored, and nesting is capped at kMaxDepth containers.
 */
#include "JsonReply.h"

namespace tessel::account {

// A strict reader of RFC 8259 JSON text.
class JsonParser {
public:
    explicit JsonParser(QStringView text) : m_text(text) {}

    std::optional<JsonValue> document()
    {
        JsonValue value;
        skipSpace();
        if (!readValue(value, 0))
            return std::nullopt;
        // Anything but white space after the value fails the whole text, so "{} x" or two
        // concatenated objects give nothing.
        skipSpace();
        if (m_pos != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // At the end peek returns NUL, which matches no case and no digit, so truncated input fails
    // instead of reading past the view.
    char16_t peek() const { return atEnd() ? u'\0' : m_text[m_pos].unicode(); }

    void skipSpace()
    {
        while (!atEnd()) {
            const char16_t c = peek();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_pos;
        }
    }

    // Depth counts containers: the outermost object is depth 1, so 64 nested levels parse and the
    // 65th fails in readObject or readArray.
    bool readValue(JsonValue& value, int depth)
    {
        switch (peek()) {
        case u'{':
            return readObject(value, depth + 1);
        case u'[':
            return readArray(value, depth + 1);
        case u'"':
            value.m_kind = JsonValue::Kind::String;
            return readString(value.m_text);
        case u't':
            return readLiteral(value, u"true", JsonValue::Kind::Boolean);
        case u'f':
            return readLiteral(value, u"false", JsonValue::Kind::Boolean);
        case u'n':
            return readLiteral(value, u"null", JsonValue::Kind::Null);
        default:
            // Everything else, the end of the text included, must be a number; readNumber rejects
            // any other character.
            return readNumber(value);
        }
    }

    bool readObject(JsonValue& value, int depth)
    {
        if (depth > JsonValue::kMaxDepth)
            return false;
        value.m_kind = JsonValue::Kind::Object;
        ++m_pos;
        skipSpace();
        if (peek() == u'}') {
            ++m_pos;
            return true;
        }
        while (true) {
            QString name;
            // Member names must be quoted. This also rejects a trailing comma, as in {"a":1,},
            // because a } follows the comma instead of a quote.
            if (peek() != u'"' || !readString(name))
                return false;
            skipSpace();
            if (peek() != u':')
                return false;
            ++m_pos;
            skipSpace();
            JsonValue member;
            if (!readValue(member, depth))
                return false;
            // Duplicates are appended, not replaced, which lets member() return the first of a
            // name.
            value.m_members.emplace_back(std::move(name), std::move(member));
            skipSpace();
            if (peek() == u'}') {
                ++m_pos;
                return true;
            }
            if (peek() != u',')
                return false;
            ++m_pos;
            skipSpace();
        }
    }

    // Array elements are checked but not kept: no reply is read by position.
    bool readArray(JsonValue& value, int depth)
    {
        if (depth > JsonValue::kMaxDepth)
            return false;
        value.m_kind = JsonValue::Kind::Array;
        ++m_pos;
        skipSpace();
        if (peek() == u']') {
            ++m_pos;
            return true;
        }
        while (true) {
            // Each element is parsed fully for its syntax and depth, then dropped; the array keeps
            // only its kind.
            JsonValue element;
            if (!readValue(element, depth))
                return false;
            skipSpace();
            if (peek() == u']') {
                ++m_pos;
                return true;
            }
            if (peek() != u',')
                return false;
            ++m_pos;
            skipSpace();
        }
    }

    bool readLiteral(JsonValue& value, QStringView literal, JsonValue::Kind kind)
    {
        // Only the literal's characters are compared. A following letter, as in "truex", is left
        // for the caller, whose next check for a separator or the end then fails.
        if (m_text.mid(m_pos, literal.size()) != literal)
            return false;
        m_pos += literal.size();
        value.m_kind = kind;
        value.m_text = literal.toString();
        return true;
    }

    bool readDigits()
    {
        const qsizetype start = m_pos;
        while (peek() >= u'0' && peek() <= u'9')
            ++m_pos;
        return m_pos > start;
    }

    bool readNumber(JsonValue& value)
    {
        const qsizetype start = m_pos;
        if (peek() == u'-')
            ++m_pos;
        // A leading zero stands alone: in "012" only "0" is read, and the remaining "12" fails at
        // the caller.
        if (peek() == u'0')
            ++m_pos;
        else if (!readDigits())
            return false;
        if (peek() == u'.') {
            ++m_pos;
            if (!readDigits())
                return false;
        }
        if (peek() == u'e' || peek() == u'E') {
            ++m_pos;
            if (peek() == u'+' || peek() == u'-')
                ++m_pos;
            if (!readDigits())
                return false;
        }
        value.m_kind = JsonValue::Kind::Number;
        // The text is kept exactly as written, for example "-1.50e+3", without conversion to a
        // double.
        value.m_text = m_text.mid(start, m_pos - start).toString();
        return true;
    }

    bool readHex4(char16_t& unit)
    {
        if (m_pos + 4 > m_text.size())
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = m_text[m_pos++].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return false;
            unit = char16_t(unit * 16 + digit);
        }
        return true;
    }

    bool readString(QString& out)
    {
        // Skips the opening quote that the caller has already seen.
        ++m_pos;
        out.clear();
        while (!atEnd()) {
            const char16_t c = m_text[m_pos++].unicode();
            if (c == u'"')
                return true;
            // Raw control characters, line breaks included, are refused inside a string; they must
            // come escaped.
            if (c < 0x20)
                return false;
            if (c != u'\\') {
                out.append(QChar(c));
                continue;
            }
            if (atEnd())
                return false;
            const char16_t escape = m_text[m_pos++].unicode();
            switch (escape) {
            case u'"': out.append(u'"'); break;
            case u'\\': out.append(u'\\'); break;
            case u'/': out.append(u'/'); break;
            case u'b': out.append(u'\b'); break;
            case u'f': out.append(u'\f'); break;
            case u'n': out.append(u'\n'); break;
            case u'r': out.append(u'\r'); break;
            case u't': out.append(u'\t'); break;
            case u'u': {
                char16_t unit;
                if (!readHex4(unit))
                    return false;
                out.append(QChar(unit));
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

std::optional<JsonValue> JsonValue::parse(QStringView text)
{
    return JsonParser(text).document();
}

const JsonValue* JsonValue::member(QStringView name) const
{
    for (const auto& [memberName, value] : m_members)
        if (memberName == name)
            return &value;
    return nullptr;
}

std::optional<QString> JsonValue::textMember(QStringView name) const
{
    const JsonValue* value = member(name);
    if (!value)
        return std::nullopt;
    switch (value->kind()) {
    case Kind::String:
    case Kind::Number:
    case Kind::Boolean:
        // Numbers and booleans come back as written: 42 gives "42", and true gives "true".
        return value->text();
    case Kind::Null:
    case Kind::Array:
    case Kind::Object:
        break;
    }
    return std::nullopt;
}

std::optional<JsonValue> parseObject(QStringView text)
{
    std::optional<JsonValue> value = JsonValue::parse(text);
    // A valid array or scalar, such as "[1]", still gives nothing.
    if (!value || !value->isObject())
        return std::nullopt;
    return value;
}

} // namespace tessel::account
