// The headless backend's pictures of the screen: PNG files and UTF-8 text dumps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>

#include "platform/cp437.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "platform/textfont.h"

// The 16 PC text colours in 8-bit RGB.
static const uint8_t Snap_TextColours[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

static int Snap_WritePng(const char *path, const uint8_t *rgb, int width, int height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    int ok = png_image_write_to_file(&image, path, 0, rgb, width * 3, nullptr);
    png_image_free(&image);
    return ok ? 0 : -1;
}

// Text mode: the 80 x 25 cells in 8 x 16 glyphs of code page 437.
static void Snap_DrawText(uint8_t *rgb) {
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            uint8_t ch = cells[2 * (r * 80 + c)];
            uint8_t attr = cells[2 * (r * 80 + c) + 1];
            for (int y = 0; y < 16; y++) {
                uint8_t bits = TextFont_Glyphs[ch][y];
                for (int x = 0; x < 8; x++) {
                    bool fore = (bits & (0x80 >> x)) != 0;
                    const uint8_t *colour = Snap_TextColours[fore ? attr & 15 : attr >> 4];
                    memcpy(rgb + 3 * ((r * 16 + y) * 640 + c * 8 + x), colour, 3);
                }
            }
        }
    }
}

// Graphics mode: an indexed PNG whose palette is the DAC's, so that the picture shows the screen
// and its pixels still hold the palette indices that the program wrote.
static int Snap_WriteGraphics(const char *path) {
    uint8_t dac[768], colormap[768];
    Pc_ReadDac(dac);
    for (int i = 0; i < 768; i++) {
        colormap[i] = uint8_t(dac[i] << 2 | dac[i] >> 4);  // 6 bits to 8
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

int Headless_WriteScreenPng(const char *path) {
    if (Pc_VideoMode() != 0x0003) {
        return Snap_WriteGraphics(path);
    }
    uint8_t *rgb = static_cast<uint8_t *>(malloc(640 * 400 * 3));
    if (rgb == nullptr) {
        return -1;
    }
    Snap_DrawText(rgb);
    int result = Snap_WritePng(path, rgb, 640, 400);
    free(rgb);
    return result;
}

int Headless_WriteTextScreen(const char *path) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        return -1;
    }
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            char utf8[3];
            int n = Cp437_Utf8(Cp437_ToUnicode(cells[2 * (r * 80 + c)]), utf8);
            fwrite(utf8, 1, size_t(n), f);
        }
        fputc('\n', f);
    }
    return fclose(f) == 0 ? 0 : -1;
}
