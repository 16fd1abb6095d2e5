#include "Platform.h"

#include "win32/ChildGuard.h"

// The guard is the program's own executable, started again when the first
// child is tied; each engine runs in a console of its own and is asked to stop
// with Ctrl+C there, by the program as by the guard.

namespace tessel {

void stopChildAtProgramEnd(qint64 pid)
{
    if (pid > 0)
        win32::stopChildAtProgramEnd(static_cast<unsigned long>(pid));
}

void letChildGo(qint64 pid)
{
    if (pid > 0)
        win32::letChildGo(static_cast<unsigned long>(pid));
}

bool askChildToStop(qint64 pid)
{
    return pid > 0 && win32::interruptConsole(static_cast<unsigned long>(pid));
}

} // namespace tessel
