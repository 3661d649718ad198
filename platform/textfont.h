// The text-screen font: code page 437 in 8 x 16 glyphs, a bit a pixel, MSB leftmost.
#pragma once

#include <cstdint>

extern const uint8_t TextFont_Glyphs[256][16];
