// libFuzzer target: the XM module reader, as a bank, on arbitrary file contents.
#include "tests/fuzz/bank_check.h"
#include "tests/fuzz/harness.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzBank(data, size, ".xm");
    return 0;
}
