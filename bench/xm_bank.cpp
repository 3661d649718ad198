// The largest XM module, for bench/bank.sh: 255 instruments of 16 samples, each a short looped
// tone of its own pitch and tuning, as the tests' builder writes them.
// Usage: xm_bank FILE [POINTS]   (POINTS a sample, default 4000)
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/modules.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [POINTS]\n", argv[0]);
        return 2;
    }
    int points = argc > 2 ? atoi(argv[2]) : 4000;
    XmLayout layout;
    for (int i = 0; i < 255; i++) {
        XmInstrumentLayout instrument;
        for (int k = 0; k < 16; k++) {
            double period = 20 + (i * 16 + k) % 61;
            XmSampleLayout s;
            s.data = k % 2 == 0 ? DeltaSine8(period, int(points / period))
                                : DeltaSine16(period, int(points / period));
            s.type = uint8_t((k % 2 == 0 ? 0 : 0x10) | 1);
            s.loopLength = uint32_t(s.data.size());
            s.relNote = int8_t(k - 8);
            s.finetune = int8_t((i * 7) % 256 - 128);
            instrument.samples.push_back(s);
        }
        layout.instruments.push_back(instrument);
    }
    return WriteFile(argv[1], BuildXm(layout)) ? 0 : 1;
}
