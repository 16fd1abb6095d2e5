#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <deque>

namespace tessel {

// Cuts an engine's console output into lines at CR, LF or CR LF, read by read.
// The line end is not part of a line; NUL characters are dropped; the bytes
// are decoded with the system's code page. A line longer than kMaxLineBytes is
// cut there and delivered once; the rest of it, up to its line end, is
// dropped. So a line that never ends costs time in proportion to its length
// and at most kMaxLineBytes of memory.
class EngineOutput {
public:
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    struct Text {
        QString text;
        // False for the text so far of a line that a read ended in; the whole
        // line follows once it ends (or is cut).
        bool entireLine;
    };

    // One read: appends the lines it ended, in order, then the beginning of
    // the line it ended inside of, if any. An empty read appends nothing.
    void read(QByteArrayView bytes, std::deque<Text>& out);
    // The output has ended: appends the line it ended inside of, if any.
    void finish(std::deque<Text>& out);
    // Forgets everything read so far.
    void clear();

private:
    void append(QByteArrayView bytes, std::deque<Text>& out);
    void endLine(std::deque<Text>& out);

    // Bytes of the line not yet ended; never a line end, at most kMaxLineBytes.
    QByteArray m_line;
    // The line was cut; its rest is dropped up to its line end.
    bool m_dropping = false;
};

} // namespace tessel
