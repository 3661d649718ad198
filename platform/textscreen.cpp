// The text screen's look, shared by the backends: cells drawn in the glyphs and the PC colours.
#include "platform/textfont.h"

static const uint32_t TextFont_Colours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

void TextFont_DrawCell(uint32_t *picture, int index, uint8_t ch, uint8_t attribute, bool cursor) {
    uint32_t fore = 0xFF000000u | TextFont_Colours[attribute & 15];
    uint32_t back = 0xFF000000u | TextFont_Colours[(attribute >> 4) & 15];
    int row = index / 80, column = index % 80;
    for (int y = 0; y < 16; y++) {
        uint8_t bits = cursor && y >= 14 ? 0xFF : TextFont_Glyphs[ch][y];
        uint32_t *dst = picture + (row * 16 + y) * TextFont_Width + column * 8;
        for (int x = 0; x < 8; x++) {
            dst[x] = bits & (0x80 >> x) ? fore : back;
        }
    }
}
