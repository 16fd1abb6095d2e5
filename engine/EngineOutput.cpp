/*
 * Splits an engine's raw console bytes into lines. read finds each CR or LF, passes the bytes
 * before it to append, which collects them in m_line and enforces the length cap, and then calls
 * endLine, which emits the line and resets. Bytes left after the last line end stay in m_line and
 * are also emitted as a partial text; finish emits them as a whole line.
 */
#include "EngineOutput.h"

#include <QStringDecoder>
#include <algorithm>

namespace tessel {

namespace {

QString withoutNul(QString text)
{
    text.remove(QChar(u'\0'));
    return text;
}

QString decodeLine(const QByteArray& bytes)
{
    return withoutNul(QString::fromLocal8Bit(bytes));
}

// A character whose bytes have not all arrived (or were cut off) is left out.
QString decodeBeginning(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::System);
    return withoutNul(decoder.decode(bytes));
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

} // namespace

void EngineOutput::read(QByteArrayView bytes, std::deque<Text>& out)
{
    if (bytes.isEmpty())
        return;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* start = begin;
    for (const char* c = std::find_if(start, end, isLineEnd); c != end;
         c = std::find_if(start, end, isLineEnd)) {
        append(QByteArrayView(start, c), out);
        endLine(out);
        // A CR followed by LF in the same read is one line end; a CR that ends one read and an LF
        // that starts the next give an extra empty line.
        if (*c == '\r' && c + 1 != end && c[1] == '\n')
            ++c;
        start = c + 1;
    }
    append(QByteArrayView(start, end), out);
    // Each read that ends inside a line emits that line's beginning again, so the same line can
    // arrive as several partial texts, each one longer.
    if (!m_line.isEmpty() && !m_dropping)
        out.push_back({decodeBeginning(m_line), false});
}

void EngineOutput::finish(std::deque<Text>& out)
{
    if (!m_line.isEmpty() && !m_dropping)
        out.push_back({decodeLine(m_line), true});
    clear();
}

void EngineOutput::clear()
{
    m_line.clear();
    m_dropping = false;
}

void EngineOutput::append(QByteArrayView bytes, std::deque<Text>& out)
{
    if (m_dropping || bytes.isEmpty())
        return;
    // One byte over the limit tells that the line is too long.
    const qsizetype room = kMaxLineBytes + 1 - m_line.size();
    m_line.append(bytes.first(std::min(room, bytes.size())));
    if (m_line.size() <= kMaxLineBytes)
        return;
    out.push_back({decodeBeginning(QByteArrayView(m_line).first(kMaxLineBytes)), true});
    m_line.clear();
    m_dropping = true;
}

void EngineOutput::endLine(std::deque<Text>& out)
{
    if (!m_dropping)
        out.push_back({decodeLine(m_line), true});
    m_line.clear();
    m_dropping = false;
}

} // namespace tessel
