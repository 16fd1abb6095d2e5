// A program with several threads whose children are tied to its life, for the
// child guard tests.
//   tessel_child_guard_probe <file> [letgo]
// Starts a few children (this program again, as "exit") that end at once, then
// the child of the test (this program again, as "child <file>"), which writes
// "armed" to the file, then for every SIGTERM it gets "TERM", 256 KiB to its
// standard output and "wrote", and runs until it is killed. Each child's
// standard output is a pipe that this program holds and never reads, handed to
// the guard. Ties the child of the test to this program's life (with "letgo"
// lets it go again), prints its process id and waits to be killed.

#include "Platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr int kEndedChildren = 20;
constexpr size_t kOutputBytes = 256 * 1024;

int g_record = -1;

void record(const char* text)
{
    [[maybe_unused]] const ssize_t written = ::write(g_record, text, std::strlen(text));
}

// More than a pipe holds: it all goes only where someone reads.
void onTerm(int)
{
    record("TERM\n");
    static char block[4096];
    std::memset(block, 'x', sizeof block);
    for (size_t left = kOutputBytes; left > 0; left -= sizeof block) {
        if (::write(STDOUT_FILENO, block, sizeof block) != ssize_t(sizeof block))
            return;
    }
    record("wrote\n");
}

[[noreturn]] void runChild(const char* file)
{
    g_record = ::open(file, O_WRONLY | O_APPEND | O_CREAT, 0600);
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    record("armed\n");
    for (;;)
        ::pause();
}

// Starts this program again with the arguments; its standard output goes
// into a pipe whose reading end this program keeps unread. Returns once the
// child runs the program, its output handed to the guard.
pid_t startChild(const char* self, const char* mode, const char* file)
{
    int output[2];
    int started[2];
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(started, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execl("/proc/self/exe", self, mode, file, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(started[1]);
    // The exec closes the child's end.
    char ignored;
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    tessel::handChildOutputToGuard(child);
    return child;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tessel_child_guard_probe <file> [letgo]\n";
        return 2;
    }
    if (std::strcmp(argv[1], "exit") == 0)
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "child") == 0)
        runChild(argv[2]);

    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([] { std::this_thread::sleep_for(std::chrono::hours(1)); });

    for (int i = 0; i < kEndedChildren; ++i) {
        const pid_t ended = startChild(argv[0], "exit", "");
        ::waitpid(ended, nullptr, 0);
    }
    const pid_t child = startChild(argv[0], "child", argv[1]);
    tessel::stopChildAtProgramEnd(child);
    if (argc > 2 && std::strcmp(argv[2], "letgo") == 0)
        tessel::letChildGo(child);
    std::cout << child << std::endl;
    for (;;)
        ::pause();
}
