// Tests of the ZFT font loader: both pixel forms, the packed form's extra byte, bad headers.
#include <gtest/gtest.h>

#include "resources/zft.h"
#include "tests/resources/files.h"

namespace {

// The font starts zeroed and is unloaded after each test, also when an assertion ended it early.
// Some tests unload it themselves, so ZFT_Unload must accept a font that is already empty.
class ResourcesZft : public ::testing::Test {
  protected:
    ZFT_Font font = {};
    void TearDown() override { ZFT_Unload(&font); }
};

// A pattern that differs from glyph to glyph and from pixel to pixel.
bool Pattern(int glyph, int k) { return ((glyph * 7 + k * 3) % 5) < 2; }

// One packed font to build and load. A cell of P pixels takes P / 8 + 1 data bytes, rounded down,
// and entryBytes adds the two size bytes.
struct PackedCase {
    const char *name;
    uint8_t form;
    uint8_t cellWidth, cellHeight;
    int entryBytes; // size bytes plus data bytes
};

void PrintTo(const PackedCase &c, std::ostream *out) { *out << c.name; }

class ResourcesZftPacked : public ResourcesZft, public ::testing::WithParamInterface<PackedCase> {};

TEST_P(ResourcesZftPacked, LoadsEveryGlyphBitByBit) {
    const PackedCase &c = GetParam();
    const int cellPixels = c.cellWidth * c.cellHeight;
    Bytes file = {1, 2, 3}; // the font starts at offset 3
    const Bytes header = ZftHeader(c.form, c.cellWidth, c.cellHeight);
    file.insert(file.end(), header.begin(), header.end());
    for (int n = 0; n < 256; n++) {
        // Widths and heights run through their full ranges independently: in an 8 x 10 cell, glyph
        // 9 is 2 wide and 10 high.
        AppendPackedGlyph(&file, static_cast<uint8_t>(1 + n % c.cellWidth),
                          static_cast<uint8_t>(1 + n % c.cellHeight), cellPixels, Pattern, n);
    }
    // This checks the builder before the loader is tried: for 13-byte entries the file has 3 + 34
    // + 3328 = 3365 bytes.
    ASSERT_EQ(file.size(), 3u + 34u + 256u * c.entryBytes);
    file.push_back(0xFF); // whatever follows the font is not read
    ASSERT_EQ(ZFT_Load(WriteTempFile(c.name, file).c_str(), &font, 3), 0);
    EXPECT_EQ(font.CellWidth, c.cellWidth);
    EXPECT_EQ(font.CellHeight, c.cellHeight);
    for (int n = 0; n < 256; n++) {
        const ZFT_Char &glyph = font.Chars[n];
        ASSERT_NE(glyph.Pixels, nullptr);
        EXPECT_EQ(glyph.Width, 1 + n % c.cellWidth) << n;
        EXPECT_EQ(glyph.Height, 1 + n % c.cellHeight) << n;
        // The pitch is the cell's width even for a narrower glyph, and the loop below compares the
        // whole cell, not just the glyph's box.
        EXPECT_EQ(glyph.Pitch, c.cellWidth) << n;
        for (int k = 0; k < cellPixels; k++) {
            ASSERT_EQ(glyph.Pixels[k], Pattern(n, k) ? 1 : 0) << "glyph " << n << " pixel " << k;
        }
    }
}

// The extra byte comes after every eighth pixel, even the last: 80 pixels take 10 + 1 bytes, 81
// also take 11, and 15 take 2. With two size bytes that makes 13, 13 and 4.
INSTANTIATE_TEST_SUITE_P(
    Forms, ResourcesZftPacked,
    ::testing::Values(PackedCase{"packed_8x10", 1, 8, 10, 13}, // 80 pixels: 10 + 1 unused byte
                      PackedCase{"packed_9x9", 1, 9, 9, 13},   // 81 pixels: 11 bytes
                      PackedCase{"form_0", 0, 8, 10, 13},      // any form but 8 is packed
                      PackedCase{"form_7", 7, 8, 10, 13}, PackedCase{"packed_3x5", 1, 3, 5, 4}));

TEST_F(ResourcesZft, EightBitFormKeepsPixelValues) {
    Bytes file = ZftHeader(8, 10, 18);
    for (int n = 0; n < 256; n++) {
        file.push_back(10);
        file.push_back(18);
        for (int k = 0; k < 180; k++) {
            // The sum wraps at 256, so glyph 204 has 127 as its last pixel: 204 + 179 - 256.
            file.push_back(static_cast<uint8_t>(n + k));
        }
    }
    ASSERT_EQ(file.size(), 46626u);
    ASSERT_EQ(ZFT_Load(WriteTempFile("eight_bit", file).c_str(), &font, 0), 0);
    // Steps of 51 sample six glyphs, with the first and the last, 255, among them.
    for (int n = 0; n < 256; n += 51) {
        for (int k = 0; k < 180; k++) {
            ASSERT_EQ(font.Chars[n].Pixels[k], static_cast<uint8_t>(n + k)) << n << ", " << k;
        }
    }
}

TEST_F(ResourcesZft, ZeroGlyphSizeIsOneAndOversizeIsCutToTheCell) {
    Bytes file = ZftHeader(8, 4, 3);
    for (int n = 0; n < 256; n++) {
        // Glyph 1 claims 200 x 9 in a cell of 4 x 3 and all others claim 0 x 0, so both limits are
        // tested in one file.
        file.push_back(n == 1 ? 200 : 0);
        file.push_back(n == 1 ? 9 : 0);
        file.insert(file.end(), 12, 1);
    }
    ASSERT_EQ(ZFT_Load(WriteTempFile("sizes", file).c_str(), &font, 0), 0);
    EXPECT_EQ(font.Chars[0].Width, 1);
    EXPECT_EQ(font.Chars[0].Height, 1);
    // Drawn from a cell of 4 x 3 pixels, a glyph must not be larger.
    EXPECT_EQ(font.Chars[1].Width, 4);
    EXPECT_EQ(font.Chars[1].Height, 3);
}

TEST_F(ResourcesZft, ZeroCellSizeGivesTwoAndAllocatesNothing) {
    for (const auto &cell : {std::pair<int, int>{0, 10}, {8, 0}, {0, 0}}) {
        Bytes file =
            ZftHeader(1, static_cast<uint8_t>(cell.first), static_cast<uint8_t>(cell.second));
        // Plenty of data follows the header, so the result 2 comes from the cell size and not from
        // a short file.
        file.insert(file.end(), 3000, 0xFF);
        EXPECT_EQ(ZFT_Load(WriteTempFile("zero_cell", file).c_str(), &font, 0), 2);
        for (const ZFT_Char &glyph : font.Chars) {
            ASSERT_EQ(glyph.Pixels, nullptr);
        }
    }
}

TEST_F(ResourcesZft, MissingFileGivesOne) {
    // A file that cannot be opened gives 1, apart from the 2 for a bad cell size.
    EXPECT_EQ(ZFT_Load(MissingFile().c_str(), &font, 0), 1);
    EXPECT_EQ(font.Chars[65].Pixels, nullptr);
}

// A file that ends inside the glyphs still gives 256 whole glyphs; what is missing reads as 0.
TEST_F(ResourcesZft, TruncatedFileLoadsWithinItsBuffers) {
    for (uint8_t form : {1, 8}) {
        SCOPED_TRACE(int(form));
        Bytes file = ZftHeader(form, 10, 18);
        file.push_back(10);
        file.push_back(18);
        // Five bytes of 0xFF are 40 set pixels in the packed form but only five pixels in form 8.
        // Pixel 179 is beyond both and must be 0.
        file.insert(file.end(), 5, 0xFF);
        ASSERT_EQ(ZFT_Load(WriteTempFile("truncated", file).c_str(), &font, 0), 0);
        EXPECT_EQ(font.Chars[0].Pixels[0], form == 8 ? 0xFF : 1);
        EXPECT_EQ(font.Chars[0].Pixels[179], 0);
        // The size bytes of this glyph are missing and read as 0, which becomes 1.
        EXPECT_EQ(font.Chars[255].Width, 1);
        EXPECT_EQ(font.Chars[255].Pixels[0], 0);
        // The next round loads into the same font, so this round's glyphs are released first.
        ZFT_Unload(&font);
    }
}

TEST_F(ResourcesZft, UnloadReleasesEveryGlyph) {
    Bytes file = ZftHeader(1, 8, 10);
    // 3362 is 34 + 256 * 13, a complete font of zero bytes. Its sizes load as 1, so a width of 0
    // afterwards is the work of ZFT_Unload.
    file.resize(3362, 0);
    ASSERT_EQ(ZFT_Load(WriteTempFile("unload", file).c_str(), &font, 0), 0);
    ZFT_Unload(&font);
    for (const ZFT_Char &glyph : font.Chars) {
        ASSERT_EQ(glyph.Pixels, nullptr);
        ASSERT_EQ(glyph.Width, 0);
    }
}

} // namespace
