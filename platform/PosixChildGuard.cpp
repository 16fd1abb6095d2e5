// The children's guard: a small process, forked from the program when the
// first child is to be guarded, that learns which children to guard over a
// socket. It notices the program's end, whatever ended it, when the socket
// closes, and then sends each child still guarded one SIGTERM.
//
// A parent-death signal set in the child would do the same without a helper,
// but the system sends it again each time a thread of the dying program ends,
// and a second signal ends an engine half-way through its unmount.

#include "Platform.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessel {

namespace {

struct Message {
    std::int32_t guard; // 1: guard the child; 0: let it go
    std::int32_t pid;
};

constexpr int kMaxChildren = 1024;

// The program's end of the socket; -1 until the guard runs, -2 when it could
// not be started.
int g_socket = -1;

// Only calls that are safe in the child of a program with many threads.
void closeAllBut(int keep)
{
#if defined(SYS_close_range)
    if (keep > 0)
        ::syscall(SYS_close_range, 0U, unsigned(keep - 1), 0U);
    if (::syscall(SYS_close_range, unsigned(keep + 1), ~0U, 0U) == 0)
        return;
#endif
    for (int fd = 0; fd < 65536; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

[[noreturn]] void guardChildren(int socket)
{
    ::setsid();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(signalNumber, SIG_IGN);
    closeAllBut(socket);
    std::array<pid_t, kMaxChildren> children{};
    int count = 0;
    for (;;) {
        Message message{};
        const ssize_t received = ::recv(socket, &message, sizeof message, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received != ssize_t(sizeof message))
            break;
        int i = 0;
        while (i < count && children[size_t(i)] != message.pid)
            ++i;
        if (message.guard && i == count && count < kMaxChildren)
            children[size_t(count++)] = message.pid;
        else if (!message.guard && i < count)
            children[size_t(i)] = children[size_t(--count)];
    }
    for (int i = 0; i < count; ++i)
        ::kill(children[size_t(i)], SIGTERM);
    ::_exit(0);
}

bool startGuard()
{
    if (g_socket != -1)
        return g_socket >= 0;
    int pair[2];
    // Close-on-exec: a child that held the program's end would hide its end.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        g_socket = -2;
        return false;
    }
    const pid_t guard = ::fork();
    if (guard == 0)
        guardChildren(pair[1]);
    ::close(pair[1]);
    if (guard < 0) {
        ::close(pair[0]);
        g_socket = -2;
        return false;
    }
    g_socket = pair[0];
    return true;
}

void tell(bool guard, qint64 pid)
{
    if (pid <= 0 || !startGuard())
        return;
    const Message message{guard ? 1 : 0, std::int32_t(pid)};
    // A guard that has gone must not end the program with SIGPIPE.
    while (::send(g_socket, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

} // namespace

void stopChildAtProgramEnd(qint64 pid)
{
    tell(true, pid);
}

void letChildGo(qint64 pid)
{
    if (g_socket >= 0)
        tell(false, pid);
}

bool askChildToStop(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}

} // namespace tessel
