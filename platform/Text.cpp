#include "Text.h"

#include <QList>

namespace tessel {

namespace {

QString mapLetters(const QString& text, char16_t from, char16_t to)
{
    QString mapped = text;
    for (QChar& c : mapped) {
        if (c.unicode() >= from && c.unicode() <= from + 25)
            c = QChar(char16_t(c.unicode() - from + to));
    }
    return mapped;
}

} // namespace

QString lowerAZ(const QString& text)
{
    return mapLetters(text, u'A', u'a');
}

QString upperAZ(const QString& text)
{
    return mapLetters(text, u'a', u'A');
}

QString trimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

QString shortened(const QString& text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype length = maxLength;
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length) + QChar(0x2026);
}

QString oneLine(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            result += u' ';
            break;
        default:
            result += QChar::fromUcs4(c);
        }
    }
    return result;
}

} // namespace tessel
