#include "EngineProcess.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using tessel::EngineProcess;

namespace {

struct SplitCase {
    const char16_t* commandLine;
    QStringList arguments;
};

TEST(SplitCommandLine, SplitsLikeTheWindowsRuntime)
{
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
        const QString commandLine = QString::fromUtf16(c.commandLine);
        EXPECT_EQ(EngineProcess::splitCommandLine(commandLine), c.arguments) << commandLine.toStdString();
    }
}

} // namespace
