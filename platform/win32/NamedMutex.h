#pragma once

#include <string>

namespace tessel::win32 {

// A mutex of the user's log-on session, created under a name and owned by the
// creating thread. The name is free again once every handle to it is closed,
// also when the holder dies; child processes never inherit the handle.
class NamedMutex {
public:
    explicit NamedMutex(const std::wstring& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // The system's last error taken straight after the creation: 0 when this
    // process created the mutex, 183 when it existed already, another code
    // when the mutex could neither be created nor opened.
    unsigned long lastError() const { return m_lastError; }
    // Releases the mutex and closes its handle; the destructor does the same.
    void release();

private:
    void* m_handle = nullptr;
    unsigned long m_lastError = 0;
};

} // namespace tessel::win32
