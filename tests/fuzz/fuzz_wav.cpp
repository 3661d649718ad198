// libFuzzer target: the WAV reader on arbitrary file contents, as the sample screen reads and
// as harmola-tune reads.
#include <initializer_list>

#include "instrument/instrument.h"
#include "instrument/wav.h"
#include "tests/fuzz/harness.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (bool wide : {false, true}) {
        InstrumentWide = wide;
        FuzzLoad(LoadWAV, data, size);
    }
    InstrumentWide = false;
    return 0;
}
