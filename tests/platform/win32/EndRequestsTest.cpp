#include "ChildProcess.h"
#include "EndRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using tessel::test::ChildProcess;
using tessel::win32::EndRequests;

namespace {

constexpr ULONGLONG kTimeoutMs = 10000;

bool waitUntil(const std::function<bool()>& condition)
{
    const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(10);
    }
    return true;
}

// The watcher's window in another process, as the system finds the windows
// to tell of the session's end.
HWND windowOf(DWORD pid)
{
    struct Search {
        DWORD pid;
        HWND window = nullptr;
    } search{pid};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(parameter);
            wchar_t className[64];
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search.pid && GetClassNameW(window, className, 64)
                && std::wstring(className) == EndRequests::kWindowClass) {
                search.window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.window;
}

bool askToEndSession(DWORD pid)
{
    const HWND window = windowOf(pid);
    DWORD_PTR answer = 0;
    return window
        && SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer)
        && answer == TRUE;
}

bool pressCtrlC(DWORD pid)
{
    // Only a process without a console of its own can reach another's.
    ChildProcess sender(L"interrupt " + std::to_wstring(pid), DETACHED_PROCESS);
    return sender.finish();
}

} // namespace

// A watching program in a console of its own. A second request, during the
// shutdown that the first began, must not end it half-way.
TEST(EndRequestsTest, RequestsReachAWatchingProgramAndLaterOnesLeaveItsShutdownWhole)
{
    const struct {
        const char* what;
        bool (*send)(DWORD pid);
    } ways[] = {
        {"Ctrl+C in its console", pressCtrlC},
        {"the session's end", askToEndSession},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        ChildProcess program(L"watch", CREATE_NO_WINDOW);
        ASSERT_EQ(program.readLine(), "ready");
        ASSERT_TRUE(way.send(program.pid()));
        ASSERT_EQ(program.readLine(), "request");
        ASSERT_TRUE(way.send(program.pid()));
        EXPECT_EQ(program.readLine(), "done 2");
        EXPECT_TRUE(program.finish());
    }
}

TEST(EndRequestsTest, SessionEndMessagesAreRequestsUnlessTheEndWasCancelled)
{
    int requests = 0;
    {
        EndRequests watcher([&] { ++requests; });
        const HWND window = FindWindowW(EndRequests::kWindowClass, nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(IsWindowVisible(window));
        const struct {
            const char* what;
            UINT message;
            WPARAM wParam;
            LPARAM lParam;
            LRESULT answer;
            int requests;
        } cases[] = {
            {"a log-off is asked for", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, TRUE, 1},
            {"the log-off was cancelled", WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, 0, 1},
            {"a restart for an update is asked for", WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, TRUE, 2},
            {"the session ends", WM_ENDSESSION, TRUE, 0, 0, 3},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(SendMessageW(window, c.message, c.wParam, c.lParam), c.answer);
            EXPECT_EQ(requests, c.requests);
        }
    }
    EXPECT_EQ(FindWindowW(EndRequests::kWindowClass, nullptr), nullptr);
}

// The system ends the process as soon as the handler returns from the close of
// the console, a log-off or a shut-down; the handler holds it until the watcher
// has gone, that is, until the program's shutdown has run.
TEST(EndRequestsTest, ClosingConsoleEventsHoldTheProcessUntilTheWatcherEnds)
{
    const struct {
        const char* what;
        DWORD event;
        bool held;
    } cases[] = {
        {"Ctrl+C", CTRL_C_EVENT, false},
        {"Ctrl+Break", CTRL_BREAK_EVENT, false},
        {"the console closes", CTRL_CLOSE_EVENT, true},
        {"a log-off", CTRL_LOGOFF_EVENT, true},
        {"a shut-down", CTRL_SHUTDOWN_EVENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Handler {
            std::atomic<int> answer{-1};
            std::atomic<bool> returned{false};
        };
        std::atomic<int> requests{0};
        auto watcher = std::make_unique<EndRequests>([&] { ++requests; });
        // Shared, so that a handler that never returns outlives the test safely.
        const auto handler = std::make_shared<Handler>();
        std::thread([handler, event = c.event] {
            handler->answer = EndRequests::consoleEvent(event);
            handler->returned = true;
        }).detach();

        ASSERT_TRUE(waitUntil([&] { return requests == 1; }));
        if (c.held) {
            Sleep(200);
            EXPECT_FALSE(handler->returned);
        } else {
            EXPECT_TRUE(waitUntil([&] { return handler->returned.load(); }));
        }
        watcher.reset();
        ASSERT_TRUE(waitUntil([&] { return handler->returned.load(); }));
        EXPECT_EQ(handler->answer, TRUE);
        EXPECT_EQ(requests, 1);
    }
    EXPECT_EQ(EndRequests::consoleEvent(CTRL_C_EVENT), FALSE) << "without a watcher the system's own handling applies";
}
