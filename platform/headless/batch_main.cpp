// main() of the batch tools: the program on the headless emulated PC with no script, for work
// that never waits for a person.
#include "platform/host.h"
#include "platform/pc/pc.h"

int main(int argc, char **argv) {
    Pc_Reset();
    static char path[4096];
    if (Pc_ProgramPath(path, sizeof path) == 0) {
        argv[0] = path;
    }
    return ProgramMain(argc, argv);
}
