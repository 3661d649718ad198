// Reads back the headless backend's screen pictures for tests: the palette indices of each pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> indices; // one palette index per pixel, row after row
    std::vector<uint8_t> palette; // 3 bytes an entry
    uint8_t At(int x, int y) const { return indices[size_t(y) * size_t(width) + size_t(x)]; }
};

// False unless the file is an 8-bit indexed PNG.
bool Png_ReadIndexed(const std::string &path, PngPicture *picture);
