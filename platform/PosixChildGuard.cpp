// The children's guard: a small process, forked from the program before the
// first child that is to be guarded, that learns which children to guard over
// a socket. It notices the program's end, whatever ended it, when the socket
// closes, and then sends each child still guarded one SIGTERM.
//
// Each child tells the guard itself, between its fork and the exec of its
// program: its id, and a reader of the pipe behind its standard output. The
// child holds the program's end of the socket until that exec, so the guard
// cannot see the program's end before it has both, however soon after the
// start a kill comes. Told by the program once the child runs, the guard could
// miss a child whose program was killed in between: that child would get no
// signal, and no reader once the program's had gone.
//
// The guard does not read a child's output while the program lives; it only
// closes its reader once the child has ended. After the program's end it reads
// and drops what the children still write, until each has ended: a child that
// writes into a pipe without a reader dies of SIGPIPE, and an engine writes
// while it unmounts.
//
// A parent-death signal set in the child would do the same without a helper,
// but the system sends it again each time a thread of the dying program ends,
// and a second signal ends an engine half-way through its unmount.

#include "Platform.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessel {

namespace {

enum Kind : std::int32_t {
    kLetGo = 0,      // the program stops the child itself
    kGuard = 1,      // the child gets one SIGTERM at the program's end
    kHoldOutput = 2, // a reader of the child's output comes along
};

struct Message {
    std::int32_t kind;
    std::int32_t pid;
};

constexpr int kMaxChildren = 1024;
constexpr int kMaxOutputs = 1000;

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

// The guard's state: the children to stop and the readers of their outputs.
struct Guarded {
    std::array<pid_t, kMaxChildren> children{};
    int childCount = 0;
    std::array<int, kMaxOutputs> outputs{};
    int outputCount = 0;

    void take(const Message& message, int reader)
    {
        if (message.kind == kHoldOutput) {
            if (reader >= 0 && outputCount < kMaxOutputs) {
                outputs[size_t(outputCount++)] = reader;
                return;
            }
        } else {
            int i = 0;
            while (i < childCount && children[size_t(i)] != message.pid)
                ++i;
            if (message.kind == kGuard && i == childCount && childCount < kMaxChildren)
                children[size_t(childCount++)] = message.pid;
            else if (message.kind == kLetGo && i < childCount)
                children[size_t(i)] = children[size_t(--childCount)];
        }
        if (reader >= 0)
            ::close(reader);
    }

    void dropOutput(int i)
    {
        ::close(outputs[size_t(i)]);
        outputs[size_t(i)] = outputs[size_t(--outputCount)];
    }
};

// One message and the reader it may carry (-1 for none). False once the
// program has gone.
bool receive(int socket, Message& message, int& reader)
{
    iovec part{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received = 0;
    do {
        received = ::recvmsg(socket, &header, 0);
    } while (received < 0 && errno == EINTR);
    reader = -1;
    for (cmsghdr* passed = CMSG_FIRSTHDR(&header); passed; passed = CMSG_NXTHDR(&header, passed)) {
        if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS
            && passed->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&reader, CMSG_DATA(passed), sizeof reader);
    }
    return received == ssize_t(sizeof message);
}

// Waits for the program's end. Meanwhile the readers of children that have
// ended are closed unread: the program reads the output itself.
void watchProgram(int socket, Guarded& guarded)
{
    std::array<pollfd, kMaxOutputs + 1> polls{};
    for (;;) {
        polls[0] = {socket, POLLIN, 0};
        for (int i = 0; i < guarded.outputCount; ++i)
            polls[size_t(i + 1)] = {guarded.outputs[size_t(i)], 0, 0};
        if (::poll(polls.data(), nfds_t(guarded.outputCount + 1), -1) < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                continue;
            return;
        }
        // Backwards, so that the reader moved into a free place has been looked at.
        for (int i = guarded.outputCount; i-- > 0;) {
            if (polls[size_t(i + 1)].revents != 0)
                guarded.dropOutput(i);
        }
        if (polls[0].revents == 0)
            continue;
        Message message{};
        int reader = -1;
        if (!receive(socket, message, reader)) {
            if (reader >= 0)
                ::close(reader);
            return;
        }
        guarded.take(message, reader);
    }
}

// Reads and drops what the children still write, until each has ended.
void drainOutputs(Guarded& guarded)
{
    std::array<pollfd, kMaxOutputs> polls{};
    char buffer[4096];
    while (guarded.outputCount > 0) {
        for (int i = 0; i < guarded.outputCount; ++i)
            polls[size_t(i)] = {guarded.outputs[size_t(i)], POLLIN, 0};
        if (::poll(polls.data(), nfds_t(guarded.outputCount), -1) < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                continue;
            return;
        }
        for (int i = guarded.outputCount; i-- > 0;) {
            if (polls[size_t(i)].revents == 0)
                continue;
            const ssize_t got = ::read(guarded.outputs[size_t(i)], buffer, sizeof buffer);
            if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN)))
                continue;
            guarded.dropOutput(i);
        }
    }
}

[[noreturn]] void guardChildren(int socket)
{
    ::setsid();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(signalNumber, SIG_IGN);
    closeAllBut(socket);
    Guarded guarded;
    watchProgram(socket, guarded);
    for (int i = 0; i < guarded.childCount; ++i)
        ::kill(guarded.children[size_t(i)], SIGTERM);
    drainOutputs(guarded);
    ::_exit(0);
}

// Never waits: a guard that is slow or has gone must not hold the program or a
// child, nor end either with SIGPIPE.
void send(const Message& message, int reader)
{
    iovec part{const_cast<Message*>(&message), sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    if (reader >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* passed = CMSG_FIRSTHDR(&header);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &reader, sizeof reader);
    }
    while (::sendmsg(g_socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
}

} // namespace

bool startChildGuard()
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

void tieChildToProgramEnd()
{
    if (g_socket < 0)
        return;
    const pid_t pid = ::getpid();
    send(Message{kGuard, pid}, -1);
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISFIFO(output.st_mode))
        return;
    // Opened by its name, the pipe gives one more reader of itself.
    const int reader = ::open("/proc/self/fd/1", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (reader < 0)
        return;
    send(Message{kHoldOutput, pid}, reader);
    ::close(reader);
}

void letChildGo(qint64 pid)
{
    if (pid > 0 && g_socket >= 0)
        send(Message{kLetGo, std::int32_t(pid)}, -1);
}

bool askChildToStop(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}

} // namespace tessel
