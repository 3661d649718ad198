// Test support for the analysis: the graphics screen with a readable text font, and recording
// stand-ins for the pointer and the status area.
#include "tests/analysis/screen.h"

#include <cstdlib>

#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

std::vector<std::string> AnalysisEvents;

void MouseSetPointer(int shape) { AnalysisEvents.push_back("pointer " + std::to_string(shape)); }

void MessageBox(const char *firstLine, const char *secondLine) {
    AnalysisEvents.push_back(std::string("status ") + firstLine + "|" + secondLine);
}

// Glyph c: row 0 holds bits 0-3 of c in columns 0-3, row 1 bits 4-7; the pixel at column 5 of
// row 7 is always set, so that a drawn glyph is told from the background. Texts are drawn in
// colour 21 on 0.
static const int GlyphWidth = 6;
static const int GlyphHeight = 8;

static void MakeTextFont() {
    Font.CellWidth = GlyphWidth;
    Font.CellHeight = GlyphHeight;
    for (int c = 0; c < 256; c++) {
        ZFT_Char &glyph = Font.Chars[c];
        glyph.Pixels = static_cast<uint8_t *>(std::calloc(GlyphWidth * GlyphHeight, 1));
        glyph.Width = GlyphWidth;
        glyph.Height = GlyphHeight;
        glyph.Pitch = GlyphWidth;
        for (int bit = 0; bit < 8; bit++) {
            glyph.Pixels[(bit / 4) * GlyphWidth + bit % 4] = (c >> bit) & 1;
        }
        glyph.Pixels[7 * GlyphWidth + 5] = 1;
    }
}

void AnalysisScreen::SetUp() {
    ASSERT_EQ(PowerOnGraphicsScreen(), 0);
    MakeTextFont();
    AnalysisEvents.clear();
}

void AnalysisScreen::TearDown() {
    ZFT_Unload(&Font);
    if (Vesa2_LFB != nullptr) {
        Vesa2_Done();
    }
}

std::string ReadText(int x, int y) {
    std::string text;
    for (; x + GlyphWidth <= 640; x += GlyphWidth) {
        // A glyph of the text font in colour 21 on 0, or the end of the text.
        bool glyph = ScreenPixel(x + 5, y + 7) == 21;
        for (int r = 0; r < GlyphHeight && glyph; r++) {
            for (int k = 0; k < GlyphWidth; k++) {
                uint8_t p = ScreenPixel(x + k, y + r);
                glyph = glyph && (p == 0 || p == 21);
            }
        }
        if (!glyph) {
            break;
        }
        int c = 0;
        for (int bit = 0; bit < 8; bit++) {
            if (ScreenPixel(x + bit % 4, y + bit / 4) != 0) {
                c |= 1 << bit;
            }
        }
        text += char(c);
    }
    return text;
}

std::vector<std::string> StatusLines() {
    std::vector<std::string> lines;
    for (const std::string &event : AnalysisEvents) {
        if (event.rfind("status ", 0) == 0) {
            lines.push_back(event.substr(7));
        }
    }
    return lines;
}
