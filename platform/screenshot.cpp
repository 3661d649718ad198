// The screen as a PNG file: the graphics screen through the DAC, or the text screen in its font.
#include "platform/screenshot.h"

#include <cstdlib>
#include <cstring>
#include <png.h>

#include "platform/pc/pc.h"
#include "platform/textfont.h"

// A picture of 0xAARRGGBB pixels, which lie in memory as blue, green, red, alpha.
static int Shot_WritePng(const char *path, const uint32_t *pixels, int width, int height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA;
    int ok = png_image_write_to_file(&image, path, 0, pixels, width * 4, nullptr);
    png_image_free(&image);
    return ok ? 0 : -1;
}

// Text mode: the 80 x 25 cells in 8 x 16 glyphs of code page 437.
static void Shot_DrawText(uint32_t *picture) {
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    for (int i = 0; i < 2000; i++) {
        TextFont_DrawCell(picture, i, cells[2 * i], cells[2 * i + 1], false);
    }
}

// Graphics mode: an indexed PNG whose palette is the DAC's, so that the picture shows the screen
// and its pixels still hold the palette indices that the program wrote.
static int Shot_WriteGraphics(const char *path) {
    uint8_t dac[768], colormap[768];
    Pc_ReadDac(dac);
    for (int i = 0; i < 768; i++) {
        colormap[i] = Pc_DacTo8Bits(dac[i]);
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = Pc_ScreenWidth;
    image.height = Pc_ScreenHeight;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    int ok = png_image_write_to_file(&image, path, 0, Pc_FrameBuffer(), Pc_ScreenWidth, colormap);
    png_image_free(&image);
    return ok ? 0 : -1;
}

int Host_WriteScreenPng(const char *path) {
    if (Pc_VideoMode() != 0x0003) {
        return Shot_WriteGraphics(path);
    }
    uint32_t *picture =
        static_cast<uint32_t *>(malloc(sizeof(uint32_t) * TextFont_Width * TextFont_Height));
    if (picture == nullptr) {
        return -1;
    }
    Shot_DrawText(picture);
    int result = Shot_WritePng(path, picture, TextFont_Width, TextFont_Height);
    free(picture);
    return result;
}
