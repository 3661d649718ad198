// Tests of the built resource file harmola.res: its layout, and its fonts, picture and palette
// loading back to exactly what the builder drew, with the metrics the screen layouts need.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/pc/pc.h"
#include "resources/pcx.h"
#include "resources/zft.h"
#include "tests/resources/files.h"

namespace {

Bytes ReadWholeFile(const char *path) {
    Bytes bytes;
    FILE *file = std::fopen(path, "rb");
    // This is EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failed open the result is empty.
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        // The character is kept as an int so that a byte 0xFF is not taken for EOF.
        int c;
        while ((c = std::fgetc(file)) != EOF) {
            bytes.push_back(static_cast<uint8_t>(c));
        }
        std::fclose(file);
    }
    return bytes;
}

constexpr int PictureBytes = 640 * 480;
// A drawn glyph is its width, its height and then the whole cell at one byte a pixel: 82 bytes for
// text and 182 for a pointer.
constexpr int TextDrawn = 2 + 8 * 10;
constexpr int PointerDrawn = 2 + 10 * 18;

// The two files are read once for the whole suite, while both fonts are loaded anew for each test
// and released after it. Tests therefore may change a font but must leave the shared bytes alone.
class Resfile : public ::testing::Test {
  protected:
    static Bytes file;
    static Bytes drawn; // picture, then text glyphs and pointer glyphs as the builder drew them
    static void SetUpTestSuite() {
        file = ReadWholeFile(HARMOLA_RESFILE);
        drawn = ReadWholeFile(HARMOLA_RESFILE_DRAWN);
    }
    // The fonts start zeroed because TearDown also runs when an assertion in SetUp fails, and
    // would otherwise unload whatever the memory held.
    ZFT_Font text = {};
    ZFT_Font pointer = {};
    void SetUp() override {
        Pc_Reset();
        // The tests index into drawn without further checks, so its exact size is settled first:
        // 307200 + 256 * 264 = 374784 bytes.
        ASSERT_EQ(drawn.size(),
                  static_cast<size_t>(PictureBytes + 256 * (TextDrawn + PointerDrawn)));
        ASSERT_EQ(ZFT_Load(HARMOLA_RESFILE, &text, 0), 0);
        // The pointer font follows the text font directly: a header of 34 bytes and 256 entries of
        // 13 make 3362.
        ASSERT_EQ(ZFT_Load(HARMOLA_RESFILE, &pointer, 3362), 0);
    }
    void TearDown() override {
        ZFT_Unload(&text);
        ZFT_Unload(&pointer);
    }
    // Adds up the glyph widths with no gap between characters. The cast keeps a character above
    // 127 from becoming a negative index.
    int TextWidth(const char *s) const {
        int width = 0;
        for (; *s != 0; s++) {
            width += text.Chars[static_cast<uint8_t>(*s)].Width;
        }
        return width;
    }
    // The palette is the last 768 bytes of the file, three 8-bit values a colour in the order red,
    // green, blue.
    const uint8_t *Palette() const { return file.data() + file.size() - 768; }
    // Weighted brightness in whole numbers from 0 for black to 255 for white; the weights add up
    // to 1000 and the division rounds down.
    int Luma(int colour) const {
        const uint8_t *rgb = Palette() + 3 * colour;
        return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
    }
    // Sum of the differences in red, green and blue, from 0 to 765. Unlike Luma it also separates
    // colours of equal brightness: (255, 0, 0) and (0, 130, 0) both have a luma of 76 but are 385
    // apart.
    int Distance(int a, int b) const {
        int sum = 0;
        for (int k = 0; k < 3; k++) {
            sum += std::abs(Palette()[3 * a + k] - Palette()[3 * b + k]);
        }
        return sum;
    }
};

Bytes Resfile::file;
Bytes Resfile::drawn;

// Reads a 16-bit word with the low byte first: 0x7F, 0x02 is 639. The caller must make sure that
// at + 1 is inside the bytes.
int Word(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }

TEST_F(Resfile, LayoutHasTheFixedOffsets) {
    // The picture's header takes 128 bytes, the palette with its marker 769, and at least one byte
    // of picture data must lie between. This is an ASSERT because the lines below index the file
    // up to those places.
    ASSERT_GT(file.size(), 49988u + 128u + 769u);
    EXPECT_NE(file[31], 8) << "the text font is packed";
    EXPECT_EQ(file[32], 8);
    EXPECT_EQ(file[33], 10);
    // The same three bytes as in the text font, counted from the start of the second font at 3362.
    EXPECT_EQ(file[3362 + 31], 8) << "the pointer font has one byte a pixel";
    EXPECT_EQ(file[3362 + 32], 10);
    EXPECT_EQ(file[3362 + 33], 18);
    // The picture starts where the pointer font ends: 3362 + 34 + 256 * 182 = 49988. The bytes
    // checked from here are those the PCX loaders insist on, plus 8 bits a pixel.
    EXPECT_EQ(file[49988], 10);
    EXPECT_EQ(file[49988 + 2], 1);
    EXPECT_EQ(file[49988 + 3], 8);
    EXPECT_EQ(file[49988 + 65], 1);
    // Both bounds belong to the picture, hence the + 1: columns 0 to 639 are 640 wide.
    EXPECT_EQ(Word(file, 49988 + 8) - Word(file, 49988 + 4) + 1, 640);
    EXPECT_EQ(Word(file, 49988 + 10) - Word(file, 49988 + 6) + 1, 480);
    EXPECT_EQ(file[file.size() - 769], 12) << "palette marker";
}

TEST_F(Resfile, FontsLoadBackToWhatWasDrawn) {
    for (int n = 0; n < 256; n++) {
        // Records have a fixed size, so glyph n is found by multiplication: text glyph 65 starts
        // at 307200 + 65 * 82 = 312530.
        const uint8_t *t = drawn.data() + PictureBytes + n * TextDrawn;
        ASSERT_EQ(text.Chars[n].Width, t[0]) << "text glyph " << n;
        ASSERT_EQ(text.Chars[n].Height, t[1]) << "text glyph " << n;
        // All 80 pixels of the cell are compared, also those outside the glyph's own width and
        // height.
        ASSERT_EQ(std::memcmp(text.Chars[n].Pixels, t + 2, 80), 0) << "text glyph " << n;
        // The pointer records begin after all 256 text records, at 307200 + 20992 = 328192.
        const uint8_t *p = drawn.data() + PictureBytes + 256 * TextDrawn + n * PointerDrawn;
        ASSERT_EQ(pointer.Chars[n].Width, p[0]) << "pointer glyph " << n;
        ASSERT_EQ(pointer.Chars[n].Height, p[1]) << "pointer glyph " << n;
        ASSERT_EQ(std::memcmp(pointer.Chars[n].Pixels, p + 2, 180), 0) << "pointer glyph " << n;
    }
}

TEST_F(Resfile, PictureLoadsBackToWhatWasDrawnWithoutThePlotColours) {
    uint8_t *picture = Load_Pcx(HARMOLA_RESFILE, 49988);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(std::memcmp(picture, drawn.data(), PictureBytes), 0);
    int plotColours = 0;
    for (int i = 0; i < PictureBytes; i++) {
        // Each comparison adds 0 or 1, so a bad picture gives one failure with a total and not one
        // for every pixel.
        plotColours += picture[i] == 64 || picture[i] == 69;
    }
    EXPECT_EQ(plotColours, 0) << "pixels of colour 64 or 69 in the picture";
    std::free(picture);
}

TEST_F(Resfile, TextFontHasTheMetricsOfTheScreen) {
    for (int c = 32; c < 127; c++) {
        EXPECT_EQ(text.Chars[c].Height, 8) << "'" << char(c) << "'";
        EXPECT_LE(text.Chars[c].Width, 8) << "'" << char(c) << "'";
        // Pixels of a packed font are 0 or 1, so the sum is the number of pixels set. Only the
        // space may have none.
        int ink = 0;
        for (int k = 0; k < 80; k++) {
            ink += text.Chars[c].Pixels[k];
        }
        EXPECT_TRUE(c == ' ' || ink > 0) << "'" << char(c) << "' has no glyph";
        // The cell is 8 wide, so pixels 64 to 79 are its last two rows, which must stay blank
        // under glyphs 8 high.
        for (int k = 8 * 8; k < 80; k++) {
            EXPECT_EQ(text.Chars[c].Pixels[k], 0) << "'" << char(c) << "' below row 8";
        }
    }
    // With one width for digits, signs and the space, a number's width depends only on how many
    // characters it has.
    for (const char c : std::string("0123456789+- ")) {
        EXPECT_EQ(text.Chars[static_cast<uint8_t>(c)].Width, 6) << "'" << c << "'";
    }
}

TEST_F(Resfile, FixedTextsFitTheirFields) {
    // These are copies of the program's messages. A text that is changed or added elsewhere is not
    // measured until it is changed or added here too.
    const char *status[] = {"Harmola can load only XI or WAV files!",
                            "Press any key to return to the file selector...",
                            "The instrument has no available samples!",
                            "Press a key to return to the file selector...",
                            "Error initializing the mouse driver!",
                            "Sample already tuned.",
                            "This is the last available sample.",
                            "This is the first available sample.",
                            "This sample is still untuned.",
                            "Please tune all samples before saving.",
                            "Error opening the WAV file for writing.",
                            "Error opening the XI file for writing.",
                            "Maybe the file is in use, or it is read only.",
                            "Removing possible DC bias...",
                            "Computing the Fast Fourier Transform...",
                            "Search for the dominant...",
                            "Not enough memory for the FFT data.",
                            "Not enough memory for the spectrum analysis data.",
                            "Cannot tune the sample.",
                            "Cannot find a fundamental.",
                            "The tuning of this sample won't be saved.",
                            "Sample succesfully tuned.",
                            "Unacceptable tuning: out of the allowed range",
                            "Unable to open the WAV file for reading!",
                            "The WAV file has not the RIFF signature!",
                            "Can't find the WAVE chunk in the WAV file!",
                            "Can't find the fmt (format) chunk in the WAV file!",
                            "Can't process non-PCM WAV samples!",
                            "Can't process non-mono samples!",
                            "Can't find the data chunk in the WAV file!",
                            "Only 8-bits and 16-bits WAV samples can be processed!",
                            "Unable to allocate memory for the WAV sample!",
                            "Unable to open the XI file for reading!",
                            "The file has not the XI signature!",
                            "File is corrupted!",
                            "Unknown XI version!",
                            "Unable to allocate memory for an XI sample!"};
    for (const char *message : status) {
        // Text starts at column 306 and its last pixel is at 306 + width - 1, so up to 314 pixels
        // fit before the limit of 619.
        EXPECT_LE(306 + TextWidth(message) - 1, 619) << message;
    }
    for (const char *kind : {"FtII XI, 8-bits mono", "FtII XI, 16-bits mono",
                             "WAV PCM, 8-bits mono", "WAV PCM, 16-bits mono"}) {
        EXPECT_LE(306 + TextWidth(kind) - 1, 511) << kind;
    }
    // The tuning panel: note names in (568..594), deviations in (602..626), ten digits from 570.
    const char *notes[] = {"C-", "C#", "D-", "Eb", "E-", "F-", "F#", "G-", "G#", "A-", "Bb", "B-"};
    for (const char *note : notes) {
        // One digit is enough, since all digits are 6 wide. The joined string lives to the end of
        // the full expression, so its c_str() holds during the call.
        EXPECT_LE(570 + TextWidth((std::string(note) + "9").c_str()) - 1, 594) << note;
    }
    EXPECT_LE(570 + TextWidth(" <") - 1, 594);
    // Four characters of 6 pixels end at 602 + 24 - 1 = 625, one column before the limit.
    EXPECT_LE(602 + TextWidth("-127") - 1, 626);
    EXPECT_LE(570 + TextWidth("0000044100") - 1, 639);
    // A name of 22 characters of the widest glyph fits the name fields (61..262).
    int widest = 0;
    for (int c = 32; c < 127; c++) {
        widest = std::max(widest, static_cast<int>(text.Chars[c].Width));
    }
    // The field has 202 columns, so 22 characters fit as long as no glyph is wider than 9.
    EXPECT_LE(61 + 22 * widest - 1, 262);
}

TEST_F(Resfile, PointerShapesFitTheSaveAreaAndPointFromTheTopLeft) {
    // Pixel 0 is the top left corner of the cell, so the arrow has to have colour there.
    EXPECT_NE(pointer.Chars[0].Pixels[0], 0) << "the arrow's tip is its hot spot";
    for (int n = 0; n < 2; n++) {
        EXPECT_LE(pointer.Chars[n].Width, 10);
        EXPECT_LE(pointer.Chars[n].Height, 18);
        // This measures the box and not the pixels drawn: more than 60 of the cell's 180.
        EXPECT_GT(pointer.Chars[n].Width * pointer.Chars[n].Height, 60) << "glyph " << n;
    }
    // Glyph 2 must fill the whole 10 x 18 cell, the same size that bounds the two shapes above.
    EXPECT_EQ(pointer.Chars[2].Width, 10);
    EXPECT_EQ(pointer.Chars[2].Height, 18);
}

// Each shape has an outline and a body that stand out from every colour of the picture.
TEST_F(Resfile, PointerShapesStandOutOnEveryColourOfThePicture) {
    // Colour 0 is included even if the picture never uses it. The set reduces 307200 pixels to at
    // most 256 colours to compare.
    std::set<int> ground = {0};
    for (int i = 0; i < PictureBytes; i++) {
        ground.insert(drawn[i]);
    }
    for (int n = 0; n < 2; n++) {
        std::set<int> shape;
        const ZFT_Char &glyph = pointer.Chars[n];
        for (int r = 0; r < glyph.Height; r++) {
            for (int k = 0; k < glyph.Width; k++) {
                // Pixels of 0 do not count as part of the shape. Rows are Pitch apart, which is
                // the cell's width and not the glyph's.
                if (glyph.Pixels[r * glyph.Pitch + k] != 0) {
                    shape.insert(glyph.Pixels[r * glyph.Pitch + k]);
                }
            }
        }
        for (int colour : ground) {
            // It is enough that one colour of the shape differs clearly from the ground. For a
            // shape with lumas 0 and 255 on a ground of 127, the gaps are 127 and 128, so best is
            // 128 and passes.
            int best = 0;
            for (int s : shape) {
                best = std::max(best, std::abs(Luma(s) - Luma(colour)));
            }
            EXPECT_GE(best, 120) << "pointer glyph " << n << " on colour " << colour;
        }
    }
}

TEST_F(Resfile, PaletteGivesTheFixedRolesTheirColours) {
    EXPECT_EQ(Luma(0), 0) << "0 is black";
    EXPECT_GT(Luma(21), 200) << "text is light";
    // The zero line must lie between two limits: under half the brightness of text, yet above
    // black.
    EXPECT_LT(Luma(1), Luma(21) / 2) << "the zero line is dim";
    EXPECT_GT(Luma(1), 0) << "the zero line shows on black";
    EXPECT_GT(Luma(64), 100) << "waveform points show on black";
    // Distance is used here because two colours may differ in hue while their brightness is alike.
    EXPECT_GT(Distance(64, 69), 150) << "marked waveform stands out";
    EXPECT_GT(Distance(64, 67), 150) << "fundamental marker stands out from the spectrum";
}

} // namespace
