// libFuzzer target: the WAV reader on arbitrary file contents.
#include "instrument/wav.h"
#include "tests/fuzz/harness.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzLoad(LoadWAV, data, size);
    return 0;
}
