#pragma once

#include <functional>

namespace tessel::win32 {

// Reports the system's requests to end the program: Ctrl+C, Ctrl+Break and
// the close of the console the program runs in, and the end of the user's
// session (log-off, shut-down, a restart for an update), which the system
// tells console programs through their console and the others through their
// top-level windows. One watcher per process.
//
// onRequest runs on a thread of the system for console events and on the
// creating thread, from its message loop, for the session's end: it must be
// quick and safe on any thread. It may run more than once for one end.
//
// The creating thread destroys the watcher once the program's shutdown has
// run: after the close of the console, a log-off or a shut-down the system
// ends the process as soon as the console's handler returns, so the handler
// waits for that (within the time the system grants).
class EndRequests {
public:
    explicit EndRequests(std::function<void()> onRequest);
    ~EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;

    // The class of the hidden top-level window that hears of the session's end.
    static constexpr const wchar_t* kWindowClass = L"tessel.EndRequests";

    // The handler the watcher gives the console (a console control event in,
    // whether it was handled out). Public so that the events nobody can send on
    // purpose, the close of a console, a log-off and a shut-down, can be tested.
    static int __stdcall consoleEvent(unsigned long event);

private:
    void* m_window = nullptr;
};

} // namespace tessel::win32
