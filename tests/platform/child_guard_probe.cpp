// A program with several threads whose children are tied to its life, for the
// child guard tests.
//   tessel_child_guard_probe <file> [letgo]
// Starts a few children (this program again, as "exit") that end at once, a
// child that puts a pipe of its own on its standard output once it runs (as
// "rerouted"), then the child of the test (this program again, as "child
// <file>"), which writes "armed" to the file, then for every SIGTERM it gets
// "TERM", 256 KiB to its standard output and "wrote", and runs until it is
// killed. Each child's standard output is a pipe that this program holds and
// never reads, and each child ties itself to this program's life before it
// runs its program. With "letgo" the child of the test is let go again. Prints
// "<child of the test> <rerouted child>" and waits to be killed.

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

// Tells the parent through its standard output, once that is a pipe of this
// child's own, and runs until it is killed.
[[noreturn]] void runRerouted()
{
    const int parent = ::dup(STDOUT_FILENO);
    int own[2];
    if (parent < 0 || ::pipe(own) != 0 || ::dup2(own[1], STDOUT_FILENO) < 0)
        ::_exit(1);
    [[maybe_unused]] const ssize_t told = ::write(parent, "r", 1);
    ::close(parent);
    for (;;)
        ::pause();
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
// child runs the program (with firstByte, once the child has written its
// first byte there).
pid_t startChild(const char* self, const char* mode, const char* file, bool firstByte = false)
{
    int output[2];
    int started[2];
    if (!tessel::startChildGuard() || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(started, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        tessel::tieChildToProgramEnd();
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
    if (firstByte) {
        while (::read(output[0], &ignored, 1) < 0 && errno == EINTR) {
        }
    }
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
    if (std::strcmp(argv[1], "rerouted") == 0)
        runRerouted();
    if (argc == 3 && std::strcmp(argv[1], "child") == 0)
        runChild(argv[2]);

    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([] { std::this_thread::sleep_for(std::chrono::hours(1)); });

    for (int i = 0; i < kEndedChildren; ++i) {
        const pid_t ended = startChild(argv[0], "exit", "");
        ::waitpid(ended, nullptr, 0);
        tessel::letChildGo(ended);
    }
    const pid_t rerouted = startChild(argv[0], "rerouted", "", true);
    const pid_t child = startChild(argv[0], "child", argv[1]);
    if (argc > 2 && std::strcmp(argv[2], "letgo") == 0)
        tessel::letChildGo(child);
    std::cout << child << ' ' << rerouted << std::endl;
    for (;;)
        ::pause();
}
