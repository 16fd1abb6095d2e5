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

// The mutex lives in the system's name space, so the private folder is not
// needed here.
SingleInstanceGuard::SingleInstanceGuard(const QString& name, const QString& /*privateFolder*/)
    : m_handle(std::make_unique<Handle>(name))
{
    m_lastError = static_cast<unsigned>(m_handle->mutex.lastError());
    if (m_lastError != 0 && m_lastError != kErrorAlreadyExists)
        m_errorText = QStringLiteral("Cannot create the mutex \"%1\": system error %2").arg(name).arg(m_lastError);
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
