// Tests of the graphics mode: switching in and out, the frame buffer, the BIOS's failures.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/vesa2.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"
#include "tests/graphics/screen.h"

namespace {

// Switches the emulated PC into mode 101h and back, and checks the return codes, the mapped frame
// buffer, the row offsets and the display's mode. Each test starts from a reset PC with near
// pointers enabled, which mapping the buffer depends on. Tests that run several rounds repeat
// those two calls or leave the mode with Vesa2_Done in between. TearDown leaves the mode only if a
// buffer is still mapped.
class GraphicsVesa2 : public ::testing::Test {
  protected:
    void SetUp() override {
        Pc_Reset();
        EnableNearPointers();
    }
    void TearDown() override {
        if (Vesa2_LFB != nullptr) {
            Vesa2_Done();
        }
    }
};

bool AllOffsetsZero() {
    for (int32_t offset : yOffsets) {
        if (offset != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(GraphicsVesa2, ModeInfoIsTheBiosBlock) {
    ASSERT_EQ(Vesa2_GetModeInfo(0x101), 0);
    EXPECT_EQ(Vesa2_Info[0] & 0x81, 0x81);                // supported, linear buffer
    // Words are stored low byte first: 640 is 0x0280, so byte 18 is 0x80 and byte 19 is 0x02.
    EXPECT_EQ(Vesa2_Info[18] | Vesa2_Info[19] << 8, 640); // XResolution
    EXPECT_EQ(Vesa2_Info[20] | Vesa2_Info[21] << 8, 480); // YResolution
    EXPECT_NE(Vesa2_Info[40] | Vesa2_Info[43], 0);        // PhysBasePtr
    EXPECT_EQ(Pc_VideoMode(), 0x0003);                    // asking sets nothing
}

TEST_F(GraphicsVesa2, ChangeModeMapsTheFrameBufferAndDoneReleasesIt) {
    // Repeated so that anything a release left behind would disturb the next switch.
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(Vesa2_ChangeMode(0x101), 0);
        EXPECT_EQ(Pc_VideoMode(), 0x0101);
        ASSERT_NE(Vesa2_LFB, nullptr);
        EXPECT_EQ(Vesa2_mi.handle, 0u);
        EXPECT_EQ(Vesa2_mi.size, 640u * 480u);
        EXPECT_EQ(Vesa2_LFB, Dpmi_NearPointer(Vesa2_mi.address));
        EXPECT_EQ(yOffsets[0], 0);
        EXPECT_EQ(yOffsets[1], 640);
        EXPECT_EQ(yOffsets[479], 306560);
        // The last and the first pixel: 306560 + 639 = 307199, which is 640 * 480 - 1 in the PC's
        // own memory.
        Vesa2_LFB[yOffsets[479] + 639] = 42;
        Vesa2_LFB[yOffsets[0]] = 43;
        EXPECT_EQ(Pc_FrameBuffer()[640 * 480 - 1], 42);
        EXPECT_EQ(Pc_FrameBuffer()[0], 43);

        Vesa2_Done();
        EXPECT_EQ(Pc_VideoMode(), 0x0003);
        EXPECT_EQ(Vesa2_LFB, nullptr);
        EXPECT_TRUE(AllOffsetsZero());
        // The old address is still in Vesa2_mi after the release, so it can be used to show that
        // nothing is mapped there.
        EXPECT_EQ(Dpmi_NearPointer(Vesa2_mi.address), nullptr) << "mapping still there";
    }
}

TEST_F(GraphicsVesa2, SettingTheModeClearsTheDisplayMemory) {
    ASSERT_EQ(Vesa2_ChangeMode(0x101), 0);
    std::memset(Vesa2_LFB, 5, 640 * 480);
    Vesa2_Done();
    ASSERT_EQ(Vesa2_ChangeMode(0x101), 0);
    EXPECT_EQ(Pc_FrameBuffer()[1234], 0);
}

struct FaultCase {
    const char *name;
    void (*arm)();
    uint16_t displayAfter; // the BIOS may already have switched before the check failed
};

const FaultCase Faults[] = {
    {"no mode 101h", [] { Pc_Faults.vbeNoMode101 = true; }, 0x0003},
    {"no linear frame buffer bit", [] { Pc_Faults.vbeNoLfbAttribute = true; }, 0x0003},
    {"4F03h without bit 14", [] { Pc_Faults.vbeCurrentModeNoLfb = true; }, 0x0101},
    {"4F01h AH = 01h", [] { Pc_Faults.vbeModeInfoAx = 0x014F; }, 0x0003},
    {"4F01h AH = 01h, AL = 0", [] { Pc_Faults.vbeModeInfoAx = 0x0100; }, 0x0003},
    {"4F01h AH = 80h", [] { Pc_Faults.vbeModeInfoAx = 0x8000; }, 0x0003},
    {"real-mode call fails", [] { Pc_Faults.realModeCallFails = true; }, 0x0003},
    {"no conventional memory", [] { Pc_Faults.dosAllocFails = true; }, 0x0003},
    {"near pointers off", [] { Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFF); }, 0x0003},
};

TEST_F(GraphicsVesa2, EveryFailureGivesOneAndLeavesTheStateAsItWas) {
    for (const FaultCase &c : Faults) {
        SCOPED_TRACE(c.name);
        Pc_Reset();
        EnableNearPointers();
        // Armed last, because one case shrinks the data segment's limit to turn near pointers off,
        // and EnableNearPointers has to come before that.
        c.arm();
        EXPECT_EQ(Vesa2_ChangeMode(0x101), 1);
        EXPECT_EQ(Vesa2_LFB, nullptr);
        EXPECT_TRUE(AllOffsetsZero());
        // Only the 4F03h case expects 0x0101: its check comes after the mode was set, and the
        // failure does not switch back to text.
        EXPECT_EQ(Pc_VideoMode(), c.displayAfter);
    }
}

TEST_F(GraphicsVesa2, ModeInfoAcceptsAnyAlWhenAhIsZero) {
    // Only AH decides: 0x0012 passes here, while 0x0100, with AL = 0, is among the failures above.
    for (int ax : {0x0000, 0x0012, 0x00FF, 0x004F}) {
        SCOPED_TRACE(ax);
        Pc_Reset();
        EnableNearPointers();
        Pc_Faults.vbeModeInfoAx = ax;
        ASSERT_EQ(Vesa2_ChangeMode(0x101), 0);
        Vesa2_Done();
    }
}

TEST_F(GraphicsVesa2, FailedGetModeInfoGivesOne) {
    Pc_Faults.vbeNoMode101 = true;
    EXPECT_EQ(Vesa2_GetModeInfo(0x101), 1);
    Pc_Reset();
    EnableNearPointers();
    Pc_Faults.dosAllocFails = true;
    EXPECT_EQ(Vesa2_GetModeInfo(0x101), 1);
}

} // namespace
