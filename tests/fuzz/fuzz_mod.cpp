// libFuzzer target: the MOD reader on arbitrary file contents, every entry loaded.
#include "instrument/instrument.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/module_check.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzModule(File_MOD, data, size);
    return 0;
}
