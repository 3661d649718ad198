// Test support for the resource formats: byte builders and files made from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Writes the bytes to a file of that name in the test's temporary directory; returns its path.
std::string WriteTempFile(const std::string &name, const Bytes &bytes);
// A path in the temporary directory where no file is.
std::string MissingFile();

// A ZFT font: 31 bytes of anything, the form byte, W and H, then the glyph entries as given.
Bytes ZftHeader(uint8_t form, uint8_t cellWidth, uint8_t cellHeight);
// One packed glyph entry of a W x H cell: its size bytes, then bits from the lowest up with one
// byte after every eighth pixel, pixel k set when set(k).
void AppendPackedGlyph(Bytes *out, uint8_t width, uint8_t height, int cellPixels,
                       bool (*set)(int glyph, int k), int glyph);

// A PCX header of a picture from (0, 0) to (width - 1, height - 1); every field the loaders
// look at can be changed afterwards.
Bytes PcxHeader(int width, int height);
