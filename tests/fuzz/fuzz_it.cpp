// libFuzzer target: the Impulse Tracker reader (modules, ITI and ITS files) on arbitrary file
// contents, as a bank and entry by entry with the checks of its own kind.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/fuzz/bank_check.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/it_check.h"

static std::string ScratchPath;

static void RemoveScratch() { remove(ScratchPath.c_str()); }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzBank(data, size, ".it");
    if (ScratchPath.empty()) {
        std::random_device random;
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        ScratchPath =
            (dir / ("harmola-fuzz-it-" + std::to_string(random()) + std::to_string(random())))
                .string();
        atexit(RemoveScratch);
    }
    FILE *file = fopen(ScratchPath.c_str(), "wb");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        abort();
    }
    CheckItLoad(ScratchPath.c_str(), size);
    return 0;
}
