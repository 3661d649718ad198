// libFuzzer target: the AIFF reader on arbitrary file contents, as harmola-tune reads and as the
// sample screen refuses.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "instrument/instrument.h"
#include "tests/fuzz/aiff_check.h"
#include "tests/fuzz/harness.h"

// Writes each fuzz input to a scratch file in the temporary directory and has CheckAiffLoad load
// it twice, with InstrumentWide on and then off. The random file name is picked on the first call
// and reused afterwards, and an atexit handler removes the file.
static std::string ScratchPath;

static void RemoveScratch() { remove(ScratchPath.c_str()); }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ScratchPath.empty()) {
        std::random_device random;
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        ScratchPath =
            (dir / ("harmola-fuzz-aiff-" + std::to_string(random()) + std::to_string(random())))
                .string();
        atexit(RemoveScratch);
    }
    FILE *file = fopen(ScratchPath.c_str(), "wb");
    // An empty input skips fwrite and leaves an empty file; fclose is checked because buffered
    // bytes may fail to reach the disk only then.
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        abort();
    }
    for (bool wide : {true, false}) {
        InstrumentWide = wide;
        CheckAiffLoad(ScratchPath.c_str(), size);
    }
    InstrumentWide = false;
    return 0;
}
