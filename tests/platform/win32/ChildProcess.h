#pragma once

#include <windows.h>

#include <string>

namespace tessel::test {

// The probe program (beside the test program) run with a command-line tail;
// its standard input and output are pipes of the test. Killed when it goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_process != nullptr; }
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
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    std::string m_pending;
};

} // namespace tessel::test
