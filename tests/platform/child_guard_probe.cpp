// A program with several threads whose child is tied to its life, for the
// child guard tests.
//   tessel_child_guard_probe <file> [letgo]
// Starts a child (this program again, as "child <file>") that writes "armed"
// to the file, then "TERM" for every SIGTERM it gets, and runs until it is
// killed. Ties it to this program's life (with "letgo" lets it go again),
// prints its process id and waits to be killed.

#include "Platform.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

int g_record = -1;

void onTerm(int)
{
    [[maybe_unused]] const ssize_t written = ::write(g_record, "TERM\n", 5);
}

[[noreturn]] void runChild(const char* file)
{
    g_record = ::open(file, O_WRONLY | O_APPEND | O_CREAT, 0600);
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    [[maybe_unused]] const ssize_t written = ::write(g_record, "armed\n", 6);
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tessel_child_guard_probe <file> [letgo]\n";
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "child") == 0)
        runChild(argv[2]);

    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([] { std::this_thread::sleep_for(std::chrono::hours(1)); });

    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", argv[0], "child", argv[1], static_cast<char*>(nullptr));
        ::_exit(127);
    }
    tessel::stopChildAtProgramEnd(child);
    if (argc > 2 && std::strcmp(argv[2], "letgo") == 0)
        tessel::letChildGo(child);
    std::cout << child << std::endl;
    for (;;)
        ::pause();
}
