// Tests of the drawing primitives: the glyph walk and its clipping, the text and sprite rules,
// sprite save and restore, boxes and recolouring.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "tests/graphics/screen.h"

namespace {

// Draws on the graphics screen and compares the result with pixel values the tests work out for
// themselves from glyph functions and rectangles. The fixture fills the screen with Ground and
// sets a 20 x 20 clip window before each test, so a stray write shows as a pixel that is no longer
// Ground. A test of glyphs then builds its font with MakeFont, calls a routine and usually hands
// ExpectScreen a function from screen position to colour. Where the drawings of a loop would
// otherwise add up, the screen is repainted before each entry.
constexpr uint8_t Ground = 9; // what the screen holds before a drawing
constexpr uint8_t Fore = 7;
constexpr uint8_t Back = 3;
constexpr int GlyphW = 6;
constexpr int GlyphH = 5;

// A checkerboard glyph in an 8 x 10 cell; the cell beyond the glyph's size is set everywhere,
// so that a walk that read past Width or Height would show.
uint8_t Checker(int, int k, int r) {
    if (k >= GlyphW || r >= GlyphH) {
        return 1;
    }
    return (k + r) % 2;
}

// Sprite pixels: colours 10 to 12, with 0 (transparent) on every fourth pixel.
uint8_t Colourful(int, int k, int r) {
    // 13 is not among the glyph's own colours, so a pixel read from beyond Width or Height cannot
    // pass for a right one.
    if (k >= GlyphW || r >= GlyphH) {
        return 13;
    }
    // Column 0 of row 0 gives 0 % 4 = 0 and is transparent; column 1 of row 0 gives colour 10 + 1
    // = 11; column 2 of row 1 gives 4 % 4 = 0 and is transparent again.
    return (k + 2 * r) % 4 == 0 ? 0 : static_cast<uint8_t>(10 + (k + r) % 3);
}

// Both ends belong to the rectangle, as with the clip window: 100 to 119 is 20 pixels. With right
// < left or bottom < top, Holds is false everywhere, which is how the tests expect an inverted box
// to draw nothing.
struct Rect {
    int left, top, right, bottom;
    bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

const Rect Clip = {100, 100, 119, 119};

class GraphicsDraw : public GraphicsScreen {
  protected:
    // Owned by the fixture: MakeFont allocates the pixels of its 256 glyphs and TearDown releases
    // them, so a test builds at most one font in it.
    ZFT_Font font = {};
    void SetUp() override {
        // The base class must come first: it sets the graphics mode that FillScreen needs, and its
        // whole-screen clip window is then replaced by the small one.
        GraphicsScreen::SetUp();
        FillScreen(Ground);
        Vesa2_SetClipWindow(Clip.left, Clip.top, Clip.right, Clip.bottom);
    }
    void TearDown() override {
        ZFT_Unload(&font);
        GraphicsScreen::TearDown();
    }
};

// x and y are where the glyph's top left pixel goes, and may lie outside the clip window.
struct Placement {
    const char *name;
    int x, y;
};

// Every edge of the clip window crossed, and the places fully outside it.
const Placement Placements[] = {
    {"inside", 105, 105},    {"across left", 97, 105},         {"across right", 116, 105},
    {"across top", 105, 97}, {"across bottom", 105, 117},      {"across a corner", 116, 117},
    {"left of it", 90, 105}, {"right of it", 120, 105},        {"above it", 105, 94},
    {"below it", 105, 120},  {"on the last column", 119, 119},
};

TEST_F(GraphicsDraw, TextGlyphIsClippedAtEveryEdge) {
    MakeFont(&font, 8, 10, GlyphW, GlyphH, Checker);
    for (const Placement &p : Placements) {
        SCOPED_TRACE(p.name);
        FillScreen(Ground);
        Vesa2_DrawStringClip(p.x, p.y, "A", &font, Fore, Back, Vesa2_LFB);
        // Works back from the screen pixel to the glyph's column and row, so it also checks that
        // clipping cuts and does not shift. For "across left" the glyph starts at 97, so the pixel
        // at x = 100 must show column 3; columns 0 to 2 are lost.
        ExpectScreen([&](int x, int y) -> uint8_t {
            const int k = x - p.x;
            const int r = y - p.y;
            if (!Clip.Holds(x, y) || k < 0 || k >= GlyphW || r < 0 || r >= GlyphH) {
                return Ground;
            }
            return Checker(0, k, r) ? Fore : Back;
        });
    }
}

// The three single-glyph routines under the same placements, each with its own rule.
TEST_F(GraphicsDraw, SpriteRulesAreClippedAtEveryEdge) {
    MakeFont(&font, 8, 10, GlyphW, GlyphH, Colourful);
    for (const bool opaque : {false, true}) {
        for (const Placement &p : Placements) {
            SCOPED_TRACE(std::string(p.name) + (opaque ? ", put" : ", draw"));
            FillScreen(Ground);
            if (opaque) {
                Vesa2_PutSpriteClip(p.x, p.y, 'A', &font, Vesa2_LFB);
            } else {
                Vesa2_DrawSpriteClip(p.x, p.y, 'A', &font, Vesa2_LFB);
            }
            ExpectScreen([&](int x, int y) -> uint8_t {
                const int k = x - p.x;
                const int r = y - p.y;
                if (!Clip.Holds(x, y) || k < 0 || k >= GlyphW || r < 0 || r >= GlyphH) {
                    return Ground;
                }
                const uint8_t pixel = Colourful(0, k, r);
                // Put writes zero pixels like the others; draw leaves the ground under them. The
                // condition groups as (pixel != 0 || opaque), so only a zero pixel in draw mode
                // expects Ground.
                return pixel != 0 || opaque ? pixel : Ground;
            });
        }
    }
}

TEST_F(GraphicsDraw, GetSpriteCopiesOnlyTheVisiblePartAndSetsTheSize) {
    // 0xEE and the size 1 x 1 mark what the routine has not touched. The cells are 10 x 18 because
    // that is the area copied into them.
    MakeFont(&font, 10, 18, 1, 1, [](int, int, int) { return uint8_t(0xEE); });
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            // One column to the side changes the value by 7 and one row down by 3, so a copy that
            // is off by one pixel does not match.
            Vesa2_LFB[yOffsets[y] + x] = static_cast<uint8_t>(x * 7 + y * 3);
        }
    }
    for (const Placement &p : Placements) {
        SCOPED_TRACE(p.name);
        // The same glyph receives each copy, so pixels and size are reset here; otherwise the
        // previous placement's result could hide a missing write.
        ZFT_Char &glyph = font.Chars[2];
        std::memset(glyph.Pixels, 0xEE, 10 * 18);
        glyph.Width = 1;
        glyph.Height = 1;
        Vesa2_GetSpriteClip(p.x, p.y, 10, 18, 2, &font, Vesa2_LFB);
        // Only a sprite starting right of the window leaves the size alone. The one left of it
        // (columns 90 to 99) and the one below it copy no pixel either, yet their size is still
        // set to 10 x 18.
        const bool skipped = p.x > Clip.right;
        EXPECT_EQ(glyph.Width, skipped ? 1 : 10);
        EXPECT_EQ(glyph.Height, skipped ? 1 : 18);
        for (int r = 0; r < 18; r++) {
            for (int k = 0; k < 10; k++) {
                const int x = p.x + k;
                const int y = p.y + r;
                // Pixels outside the window keep their mark and their place in the cell. For
                // "across left" columns 0 to 2 stay 0xEE and column 3 holds the screen's x = 100.
                const uint8_t want = Clip.Holds(x, y) ? ScreenPixel(x, y) : 0xEE;
                ASSERT_EQ(glyph.Pixels[r * 10 + k], want) << "glyph pixel " << k << ", " << r;
            }
        }
    }
}

// What the pointer does at the screen's corner: save, draw, restore leaves the screen as it was.
TEST_F(GraphicsDraw, SaveDrawRestoreAtTheScreenCornerLeavesTheScreenUnchanged) {
    // Glyph 0 is the pointer's shape, a triangle of colour 17 with transparent pixels right of its
    // diagonal; glyph 2 starts empty and holds the saved background.
    MakeFont(&font, 10, 18, 10, 18,
             [](int n, int k, int r) { return n == 0 ? uint8_t(k <= r ? 17 : 0) : uint8_t(0); });
    Vesa2_SetClipWindow(0, 0, 639, 479);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            Vesa2_LFB[yOffsets[y] + x] = static_cast<uint8_t>(x ^ y);
        }
    }
    // Only 5 of the 10 columns and 10 of the 18 rows are on the screen here. The save must come
    // before the draw, or the shape itself would be saved and put back.
    Vesa2_GetSpriteClip(635, 470, 10, 18, 2, &font, Vesa2_LFB);
    Vesa2_DrawSpriteClip(635, 470, 0, &font, Vesa2_LFB);
    EXPECT_EQ(ScreenPixel(635, 470), 17);
    EXPECT_EQ(ScreenPixel(639, 479), 17);
    EXPECT_EQ(ScreenPixel(639, 470), (639 ^ 470) & 0xFF); // transparent part of the shape
    // Restoring uses put and not draw, since a background pixel of colour 0 would be skipped as
    // transparent. The same clipping applies as for the save, so the cell's unsaved pixels are not
    // shown.
    Vesa2_PutSpriteClip(635, 470, 2, &font, Vesa2_LFB);
    ExpectScreen([](int x, int y) { return static_cast<uint8_t>(x ^ y); });
}

TEST_F(GraphicsDraw, TextPenAdvancesByGlyphWidthAndDropsWhatLiesRightOfTheClip) {
    // Glyph n is n - '0' columns wide and fully set.
    MakeFont(&font, 8, 10, 1, 3, [](int, int, int) { return uint8_t(1); });
    for (int n = '1'; n <= '7'; n++) {
        // MakeFont has set every pixel of the 8-column cells, so widening a glyph up to 7 needs no
        // repainting.
        font.Chars[n].Width = n - '0';
    }
    struct Case {
        const char *name;
        int x;
        const char *text;
        // Both columns are inclusive. "32" at 101 covers 101 to 103 and then 104 to 105; "555" at
        // 112 covers 112 to 116, then 117 to 119 of its second glyph, and the third would start at
        // 122. The pair 0, -1 is an empty range.
        int firstColumn, lastColumn; // drawn in the foreground; nothing else changes
    };
    const Case cases[] = {
        {"inside", 101, "32", 101, 105},
        {"from the left of the clip", 95, "77", 100, 108}, // positions as if not clipped
        {"across the right edge", 112, "555", 112, 119},   // cut at the edge, rest dropped
        {"right of the clip", 120, "7", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FillScreen(Ground);
        Vesa2_DrawStringClip(c.x, 110, c.text, &font, Fore, Back, Vesa2_LFB);
        ExpectScreen([&](int x, int y) -> uint8_t {
            return y >= 110 && y < 113 && x >= c.firstColumn && x <= c.lastColumn ? Fore : Ground;
        });
    }
}

TEST_F(GraphicsDraw, TextRowsAboveTheClipAreLostAndTextBelowItDrawsNothing) {
    MakeFont(&font, 8, 10, 4, 8, [](int, int, int) { return uint8_t(1); });
    // Rows 96 to 103 are asked for and the window starts at 100, so the glyph's first four rows
    // are lost and the last four appear at 100 to 103.
    Vesa2_DrawStringClip(104, 96, "A", &font, Fore, Back, Vesa2_LFB);
    Vesa2_DrawStringClip(110, 120, "A", &font, Fore, Back, Vesa2_LFB);
    ExpectScreen([](int x, int y) -> uint8_t {
        return x >= 104 && x < 108 && y >= 100 && y < 104 ? Fore : Ground;
    });
}

TEST_F(GraphicsDraw, TextRuleWritesBackgroundUnlessItIs255) {
    MakeFont(&font, 8, 10, GlyphW, GlyphH, Checker);
    struct Case {
        int foreground, background;
        // The colours expected where the glyph's pixel is set and where it is clear; Ground stands
        // for a pixel left alone.
        uint8_t onSet, onClear;
    };
    const Case cases[] = {
        {Fore, Back, Fore, Back},
        {Fore, 255, Fore, Ground},           // transparent background
        {0x100 + Fore, 0x1FF, Fore, Ground}, // colours count by their low 8 bits
        {255, Back, 255, Back},              // 255 is an ordinary foreground
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
        FillScreen(Ground);
        Vesa2_DrawStringClip(105, 105, "A", &font, c.foreground, c.background, Vesa2_LFB);
        ExpectScreen([&](int x, int y) -> uint8_t {
            // The glyph covers 105 to 110 by 105 to 109, wholly inside the window, so this
            // expectation needs no clip check.
            const int k = x - 105;
            const int r = y - 105;
            if (k < 0 || k >= GlyphW || r < 0 || r >= GlyphH) {
                return Ground;
            }
            return Checker(0, k, r) ? c.onSet : c.onClear;
        });
    }
}

TEST_F(GraphicsDraw, TextRuleTakesAnyNonZeroPixelAsSet) {
    // An 8-bit font: pixels 0 and 200.
    MakeFont(&font, 8, 10, GlyphW, GlyphH,
             [](int, int k, int r) { return uint8_t(Checker(0, k, r) * 200); });
    Vesa2_DrawStringClip(105, 105, "A", &font, Fore, Back, Vesa2_LFB);
    // Column 1 of row 0 holds 200 and column 0 holds 0. The set pixel must come out as the
    // foreground colour, not as 200.
    EXPECT_EQ(ScreenPixel(106, 105), Fore);
    EXPECT_EQ(ScreenPixel(105, 105), Back);
}

TEST_F(GraphicsDraw, SpriteStringUsesTheSpriteRuleAndThePen) {
    MakeFont(&font, 8, 10, GlyphW, GlyphH, Colourful);
    Vesa2_SpriteStringClip(100, 104, "AB", &font, Vesa2_LFB);
    ExpectScreen([](int x, int y) -> uint8_t {
        // Left of x = 100 the remainder is negative; the range check below returns before k is
        // used. Both letters have the same pixels, so the remainder gives the column in either: x
        // = 106 is column 0 of the second.
        const int k = (x - 100) % GlyphW;
        const int r = y - 104;
        if (x < 100 || x >= 100 + 2 * GlyphW || r < 0 || r >= GlyphH || !Clip.Holds(x, y)) {
            return Ground;
        }
        const uint8_t pixel = Colourful(0, k, r);
        return pixel != 0 ? pixel : Ground;
    });
}

TEST_F(GraphicsDraw, UnclippedRoutinesIgnoreTheClipWindow) {
    MakeFont(&font, 8, 10, GlyphW, GlyphH, Checker);
    // Starts at (10, 10), far outside the window, so the text appears only if the window is
    // ignored.
    Vesa2_DrawString(10, 10, "AA", &font, Fore, Back, Vesa2_LFB);
    Vesa2_PutPixel(639, 479, 5, Vesa2_LFB);
    ExpectScreen([](int x, int y) -> uint8_t {
        if (x == 639 && y == 479) {
            return 5;
        }
        if (x < 10 || x >= 10 + 2 * GlyphW || y < 10 || y >= 10 + GlyphH) {
            return Ground;
        }
        return Checker(0, (x - 10) % GlyphW, y - 10) ? Fore : Back;
    });
}

TEST_F(GraphicsDraw, InvertedClipWindowDrawsNothing) {
    MakeFont(&font, 8, 10, GlyphW, GlyphH, Colourful);
    // The first window has its right edge left of its left edge, the second its bottom above its
    // top.
    const Rect inverted[] = {{120, 100, 110, 119}, {100, 120, 119, 110}};
    for (const Rect &w : inverted) {
        Vesa2_SetClipWindow(w.left, w.top, w.right, w.bottom);
        Vesa2_DrawStringClip(105, 105, "AB", &font, Fore, Back, Vesa2_LFB);
        Vesa2_SpriteStringClip(105, 105, "AB", &font, Vesa2_LFB);
        Vesa2_DrawSpriteClip(105, 105, 'A', &font, Vesa2_LFB);
        Vesa2_PutSpriteClip(105, 105, 'A', &font, Vesa2_LFB);
        Vesa2_BoxClip(100, 100, 130, 130, Fore, Vesa2_LFB);
        // The screen is all Ground, so replacing Ground by Fore would show at any pixel this
        // touched. Nothing is repainted between the calls: one check at the end covers them all.
        Vesa2_SepClip(100, 100, 130, 130, Ground, Fore, Vesa2_LFB);
        Vesa2_DrawNumberClip(105, 105, 12.5, 3, 3, 1, &font, Fore, Back);
    }
    ExpectScreen([](int, int) { return Ground; });
}

struct BoxCase {
    const char *name;
    Rect box;
};

const BoxCase Boxes[] = {
    {"inside", {104, 104, 110, 112}},
    {"across every edge", {90, 95, 130, 125}},
    {"across left and top", {95, 90, 101, 102}},
    {"one pixel", {119, 119, 119, 119}},
    {"x2 left of x1", {110, 104, 109, 112}},
    {"y2 above y1", {104, 110, 112, 109}},
    {"right of the clip", {120, 104, 130, 112}},
    {"below the clip", {104, 120, 112, 130}},
};

TEST_F(GraphicsDraw, BoxFillsItsRectangleInsideTheClip) {
    for (const BoxCase &c : Boxes) {
        SCOPED_TRACE(c.name);
        FillScreen(Ground);
        // The extra 0x100 checks that only the low 8 bits of the colour count.
        Vesa2_BoxClip(c.box.left, c.box.top, c.box.right, c.box.bottom, 0x100 + Fore, Vesa2_LFB);
        ExpectScreen(
            [&](int x, int y) { return c.box.Holds(x, y) && Clip.Holds(x, y) ? Fore : Ground; });
    }
}

TEST_F(GraphicsDraw, SepReplacesOnlyTheOldColourInsideTheClip) {
    // Every third pixel along a row or column has the colour to replace, so old and other colours
    // lie side by side within any group of pixels recoloured together.
    auto pattern = [](int x, int y) { return static_cast<uint8_t>((x + y) % 3 == 0 ? 64 : 21); };
    for (const BoxCase &c : Boxes) {
        SCOPED_TRACE(c.name);
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                Vesa2_LFB[yOffsets[y] + x] = pattern(x, y);
            }
        }
        Vesa2_SepClip(c.box.left, c.box.top, c.box.right, c.box.bottom, 64, 69, Vesa2_LFB);
        ExpectScreen([&](int x, int y) -> uint8_t {
            const uint8_t was = pattern(x, y);
            return was == 64 && c.box.Holds(x, y) && Clip.Holds(x, y) ? 69 : was;
        });
    }
    // Rows as wide as the screen, and widths around the sixteen pixels recoloured at once.
    Vesa2_SetClipWindow(0, 0, 639, 479);
    // 15 stays below one group of sixteen, 16 fills it, 17 and 33 leave one pixel over and 47
    // leaves fifteen.
    for (int width : {1, 15, 16, 17, 33, 47, 640}) {
        SCOPED_TRACE(width);
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                Vesa2_LFB[yOffsets[y] + x] = pattern(x, y);
            }
        }
        // The box ends at the last column, so its left edge moves with the width: 639 for 1, 623
        // for 17, 0 for 640. Rows 0 to 2 and 478 to 479 stay outside to show an overrun.
        Rect box = {640 - width, 3, 639, 477};
        Vesa2_SepClip(box.left, box.top, box.right, box.bottom, 64, 69, Vesa2_LFB);
        ExpectScreen([&](int x, int y) -> uint8_t {
            const uint8_t was = pattern(x, y);
            return was == 64 && box.Holds(x, y) ? 69 : was;
        });
    }
    Vesa2_SetClipWindow(Clip.left, Clip.top, Clip.right, Clip.bottom);
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            Vesa2_LFB[yOffsets[y] + x] = pattern(x, y);
        }
    }
    // Marking and unmarking give the screen back; a swap of a colour with itself changes nothing.
    Vesa2_SepClip(90, 90, 130, 130, 64, 69, Vesa2_LFB);
    Vesa2_SepClip(90, 90, 130, 130, 69, 69, Vesa2_LFB);
    Vesa2_SepClip(90, 90, 130, 130, 69, 64, Vesa2_LFB);
    ExpectScreen(pattern);
}

} // namespace
