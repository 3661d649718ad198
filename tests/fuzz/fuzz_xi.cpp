// libFuzzer target: the XI reader on arbitrary file contents.
#include "instrument/xi.h"
#include "tests/fuzz/harness.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzLoad(LoadXI, data, size);
    return 0;
}
