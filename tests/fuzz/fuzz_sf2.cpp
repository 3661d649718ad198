// libFuzzer target: the SoundFont 2 and 3 reader on arbitrary file contents.
#include "tests/fuzz/harness.h"
#include "tests/fuzz/sf2_check.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzSf2(data, size);
    return 0;
}
