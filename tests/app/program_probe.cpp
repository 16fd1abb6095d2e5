// The program in a process of its own, on a platform whose folders lie under
// $PROBE_ROOT and whose file-system driver is installed. Its modal boxes answer
// by themselves and are printed to standard output (PrintedBoxes.h).

#include "FakePlatform.h"
#include "PrintedBoxes.h"
#include "ProgramMain.h"

int main(int argc, char** argv)
{
    tessel::test::PrintedBoxes boxes;
    return tessel::programMain(argc, argv, boxes, [] {
        return std::make_unique<tessel::test::FakePlatform>(qEnvironmentVariable("PROBE_ROOT"));
    });
}
