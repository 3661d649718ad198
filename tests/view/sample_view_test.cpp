// The sample view: waveform points, zero line, loop markers, fields, on the emulated screen.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "platform/pc/pc.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "resources/zft.h"
#include "tests/support/screen.h"
#include "view/sample_view.h"

namespace {

// Shows samples on the emulated 640 x 480 screen and checks the pixels that ShowSample leaves
// there. SetUp powers the screen on, loads the font and pointer and paints everything colour 7; a
// test then sets loop or name fields if it needs them and calls Show8 or Show16, which fill in
// data, length and kind and draw. At and CountInColumn read the frame buffer back. The waveform
// area is columns 12 to 631 and rows 78 to 206, with points in colour 64, the zero line in colour
// 1 on row 142 and loop markers in colour 21.
struct ViewTest : ::testing::Test {
    std::vector<int8_t> bytes;
    std::vector<int16_t> words;
    SampleInfo sample{};
    void SetUp() override {
        ASSERT_EQ(0, PowerOnGraphicsScreen());
        ASSERT_EQ(0, ZFT_Load(HARMOLA_RESFILE, &Font, 0));
        ASSERT_EQ(0, ZFT_Load(HARMOLA_RESFILE, &MouseCursor, 3362));
        // Colour 7 differs from the view's cleared background of 0, so a test can tell pixels the
        // view never touched from pixels it cleared.
        memset(Vesa2_LFB, 7, 640 * 480);
        xMouse = 639; // the pointer out of the way
        yMouse = 479;
        MousePnt = 0;
        SampleFreq = 8363;
    }
    // GoogleTest runs this even when an assertion in SetUp has failed; only the test body is
    // skipped then.
    void TearDown() override {
        MouseSetPointer(0);
        Vesa2_Done();
        ZFT_Unload(&Font);
        ZFT_Unload(&MouseCursor);
    }
    // The loop fields and name stay as the test left them, so they must be set before the call.
    // For the 16-bit kinds the bytes are taken in pairs: {1, 2, 3, 4} is four points as Kind_WAV8
    // but two as Kind_XI16.
    void Show8(std::vector<int8_t> points, uint8_t kind = Kind_WAV8) {
        // The fixture keeps the buffer because sample holds bare pointers into it; a local vector
        // would leave them dangling after the call.
        bytes = std::move(points);
        sample.Data = bytes.data();
        sample.Data16 = reinterpret_cast<int16_t *>(bytes.data());
        bool wide = kind == Kind_XI16 || kind == Kind_WAV16;
        sample.Length = uint32_t(bytes.size() / (wide ? 2 : 1));
        sample.Kind = kind;
        ShowSample(&sample);
    }
    void Show16(std::vector<int16_t> points) {
        words = std::move(points);
        sample.Data16 = words.data();
        sample.Data = reinterpret_cast<int8_t *>(words.data());
        sample.Length = uint32_t(words.size());
        sample.Kind = Kind_WAV16;
        ShowSample(&sample);
    }
    uint8_t At(int x, int y) const { return Vesa2_LFB[y * 640 + x]; }
    int CountInColumn(int x, uint8_t colour) const {
        int n = 0;
        for (int y = 78; y <= 206; y++) {
            n += At(x, y) == colour;
        }
        return n;
    }
};

TEST_F(ViewTest, OnePointLandsOnColumn12) {
    Show8({100});
    EXPECT_EQ(1, CountInColumn(12, 64));
    for (int x = 13; x <= 631; x++) {
        ASSERT_EQ(0, CountInColumn(x, 64)) << x;
    }
    EXPECT_EQ(1, At(300, 142)) << "the zero line";
    EXPECT_EQ(0, At(300, 100)) << "the area is cleared";
}

TEST_F(ViewTest, PointsSpreadOverTheColumns) {
    Show8(std::vector<int8_t>(620, 50));
    for (int x = 12; x <= 631; x++) {
        ASSERT_EQ(1, CountInColumn(x, 64)) << x;
    }
    Show8(std::vector<int8_t>(100, 50));
    int columns = 0;
    for (int x = 12; x <= 631; x++) {
        columns += CountInColumn(x, 64);
    }
    EXPECT_EQ(100, columns);
    // 6 x 620 / 100 is 37.2, cut to 37, so point 6 lands on column 49.
    EXPECT_EQ(1, CountInColumn(12 + 6 * 620 / 100, 64)) << "point 6 at 12 + trunc(6 x 620 / 100)";
}

TEST_F(ViewTest, ExtremesLandOnTheTopAndBottomRows) {
    Show8({-128, 127});
    EXPECT_EQ(64, At(12, 206));
    // Point 1 of 2 starts the second half of the columns: 12 + 620 / 2 = 322. With three points
    // the columns are 12, 218 and 425.
    EXPECT_EQ(64, At(322, 78));
    Show16({-32768, 32767, 0});
    EXPECT_EQ(64, At(12, 206));
    EXPECT_EQ(64, At(218, 78));
    EXPECT_EQ(1, At(425, 142)) << "a zero point lies under the zero line";
}

TEST_F(ViewTest, LoopMarkers) {
    sample.LoopType = 1;
    sample.LoopStart = 100;
    sample.LoopLength = 100; // ends at Length: clamped onto column 631
    Show8(std::vector<int8_t>(200, 0));
    // A marker fills all 129 rows, the zero line's row included. The start is at 12 + 310 = 322;
    // the end would be at 12 + 620 = 632, one past the area.
    EXPECT_EQ(129, CountInColumn(12 + 100 * 620 / 200, 21));
    EXPECT_EQ(129, CountInColumn(631, 21));
    sample.LoopType = 0;
    Show8(std::vector<int8_t>(200, 0));
    EXPECT_EQ(0, CountInColumn(12 + 100 * 620 / 200, 21)) << "no loop, no markers";
    EXPECT_EQ(0, CountInColumn(631, 21));
}

TEST_F(ViewTest, NameIsCutAtItsField) {
    strcpy(sample.Name, "WWWWWWWWWWWWWWWWWWWWWW");
    Show8({1});
    for (int y = 54; y <= 61; y++) {
        // Still the colour from SetUp, so neither text nor a cleared background may reach this
        // column.
        EXPECT_EQ(7, At(263, y)) << "nothing right of x = 262";
    }
    int ink = 0;
    for (int y = 54; y <= 61; y++) {
        for (int x = 61; x <= 262; x++) {
            ink += At(x, y) == 21;
        }
    }
    EXPECT_GT(ink, 0) << "the name is drawn in its field";
}

TEST_F(ViewTest, SelectionFieldsShowZeroAndTheLength) {
    Show8(std::vector<int8_t>(4410, 0));
    std::vector<uint8_t> shown(Vesa2_LFB, Vesa2_LFB + 640 * 480);
    // The expected numbers are drawn over the finished view. If the fields already show them, no
    // pixel changes and the frame equals the copy taken before.
    Vesa2_DrawNumberClip(570, 253, 4410, 0, 10, 0, &Font, 21, 0);
    Vesa2_DrawNumberClip(570, 239, 0, 0, 10, 0, &Font, 21, 0);
    EXPECT_TRUE(memcmp(shown.data(), Vesa2_LFB, shown.size()) == 0)
        << "0000000000 and 0000004410 at (570, 239) and (570, 253)";
}

TEST_F(ViewTest, KindTexts) {
    const struct {
        uint8_t kind;
        // Kind 5 comes last and the screen is not repainted between kinds, so it also shows that
        // the text of the kind before it is erased.
        bool text;
    } kinds[] = {
        {Kind_XI8, true}, {Kind_XI16, true}, {Kind_WAV8, true}, {Kind_WAV16, true}, {5, false}};
    for (const auto &k : kinds) {
        Show8({1, 2, 3, 4}, k.kind);
        int ink = 0;
        for (int y = 53; y <= 60; y++) {
            for (int x = 306; x <= 511; x++) {
                ink += At(x, y) == 21;
            }
        }
        EXPECT_EQ(k.text, ink > 0) << int(k.kind);
    }
}

// The waveform drawn column by column through kept tables is the one that puts every point at
// (Vesa2_xPhys(i), Vesa2_yPhys(value)): the same pixels for lengths below, at and above the
// waveform's 620 columns, lengths that split the columns unevenly, every value of both widths.
TEST_F(ViewTest, WaveformIsEveryPointThroughTheMapping) {
    const uint32_t lengths[] = {1, 2, 3, 619, 620, 621, 1000, 1241, 4097, 65536, 65537, 300001};
    // A fixed seed gives the same points on each run, and it carries on from one length and width
    // to the next, so the passes differ.
    uint32_t seed = 12345;
    for (uint32_t length : lengths) {
        for (bool wide : {false, true}) {
            std::vector<int16_t> points(length);
            for (uint32_t i = 0; i < length; i++) {
                seed = seed * 1103515245u + 12345u;
                // Now and then a run of one value, now and then the extremes.
                int v = int(seed >> 16) - 32768;
                // The first five points of each 97 alternate between the extremes: an even i gives
                // -32768, an odd one 32767.
                points[i] = int16_t(i % 97 < 5 ? (i % 2 ? 32767 : -32768) : v);
            }
            memset(Vesa2_LFB, 7, 640 * 480);
            if (wide) {
                Show16(points);
            } else {
                std::vector<int8_t> narrow(length);
                for (uint32_t i = 0; i < length; i++) {
                    narrow[i] = int8_t(points[i] >> 8);
                }
                Show8(narrow);
            }
            // Vesa2_xPhys and Vesa2_yPhys work from this view port and these coordinates, so both
            // must be set before the expected pixels are computed.
            Vesa2_SetViewPort(12, 78, 631, 206);
            Vesa2_SetRelCoords(0, -32768, length, 32767);
            std::vector<bool> want(640 * 480, false);
            for (uint32_t i = 0; i < length; i++) {
                // An 8-bit point is scaled to the 16-bit range of the coordinates: 0x1234 is shown
                // as 0x12 and expected at 0x1200.
                int v = wide ? points[i] : int8_t(points[i] >> 8) * 256;
                want[size_t(Vesa2_yPhys(v)) * 640 + size_t(Vesa2_xPhys(i))] = true;
            }
            int differences = 0;
            for (int y = 78; y <= 206; y++) {
                for (int x = 12; x <= 631; x++) {
                    // The zero line wins over points on its row, so row 142 is expected in colour
                    // 1 whatever the data.
                    uint8_t expected = y == 142 ? 1 : (want[size_t(y) * 640 + size_t(x)] ? 64 : 0);
                    // The increment is reached only on a mismatch: all mismatches are counted, but
                    // just the first three are printed.
                    if (At(x, y) != expected && differences++ < 3) {
                        ADD_FAILURE() << length << (wide ? " 16-bit" : " 8-bit") << " points: ("
                                      << x << ", " << y << ") is " << int(At(x, y));
                    }
                }
            }
            EXPECT_EQ(0, differences) << length << (wide ? " 16-bit" : " 8-bit");
        }
    }
}

} // namespace
