// The screen as a PNG file, as both backends write it, and the DAC's step to 8 bits.
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"
#include "platform/screenshot.h"
#include "tests/support/png_read.h"

namespace {

TEST(DacTo8Bits, TopBitsRepeatBelow) {
    const struct {
        uint8_t six, eight;
    } cases[] = {{0x00, 0x00}, {0x01, 0x04}, {0x0F, 0x3C}, {0x10, 0x41},
                 {0x20, 0x82}, {0x30, 0xC3}, {0x3E, 0xFB}, {0x3F, 0xFF}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.eight, Pc_DacTo8Bits(c.six)) << int(c.six);
    }
}

struct ScreenshotTest : ::testing::Test {
    void SetUp() override {
        Pc_Reset();
        ASSERT_EQ(0, Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu));
    }
    std::string Path(const char *name) { return ::testing::TempDir() + name; }
    uint8_t *GraphicsMode() {
        Dpmi_RealModeRegs regs = {};
        regs.eax = 0x4F02;
        regs.ebx = 0x4101;
        EXPECT_EQ(0, Dpmi_SimulateRealModeInterrupt(0x10, &regs));
        Dpmi_MemInfo mi = {0, 640 * 480, 0xE0000000u};
        EXPECT_EQ(0, Dpmi_MapPhysicalAddress(&mi));
        return Dpmi_NearPointer(mi.address);
    }
};

// Every DAC entry reaches the PNG's palette, each component through the same step.
TEST_F(ScreenshotTest, GraphicsPaletteIsTheWholeDac) {
    uint8_t *lfb = GraphicsMode();
    PortWrite8(0x3C8, 0);
    for (int i = 0; i < 768; i++) {
        PortWrite8(0x3C9, uint8_t((i * 7) & 63));
    }
    lfb[0] = 255;
    lfb[100 * 640 + 321] = 17;
    std::string path = Path("harmola-shot-graphics.png");
    ASSERT_EQ(0, Host_WriteScreenPng(path.c_str()));
    PngPicture picture;
    ASSERT_TRUE(Png_ReadIndexed(path, &picture));
    ASSERT_EQ(640, picture.width);
    ASSERT_EQ(480, picture.height);
    EXPECT_EQ(255, picture.At(0, 0));
    EXPECT_EQ(17, picture.At(321, 100));
    EXPECT_EQ(0, picture.At(639, 479));
    ASSERT_EQ(768u, picture.palette.size());
    uint8_t dac[768];
    Pc_ReadDac(dac);
    for (int i = 0; i < 768; i++) {
        ASSERT_EQ(Pc_DacTo8Bits(dac[i]), picture.palette[size_t(i)]) << "component " << i;
    }
}

// Text mode in the PC colours: a full block in yellow on blue, and the blank under the cursor
// stays blank (a picture has no blinking cursor).
TEST_F(ScreenshotTest, TextIsDrawnInThePcColoursWithoutTheCursor) {
    Con_SetAttribute(0x1E);
    Con_ClearScreen();
    Con_Printf("\xDB");
    std::string path = Path("harmola-shot-text.png");
    ASSERT_EQ(0, Host_WriteScreenPng(path.c_str()));
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(0, png_image_begin_read_from_file(&image, path.c_str()));
    ASSERT_EQ(640u, image.width);
    ASSERT_EQ(400u, image.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(640 * 400 * 3);
    ASSERT_NE(0, png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto at = [&](int x, int y) {
        const uint8_t *p = &rgb[size_t(y * 640 + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            ASSERT_EQ(x < 8 ? 0xFFFF55u : 0x0000AAu, at(x, y)) << x << ", " << y;
        }
    }
    EXPECT_EQ(0x0000AAu, at(639, 399));
}

TEST_F(ScreenshotTest, UnwritablePathFailsInEitherMode) {
    std::string path = Path("no-such-folder/harmola-shot.png");
    EXPECT_EQ(-1, Host_WriteScreenPng(path.c_str())) << "text mode";
    GraphicsMode();
    EXPECT_EQ(-1, Host_WriteScreenPng(path.c_str())) << "graphics mode";
}

} // namespace
