/*
 * Checks quoteWindowsArgument by quoting lists of arguments into a command line and splitting them
 * again, both with CommandLineToArgvW in this process and with the C run-time of the probe
 * process. The outputs are compared as hexadecimal lines, so a tab, a line end or a lost backslash
 * shows up as a different unit. The inputs are a fixed list of hard cases plus random lines, whose
 * seed appears in the trace so that a failure can be repeated.
 */
#include "ChildProcess.h"
#include "HexLines.h"
#include "WindowsArgument.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using tessel::quoteWindowsArgument;

namespace {

// Arguments that meet every rule of the splitter: blanks, tabs, line ends,
// quotes, backslashes before quotes and at the end, and text outside ASCII.
const std::vector<std::wstring>& hostileArguments()
{
    static const std::vector<std::wstring> arguments = {
        L"",
        L" ",
        L"plain",
        L"two words",
        L"tab\there",
        L"line\nend",
        L"vertical\vtab",
        L"\"",
        L"\"\"",
        L"\"quoted\"",
        L"say \"hi\"",
        L"\\",
        L"\\\\",
        L"ends with\\",
        L"ends with\\\\",
        L"C:\\Program Files\\",
        L"\\\\server\\share\\folder\\",
        L"a\\\"b",
        L"a\\\\\"b",
        L"\\\"",
        L"\\\\\"",
        L"a\\b\\c",
        L"--config=\"C:\\Users\\me\\brdtessel.conf\"",
        L"photos:media01/2020 and more",
        L"%PATH% ^& | < > ( ) !",
        L"\u00fcml\u00e4ut \u65e5\u672c\u8a9e",
        L"\U0001F600 outside the basic plane",
        L" leading and trailing ",
        L"\"\\",
    };
    return arguments;
}

// Random arguments made mostly of the characters the quoting must handle.
std::vector<std::vector<std::wstring>> randomCommandLines(unsigned seed, int count)
{
    // The backslash and the quote appear twice to make them more likely. The emoji adds a
    // surrogate pair of two units.
    static const std::wstring pieces[] = {L"a", L"Z", L" ", L"\t", L"\\", L"\\", L"\"", L"\"", L"\n",
                                          L"\u00fc", L"\U0001F600", L":", L"%"};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> argumentCount(1, 5);
    // A length of 0 makes empty arguments, which must survive as "".
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::vector<std::vector<std::wstring>> lines(count);
    for (auto& line : lines) {
        line.resize(argumentCount(random));
        for (std::wstring& argument : line) {
            for (int n = length(random); n > 0; --n)
                argument += pieces[piece(random)];
        }
    }
    return lines;
}

std::wstring commandLineTail(const std::vector<std::wstring>& arguments)
{
    // Each quoted argument gets a leading space, so the tail can follow a program name directly.
    std::wstring tail;
    for (const std::wstring& argument : arguments)
        tail += L' ' + quoteWindowsArgument(argument);
    return tail;
}

// What the system's splitter gives back for a program and the arguments.
std::vector<std::wstring> splitBySystem(const std::vector<std::wstring>& arguments)
{
    // The program name has its own splitting rules, so a fixed quoted path is used and its element
    // 0 is dropped below.
    const std::wstring commandLine = L"\"C:\\Program Files\\brindle\\rcbrd.exe\"" + commandLineTail(arguments);
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(commandLine.c_str(), &count);
    // The sentinel can never equal a hex dump, so a failed split fails the comparison.
    if (!split)
        return {L"<split failed>"};
    std::vector<std::wstring> result(split + 1, split + count);
    // CommandLineToArgvW returns one allocation that must be freed with LocalFree.
    LocalFree(split);
    return result;
}

std::string show(const std::vector<std::wstring>& arguments)
{
    return tessel::test::hexLines(arguments);
}

} // namespace

TEST(WindowsArgumentTest, SystemSplitterGivesBackHostileArguments)
{
    for (const std::wstring& argument : hostileArguments())
        EXPECT_EQ(show(splitBySystem({argument})), show({argument}));
    // Putting all the arguments on one line checks that quoting one of them never spills into the
    // next.
    EXPECT_EQ(show(splitBySystem(hostileArguments())), show(hostileArguments())) << "all on one line";
}

TEST(WindowsArgumentTest, SystemSplitterGivesBackRandomArguments)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // ASSERT stops at the first mismatch, so the trace shows a single failing line with its seed.
    for (const auto& line : randomCommandLines(seed, 3000))
        ASSERT_EQ(show(splitBySystem(line)), show(line));
}

// The C run-time library of a started program splits its own command line.
TEST(WindowsArgumentTest, StartedProgramGetsBackItsArguments)
{
    std::vector<std::vector<std::wstring>> lines = {hostileArguments()};
    // The "next" after each argument shows when a trailing backslash or quote swallows the
    // separator.
    for (const std::wstring& argument : hostileArguments())
        lines.push_back({argument, L"next"});
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (auto& line : randomCommandLines(seed, 40))
        lines.push_back(line);

    for (const auto& line : lines) {
        tessel::test::ChildProcess probe(L"args" + commandLineTail(line));
        std::string output;
        // The probe prints one line per argument and then "end", so line.size() + 1 lines are
        // read.
        for (std::size_t i = 0; i <= line.size(); ++i)
            output += probe.readLine() + '\n';
        ASSERT_EQ(output, show(line));
    }
}
