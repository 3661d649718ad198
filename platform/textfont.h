// The text screen's look: code page 437 in 8 x 16 glyphs (a bit a pixel, MSB leftmost) and the 16
// PC text colours, shared by the backends that show the text screen.
#pragma once

#include <cstdint>

extern const uint8_t TextFont_Glyphs[256][16];

enum { TextFont_Width = 640, TextFont_Height = 400 };

// Draws cell `index` (row-major, 80 a row) into a 640 x 400 picture of 0xAARRGGBB pixels; the
// cursor is an underline in the cell's foreground.
void TextFont_DrawCell(uint32_t *picture, int index, uint8_t ch, uint8_t attribute, bool cursor);
