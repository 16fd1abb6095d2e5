/*
 * Creates a named mutex and asks to own it, keeping the creation's error code. On release,
 * ownership is given up only when this process created the mutex.
 */
#include "NamedMutex.h"

#include <windows.h>

namespace tessel::win32 {

NamedMutex::NamedMutex(const std::wstring& name)
{
    SetLastError(ERROR_SUCCESS);
    m_handle = CreateMutexW(nullptr, TRUE, name.c_str());
    m_lastError = GetLastError();
    // A failed creation must never read as success.
    if (!m_handle && m_lastError == ERROR_SUCCESS)
        m_lastError = ERROR_INVALID_HANDLE;
}

NamedMutex::~NamedMutex()
{
    release();
}

void NamedMutex::release()
{
    if (!m_handle)
        return;
    // An existing mutex that was only opened by name is not owned here, so only the creating
    // process releases it.
    if (m_lastError == ERROR_SUCCESS)
        ReleaseMutex(m_handle);
    CloseHandle(m_handle);
    m_handle = nullptr;
}

} // namespace tessel::win32
