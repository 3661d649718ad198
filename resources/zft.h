// ZFT bitmap fonts: the text font and the pointer shapes of the graphics screen.
#pragma once

#include <cstdint>

struct ZFT_Char {
    uint8_t *Pixels; // CellWidth x CellHeight bytes, one per pixel, owned by the font
    int32_t Width;   // columns drawn, and the pen advance
    int32_t Height;  // rows drawn
    int32_t Pitch;   // bytes from one row of Pixels to the next (the cell width)
};

struct ZFT_Font {
    ZFT_Char Chars[256];
    int32_t CellWidth;
    int32_t CellHeight;
};

// The text font of the graphics screen.
extern ZFT_Font Font;

// Where harmola.res holds its two fonts: the text font (3362 bytes) at its start, the pointer
// shapes after it.
enum { ZFT_TextFontOffset = 0, ZFT_PointerFontOffset = 3362 };

// Loads the font that starts at byte `offset` of the file. 0 loaded, 1 the file cannot be
// opened (or a glyph buffer cannot be allocated; nothing stays allocated then), 2 the cell width
// or height is 0. A glyph larger than its cell is cut to the cell; a file that ends early loads
// as if it went on with zero bytes.
int ZFT_Load(const char *path, ZFT_Font *font, int32_t offset);
// Releases the 256 pixel buffers.
void ZFT_Unload(ZFT_Font *font);
