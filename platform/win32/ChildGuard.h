#pragma once

namespace tessel::win32 {

// Ties a child process to this program's life: once the program has ended,
// however it ended (TerminateProcess included), a child it did not let go
// gets one Ctrl+C in its console, so that it can finish its work and end.
// Each child must run in a console of its own (CREATE_NO_WINDOW), since every
// process attached to that console gets the Ctrl+C. Main thread only.
//
// The guard is this executable, started again with a marker argument when the
// first child is tied; it learns the children over a pipe and notices the
// program's end when the pipe breaks. A guard run of the executable takes over
// while its static objects are made, before main(), and never reaches the
// program's own start-up.
void stopChildAtProgramEnd(unsigned long pid);
// The program stops the child itself from now on, or the child has ended.
void letChildGo(unsigned long pid);

// Sends one Ctrl+C to the console of a process: every process attached to
// that console gets it. The event reaches the caller too, which takes it from
// its own handlers (and from the system's, which would end it) until it has
// come, and then handles Ctrl+C as before. The caller must have no console of
// its own. True when the event was sent.
bool interruptConsole(unsigned long pid);

} // namespace tessel::win32
