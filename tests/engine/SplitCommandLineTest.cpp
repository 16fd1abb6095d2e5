/*
 * Checks that EngineProcess::splitCommandLine splits a command line into arguments as the Windows
 * runtime does. In the program token, quotes only group. After it, backslashes before a quote are
 * halved, an odd count makes that quote literal, and a doubled quote inside a quoted part gives
 * one quote. It also checks that arguments quoted by quoteWindowsArgument and joined by
 * EngineProcess::windowsArguments split back into the same list, using worked tables, a list of
 * hard arguments and random lists.
 */
#include "EngineProcess.h"
#include "WindowsArgument.h"

#include "QtPrinters.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using tessel::EngineProcess;

namespace {

struct SplitCase {
    const char16_t* commandLine;
    QStringList arguments;
};

TEST(SplitCommandLine, SplitsLikeTheWindowsRuntime)
{
    // Worked example: in a\\\"b the three backslashes give one backslash and an escaped quote,
    // hence a\"b. In "C:\dir\" next the \" is a literal quote, so the quoted part runs to the end
    // as one argument.
    const SplitCase cases[] = {
        {u"", {}},
        {u" \t ", {}},
        {uR"("/data/brindle/Tessel/rcbrd.exe" mount photos:media01 "/home/u/Mounts/photos" --stats 1s )"
         uR"(--config "/home/u/.config/brindle/Tessel/brdtessel.conf" --volname photos)",
         {"/data/brindle/Tessel/rcbrd.exe", "mount", "photos:media01", "/home/u/Mounts/photos", "--stats", "1s",
          "--config", "/home/u/.config/brindle/Tessel/brdtessel.conf", "--volname", "photos"}},
        // The program: quotes group, backslashes never escape.
        {uR"("C:\Program Files\Tessel\" next)", {R"(C:\Program Files\Tessel\)", "next"}},
        {uR"(C:\Tools\engine.exe a)", {R"(C:\Tools\engine.exe)", "a"}},
        {uR"("/opt/my tools"/engine a)", {"/opt/my tools/engine", "a"}},
        // Blanks, tabs and empty arguments.
        {u"p\t a  \t\tb   ", {"p", "a", "b"}},
        {uR"(p "" b "")", {"p", "", "b", ""}},
        {u"p \"a b\tc\" d", {"p", "a b\tc", "d"}},
        {uR"(p --config="/a b/c" x"y z"w)", {"p", "--config=/a b/c", "xy zw"}},
        // Backslashes.
        {uR"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
        {uR"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
        {uR"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {uR"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        {uR"(p "C:\dir\\" next)", {"p", R"(C:\dir\)", "next"}},
        {uR"(p "C:\dir\" next)", {"p", R"(C:\dir" next)"}},
        {uR"(p a\)", {"p", R"(a\)"}},
        // Quotes in quoted parts, and a quote that is never closed.
        {uR"(p "a ""quoted"" word" b)", {"p", R"(a "quoted" word)", "b"}},
        {uR"(p """" x)", {"p", R"(")", "x"}},
        {uR"(p "open to the end  )", {"p", "open to the end  "}},
    };
    for (const SplitCase& c : cases) {
        // The tables use char16_t literals, so they are read as UTF-16.
        const QString commandLine = QString::fromUtf16(c.commandLine);
        EXPECT_EQ(EngineProcess::splitCommandLine(commandLine), c.arguments) << commandLine.toStdString();
    }
}

} // namespace

namespace {

QString quoteArgument(const QString& argument)
{
    // quoteWindowsArgument works on wide strings, so the argument is converted both ways.
    return QString::fromStdWString(tessel::quoteWindowsArgument(argument.toStdWString()));
}

// The program, as Windows puts it before the arguments, then the arguments
// as the engine's process gets them there.
QStringList roundTrip(const QStringList& arguments)
{
    // A quoted program goes first, so the program rules take only that token and every test
    // argument gets the argument rules.
    const QString commandLine =
        QStringLiteral("\"C:\\Tools\\engine.exe\" ") + EngineProcess::windowsArguments(arguments);
    QStringList split = EngineProcess::splitCommandLine(commandLine);
    // Guards removeFirst, which needs a non-empty list.
    if (!split.isEmpty())
        split.removeFirst();
    return split;
}

TEST(QuoteWindowsArgument, PlainArgumentsStayAsTheyAre)
{
    // Arguments that need no quotes stay unchanged. Their backslashes are kept because none stands
    // before a quote.
    for (const char* plain : {"mount", "photos:media01", "--stats", R"(C:\dir\)", "a\\\\b", "ünïcode"})
        EXPECT_EQ(quoteArgument(QString::fromUtf8(plain)), QString::fromUtf8(plain));
    // An empty argument becomes "" so that it still counts as an argument.
    EXPECT_EQ(quoteArgument(""), R"("")");
    // Inside quotes, the trailing backslash is doubled so that it does not escape the closing
    // quote.
    EXPECT_EQ(quoteArgument(R"(C:\My Mounts\)"), R"("C:\My Mounts\\")");
    EXPECT_EQ(quoteArgument(R"(say "hi")"), R"("say \"hi\"")");
}

TEST(QuoteWindowsArgument, SplittingGivesEveryArgumentBack)
{
    const QStringList hostile{
        "", " ", "a b", "\t", "\"", "\"\"", "\\", "\\\\", "a\\", "a\\\\", "\\\"", "a\\\"b", "C:\\My Mounts\\",
        "\"C:\\x\" y", "-leading", "--config=/a b/c", "ünï cödé ✓", "line\nbreak", "tab\tinside", "end quote\"",
        "\\\\server\\share\\", "x\"\"y", "   ",
    };
    // Splitting the whole list checks how neighbouring arguments affect each other; each argument
    // alone is checked below.
    EXPECT_EQ(roundTrip(hostile), hostile);
    for (const QString& argument : hostile)
        EXPECT_EQ(roundTrip({argument}), QStringList{argument}) << argument.toStdString();
}

TEST(QuoteWindowsArgument, RandomArgumentsSurviveTheRoundTrip)
{
    // Drawn mostly from the characters the splitter treats specially.
    const QString alphabet = QStringLiteral("\\\\\\\"\"  \tab-:ü\n/");
    // A fixed seed makes every run draw the same lists, so a failure can be reproduced.
    QRandomGenerator random(20261212);
    for (int round = 0; round < 2000; ++round) {
        QStringList arguments;
        // Each round draws 1 to 4 arguments of length 0 to 11, so empty arguments occur.
        const int count = random.bounded(1, 5);
        for (int a = 0; a < count; ++a) {
            QString argument;
            const int length = random.bounded(0, 12);
            for (int c = 0; c < length; ++c)
                argument += alphabet[random.bounded(alphabet.size())];
            arguments << argument;
        }
        // The first failing list stops the test and is printed with | between arguments to show
        // their edges.
        ASSERT_EQ(roundTrip(arguments), arguments) << arguments.join(u'|').toStdString();
    }
}

} // namespace
