#include "ChildGuard.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::win32 {

namespace {

constexpr wchar_t kGuardArgument[] = L"--tessel-child-guard";

struct Message {
    std::uint32_t guard; // 1: guard the child; 0: let it go
    std::uint32_t pid;
};

// The program's end of the pipe to the guard; null until the guard runs,
// INVALID_HANDLE_VALUE when it could not be started.
HANDLE g_pipe = nullptr;

std::wstring executablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool readMessage(HANDLE input, Message& message)
{
    auto* bytes = reinterpret_cast<char*>(&message);
    DWORD have = 0;
    while (have < sizeof message) {
        DWORD read = 0;
        if (!ReadFile(input, bytes + have, DWORD(sizeof message) - have, &read, nullptr) || read == 0)
            return false;
        have += read;
    }
    return true;
}

std::mutex g_interruptLock;
// Set when the Ctrl+C that interruptConsole sent has reached this process.
// Made before a guard run takes over, further down.
const HANDLE g_ownInterruptCame = CreateEventW(nullptr, TRUE, FALSE, nullptr);
// It comes within milliseconds; a process that ignores Ctrl+C never hears it
// and waits this long.
constexpr DWORD kOwnInterruptWaitMs = 2000;

BOOL WINAPI takeOwnInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    SetEvent(g_ownInterruptCame);
    return TRUE;
}

[[noreturn]] void guardChildren()
{
    struct Child {
        DWORD pid;
        HANDLE process; // held, so that the id cannot pass to another process
    };
    std::vector<Child> children;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    Message message{};
    // The pipe breaks when the program's end of it closes, which the system
    // does however the program ends.
    while (readMessage(input, message)) {
        const auto known = std::find_if(children.begin(), children.end(),
                                         [&](const Child& child) { return child.pid == message.pid; });
        if (message.guard && known == children.end()) {
            if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, message.pid))
                children.push_back({message.pid, process});
        } else if (!message.guard && known != children.end()) {
            CloseHandle(known->process);
            children.erase(known);
        }
    }
    for (const Child& child : children) {
        if (WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT)
            interruptConsole(child.pid);
    }
    ExitProcess(0);
}

bool isGuardRun()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return false;
    const bool guard = argc == 2 && std::wstring(argv[1]) == kGuardArgument;
    LocalFree(argv);
    return guard;
}

// A guard run takes over here, before the program's own start-up.
[[maybe_unused]] const bool g_isProgramRun = [] {
    if (isGuardRun())
        guardChildren();
    return true;
}();

// Starts the guard with the pipe's reading end as its standard input, and no
// other handle: the guard must hold nothing of the program's.
bool startGuardProcess(HANDLE input)
{
    if (!SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return false;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> buffer(size);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return false;
    bool started = false;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &input, sizeof input, nullptr,
                                  nullptr)) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.lpAttributeList = attributes;
        const std::wstring program = executablePath();
        std::wstring commandLine = L"\"" + program + L"\" " + kGuardArgument;
        PROCESS_INFORMATION process{};
        // Without a console the guard can attach to each child's console.
        started = !program.empty()
            && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                              DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                              &startup.StartupInfo, &process);
        if (started) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    DeleteProcThreadAttributeList(attributes);
    return started;
}

bool startGuard()
{
    if (g_pipe)
        return g_pipe != INVALID_HANDLE_VALUE;
    g_pipe = INVALID_HANDLE_VALUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // The writing end is never inheritable: the children inherit what is, and
    // a child holding it would keep the pipe whole after the program's end.
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
        return false;
    if (startGuardProcess(readEnd))
        g_pipe = writeEnd;
    else
        CloseHandle(writeEnd);
    CloseHandle(readEnd);
    return g_pipe != INVALID_HANDLE_VALUE;
}

void tell(bool guard, unsigned long pid)
{
    if (pid == 0 || !startGuard())
        return;
    const Message message{guard ? 1U : 0U, std::uint32_t(pid)};
    DWORD written = 0;
    // A guard that has gone leaves the write failing; nothing else to do.
    WriteFile(g_pipe, &message, sizeof message, &written, nullptr);
}

} // namespace

void stopChildAtProgramEnd(unsigned long pid)
{
    tell(true, pid);
}

void letChildGo(unsigned long pid)
{
    if (g_pipe && g_pipe != INVALID_HANDLE_VALUE)
        tell(false, pid);
}

bool interruptConsole(unsigned long pid)
{
    const std::lock_guard lock(g_interruptLock);
    ResetEvent(g_ownInterruptCame);
    SetConsoleCtrlHandler(takeOwnInterrupt, TRUE);
    // Attaching may put the console in place of a standard handle, which the
    // detach would leave dead.
    const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE handles[3];
    for (int i = 0; i < 3; ++i)
        handles[i] = GetStdHandle(standard[i]);
    bool sent = false;
    if (AttachConsole(pid)) {
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        // The event comes to this process as well, on a thread of its own and
        // after the send has returned; once it has come, it has gone to every
        // process of the console, and none can come after the detach.
        if (sent)
            WaitForSingleObject(g_ownInterruptCame, kOwnInterruptWaitMs);
        FreeConsole();
        for (int i = 0; i < 3; ++i)
            SetStdHandle(standard[i], handles[i]);
    }
    SetConsoleCtrlHandler(takeOwnInterrupt, FALSE);
    return sent;
}

} // namespace tessel::win32
