#include "BucketName.h"

#include <bitset>

namespace tessel {

namespace {

std::bitset<256> makeBucketNameChars()
{
    std::bitset<256> chars;
    for (char c = '0'; c <= '9'; ++c)
        chars.set(static_cast<unsigned char>(c));
    for (char c = 'a'; c <= 'z'; ++c)
        chars.set(static_cast<unsigned char>(c));
    chars.set('_');
    return chars;
}

} // namespace

bool isBucketNameChar(QChar c)
{
    static const std::bitset<256> chars = makeBucketNameChars();
    return c.unicode() <= 255 && chars.test(c.unicode());
}

QString cleanBucketName(const QString& name)
{
    QString cleaned = name;
    for (QChar& c : cleaned) {
        if (!isBucketNameChar(c))
            c = QLatin1Char('_');
    }
    return cleaned;
}

bool isSafeBucketName(const QString& name)
{
    if (name.startsWith(u'-') || name.contains(QStringLiteral("..")))
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isSafeBucketId(const QString& id)
{
    if (id.startsWith(u'-'))
        return false;
    for (const QChar c : id) {
        if (c.isSpace() || c == u'"' || c == u'\'' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace tessel
