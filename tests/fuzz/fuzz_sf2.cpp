// libFuzzer target: the SoundFont 2 and 3 reader on arbitrary file contents, through the bank
// interface and directly with its own checks.
#include "tests/fuzz/bank_check.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/sf2_check.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzBank(data, size, ".sf2");
    FuzzSf2(data, size);
    return 0;
}
