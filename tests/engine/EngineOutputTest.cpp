#include "EngineOutput.h"

#include "QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

using tessel::EngineOutput;

namespace {

constexpr qsizetype kMax = EngineOutput::kMaxLineBytes;

// Every text handed out for these reads (and the end of the output, when
// asked): "E:<line>" or "B:<beginning>"; long runs of "x" are shown as "x*<n>".
QStringList textsOf(const std::vector<QByteArray>& reads, bool finish)
{
    EngineOutput output;
    std::deque<EngineOutput::Text> texts;
    for (const QByteArray& read : reads)
        output.read(read, texts);
    if (finish)
        output.finish(texts);
    QStringList shown;
    for (const EngineOutput::Text& text : texts) {
        QString body = text.text;
        const qsizetype run = body.size() - QString(body).remove(u'x').size();
        if (run > 16 && body.startsWith(QString(run, u'x')))
            body = QStringLiteral("x*%1").arg(run) + body.mid(run);
        shown << (text.entireLine ? QStringLiteral("E:") : QStringLiteral("B:")) + body;
    }
    return shown;
}

QByteArray xs(qsizetype n)
{
    return QByteArray(n, 'x');
}

TEST(EngineOutput, OverLongLinesAreCutOnceAndTheirRestDropped)
{
    const QString limit = QStringLiteral("x*%1").arg(kMax);
    const struct {
        const char* name;
        std::vector<QByteArray> reads;
        bool finish;
        QStringList texts;
    } cases[] = {
        {"exactly the limit", {xs(kMax) + "\nnext\n"}, false, {"E:" + limit, "E:next"}},
        {"one byte over", {xs(kMax + 1) + "\nnext\n"}, false, {"E:" + limit, "E:next"}},
        {"limit reached over reads", {xs(kMax - 1), "xx", "yy\r\nnext\n"}, false,
         {QStringLiteral("B:x*%1").arg(kMax - 1), "E:" + limit, "E:next"}},
        {"rest spans reads", {xs(kMax + 5), xs(3 * kMax), "zz\r", "\nnext\n"}, false,
         {"E:" + limit, "E:", "E:next"}},
        {"cut inside a character", {xs(kMax - 1) + "\xc3\xa9" "z\n"}, false,
         {QStringLiteral("E:x*%1").arg(kMax - 1)}},
        {"output ends while the rest is dropped", {xs(kMax + 10)}, true, {"E:" + limit}},
        {"output ends inside a short line", {"ab"}, true, {"B:ab", "E:ab"}},
        {"a read of many lines", {"a\nb\r\nc\rd"}, true, {"E:a", "E:b", "E:c", "B:d", "E:d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textsOf(c.reads, c.finish), c.texts) << c.name;
}

// A line that never ends is read in 64 KiB pieces; past the limit nothing
// more is kept or handed out.
TEST(EngineOutput, EndlessLineKeepsNothingPastTheLimit)
{
    EngineOutput output;
    std::deque<EngineOutput::Text> texts;
    const QByteArray piece = xs(64 * 1024);
    for (int i = 0; i < 160; ++i)
        output.read(piece, texts);
    // The first read fills the line up to the limit; the second cuts it.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_FALSE(texts[0].entireLine);
    EXPECT_TRUE(texts[1].entireLine);
    EXPECT_EQ(texts[1].text.size(), kMax);
    output.read("\nafter\n", texts);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.back().text, QStringLiteral("after"));
}

} // namespace
