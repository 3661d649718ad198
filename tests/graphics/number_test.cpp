// Tests of number formatting on the graphics screen: sign modes, digit fields, truncation.
#include <gtest/gtest.h>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "tests/graphics/screen.h"

namespace {

// Every character a glyph of its own: column 0 holds the code's bits, column 1 is always set.
uint8_t CodeGlyph(int n, int k, int r) { return k == 1 || (k == 0 && ((n >> r) & 1) != 0); }

struct NumberCase {
    double value;
    int signMode, digits, decimals;
    const char *text;
};

void PrintTo(const NumberCase &c, std::ostream *out) { *out << '"' << c.text << '"'; }

class GraphicsNumber : public GraphicsScreen, public ::testing::WithParamInterface<NumberCase> {
  protected:
    ZFT_Font font = {};
    void SetUp() override {
        GraphicsScreen::SetUp();
        MakeFont(&font, 4, 8, 3, 8, CodeGlyph);
    }
    void TearDown() override {
        ZFT_Unload(&font);
        GraphicsScreen::TearDown();
    }
};

// The number drawn at row 10 must look exactly like its text drawn at row 30.
TEST_P(GraphicsNumber, DrawsItsTextExactly) {
    const NumberCase &c = GetParam();
    Vesa2_DrawNumberClip(0, 10, c.value, c.signMode, c.digits, c.decimals, &font, 21, 0);
    Vesa2_DrawStringClip(0, 30, c.text, &font, 21, 0, Vesa2_LFB);
    for (int r = 0; r < 8; r++) {
        for (int x = 0; x < 640; x++) {
            ASSERT_EQ(ScreenPixel(x, 10 + r), ScreenPixel(x, 30 + r))
                << c.value << " should read \"" << c.text << "\" (column " << x << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GraphicsNumber,
    ::testing::Values(
        NumberCase{3.7, 0, 3, 0, "003"}, NumberCase{-12.5, 3, 3, 1, "-012.5"},
        NumberCase{5, 3, 3, 0, "+005"},
        NumberCase{1234.56, 0, 3, 1, "234.5"}, // high digits dropped
        NumberCase{-7, 0, 2, 0, "07"},         // mode 0 has no sign at all
        NumberCase{261.6255653, 0, 5, 2, "00261.62"},
        NumberCase{42, 1, 3, 0, "042"}, // mode 1: first digit at x
        NumberCase{-42, 1, 3, 0, "-042"}, NumberCase{42, 2, 3, 0, " 042"},
        NumberCase{-42, 2, 3, 0, "-042"},
        NumberCase{-0.0, 3, 3, 0, "+000"}, // minus zero is not negative
        NumberCase{-0.25, 3, 3, 0, "-000"}, NumberCase{-38, 3, 3, 0, "-038"},
        NumberCase{0.999, 0, 1, 2, "0.99"}, // truncated, not rounded
        NumberCase{44100, 0, 10, 0, "0000044100"}, NumberCase{4294967295.0, 0, 10, 0, "4294967295"},
        NumberCase{10716.18, 0, 7, 0, "0010716"}, NumberCase{204.1748046875, 0, 5, 2, "00204.17"},
        NumberCase{1e20, 0, 3, 0, "000"}, // beyond every 64-bit integer
        NumberCase{7, 0, 0, 0, ""}, NumberCase{7.5, 0, 0, 1, ".5"},
        // The longest text that keeps the buffer's ending zero: 49 characters.
        NumberCase{-1, 3, 48, 0, "-000000000000000000000000000000000000000000000001"},
        NumberCase{1, 0, 60, 0, "0000000000000000000000000000000000000000000000000"}));

} // namespace
