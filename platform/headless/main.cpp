// harmola-headless: the program on the emulated PC, driven by a script instead of a person.
#include <cstdio>

#include "platform/headless/headless.h"
#include "platform/host.h"
#include "platform/pc/pc.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SCRIPT\n", argc > 0 ? argv[0] : "harmola-headless");
        return 2;
    }
    if (Headless_LoadScript(argv[1]) != 0) {
        return 2;
    }
    Pc_Reset();
    static char path[4096];
    if (Pc_ProgramPath(path, sizeof path) == 0) {
        argv[0] = path;
    }
    return ProgramMain(argc, argv);
}
