// harmola-headless: the program on the emulated PC, driven by a script instead of a person.
#include <cstdio>

#include "platform/headless/headless.h"
#include "platform/host.h"
#include "platform/pc/pc.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SCRIPT [OPTION]... [FOLDER | FILE]\n",
                argc > 0 ? argv[0] : "harmola-headless");
        return 2;
    }
    if (Headless_LoadScript(argv[1]) != 0) {
        return 2;
    }
    Pc_Reset();
    // The program sees the command line after the script, as harmola's own.
    static char path[4096];
    argv[1] = Pc_ProgramPath(path, sizeof path) == 0 ? path : argv[0];
    return ProgramMain(argc - 1, argv + 1);
}
