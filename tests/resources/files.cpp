// Test support for the resource formats: byte builders and files made from them.
#include "tests/resources/files.h"

#include <gtest/gtest.h>

#include <cstdio>

// Builds pieces of resource files in memory, headers and packed glyphs, and writes bytes to the
// test's temporary directory for a reader to open. WriteTempFile overwrites a file of the same
// name, and it returns the path even when writing fails, which it reports as a test failure.
std::string WriteTempFile(const std::string &name, const Bytes &bytes) {
    const std::string path = ::testing::TempDir() + "harmola_" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    return path;
}

std::string MissingFile() {
    const std::string path = ::testing::TempDir() + "harmola_no_such_file.res";
    std::remove(path.c_str());
    return path;
}

Bytes ZftHeader(uint8_t form, uint8_t cellWidth, uint8_t cellHeight) {
    Bytes out(31, 0xA5);
    out.push_back(form);
    out.push_back(cellWidth);
    out.push_back(cellHeight);
    return out;
}

void AppendPackedGlyph(Bytes *out, uint8_t width, uint8_t height, int cellPixels,
                       bool (*set)(int glyph, int k), int glyph) {
    out->push_back(width);
    out->push_back(height);
    uint8_t bits = 0;
    for (int k = 0; k < cellPixels; k++) {
        bits |= static_cast<uint8_t>(set(glyph, k)) << (k % 8);
        if (k % 8 == 7) {
            out->push_back(bits);
            bits = 0;
        }
    }
    // This byte is added even when no bits are pending: 180 pixels take 23 bytes, and 16 pixels
    // take 3, the last of them zero.
    out->push_back(bits);
}

Bytes PcxHeader(int width, int height) {
    Bytes out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    // The header stores the last column and row, counted from 0: a width of 320 becomes 319, bytes
    // 0x3F and 0x01.
    out[8] = static_cast<uint8_t>(width - 1);
    out[9] = static_cast<uint8_t>((width - 1) >> 8);
    out[10] = static_cast<uint8_t>(height - 1);
    out[11] = static_cast<uint8_t>((height - 1) >> 8);
    out[65] = 1;
    out[66] = static_cast<uint8_t>(width);
    out[67] = static_cast<uint8_t>(width >> 8);
    return out;
}
