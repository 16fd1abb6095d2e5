#pragma once

#include <windows.h>

#include <string>

namespace tessel::test {

// The probe program (beside the test program) run with a command-line tail
// and the given process creation flags; its standard input and output are
// pipes of the test. Killed when it goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& arguments, DWORD creationFlags = 0);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_process != nullptr; }
    DWORD pid() const { return m_pid; }
    // Writes a line to the child's input.
    bool writeLine(const std::string& line);
    // The next line of output without its line end; "" when none comes within
    // ten seconds.
    std::string readLine();
    // Closes the child's input and waits for it to end; true when it ended
    // with exit code 0.
    bool finish();
    // Terminates the child and waits for its end.
    bool kill();

    // The full path of the probe program.
    static std::wstring probePath();

private:
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    std::string m_pending;
};

// A process that the test did not start itself, known by its id and held
// from then on. Killed when it goes.
class ProcessById {
public:
    explicit ProcessById(DWORD pid);
    ~ProcessById();
    ProcessById(const ProcessById&) = delete;
    ProcessById& operator=(const ProcessById&) = delete;

    bool running() const;
    // The exit code once the process has ended, within ten seconds;
    // STILL_ACTIVE when it runs on.
    DWORD exitCode() const;

private:
    HANDLE m_process = nullptr;
};

} // namespace tessel::test
