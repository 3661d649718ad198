// Tests of the clip window, the viewport and the conversions between plot data and pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/coords.h"

namespace {

struct Mapping {
    double viewPort[4];
    double relCoords[4];
};

const Mapping Waveform = {{12, 78, 631, 206}, {0, -32768, 1000, 32767}};
const Mapping Spectrum = {{8, 226, 448, 456}, {0, -96, 22050, 0}};

void Use(const Mapping &m) {
    Vesa2_SetViewPort(m.viewPort[0], m.viewPort[1], m.viewPort[2], m.viewPort[3]);
    Vesa2_SetRelCoords(m.relCoords[0], m.relCoords[1], m.relCoords[2], m.relCoords[3]);
}

TEST(GraphicsCoords, SettersStoreTheirArgumentsInOrder) {
    Vesa2_SetClipWindow(1, 2, 3, 4);
    Vesa2_SetViewPort(5, 6, 7, 8);
    Vesa2_SetRelCoords(-1.5, -2.5, 3.5, 4.5);
    const int32_t clip[4] = {1, 2, 3, 4};
    const double view[4] = {5, 6, 7, 8};
    const double rel[4] = {-1.5, -2.5, 3.5, 4.5};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(Vesa2_ClipWindow[i], clip[i]) << i;
        EXPECT_EQ(Vesa2_ViewPort[i], view[i]) << i;
        EXPECT_EQ(Vesa2_RelCoords[i], rel[i]) << i;
    }
}

struct PhysCase {
    const Mapping *mapping;
    bool vertical;
    double value;
    int expected;
};

void PrintTo(const PhysCase &c, std::ostream *out) {
    *out << (c.mapping == &Waveform ? "waveform " : "spectrum ") << (c.vertical ? "y " : "x ")
         << c.value;
}

class GraphicsCoordsPhys : public ::testing::TestWithParam<PhysCase> {};

TEST_P(GraphicsCoordsPhys, ConvertsClampsAndTruncates) {
    const PhysCase &c = GetParam();
    Use(*c.mapping);
    const int got = c.vertical ? Vesa2_yPhys(c.value) : Vesa2_xPhys(c.value);
    EXPECT_EQ(got, c.expected) << (c.vertical ? "yPhys(" : "xPhys(") << c.value << ")";
}

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, GraphicsCoordsPhys,
    ::testing::Values(PhysCase{&Waveform, false, 0, 12},       // left edge
                      PhysCase{&Waveform, false, 1000, 631},   // 632 clamped
                      PhysCase{&Waveform, false, -5, 12},      // left of the range
                      PhysCase{&Waveform, false, 999.99, 631}, // the last column
                      PhysCase{&Waveform, false, 500, 322},    // 12 + 310
                      PhysCase{&Waveform, false, 1.6129, 12},  // 12.99998 truncated
                      PhysCase{&Waveform, false, 1.6130, 13},  // one column per 1000/620
                      PhysCase{&Waveform, true, 32767, 78},    // top row
                      PhysCase{&Waveform, true, -32768, 206},  // 207 clamped
                      PhysCase{&Waveform, true, 0, 142},       // the zero line
                      PhysCase{&Waveform, true, 40000, 78},    // above the range
                      PhysCase{&Spectrum, false, 22050, 448},  // half the rate, clamped
                      PhysCase{&Spectrum, true, 0, 226},       // 0 dB at the top
                      PhysCase{&Spectrum, true, -96, 456},     // -96 dB clamped to the bottom
                      PhysCase{&Spectrum, true, -Inf, 456},    // a bin of magnitude 0
                      PhysCase{&Spectrum, true, NaN, 456},     // 0/0: still inside the plot
                      PhysCase{&Spectrum, false, NaN, 8}));

struct LogCase {
    const Mapping *mapping;
    bool vertical;
    int pixel;
    double expected;
};

void PrintTo(const LogCase &c, std::ostream *out) {
    *out << (c.mapping == &Waveform ? "waveform " : "spectrum ")
         << (c.vertical ? "row " : "column ") << c.pixel;
}

class GraphicsCoordsLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(GraphicsCoordsLog, ConvertsAndClamps) {
    const LogCase &c = GetParam();
    Use(*c.mapping);
    const double got = c.vertical ? Vesa2_yLog(c.pixel) : Vesa2_xLog(c.pixel);
    EXPECT_DOUBLE_EQ(got, c.expected) << (c.vertical ? "yLog(" : "xLog(") << c.pixel << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GraphicsCoordsLog,
    ::testing::Values(LogCase{&Waveform, false, 12, 0},     // left edge: x minimum
                      LogCase{&Waveform, false, 0, 0},      // left of the viewport
                      LogCase{&Waveform, false, 639, 1000}, // right of it: maximum
                      LogCase{&Waveform, false, 322, 500},  // left edge of the column
                      LogCase{&Waveform, false, 631, 619 * 1000.0 / 620},
                      LogCase{&Waveform, true, 206, -32768}, // bottom row: y minimum
                      LogCase{&Waveform, true, 300, -32768}, // below the viewport
                      LogCase{&Waveform, true, 0, 32767},    // above it: maximum
                      LogCase{&Waveform, true, 78, 128 * 65535.0 / 129 - 32768},
                      LogCase{&Spectrum, true, 456, -96},
                      LogCase{&Spectrum, true, 226, 230 * 96.0 / 231 - 96}));

// The natural counterpart of xLog: a row's value maps back onto that row.
TEST(GraphicsCoords, yLogIsTheLowerEdgeOfItsRow) {
    Use(Spectrum);
    for (int row = 226; row <= 456; row++) {
        const double y = Vesa2_yLog(row);
        EXPECT_EQ(Vesa2_yPhys(y + 1e-9), row) << row;
        EXPECT_EQ(Vesa2_yPhys(y - 1e-9), row == 456 ? 456 : row + 1) << row;
    }
}

} // namespace
