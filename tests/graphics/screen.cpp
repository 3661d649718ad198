// Test support for the graphics screen: the emulated PC in mode 101h, pixel readers, small fonts.
#include "tests/graphics/screen.h"

#include <cstdlib>
#include <cstring>

#include "graphics/coords.h"
#include "graphics/vesa2.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"

// Brings the graphics screen up and down around each test and provides the comparison and the
// fonts the tests share. A failed power-on is a fatal failure, so the test body does not run
// without a screen.
void GraphicsScreen::SetUp() { ASSERT_EQ(PowerOnGraphicsScreen(), 0); }

// A null buffer means that there is no graphics mode to leave.
void GraphicsScreen::TearDown() {
    if (Vesa2_LFB != nullptr) {
        Vesa2_Done();
    }
}

void ExpectScreen(const std::function<uint8_t(int, int)> &expected) {
    int differences = 0;
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            const uint8_t want = expected(x, y);
            const uint8_t got = ScreenPixel(x, y);
            // The count rises only on a mismatch, and for all of them: twelve wrong pixels give
            // five messages and a total of 12.
            if (want != got && ++differences <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): expected " << int(want)
                              << ", got " << int(got);
            }
        }
    }
    EXPECT_EQ(differences, 0) << "pixels that differ";
}

void MakeFont(ZFT_Font *font, int cellWidth, int cellHeight, int width, int height,
              const std::function<uint8_t(int, int, int)> &pixel) {
    font->CellWidth = cellWidth;
    font->CellHeight = cellHeight;
    for (int n = 0; n < 256; n++) {
        ZFT_Char &glyph = font->Chars[n];
        glyph.Pixels = static_cast<uint8_t *>(std::malloc(cellWidth * cellHeight));
        glyph.Width = width;
        glyph.Height = height;
        // Rows are a whole cell apart whatever the glyph's Width, so a test may change Width
        // afterwards without moving pixels.
        glyph.Pitch = cellWidth;
        for (int r = 0; r < cellHeight; r++) {
            for (int k = 0; k < cellWidth; k++) {
                glyph.Pixels[r * cellWidth + k] = pixel(n, k, r);
            }
        }
    }
}
