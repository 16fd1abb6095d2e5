#include "EndRequests.h"

#include <windows.h>

#include <mutex>

namespace tessel::win32 {

namespace {

std::mutex g_lock;
std::function<void()> g_onRequest; // empty while no watcher lives
// Set when the watcher ends. Never closed: a console handler may still wait on
// it when the watcher goes.
const HANDLE g_watcherEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// False when no watcher lives.
bool request()
{
    const std::lock_guard lock(g_lock);
    if (!g_onRequest)
        return false;
    g_onRequest();
    return true;
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        // The session may end; the program ends through its own shutdown.
        request();
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            request();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND createWindow()
{
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = EndRequests::kWindowClass;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    // Top-level and never shown: windows that only handle messages do not
    // hear of the session's end.
    return CreateWindowExW(0, EndRequests::kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module,
                           nullptr);
}

} // namespace

EndRequests::EndRequests(std::function<void()> onRequest)
{
    {
        const std::lock_guard lock(g_lock);
        g_onRequest = std::move(onRequest);
    }
    ResetEvent(g_watcherEnded);
    // Ctrl+C is a request like the others, also when whoever started the
    // program had it ignored; the children inherit the setting, and the
    // child guard asks them to stop with it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(&EndRequests::consoleEvent, TRUE);
    m_window = createWindow();
}

EndRequests::~EndRequests()
{
    if (m_window)
        DestroyWindow(static_cast<HWND>(m_window));
    SetConsoleCtrlHandler(&EndRequests::consoleEvent, FALSE);
    {
        const std::lock_guard lock(g_lock);
        g_onRequest = nullptr;
    }
    SetEvent(g_watcherEnded);
}

int __stdcall EndRequests::consoleEvent(unsigned long event)
{
    // Without a watcher the next handler, in the end the system's, decides.
    if (!request())
        return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // The close of the console, a log-off or a shut-down: the system ends the
    // process when this returns.
    WaitForSingleObject(g_watcherEnded, INFINITE);
    return TRUE;
}

} // namespace tessel::win32
