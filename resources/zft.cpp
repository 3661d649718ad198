// ZFT bitmap fonts: the text font and the pointer shapes of the graphics screen.
#include "resources/zft.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

ZFT_Font Font;

enum { EightBitForm = 8, HeaderSkip = 31 };

// The next byte of the file; a file that ends early reads as zero bytes from there on.
static uint8_t ReadByte(FILE *file) {
    const int c = std::fgetc(file);
    return c == EOF ? 0 : static_cast<uint8_t>(c);
}

static void ReleaseGlyphs(ZFT_Font *font, int count) {
    for (int n = 0; n < count; n++) {
        std::free(font->Chars[n].Pixels);
        font->Chars[n] = ZFT_Char{nullptr, 0, 0, 0};
    }
}

int ZFT_Load(const char *path, ZFT_Font *font, int32_t offset) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return 1;
    }
    std::fseek(file, static_cast<long>(offset) + HeaderSkip, SEEK_SET);
    const uint8_t form = ReadByte(file);
    const int cellWidth = ReadByte(file);
    const int cellHeight = ReadByte(file);
    font->CellWidth = cellWidth;
    font->CellHeight = cellHeight;
    if (cellWidth == 0 || cellHeight == 0) {
        std::fclose(file);
        return 2;
    }
    const int cellPixels = cellWidth * cellHeight;
    for (int n = 0; n < 256; n++) {
        ZFT_Char &glyph = font->Chars[n];
        glyph.Pixels = static_cast<uint8_t *>(std::malloc(cellPixels));
        if (glyph.Pixels == nullptr) {
            ReleaseGlyphs(font, n);
            std::fclose(file);
            return 1;
        }
        int width = ReadByte(file);
        int height = ReadByte(file);
        // A glyph larger than its cell would be drawn from beyond its pixel buffer.
        width = width == 0 ? 1 : (width > cellWidth ? cellWidth : width);
        height = height == 0 ? 1 : (height > cellHeight ? cellHeight : height);
        glyph.Width = width;
        glyph.Height = height;
        glyph.Pitch = cellWidth;
        if (form == EightBitForm) {
            const size_t got = std::fread(glyph.Pixels, 1, cellPixels, file);
            std::memset(glyph.Pixels + got, 0, cellPixels - got);
        } else {
            // The next byte is fetched as soon as eight bits are used, so a cell of a whole
            // number of bytes still takes one more byte whose bits are never used.
            uint8_t bits = ReadByte(file);
            for (int k = 0; k < cellPixels; k++) {
                glyph.Pixels[k] = bits & 1;
                bits >>= 1;
                if (k % 8 == 7) {
                    bits = ReadByte(file);
                }
            }
        }
    }
    std::fclose(file);
    return 0;
}

void ZFT_Unload(ZFT_Font *font) { ReleaseGlyphs(font, 256); }
