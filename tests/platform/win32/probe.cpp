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

#include "HexLines.h"
#include "NamedMutex.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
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

bool spawnSleepingChild()
{
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        return false;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    std::printf("%lu\n", process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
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
    std::fputs("usage: tessel_win32_probe hold|once <name> [spawn] | sleep | args <arg>... | record <file> <arg>...\n",
               stderr);
    return 2;
}
