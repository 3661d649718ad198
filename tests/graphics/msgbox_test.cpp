// Tests of the status area: its box, its two lines, its clipping and the clip window after it.
#include <gtest/gtest.h>

#include "graphics/coords.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "resources/zft.h"
#include "tests/graphics/screen.h"

namespace {

constexpr uint8_t Ground = 9;

class GraphicsMessageBox : public GraphicsScreen {
  protected:
    void SetUp() override {
        GraphicsScreen::SetUp();
        // Every glyph a solid 5 x 8 block in a 6-pixel advance, like the digits of the text font.
        MakeFont(&Font, 8, 10, 6, 8, [](int, int k, int) { return uint8_t(k < 5); });
        FillScreen(Ground);
    }
    void TearDown() override {
        ZFT_Unload(&Font);
        GraphicsScreen::TearDown();
    }
};

bool InBox(int x, int y) { return x >= 304 && x <= 619 && y >= 3 && y <= 24; }

// What a line of n glyphs at row top shows inside the box.
bool InLine(int x, int y, int top, int n) {
    return y >= top && y < top + 8 && x >= 306 && x < 306 + 6 * n && (x - 306) % 6 < 5;
}

TEST_F(GraphicsMessageBox, DrawsTwoLinesOnABlackBox) {
    MessageBox("Sample already", "tuned");
    ExpectScreen([](int x, int y) -> uint8_t {
        if (!InBox(x, y)) {
            return Ground;
        }
        return InLine(x, y, 4, 14) || InLine(x, y, 15, 5) ? 21 : 0;
    });
}

TEST_F(GraphicsMessageBox, EmptySecondLineLeavesTheLowerHalfBlack) {
    MessageBox("First", "");
    ExpectScreen([](int x, int y) -> uint8_t {
        if (!InBox(x, y)) {
            return Ground;
        }
        return InLine(x, y, 4, 5) ? 21 : 0;
    });
}

TEST_F(GraphicsMessageBox, LongLineIsCutAtTheBoxAndDoesNotWrap) {
    const std::string longLine(80, 'x');
    MessageBox(longLine.c_str(), "");
    ExpectScreen([](int x, int y) -> uint8_t {
        if (!InBox(x, y)) {
            return Ground;
        }
        return InLine(x, y, 4, 80) ? 21 : 0;
    });
}

TEST_F(GraphicsMessageBox, DrawsWholeBoxWhateverTheClipAndLeavesTheWholeScreen) {
    Vesa2_SetClipWindow(400, 10, 410, 12);
    MessageBox("A", "B");
    EXPECT_EQ(ScreenPixel(304, 3), 0);
    EXPECT_EQ(ScreenPixel(619, 24), 0);
    EXPECT_EQ(ScreenPixel(306, 15), 21);
    const int32_t whole[4] = {0, 0, 639, 479};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(Vesa2_ClipWindow[i], whole[i]);
    }
}

} // namespace
