#include "ProgramMain.h"

#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        return tessel::programMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle Tessel: %s\n", e.what());
        return 1;
    }
}
