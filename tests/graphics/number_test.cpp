// Tests of number formatting on the graphics screen: sign modes, digit fields, truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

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

class NumberScreen : public GraphicsScreen {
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

class GraphicsNumber : public NumberScreen, public ::testing::WithParamInterface<NumberCase> {};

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
        NumberCase{1, 0, 60, 0, "0000000000000000000000000000000000000000000000000"},
        // Decimals of values that have none, once read as ...09 or ...99.
        NumberCase{2000.0, 0, 5, 2, "02000.00"}, NumberCase{440.0, 0, 5, 2, "00440.00"},
        NumberCase{8363, 0, 7, 2, "0008363.00"}, NumberCase{1, 0, 1, 4, "1.0000"},
        NumberCase{0.5, 0, 1, 2, "0.50"}, NumberCase{-440.0, 3, 5, 2, "-00440.00"},
        NumberCase{-2000.0, 1, 5, 2, "-02000.00"}, NumberCase{-0.5, 2, 1, 3, "-0.500"},
        NumberCase{0.75, 0, 1, 2, "0.75"}, NumberCase{100000.0, 0, 5, 2, "00000.00"},
        NumberCase{4294967295.0, 0, 10, 2, "4294967295.00"},
        NumberCase{1e15, 0, 16, 2, "1000000000000000.00"}, NumberCase{1e20, 0, 3, 2, "000.00"},
        NumberCase{0x1p60, 0, 3, 6, "976.000000"},
        // Readings that were right stay; the doubles nearest 261.63 and 0.3 lie just below them.
        NumberCase{261.63, 0, 5, 2, "00261.62"}, NumberCase{0.3, 0, 1, 2, "0.29"},
        NumberCase{8363, 0, 5, 0, "08363"}, NumberCase{99999.99, 0, 5, 2, "99999.99"},
        NumberCase{123456.789, 0, 6, 3, "123456.789"},
        // Deep decimals, every one exact, as many as the buffer holds.
        NumberCase{0.1, 0, 1, 27, "0.100000000000000005551115123"},
        NumberCase{0.1, 0, 1, 60, "0.10000000000000000555111512312578270211815834045"},
        NumberCase{0x1p-100, 0, 1, 40, "0.0000000000000000000000000000007888609052"},
        NumberCase{1e-5, 0, 1, 27, "0.000010000000000000000818030"},
        NumberCase{0x1p-10, 0, 1, 12, "0.000976562500"},
        NumberCase{-0x1p-1074, 3, 1, 60, "-0.0000000000000000000000000000000000000000000000"}));

// The text drawn at row y by the code font: a glyph's column 1 is always set, column 0 its code.
std::string DrawnText(int y) {
    std::string text;
    for (int x = 0; x + 2 < 640 && ScreenPixel(x + 1, y) == 21; x += 3) {
        int code = 0;
        for (int r = 0; r < 8; r++) {
            code |= (ScreenPixel(x, y + r) == 21) << r;
        }
        text += static_cast<char>(code);
    }
    return text;
}

// A number's text in two parts: the sign and integer digits, then the point and decimals, each
// digit given by digit(k) for weight 10^k; cut at 49 characters as the drawing is.
struct NumberText {
    std::string whole, fraction;
};

template <typename Digit>
NumberText Compose(double value, int signMode, int digits, int decimals, Digit digit) {
    enum { Longest = 49 };
    NumberText text;
    const bool negative = value < 0;
    if (signMode == 1 && negative) {
        text.whole += '-';
    } else if (signMode == 2 || signMode == 3) {
        text.whole += negative ? '-' : (signMode == 2 ? ' ' : '+');
    }
    for (int k = digits - 1; k >= 0 && text.whole.size() < Longest; k--) {
        text.whole += digit(k);
    }
    if (decimals > 0 && text.whole.size() < Longest) {
        text.fraction += '.';
        for (int j = 1; j <= decimals && text.whole.size() + text.fraction.size() < Longest; j++) {
            text.fraction += digit(-j);
        }
    }
    return text;
}

// The digits as they were drawn before: the value divided by 10^k, 10^-j for the decimals.
NumberText DividedText(double value, int signMode, int digits, int decimals) {
    const long double magnitude = std::fabs(static_cast<long double>(value));
    return Compose(value, signMode, digits, decimals, [magnitude](int k) {
        const long double scaled =
            std::trunc(magnitude / std::pow(10.0L, static_cast<long double>(k)));
        const long double d = std::fmod(scaled, 10.0L);
        return static_cast<char>('0' + (d >= 0 && d < 10 ? static_cast<int>(d) : 0));
    });
}

// The digits of the value's exact decimal expansion, which printf gives in full: no double has
// more than 1074 decimals.
NumberText ExactText(double value, int signMode, int digits, int decimals) {
    static char expansion[1500];
    std::snprintf(expansion, sizeof expansion, "%.1100f", std::fabs(value));
    const std::string all = expansion;
    const size_t point = all.find('.');
    return Compose(value, signMode, digits, decimals, [&](int k) {
        if (k >= 0) {
            return k < static_cast<int>(point) ? all[point - 1 - k] : '0';
        }
        return all[point - k];
    });
}

// Random values of every kind the panel and the file fields show, and beyond: cents, values of a
// few decimals, plain doubles, integers, and any finite bit pattern. The integer digits are the
// divided ones, which are exact below 2^64, and the decimals the exact ones: so a reading differs
// from the divided one only where that was wrong.
TEST_F(NumberScreen, OnlyWrongDigitsChange) {
    std::mt19937_64 random(14);
    int changed = 0, kept = 0;
    for (int i = 0; i < 30000; i++) {
        double value = 0;
        switch (i % 5) {
        case 0:
            value = static_cast<double>(random() % 10000000) / 100;
            break;
        case 1:
            value = static_cast<double>(random() % 1000000000) / std::pow(10.0, random() % 7);
            break;
        case 2:
            value = std::uniform_real_distribution<double>(0, 100000)(random);
            break;
        case 3:
            value = static_cast<double>(random() >> 11);
            break;
        default: {
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (!std::isfinite(value)) {
                continue;
            }
        }
        }
        if (random() % 2 != 0) {
            value = -value;
        }
        const int signMode = static_cast<int>(random() % 4);
        const int digits = static_cast<int>(random() % 13);
        const int decimals = i % 3 == 0 ? 2 : static_cast<int>(random() % 49);
        Vesa2_BoxClip(0, 10, 639, 17, 0, Vesa2_LFB);
        Vesa2_DrawNumberClip(0, 10, value, signMode, digits, decimals, &font, 21, 0);
        const std::string drawn = DrawnText(10);
        const NumberText before = DividedText(value, signMode, digits, decimals);
        const NumberText exact = ExactText(value, signMode, digits, decimals);
        const std::string was = before.whole + before.fraction;
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.17g (%a)", value, value);
        ASSERT_EQ(drawn, before.whole + exact.fraction) << shown << ", was \"" << was << "\"";
        if (std::fabs(value) < 0x1p64) {
            ASSERT_EQ(before.whole, exact.whole) << shown;
        }
        (drawn == was ? kept : changed)++;
    }
    // Both kinds occur, or the comparison would show nothing.
    EXPECT_GT(changed, 1000);
    EXPECT_GT(kept, 1000);
}

} // namespace
