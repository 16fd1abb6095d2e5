#include "Platform.h"

#if defined(Q_OS_UNIX)
#include "PosixPlatform.h"
using SystemBackend = tessel::PosixPlatform;
#elif defined(Q_OS_WIN)
#include "WindowsPlatform.h"
using SystemBackend = tessel::WindowsPlatform;
#else
#error "No platform backend for this system"
#endif

namespace tessel {

std::unique_ptr<Platform> createSystemPlatform()
{
    return std::make_unique<SystemBackend>();
}

} // namespace tessel
