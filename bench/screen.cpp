// What the benchmarks share: the graphics screen that the analysis draws on.
#include "bench/screen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "graphics/coords.h"
#include "graphics/vesa2.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"
#include "resources/zft.h"

void Bench_StartScreen() {
    Pc_Reset();
    Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFF);
    Dpmi_SetSegmentLimit(Dpmi_DataAliasSelector(), 0xFFFFFFFF);
    Dpmi_SetSegmentLimit(Dpmi_CodeSelector(), 0xFFFFFFFF);
    if (Vesa2_ChangeMode(0x101) != 0) {
        std::fprintf(stderr, "no graphics mode\n");
        std::exit(1);
    }
    Vesa2_SetClipWindow(0, 0, 639, 479);
    // An 8 x 8 text font with every other pixel set.
    Font.CellWidth = 8;
    Font.CellHeight = 8;
    for (ZFT_Char &glyph : Font.Chars) {
        glyph.Pixels = static_cast<uint8_t *>(std::malloc(64));
        for (int i = 0; i < 64; i++) {
            glyph.Pixels[i] = uint8_t((i + i / 8) % 2);
        }
        glyph.Width = 8;
        glyph.Height = 8;
        glyph.Pitch = 8;
    }
}
