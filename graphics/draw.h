// Drawing on the graphics screen: pixels, texts, numbers, boxes, recolouring and sprites.
#pragma once

#include <cstdint>

#include "resources/zft.h"

// Colours count by their low 8 bits. Every routine but Vesa2_PutPixel and Vesa2_DrawString
// clips each pixel against Vesa2_ClipWindow. The top row (y, or y1) must lie within 0 to 479.

void Vesa2_PutPixel(int x, int y, int colour, uint8_t *frameBuffer);

// Texts: set glyph pixels in the foreground colour, the others in the background colour,
// unless the background is 255, which leaves them unchanged.
void Vesa2_DrawString(int x, int y, const char *text, const ZFT_Font *font, int foreground,
                      int background, uint8_t *frameBuffer);
void Vesa2_DrawStringClip(int x, int y, const char *text, const ZFT_Font *font, int foreground,
                          int background, uint8_t *frameBuffer);
// A text whose glyphs carry their own colours, 0 transparent.
void Vesa2_SpriteStringClip(int x, int y, const char *text, const ZFT_Font *font,
                            uint8_t *frameBuffer);

// Draws value into Vesa2_LFB: sign field by signMode (0 none, 1 "-" or nothing, 2 "-" or " ",
// 3 "-" or "+"), exactly `digits` integer digits with leading zeros, then "." and `decimals`
// digits when decimals > 0; nothing is rounded. The digits are those of the value's exact decimal
// expansion, cut off (the integer digits up to 2^64).
void Vesa2_DrawNumberClip(int x, int y, double value, int signMode, int digits, int decimals,
                          const ZFT_Font *font, int foreground, int background);

// Sprites: one glyph of the font. Draw leaves 0 pixels transparent, Put copies every pixel, Get
// copies a screen rectangle into the glyph (setting its Width and Height first).
void Vesa2_DrawSpriteClip(int x, int y, int index, const ZFT_Font *font, uint8_t *frameBuffer);
void Vesa2_PutSpriteClip(int x, int y, int index, const ZFT_Font *font, uint8_t *frameBuffer);
void Vesa2_GetSpriteClip(int x, int y, int width, int height, int index, ZFT_Font *font,
                         uint8_t *frameBuffer);

// Rectangles from (x1, y1) to (x2, y2), both corners included.
void Vesa2_SepClip(int x1, int y1, int x2, int y2, int oldColour, int newColour,
                   uint8_t *frameBuffer);
void Vesa2_BoxClip(int x1, int y1, int x2, int y2, int colour, uint8_t *frameBuffer);
