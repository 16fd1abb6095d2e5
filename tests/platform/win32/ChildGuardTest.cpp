#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tessel::test::ChildProcess;
using tessel::test::ProcessById;

namespace {

constexpr ULONGLONG kTimeoutMs = 10000;

std::string contents(const std::wstring& fileName)
{
    const HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

// True once the file reads so, within the time-out.
bool waitForContents(const std::wstring& fileName, const std::string& expected)
{
    const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
    while (contents(fileName) != expected) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(20);
    }
    return true;
}

std::wstring recordPrefix()
{
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + L"tessel-guard-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(++counter);
}

} // namespace

// A program's children, each in a console of its own: once the program has
// ended, each child it did not let go gets exactly one Ctrl+C and can finish
// its work; a child let go gets nothing and runs on.
TEST(ChildGuardTest, TiedChildrenGetOneStopRequestAtTheProgramsEnd)
{
    const struct {
        const char* what;
        bool killed; // else the program ends by itself
        std::vector<std::wstring> children;
    } cases[] = {
        {"a killed program", true, {L"tie"}},
        {"a killed program with a child let go beside a tied one", true, {L"letgo", L"tie"}},
        {"a program that ends by itself", false, {L"tie", L"letgo", L"tie"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring prefix = recordPrefix();
        std::wstring arguments = L"program \"" + prefix + L"\"";
        for (const std::wstring& child : c.children)
            arguments += L" " + child;
        ChildProcess program(arguments);
        ASSERT_TRUE(program.started());

        std::vector<std::unique_ptr<ProcessById>> children;
        std::vector<std::wstring> records;
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            const DWORD pid = static_cast<DWORD>(std::stoul("0" + program.readLine()));
            ASSERT_NE(pid, 0u);
            children.push_back(std::make_unique<ProcessById>(pid));
            records.push_back(prefix + L"." + std::to_wstring(i));
        }
        // Nothing reaches a child while the program runs.
        for (const std::wstring& record : records)
            ASSERT_TRUE(waitForContents(record, "armed\n"));

        ASSERT_TRUE(c.killed ? program.kill() : program.finish());

        for (std::size_t i = 0; i < c.children.size(); ++i) {
            if (c.children[i] == L"tie") {
                EXPECT_TRUE(waitForContents(records[i], "armed\nstop\ndone\n")) << contents(records[i]);
                EXPECT_EQ(children[i]->exitCode(), 0u);
            }
        }
        // The guard has told the tied children; a child let go heard nothing.
        Sleep(300);
        for (std::size_t i = 0; i < c.children.size(); ++i) {
            if (c.children[i] == L"letgo") {
                EXPECT_EQ(contents(records[i]), "armed\n");
                EXPECT_TRUE(children[i]->running());
            }
        }
        children.clear();
        for (const std::wstring& record : records)
            DeleteFileW(record.c_str());
    }
}

// The program asks its engines to stop one by one, each with one Ctrl+C in its
// own console: the engine asked finishes its work and ends, one that does not
// end on Ctrl+C runs on, the others hear nothing, and the program itself
// neither ends nor takes the Ctrl+C for a request to end. Engines started
// afterwards hear Ctrl+C like the first.
TEST(ChildGuardTest, InterruptingAChildsConsoleReachesThatChildOnly)
{
    const std::wstring prefix = recordPrefix();
    ChildProcess program(L"asker \"" + prefix + L"\"", DETACHED_PROCESS);
    ASSERT_TRUE(program.started());
    std::vector<std::unique_ptr<ProcessById>> children;
    const auto record = [&](std::size_t n) { return prefix + L"." + std::to_wstring(n); };
    const auto start = [&](const std::string& command) {
        // A record that an earlier, aborted run left behind must not count.
        DeleteFileW(record(children.size()).c_str());
        program.writeLine(command);
        const DWORD pid = static_cast<DWORD>(std::stoul("0" + program.readLine()));
        children.push_back(std::make_unique<ProcessById>(pid));
        return pid != 0 && waitForContents(record(children.size() - 1), "armed\n");
    };
    const auto stop = [&](std::size_t n) {
        program.writeLine("stop " + std::to_string(n));
        return program.readLine();
    };
    ASSERT_TRUE(start("start"));
    ASSERT_TRUE(start("start stays"));
    ASSERT_TRUE(start("start"));

    EXPECT_EQ(stop(0), "sent");
    EXPECT_TRUE(waitForContents(record(0), "armed\nstop\ndone\n")) << contents(record(0));
    EXPECT_EQ(children[0]->exitCode(), 0u);

    EXPECT_EQ(stop(1), "sent");
    EXPECT_TRUE(waitForContents(record(1), "armed\nstop\n")) << contents(record(1));

    ASSERT_TRUE(start("start"));
    EXPECT_EQ(stop(3), "sent");
    EXPECT_TRUE(waitForContents(record(3), "armed\nstop\ndone\n")) << contents(record(3));
    EXPECT_EQ(children[3]->exitCode(), 0u);

    EXPECT_TRUE(program.finish());
    EXPECT_EQ(program.readLine(), "requests 0");
    EXPECT_EQ(contents(record(1)), "armed\nstop\n");
    EXPECT_TRUE(children[1]->running());
    EXPECT_EQ(contents(record(2)), "armed\n");
    EXPECT_TRUE(children[2]->running());

    children.clear();
    for (std::size_t n = 0; n < 4; ++n)
        DeleteFileW(record(n).c_str());
}
