// libFuzzer target: the FLAC reader on arbitrary file contents, as harmola-tune reads and as the
// sample screen refuses.
#include <initializer_list>

#include "instrument/flac.h"
#include "instrument/instrument.h"
#include "tests/fuzz/harness.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (bool wide : {true, false}) {
        InstrumentWide = wide;
        FuzzLoad(LoadFLAC, data, size);
    }
    InstrumentWide = false;
    return 0;
}
