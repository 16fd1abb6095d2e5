/*
 * Turns SIGTERM, SIGINT and SIGHUP into a flag any thread can read and a callback run on the Qt
 * event loop. The constructor makes a socket pair, watches one end with a QSocketNotifier, hands
 * the other end to the handler and only then installs it. The handler sets the flag and writes one
 * byte. The destructor restores default handling before it closes the pair.
 */
#include "Platform.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessel {

namespace {

constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

// The end the signal handler writes to; -1 while no watcher lives.
volatile sig_atomic_t g_writeEnd = -1;

// Set by the signal handler, which may only touch lock-free atomics.
std::atomic<bool> g_endRequested = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void onEndSignal(int)
{
    g_endRequested = true;
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    // A full buffer makes the nonblocking write fail; the bytes already waiting wake the reader
    // anyway.
    if (g_writeEnd >= 0)
        [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

const std::atomic<bool>& endRequest()
{
    return g_endRequested;
}

struct EndRequestWatcher::State {
    int pair[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

EndRequestWatcher::EndRequestWatcher(std::function<void()> onRequest) : m_state(std::make_unique<State>())
{
    // A self-pipe: the handler only writes a byte; the event loop reads it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_state->pair) != 0)
        return;
    const int readEnd = m_state->pair[1];
    m_state->notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(m_state->notifier.get(), &QSocketNotifier::activated,
                     [readEnd, onRequest = std::move(onRequest)] {
                         char bytes[64];
                         // Drains every waiting byte, so several signals that come before the loop
                         // runs give one call.
                         while (::read(readEnd, bytes, sizeof bytes) > 0) {
                         }
                         onRequest();
                     });
    g_writeEnd = m_state->pair[0];
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kEndSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

EndRequestWatcher::~EndRequestWatcher()
{
    if (g_writeEnd < 0)
        return;
    for (const int signalNumber : kEndSignals)
        ::signal(signalNumber, SIG_DFL);
    g_writeEnd = -1;
    m_state->notifier.reset();
    ::close(m_state->pair[0]);
    ::close(m_state->pair[1]);
}

} // namespace tessel
