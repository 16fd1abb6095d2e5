/*
 * Converts bytes to upper-case hexadecimal text and back; the decoder reads the text two
 * characters at a time through hexDigitValue, which gives -1 for any character that is not a
 * hexadecimal digit.
 */
#include "ConfigStore.h"

namespace tessel {

namespace {

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QString stringToHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray hexToString(const QString& hex)
{
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    // The test i + 1 < size skips a lone last character: "414" gives the single byte 0x41.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigitValue(hex.at(i));
        const int low = hexDigitValue(hex.at(i + 1));
        if (high < 0 || low < 0)
            break;
        bytes.append(char(high * 16 + low));
    }
    return bytes;
}

} // namespace tessel
