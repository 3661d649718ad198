// Build-time tool: cuts the desktop icon out of the picture of the sample screen.
// Usage: icon SCREEN.png ICON.png X Y SIZE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s SCREEN.png ICON.png X Y SIZE\n", argv[0]);
        return 2;
    }
    int x0 = atoi(argv[3]), y0 = atoi(argv[4]), size = atoi(argv[5]);
    png_image in;
    memset(&in, 0, sizeof in);
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&in, argv[1])) {
        fprintf(stderr, "%s: %s\n", argv[1], in.message);
        return 1;
    }
    in.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> screen(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, screen.data(), 0, nullptr)) {
        fprintf(stderr, "%s: %s\n", argv[1], in.message);
        return 1;
    }
    int width = int(in.width), height = int(in.height);
    if (x0 < 0 || y0 < 0 || size <= 0 || x0 + size > width || y0 + size > height) {
        fprintf(stderr, "the square lies outside the picture\n");
        return 1;
    }
    std::vector<uint8_t> icon(size_t(size) * size_t(size) * 3);
    for (int y = 0; y < size; y++) {
        memcpy(&icon[size_t(y) * size_t(size) * 3], &screen[(size_t(y0 + y) * width + x0) * 3],
               size_t(size) * 3);
    }
    png_image out;
    memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(size);
    out.height = png_uint_32(size);
    out.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&out, argv[2], 0, icon.data(), size * 3, nullptr)) {
        fprintf(stderr, "%s: %s\n", argv[2], out.message);
        return 1;
    }
    return 0;
}
