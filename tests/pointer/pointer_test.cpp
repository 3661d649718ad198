// The pointer drawn from the timer tick: mouse driver calls, PIT set-up, save, restore, draw.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/vesa2.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "pointer/mouse.h"
#include "pointer/timer.h"
#include "tests/support/screen.h"

namespace {

// Shows a pointer on a simulated screen and compares pixels after moves, ticks, shape changes and
// hiding. Each test starts from a patterned background, a small made-up font, the mouse at (320,
// 240) and a running timer, with the pointer hidden. A test moves the simulated mouse and then
// gives a tick, after which xMouse, yMouse and a shown pointer have followed. MouseSetPointer(1)
// and (2) show glyphs 0 and 1, and 0 hides. Glyph 2 keeps the pixels under the pointer, so every
// restore depends on it.
const int W = 640, H = 480, CW = 10, CH = 18;
const uint8_t Arrow = 15, Busy = 14;

// Glyph 0 a triangle, glyph 1 a frame, glyph 2 the save area.
void MakeCursorFont() {
    MouseCursor.CellWidth = CW;
    MouseCursor.CellHeight = CH;
    for (int g = 0; g < 3; g++) {
        ZFT_Char &c = MouseCursor.Chars[g];
        c.Pixels = static_cast<uint8_t *>(calloc(CW * CH, 1));
        c.Width = CW;
        c.Height = CH;
        c.Pitch = CW;
    }
    for (int r = 0; r < CH; r++) {
        for (int k = 0; k < CW; k++) {
            // Row r sets columns 0 to r / 2: one pixel in rows 0 and 1, nine in row 17. The rest
            // stays 0 from calloc, which counts as transparent.
            if (k <= r / 2) {
                MouseCursor.Chars[0].Pixels[r * CW + k] = Arrow;
            }
            if (r == 0 || r == CH - 1 || k == 0 || k == CW - 1) {
                MouseCursor.Chars[1].Pixels[r * CW + k] = Busy;
            }
        }
    }
}

void FreeCursorFont() {
    for (int g = 0; g < 3; g++) {
        free(MouseCursor.Chars[g].Pixels);
        MouseCursor.Chars[g] = ZFT_Char{};
    }
}

// The values run from 0x20 to 0x36, apart from the glyph colours 14 and 15 and the 99 that tests
// poke in. Pixels side by side or one above the other always differ, so a block restored one pixel
// off shows.
uint8_t Background(int x, int y) { return uint8_t(0x20 + (x * 7 + y * 13) % 23); }

struct PointerTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(0, PowerOnGraphicsScreen());
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                Vesa2_LFB[y * W + x] = Background(x, y);
            }
        }
        MakeCursorFont();
        MousePnt = 0;
        ASSERT_EQ(0xFFFF, MouseInit() & 0xFFFF);
        MouseSetXRange(0, W - 1);
        MouseSetYRange(0, H - 1);
        MouseSetXY(320, 240);
        xMouseOld = xMouse.load();
        yMouseOld = yMouse.load();
        // The timer starts last: from here a tick may read the mouse and draw, so the screen, the
        // font and the position must be ready.
        InitTimer(100.0f);
    }
    void TearDown() override {
        // Hiding puts saved pixels back on the screen, so it comes while the frame buffer and
        // glyph 2 still exist. The font is freed last, once no tick can use it.
        MouseSetPointer(0);
        DoneTimer();
        Vesa2_Done();
        FreeCursorFont();
    }
    std::vector<uint8_t> Screen() { return std::vector<uint8_t>(Vesa2_LFB, Vesa2_LFB + W * H); }
    void MoveAndTick(int x, int y) {
        Pc_MouseMove(x, y);
        Pc_TimerTick();
    }
};

// Checks the block at (x, y): glyph pixels drawn, every other pixel the background.
void ExpectPointerAt(const uint8_t *fb, int x, int y, int glyph) {
    const ZFT_Char &g = MouseCursor.Chars[glyph];
    // Pixels past the right and bottom edges are skipped, as the pointer is clipped there; x and y
    // must not be negative.
    for (int r = 0; r < CH && y + r < H; r++) {
        for (int k = 0; k < CW && x + k < W; k++) {
            uint8_t p = g.Pixels[r * CW + k];
            uint8_t expected = p != 0 ? p : Background(x + k, y + r);
            ASSERT_EQ(expected, fb[(y + r) * W + x + k]) << "at " << x + k << "," << y + r;
        }
    }
}

void ExpectBackgroundIn(const uint8_t *fb, int x, int y) {
    for (int r = 0; r < CH && y + r < H; r++) {
        for (int k = 0; k < CW && x + k < W; k++) {
            ASSERT_EQ(Background(x + k, y + r), fb[(y + r) * W + x + k]);
        }
    }
}

TEST_F(PointerTest, TimerPortWrites) {
    // SetUp has already started the timer, so it is stopped before the log is cleared. The log
    // then holds just one start, with 0x2E9B (11931) low byte first, and one stop, with 0xFFFF.
    DoneTimer();
    Pc_PortLogClear();
    InitTimer(100.0f);
    DoneTimer();
    const Pc_PortWrite expected[] = {{0x43, 0x3C}, {0x40, 0x9B}, {0x40, 0x2E},
                                     {0x43, 0x3C}, {0x40, 0xFF}, {0x40, 0xFF}};
    ASSERT_EQ(6, Pc_PortLogCount());
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(expected[i].port, Pc_PortLogEntry(i).port) << i;
        EXPECT_EQ(expected[i].value, Pc_PortLogEntry(i).value) << i;
    }
    InitTimer(100.0f);
    EXPECT_EQ(11931u, Pc_TimerDivisor());
}

TEST_F(PointerTest, HandlerIsInstalledThroughAWrapperAndRemoved) {
    EXPECT_NE(NewTimer.selector, uint16_t(_my_cs())) << "the vector points at the wrapper";
    Dpmi_PMVector now;
    Dpmi_GetProtectedModeVector(0x1C, &now);
    EXPECT_EQ(NewTimer.offset, now.offset);
    DoneTimer();
    Dpmi_GetProtectedModeVector(0x1C, &now);
    EXPECT_EQ(OldTimer.offset, now.offset);
    EXPECT_EQ(OldTimer.selector, now.selector);
    InitTimer(100.0f);
}

TEST_F(PointerTest, TickWithAMoveRestoresSavesAndDraws) {
    MouseSetPointer(1);
    ExpectPointerAt(Vesa2_LFB, 320, 240, 0);
    MoveAndTick(100, 50);
    EXPECT_EQ(100, xMouse.load());
    EXPECT_EQ(320, xMouseOld.load());
    ExpectBackgroundIn(Vesa2_LFB, 320, 240);
    ExpectPointerAt(Vesa2_LFB, 100, 50, 0);
    // The save area is stored row by row, ten to a row: i = 25 is column 5 of row 2, the pixel at
    // (105, 52).
    for (int i = 0; i < CW * CH; i++) {
        ASSERT_EQ(Background(100 + i % CW, 50 + i / CW), MouseCursor.Chars[2].Pixels[i]);
    }
}

TEST_F(PointerTest, ButtonChangeAloneRedrawsNothing) {
    MouseSetPointer(1);
    std::vector<uint8_t> before = Screen();
    Pc_MouseButtons(1);
    // Column 1 of the arrow's top row is transparent, so this pixel shows background, and a
    // restore would put the saved value over the 99.
    Vesa2_LFB[240 * W + 321] = 99; // a redraw would restore this pixel
    before[240 * W + 321] = 99;
    Pc_TimerTick();
    EXPECT_EQ(1, MouseButton.load());
    EXPECT_EQ(0, MouseButtonOld.load());
    EXPECT_EQ(before, Screen());
    Pc_TimerTick();
    EXPECT_EQ(1, MouseButtonOld.load()) << "the click lasts one tick";
}

TEST_F(PointerTest, HiddenPointerTracksAndShowsAtTheNewPlace) {
    std::vector<uint8_t> before = Screen();
    MoveAndTick(500, 300);
    EXPECT_EQ(500, xMouse.load());
    EXPECT_EQ(300, yMouse.load());
    EXPECT_EQ(before, Screen());
    Vesa2_LFB[240 * W + 320] = 99; // nothing is restored at the old place
    MouseSetPointer(1);
    EXPECT_EQ(99, Vesa2_LFB[240 * W + 320]);
    ExpectPointerAt(Vesa2_LFB, 500, 300, 0);
}

// The old shape must come off before the new one goes on, or arrow pixels would stay visible
// inside the frame, whose middle is transparent.
TEST_F(PointerTest, ShapeChangeAtTheSamePlace) {
    MouseSetPointer(1);
    MouseSetPointer(2);
    ExpectPointerAt(Vesa2_LFB, 320, 240, 1);
    MouseSetPointer(1);
    ExpectPointerAt(Vesa2_LFB, 320, 240, 0);
}

TEST_F(PointerTest, SettingTheSameShapeAgainDoesNothing) {
    MouseSetPointer(1);
    Vesa2_LFB[241 * W + 320] = 99; // under the arrow: a redraw would cover it
    std::vector<uint8_t> before = Screen();
    // 180 is 10 x 18, the whole save area. Saving again while the pointer shows would store the
    // arrow as if it were background.
    std::vector<uint8_t> saved(MouseCursor.Chars[2].Pixels, MouseCursor.Chars[2].Pixels + 180);
    MouseSetPointer(1);
    EXPECT_EQ(before, Screen());
    EXPECT_EQ(saved,
              std::vector<uint8_t>(MouseCursor.Chars[2].Pixels, MouseCursor.Chars[2].Pixels + 180));
}

TEST_F(PointerTest, ShowThenHideWithoutAMoveLeavesTheScreen) {
    std::vector<uint8_t> before = Screen();
    MouseSetPointer(1);
    EXPECT_NE(before, Screen());
    Pc_TimerTick();
    MouseSetPointer(0);
    EXPECT_EQ(before, Screen());
}

TEST_F(PointerTest, PointerAtTheCornerTouchesOnlyTheScreen) {
    // 0xEE is no background value, so it marks bytes the save left alone. At (635, 470) only 5
    // columns and 10 rows are on the screen, 50 of the 180 pixels.
    memset(MouseCursor.Chars[2].Pixels, 0xEE, CW * CH);
    MoveAndTick(635, 470);
    std::vector<uint8_t> before = Screen();
    MouseSetPointer(1);
    ExpectPointerAt(Vesa2_LFB, 635, 470, 0);
    const uint8_t *save = MouseCursor.Chars[2].Pixels;
    for (int r = 0; r < CH; r++) {
        for (int k = 0; k < CW; k++) {
            bool inside = 635 + k < W && 470 + r < H;
            ASSERT_EQ(inside ? Background(635 + k, 470 + r) : 0xEE, save[r * CW + k]);
        }
    }
    MouseSetPointer(0);
    EXPECT_EQ(before, Screen());
}

TEST_F(PointerTest, MouseSetXYStoresThePositionFirst) {
    DoneTimer();
    // 700 is past the range end of 639 from SetUp. The variable holds it until MouseGet reads the
    // position back from the driver.
    MouseSetXY(700, 12);
    EXPECT_EQ(700, xMouse.load()) << "stored as given";
    MouseGet();
    EXPECT_EQ(639, xMouse.load()) << "the driver clamps";
    InitTimer(100.0f);
}

TEST_F(PointerTest, NoDriver) {
    Pc_Faults.noMouseDriver = true;
    EXPECT_NE(0xFFFF, MouseInit() & 0xFFFF);
}

// The main flow draws (pointer hidden) while a real tick thread moves the pointer.
TEST_F(PointerTest, ConcurrentTicksLeaveNoDroppings) {
    std::atomic<bool> moving{true};
    std::thread input([&] {
        int t = 0;
        while (moving) {
            t++;
            Pc_MouseMove((t * 7) % W, (t * 3) % H);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    Headless_StartTickThread();
    std::vector<uint8_t> expected(W * H);
    for (int round = 0; round < 40; round++) {
        // The pointer is hidden before the background changes, or the next restore would put old
        // saved pixels over the new drawing.
        MouseSetPointer(0);
        // The background stays within 0x30 to 0x49, apart from the glyph colours and the box
        // colour 5, so a leftover pointer pixel cannot pass for background.
        uint8_t base = uint8_t(0x30 + round % 20);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                uint8_t v = uint8_t(base + (x / 32 + y / 24) % 7);
                Vesa2_LFB[y * W + x] = v;
                expected[y * W + x] = v;
            }
        }
        Vesa2_SetClipWindow(100, 100, 300, 200);
        Vesa2_BoxClip(0, 0, 639, 479, 5, Vesa2_LFB);
        // The clip window includes both its edges, so the box reaches column 300 and row 200.
        for (int y = 100; y <= 200; y++) {
            for (int x = 100; x <= 300; x++) {
                expected[y * W + x] = 5;
            }
        }
        Vesa2_SetClipWindow(0, 0, W - 1, H - 1);
        MouseSetPointer(round % 3 == 0 ? 2 : 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    MouseSetPointer(0);
    Headless_StopTickThread();
    // The input thread reads this flag by reference, so it must be told to end and be joined
    // before the flag goes out of scope.
    moving = false;
    input.join();
    EXPECT_TRUE(expected == Screen()) << "pointer droppings or lost background";
}

} // namespace
