// The emulated PC's video BIOS, frame buffer, DAC, text screen, keyboard and mouse driver.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"

namespace {

// Each test starts from a reset PC. The 4 GB limit comes after the reset and is needed because
// Dpmi_NearPointer gives null under a smaller one, and most helpers here read memory through it.
struct PcTest : ::testing::Test {
    void SetUp() override {
        Pc_Reset();
        ASSERT_EQ(0, Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu));
    }
};

// Reads the low byte first, as the PC stores it, whatever the byte order of the host.
uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The cast comes before the shift because a uint16_t is promoted to int: 0xE000 << 16, the upper
// half of the frame buffer address, would not fit in a signed int.
uint32_t Get32(const uint8_t *p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }

// Calls INT 10h with a transfer block in conventional memory; returns the block.
uint8_t *VideoCall(Dpmi_RealModeRegs *regs, uint16_t *selector) {
    // The size is in paragraphs of 16 bytes, so 16 of them give the 256 bytes of a VBE mode
    // information block. The BIOS finds it at ES:DI, and segment * 16 is its linear address. The
    // caller frees the block through the selector. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    uint16_t segment;
    EXPECT_EQ(0, Dpmi_AllocateDosMemory(16, &segment, selector));
    regs->es = segment;
    regs->edi = 0;
    EXPECT_EQ(0, Dpmi_SimulateRealModeInterrupt(0x10, regs));
    return Dpmi_NearPointer(uint32_t(segment) * 16);
}

TEST_F(PcTest, ModeInfoOfMode101) {
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F01;
    regs.ecx = 0x101;
    uint16_t selector;
    uint8_t *block = VideoCall(&regs, &selector);
    ASSERT_NE(nullptr, block);
    // AL = 4Fh says the function is supported and AH = 0 that it succeeded. The mask drops the
    // upper half of EAX, which is not part of the result.
    EXPECT_EQ(0x004Fu, regs.eax & 0xFFFF);
    EXPECT_EQ(0x81, Get16(block) & 0x81) << "supported and LFB bits";
    // In the VBE mode information block the width is at offset 18, the height at 20 and the
    // physical address of the linear frame buffer at 40.
    EXPECT_EQ(640, Get16(block + 18));
    EXPECT_EQ(480, Get16(block + 20));
    EXPECT_EQ(0xE0000000u, Get32(block + 40));
    EXPECT_EQ(0, Dpmi_FreeDosMemory(selector));
}

// The knob is set by a plain function pointer; the lambdas in the table capture nothing, so they
// convert to it.
struct VbeFaultCase {
    const char *name;
    void (*set)();
    uint16_t function;
    uint16_t expectedAx;
};

TEST_F(PcTest, VbeFaultKnobs) {
    // 0x014F means supported (AL = 4Fh) but failed (AH = 1). The last two cases return an AX
    // without 4Fh in AL, so a caller has to compare the whole of AX and not just one half.
    const VbeFaultCase cases[] = {
        {"no mode 101h: 4F01h", [] { Pc_Faults.vbeNoMode101 = true; }, 0x4F01, 0x014F},
        {"no mode 101h: 4F02h", [] { Pc_Faults.vbeNoMode101 = true; }, 0x4F02, 0x014F},
        {"4F01h AH non-zero", [] { Pc_Faults.vbeModeInfoAx = 0x0100; }, 0x4F01, 0x0100},
        {"4F01h AL anything", [] { Pc_Faults.vbeModeInfoAx = 0x0012; }, 0x4F01, 0x0012},
    };
    for (const VbeFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the knob of the previous case, which would otherwise still be in force.
        Pc_Reset();
        Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu);
        c.set();
        Dpmi_RealModeRegs regs = {};
        regs.eax = c.function;
        // Function 4F01h takes the mode from CX and 4F02h from BX. Both are set so that one piece
        // of code serves all cases.
        regs.ecx = 0x101;
        regs.ebx = 0x4101;
        uint16_t selector;
        VideoCall(&regs, &selector);
        EXPECT_EQ(c.expectedAx, regs.eax & 0xFFFF);
    }
}

TEST_F(PcTest, ModeWithoutLfbAttribute) {
    Pc_Faults.vbeNoLfbAttribute = true;
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F01;
    regs.ecx = 0x101;
    uint16_t selector;
    uint8_t *block = VideoCall(&regs, &selector);
    EXPECT_EQ(0x004Fu, regs.eax & 0xFFFF);
    // The call succeeds and the mode is supported, but bit 7 is clear. A program has to look at
    // this bit before it uses the frame buffer address.
    EXPECT_EQ(0x01, Get16(block) & 0x81);
}

// BX holds the mode number with bit 14 set when the linear frame buffer is in use, so mode 101h
// normally comes back as 4101h.
uint16_t CurrentMode() {
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F03;
    EXPECT_EQ(0, Dpmi_SimulateRealModeInterrupt(0x10, &regs));
    EXPECT_EQ(0x004Fu, regs.eax & 0xFFFF);
    return uint16_t(regs.ebx);
}

// A failed ASSERT leaves this helper but not the test that called it, so later checks in the test
// still run.
void SetVbeMode(uint16_t bx) {
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F02;
    regs.ebx = bx;
    ASSERT_EQ(0, Dpmi_SimulateRealModeInterrupt(0x10, &regs));
    ASSERT_EQ(0x004Fu, regs.eax & 0xFFFF);
}

TEST_F(PcTest, SetModeAndReadItBack) {
    EXPECT_EQ(0x0003, CurrentMode());
    SetVbeMode(0x4101);
    EXPECT_EQ(0x0101, Pc_VideoMode());
    EXPECT_EQ(0x4101, CurrentMode());
    // Changes the answer of 4F03h alone: the mode stays as set, but bit 14 is missing from BX.
    Pc_Faults.vbeCurrentModeNoLfb = true;
    EXPECT_EQ(0x0101, CurrentMode());

    Dpmi_RealModeRegs regs = {};
    // AH = 0 is the old set-mode function, with mode 3 in AL. It must end a VBE mode as well.
    regs.eax = 0x0003;
    ASSERT_EQ(0, Dpmi_SimulateRealModeInterrupt(0x10, &regs));
    EXPECT_EQ(0x0003, Pc_VideoMode());
}

TEST_F(PcTest, SettingTheModeClearsTheFrameBufferUnlessBit15) {
    // The address field goes in as the physical address and comes back as the linear one, so it
    // has to be read again after the call.
    Dpmi_MemInfo mi = {0, 640 * 480, 0xE0000000u};
    ASSERT_EQ(0, Dpmi_MapPhysicalAddress(&mi));
    EXPECT_NE(0xE0000000u, mi.address) << "the host maps to another linear address";
    uint8_t *lfb = Dpmi_NearPointer(mi.address);
    ASSERT_NE(nullptr, lfb);
    EXPECT_EQ(Pc_FrameBuffer(), lfb);
    // The last byte of the picture, 640 * 480 - 1, which shows that clearing reaches the end.
    lfb[307199] = 7;
    // 0xC101 is mode 101h with bit 14 (linear frame buffer) and bit 15 (keep the memory). The next
    // call leaves out bit 15, and the byte becomes 0.
    SetVbeMode(0xC101);
    EXPECT_EQ(7, Pc_FrameBuffer()[307199]);
    SetVbeMode(0x4101);
    EXPECT_EQ(0, Pc_FrameBuffer()[307199]);
    EXPECT_EQ(0, Dpmi_FreePhysicalAddressMapping(&mi));
    EXPECT_EQ(nullptr, Dpmi_NearPointer(mi.address)) << "unmapped";
}

TEST_F(PcTest, NearPointersNeedTheFourGigabyteLimit) {
    ASSERT_EQ(0, Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0x003FFFFF));
    // The text screen at 0xB8000 lies well within this 4 MB limit, yet the pointer is null: the
    // emulation asks for the full limit and does not compare addresses with a smaller one.
    EXPECT_EQ(nullptr, Dpmi_NearPointer(0xB8000));
    EXPECT_EQ(0x003FFFFFu, Dpmi_GetSegmentLimit(Dpmi_DataSelector()));
    ASSERT_EQ(0, Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu));
    EXPECT_NE(nullptr, Dpmi_NearPointer(0xB8000));
    EXPECT_EQ(-1, Dpmi_SetSegmentLimit(0x1234, 0xFFFFFFFFu)) << "not a selector of ours";
}

TEST_F(PcTest, DosMemoryBlocks) {
    uint16_t seg1, sel1, seg2, sel2;
    ASSERT_EQ(0, Dpmi_AllocateDosMemory(16, &seg1, &sel1));
    ASSERT_EQ(0, Dpmi_AllocateDosMemory(16, &seg2, &sel2));
    // Segments count in units of 16 bytes, so a block of 16 paragraphs moves the next segment by
    // at least 16. The end of the second block must stay below 0xA0000, the end of conventional
    // memory.
    EXPECT_GE(seg2, seg1 + 16) << "blocks do not overlap";
    EXPECT_LT(uint32_t(seg2) * 16 + 256, 0xA0000u);
    EXPECT_EQ(0, Dpmi_FreeDosMemory(sel1));
    EXPECT_EQ(-1, Dpmi_FreeDosMemory(sel1)) << "freed twice";
    uint16_t seg3, sel3;
    ASSERT_EQ(0, Dpmi_AllocateDosMemory(16, &seg3, &sel3));
    EXPECT_EQ(seg1, seg3) << "first fit";
    Pc_Faults.dosAllocFails = true;
    EXPECT_EQ(-1, Dpmi_AllocateDosMemory(16, &seg3, &sel3));
}

TEST_F(PcTest, RealModeCallCanFail) {
    Pc_Faults.realModeCallFails = true;
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F03;
    // Here the DPMI call itself fails, which is separate from a video function that runs and
    // reports an error in AX.
    EXPECT_EQ(-1, Dpmi_SimulateRealModeInterrupt(0x10, &regs));
}

TEST_F(PcTest, DacWritesAutoAdvanceAndKeepSixBits) {
    // Port 3C8h sets the colour to write. Three writes to 3C9h fill its red, green and blue, and
    // then the index moves on by itself. Colour 10 starts at byte 30 of the table, and 0xFF keeps
    // its low six bits, 0x3F.
    PortWrite8(0x3C8, 10);
    const uint8_t values[] = {1, 2, 3, 0xFF, 5, 6};
    for (uint8_t v : values) {
        PortWrite8(0x3C9, v);
    }
    uint8_t dac[768];
    Pc_ReadDac(dac);
    const uint8_t expected[] = {1, 2, 3, 0x3F, 5, 6};
    EXPECT_EQ(0, memcmp(dac + 30, expected, 6));
    // Reading has an index port of its own, 3C7h. Colour 11 was the second one written, so it
    // begins with 0x3F and 5.
    PortWrite8(0x3C7, 11);
    EXPECT_EQ(0x3F, PortRead8(0x3C9));
    EXPECT_EQ(5, PortRead8(0x3C9));
}

// Rows count from 1, as in Con_GotoXY. A cell is a character byte followed by an attribute byte,
// so 80 * 25 cells take 4000 bytes and the text is at the even offsets.
std::string Row(int row) {
    uint8_t cells[4000];
    int c, r;
    Pc_ReadText(cells, &c, &r);
    std::string s;
    for (int i = 0; i < 80; i++) {
        s += char(cells[2 * ((row - 1) * 80 + i)]);
    }
    return s;
}

// Both coordinates count from 1. Column 80 of row 25 gives 2 * (24 * 80 + 79) + 1 = 3999, the last
// byte of the screen.
uint8_t AttributeAt(int column, int row) {
    return Dpmi_NearPointer(Con_TextMemory)[2 * ((row - 1) * 80 + column - 1) + 1];
}

TEST_F(PcTest, ConsoleWritesCellsInTheCurrentAttribute) {
    Con_SetAttribute(0x1F);
    Con_ClearScreen();
    EXPECT_EQ(0x1F, AttributeAt(80, 25));
    Con_GotoXY(5, 3);
    Con_SetAttribute(0x70);
    // Nine characters from column 5 fill columns 5 to 13, so column 14 is the first with the old
    // attribute.
    Con_Printf(" %s ", "TUNE.XI");
    EXPECT_EQ("    "
              " TUNE.XI " +
                  std::string(67, ' '),
              Row(3));
    EXPECT_EQ(0x70, AttributeAt(5, 3));
    EXPECT_EQ(0x70, AttributeAt(13, 3));
    EXPECT_EQ(0x1F, AttributeAt(14, 3));
    uint8_t cells[4000];
    int column, row;
    Pc_ReadText(cells, &column, &row);
    // Pc_ReadText counts from 0, so column 13 and row 2 are column 14 and row 3 for Con_GotoXY.
    EXPECT_EQ(13, column) << "the cursor follows the text";
    EXPECT_EQ(2, row);

    Con_BlankCell(5, 3);
    // The current attribute is still 0x70, so Con_BlankCell uses 0x07 of its own accord.
    EXPECT_EQ(0x07, AttributeAt(5, 3));
    Pc_ReadText(cells, &column, &row);
    EXPECT_EQ(13, column) << "a blank cell leaves the cursor";

    Con_NormalAttribute();
    Con_ClearScreen();
    EXPECT_EQ(0x07, AttributeAt(1, 1));
    Pc_ReadText(cells, &column, &row);
    EXPECT_EQ(0, column);
    EXPECT_EQ(0, row);
}

TEST_F(PcTest, DirectCellWritesShowOnTheScreen) {
    uint8_t *cells = Dpmi_NearPointer(Con_TextMemory);
    // Offset 22 * 80 + 4 is row 23, column 5 when counted from 1, and index 4 in the string from
    // Row.
    cells[2 * (22 * 80 + 4)] = 'X';
    EXPECT_EQ('X', Row(23)[4]);
}

TEST_F(PcTest, StandardOutputScrollsAndKeepsAttributes) {
    Con_SetAttribute(0x4E);
    Con_ClearScreen();
    testing::internal::CaptureStdout();
    // Thirty lines on 25 rows, each ending in a newline: the cursor ends on the empty row 25 and
    // the last line stands on row 24. The text goes to the host's standard output as well, which
    // the capture checks.
    for (int i = 0; i < 30; i++) {
        Con_PrintStdout("line %d\n", i);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("line 0\nline 1\n"));
    EXPECT_EQ("line 29", Row(24).substr(0, 7)) << "scrolled";
    EXPECT_EQ(0x4E, AttributeAt(1, 24)) << "teletype output keeps the cell's attribute";
}

TEST_F(PcTest, ExtendedKeysComeAsZeroThenScanCode) {
    EXPECT_FALSE(Con_KeyWaiting());
    // A key is pushed as its character and its scan code. Character 0 marks an extended key, which
    // takes two reads; Enter, with character 0x0D, takes one and its scan code is not handed out.
    Pc_KeyPush(0, Pc_ScanDown);
    Pc_KeyPush(0x0D, 0x1C);
    EXPECT_TRUE(Con_KeyWaiting());
    EXPECT_EQ(0, Con_ReadKey());
    EXPECT_TRUE(Con_KeyWaiting()) << "the scan code still waits";
    EXPECT_EQ(0x50, Con_ReadKey());
    EXPECT_EQ(0x0D, Con_ReadKey());
    EXPECT_FALSE(Con_KeyWaiting());
}

TEST_F(PcTest, KeyboardBufferHoldsFifteenKeys) {
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(0, Pc_KeyPush(uint8_t('a' + i), 0));
    }
    // As in the PC BIOS, the buffer is full at 15 keys. The new key is refused and the oldest
    // stays first in line.
    EXPECT_EQ(-1, Pc_KeyPush('z', 0));
    EXPECT_EQ(15, Pc_KeyCount());
    EXPECT_EQ('a', Con_ReadKey());
}

// Puts the arguments in AX, CX and DX, with BX zero, and returns the registers as the driver
// leaves them.
Dos_MouseRegs Mouse(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    Dos_MouseRegs r = {ax, 0, cx, dx};
    Dos_CallMouseDriver(&r);
    return r;
}

TEST_F(PcTest, MouseDriverClampsToItsRanges) {
    EXPECT_EQ(0xFFFF, Mouse(0x0000).ax);
    // Functions 7 and 8 set the horizontal and vertical range, with the minimum in CX and the
    // maximum in DX. Function 3 returns the position in CX and DX.
    Mouse(0x0007, 0, 639);
    Mouse(0x0008, 0, 479);
    const struct {
        int x, y;
        uint16_t ex, ey;
    } moves[] = {{-20, 5, 0, 5}, {700, 500, 639, 479}, {320, -1, 320, 0}, {10, 20, 10, 20}};
    for (const auto &m : moves) {
        Pc_MouseMove(m.x, m.y);
        Dos_MouseRegs r = Mouse(0x0003);
        EXPECT_EQ(m.ex, r.cx) << m.x;
        EXPECT_EQ(m.ey, r.dx) << m.y;
    }
    // Function 4 places the pointer and is held to the same range: 1000 becomes 639.
    Mouse(0x0004, 1000, 240);
    Dos_MouseRegs r = Mouse(0x0003);
    EXPECT_EQ(639, r.cx);
    EXPECT_EQ(240, r.dx);
    Mouse(0x0000);
    Pc_MouseMove(600, 400);
    r = Mouse(0x0003);
    EXPECT_EQ(199, r.dx) << "a reset brings back the default ranges";
}

TEST_F(PcTest, ShortClicksAreHandedOutOnePerCall) {
    // Changes of the buttons are queued, so a click that begins and ends between two polls is
    // still seen. The calls return 1, 0 and 3 in turn, and the last state then repeats.
    Mouse(0x0000);
    Pc_MouseButtons(1);
    Pc_MouseButtons(0);
    Pc_MouseButtons(3);
    EXPECT_EQ(1, Mouse(0x0003).bx);
    EXPECT_EQ(0, Mouse(0x0003).bx);
    EXPECT_EQ(3, Mouse(0x0003).bx);
    EXPECT_EQ(3, Mouse(0x0003).bx) << "held";
}

TEST_F(PcTest, NoMouseDriver) {
    Pc_Faults.noMouseDriver = true;
    // A reset that returns zero in AX is how a program learns that there is no driver; with one
    // present the same call gives 0xFFFF.
    EXPECT_EQ(0x0000, Mouse(0x0000).ax);
}

} // namespace
