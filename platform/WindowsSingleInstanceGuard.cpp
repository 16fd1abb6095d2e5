#include "Platform.h"

#include "win32/NamedMutex.h"

// The guard is a named mutex of the user's log-on session. The system frees
// the name when its holder dies, and the engines the program starts never
// inherit the handle, so neither a crash nor a running engine blocks the next
// start.

namespace tessel {

struct SingleInstanceGuard::Handle {
    explicit Handle(const QString& name) : mutex(name.toStdWString()) {}
    win32::NamedMutex mutex;
};

SingleInstanceGuard::SingleInstanceGuard(const QString& name)
    : m_handle(std::make_unique<Handle>(name))
{
    m_lastError = static_cast<unsigned>(m_handle->mutex.lastError());
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

void SingleInstanceGuard::release()
{
    m_handle->mutex.release();
}

} // namespace tessel
