/*
 * Runs the probe program with its standard input and output on pipes held by the test, and wraps
 * processes the test did not start by their handle. ChildProcess builds both pipes, starts the
 * probe and keeps only its own pipe ends. readLine polls the output into m_pending and hands out
 * one line at a time, with a deadline. finish closes the input and checks the exit code, and kill
 * terminates the probe. ProcessById opens a process by id and terminates it on destruction if it
 * still runs.
 */
#include "ChildProcess.h"

namespace tessel::test {

namespace {

constexpr DWORD kTimeoutMs = 10000;

} // namespace

std::wstring ChildProcess::probePath()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // The path keeps everything up to and including the last backslash. If there is no backslash,
    // npos plus one is 0 and only the probe's file name remains.
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"tessel_win32_probe.exe";
}

ChildProcess::ChildProcess(const std::wstring& arguments, DWORD creationFlags)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &m_input, &inheritable, 0))
        return;
    if (!CreatePipe(&m_output, &childOutput, &inheritable, 0)) {
        CloseHandle(childInput);
        return;
    }
    // The test's pipe ends must not be inherited. If the child held the writing end of its own
    // input, closing m_input in finish would never give it end-of-file.
    SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The probe path is quoted so that spaces in it survive. CreateProcessW may write into the
    // command line, so a writable buffer is passed.
    std::wstring commandLine = L"\"" + probePath() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        m_process = process.hProcess;
        m_pid = process.dwProcessId;
    }
    // Once the child has its copies, the test drops these ends. After the child ends, the output
    // pipe breaks and readLine returns "".
    CloseHandle(childInput);
    CloseHandle(childOutput);
}

ChildProcess::~ChildProcess()
{
    kill();
    for (HANDLE handle : {m_process, m_input, m_output}) {
        if (handle)
            CloseHandle(handle);
    }
}

bool ChildProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    return m_input && WriteFile(m_input, text.data(), DWORD(text.size()), &written, nullptr)
        && written == text.size();
}

std::string ChildProcess::readLine()
{
    const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // A line ending in "\r\n", such as "ready\r\n", yields "ready".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        DWORD available = 0;
        // Peeking never blocks, so the deadline holds; a broken pipe ends the read with "".
        if (!m_output || !PeekNamedPipe(m_output, nullptr, 0, nullptr, &available, nullptr))
            return {};
        if (available == 0) {
            if (GetTickCount64() > deadline)
                return {};
            Sleep(5);
            continue;
        }
        char buffer[512];
        DWORD read = 0;
        // Reading no more than is available keeps ReadFile from blocking. With 700 bytes waiting,
        // it reads 512 now and 188 on the next pass.
        if (!ReadFile(m_output, buffer, available < sizeof buffer ? available : sizeof buffer, &read, nullptr))
            return {};
        m_pending.append(buffer, read);
    }
}

bool ChildProcess::finish()
{
    if (m_input) {
        // Nulling the handle keeps the destructor from closing it twice, and later writeLine calls
        // fail.
        CloseHandle(m_input);
        m_input = nullptr;
    }
    DWORD exitCode = 1;
    return m_process && WaitForSingleObject(m_process, kTimeoutMs) == WAIT_OBJECT_0
        && GetExitCodeProcess(m_process, &exitCode) && exitCode == 0;
}

bool ChildProcess::kill()
{
    if (!m_process)
        return false;
    // Only a running process is terminated, with code 9; one that has already ended keeps its own
    // exit code, and the call still returns true.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT)
        TerminateProcess(m_process, 9);
    return WaitForSingleObject(m_process, kTimeoutMs) == WAIT_OBJECT_0;
}

// If OpenProcess fails, m_process stays null, running() is false and exitCode() gives
// STILL_ACTIVE.
ProcessById::ProcessById(DWORD pid)
    : m_process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid))
{
}

ProcessById::~ProcessById()
{
    if (!m_process)
        return;
    if (running()) {
        TerminateProcess(m_process, 9);
        WaitForSingleObject(m_process, kTimeoutMs);
    }
    CloseHandle(m_process);
}

bool ProcessById::running() const
{
    return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

DWORD ProcessById::exitCode() const
{
    DWORD exitCode = STILL_ACTIVE;
    if (m_process && WaitForSingleObject(m_process, kTimeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(m_process, &exitCode);
    return exitCode;
}

} // namespace tessel::test
