// A helper process for the tests of the Windows calls.
//   tessel_win32_probe hold <name> [spawn]  takes the named mutex and prints its
//       last error; with "spawn" it then starts a sleeping child that inherits
//       its handles and prints the child's process id; it keeps the mutex until
//       its standard input closes.
//   tessel_win32_probe once <name>    takes the named mutex, prints its last error
//       and ends.
//   tessel_win32_probe sleep          sleeps for a minute.
//   tessel_win32_probe args <arg>...  prints each argument as hexadecimal UTF-16
//       units, one line each, then "end".
//   tessel_win32_probe record <file> <arg>...  writes the same lines into a file.
//   tessel_win32_probe program <record> tie|letgo...  starts one stoppable child
//       per word (records <record>.0, <record>.1, ...), each in a console of its
//       own, ties it to its life (with "letgo" lets it go again) and prints its
//       process id; runs until its standard input closes.
//   tessel_win32_probe stoppable <record> [stays]  writes "armed" to the record,
//       then "stop" for every Ctrl+C it gets; after the first one it takes a
//       moment for its work, writes "done" and ends with exit code 0 (with
//       "stays" it runs on).
//   tessel_win32_probe asker <record>  a program that watches for requests to
//       end and asks children to stop, one command per line of its input:
//       "start" starts a stoppable child in a console of its own ("start stays"
//       one that runs on; records <record>.0, <record>.1, ...) and prints its
//       process id; "stop <n>" sends Ctrl+C to the n-th child's console and
//       prints "sent" or "not sent". At the end of its input it prints
//       "requests <count>" and ends.
//   tessel_win32_probe interrupt <pid>  sends Ctrl+C to the console of a process.
//   tessel_win32_probe watch  watches for requests to end, printing "ready";
//       at the first request it prints "request" and starts its shutdown, which
//       ends at the next request (or after half a minute) with "done <requests>".

#include "ChildGuard.h"
#include "EndRequests.h"
#include "HexLines.h"
#include "NamedMutex.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string hexLinesOf(int argc, wchar_t** argv, int first)
{
    return tessel::test::hexLines(std::vector<std::wstring>(argv + first, argv + argc));
}

void waitForEndOfInput()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
}

// Starts this program again, inheriting its handles; the new process id, 0
// when it did not start.
DWORD startSelf(const std::wstring& arguments, DWORD creationFlags)
{
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return 0;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr,
                        &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

bool spawnSleepingChild()
{
    const DWORD pid = startSelf(L"sleep", 0);
    if (pid)
        std::printf("%lu\n", pid);
    return pid != 0;
}

// A program with children tied to its life, started the way the program
// starts its engines: inheriting its handles, each in a console of its own.
int runProgram(int argc, wchar_t** argv)
{
    for (int i = 3; i < argc; ++i) {
        const DWORD child = startSelf(L"stoppable \"" + std::wstring(argv[2]) + L"." + std::to_wstring(i - 3) + L"\"",
                                      CREATE_NO_WINDOW);
        if (!child)
            return 3;
        tessel::win32::stopChildAtProgramEnd(child);
        if (std::wcscmp(argv[i], L"letgo") == 0)
            tessel::win32::letChildGo(child);
        std::printf("%lu\n", child);
        std::fflush(stdout);
    }
    waitForEndOfInput();
    return 0;
}

std::mutex g_recordLock;
std::wstring g_record;
HANDLE g_stopRequested = nullptr;

void appendToRecord(const char* line)
{
    const std::lock_guard lock(g_recordLock);
    if (FILE* file = _wfopen(g_record.c_str(), L"ab")) {
        std::fputs(line, file);
        std::fclose(file);
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    appendToRecord(event == CTRL_C_EVENT ? "stop\n" : "other event\n");
    SetEvent(g_stopRequested);
    return TRUE;
}

int runStoppable(const wchar_t* record, bool stays)
{
    g_record = record;
    g_stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    appendToRecord("armed\n");
    if (WaitForSingleObject(g_stopRequested, 60000) != WAIT_OBJECT_0 || stays) {
        Sleep(60000);
        return 3;
    }
    // The work left after the request, as an unmount.
    Sleep(300);
    appendToRecord("done\n");
    return 0;
}

// The next line of the standard input without its line end; false at its end.
bool readInputLine(std::string& line)
{
    line.clear();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n')
            return true;
        if (c != '\r')
            line += c;
    }
    return !line.empty();
}

// A program that asks its engines to stop, as the program does: it watches
// for requests to end, and starts its children in consoles of their own.
int runAsker(const wchar_t* record)
{
    LONG requests = 0;
    tessel::win32::EndRequests watcher([&] { InterlockedIncrement(&requests); });
    std::vector<DWORD> children;
    std::string command;
    while (readInputLine(command)) {
        if (command == "start" || command == "start stays") {
            const DWORD child = startSelf(L"stoppable \"" + std::wstring(record) + L"." + std::to_wstring(children.size())
                                              + L"\"" + (command == "start" ? L"" : L" stays"),
                                          CREATE_NO_WINDOW);
            if (!child)
                return 3;
            children.push_back(child);
            std::printf("%lu\n", child);
        } else if (command.rfind("stop ", 0) == 0) {
            const std::size_t n = std::stoul(command.substr(5));
            if (n >= children.size())
                return 3;
            std::puts(tessel::win32::interruptConsole(children[n]) ? "sent" : "not sent");
        } else {
            return 3;
        }
        std::fflush(stdout);
    }
    std::printf("requests %ld\n", requests);
    std::fflush(stdout);
    return 0;
}

// Waits for the event, handling the thread's messages meanwhile.
bool pumpUntil(HANDLE event, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, DWORD(deadline - now), QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            return true;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

int runWatch()
{
    const HANDLE requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    LONG requests = 0;
    tessel::win32::EndRequests watcher([&] {
        InterlockedIncrement(&requests);
        SetEvent(requested);
    });
    std::puts("ready");
    std::fflush(stdout);
    if (!pumpUntil(requested, 30000))
        return 3;
    std::puts("request");
    std::fflush(stdout);
    pumpUntil(requested, 30000);
    std::printf("done %ld\n", requests);
    std::fflush(stdout);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if ((mode == L"hold" || mode == L"once") && argc > 2) {
        tessel::win32::NamedMutex mutex(argv[2]);
        std::printf("%lu\n", mutex.lastError());
        std::fflush(stdout);
        if (mode == L"once")
            return 0;
        if (argc > 3 && std::wcscmp(argv[3], L"spawn") == 0 && !spawnSleepingChild())
            return 3;
        std::fflush(stdout);
        waitForEndOfInput();
        return 0;
    }
    if (mode == L"sleep") {
        Sleep(60000);
        return 0;
    }
    if (mode == L"args") {
        std::fputs(hexLinesOf(argc, argv, 2).c_str(), stdout);
        return 0;
    }
    if (mode == L"record" && argc > 2) {
        const std::string lines = hexLinesOf(argc, argv, 3);
        const std::wstring partial = std::wstring(argv[2]) + L".part";
        FILE* file = _wfopen(partial.c_str(), L"wb");
        if (!file)
            return 3;
        std::fwrite(lines.data(), 1, lines.size(), file);
        std::fclose(file);
        return MoveFileW(partial.c_str(), argv[2]) ? 0 : 3;
    }
    if (mode == L"program" && argc > 2)
        return runProgram(argc, argv);
    if (mode == L"stoppable" && argc > 2)
        return runStoppable(argv[2], argc > 3 && std::wcscmp(argv[3], L"stays") == 0);
    if (mode == L"asker" && argc > 2)
        return runAsker(argv[2]);
    if (mode == L"interrupt" && argc > 2)
        return tessel::win32::interruptConsole(std::wcstoul(argv[2], nullptr, 10)) ? 0 : 3;
    if (mode == L"watch")
        return runWatch();
    std::fputs("usage: tessel_win32_probe hold|once <name> [spawn] | sleep | args <arg>... | record <file> <arg>...\n"
               "       | program <record> tie|letgo... | stoppable <record> [stays] | asker <record>\n"
               "       | interrupt <pid> | watch\n",
               stderr);
    return 2;
}
