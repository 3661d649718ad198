// Reads back the headless backend's screen pictures for tests: the palette indices of each pixel.
#include "tests/support/png_read.h"

#include <cstdio>
#include <png.h>

// Lets libpng read the whole file into memory, then copies the rows and the palette into the
// caller's picture if the image is 8-bit indexed. On an error libpng jumps back to setjmp, which
// then returns non-zero, so control skips the block and reaches the common cleanup with ok still
// false.
bool Png_ReadIndexed(const std::string &path, PngPicture *picture) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        // The identity transform leaves the indices unconverted; at 8 bits a row is then exactly
        // width bytes.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
            png_get_bit_depth(png, info) == 8) {
            picture->width = int(png_get_image_width(png, info));
            picture->height = int(png_get_image_height(png, info));
            png_bytepp rows = png_get_rows(png, info);
            picture->indices.clear();
            for (int y = 0; y < picture->height; y++) {
                picture->indices.insert(picture->indices.end(), rows[y], rows[y] + picture->width);
            }
            png_colorp colours;
            int count = 0;
            picture->palette.clear();
            if (png_get_PLTE(png, info, &colours, &count) != 0) {
                for (int i = 0; i < count; i++) {
                    picture->palette.push_back(colours[i].red);
                    picture->palette.push_back(colours[i].green);
                    picture->palette.push_back(colours[i].blue);
                }
            }
            ok = true;
        }
    }
    // Also reached with png or info still null, which this call accepts.
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return ok;
}
