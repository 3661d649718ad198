// The headless backend's script language.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "tests/support/png_read.h"

namespace {

// Feeds short scripts to the headless backend and checks what a program sees through the keyboard,
// mouse, timer and screen. Loading checks a script and runs none of it; the lines run later,
// inside Con_ReadKey or WaitForInterrupt, up to the key or tick being waited for. Tests therefore
// set up the screen between loading and reading. A bad script is refused with status 2, while a
// failed write or a script that runs out ends the process. The emulated PC is global, so it is
// reset before each test.
struct ScriptTest : ::testing::Test {
    void SetUp() override {
        Pc_Reset();
        // Opens the data selector to the whole 32-bit address space, which the near pointer to the
        // frame buffer relies on.
        Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu);
    }
    // The name "test" is what messages carry in front of the line number, as in "test:2:".
    void Load(const char *text) { ASSERT_EQ(0, Headless_LoadScriptText(text, "test")); }
};

// Atomic because Tick runs as an interrupt handler and not as a call made by the test.
std::atomic<int> Ticks;
void Tick() { Ticks++; }

// Hooks Tick to vector 0x1C, the PC's user timer tick. The count is cleared before the handler can
// run. An interrupt must return with IRET, which a plain function does not do, so the wrapper is
// allocated first and v, updated by that call, is what gets installed.
void InstallTickCounter() {
    Ticks = 0;
    Dpmi_PMVector v = {Dpmi_OffsetOf(Tick), Dpmi_CodeSelector()};
    ASSERT_EQ(0, Dpmi_AllocateIretWrapper(&v));
    ASSERT_EQ(0, Dpmi_SetProtectedModeVector(0x1C, &v));
}

// Function 3 of the mouse driver returns the buttons in bx, with bit 0 for the left one, and the
// position in cx and dx.
Dos_MouseRegs MouseState() {
    Dos_MouseRegs r = {3, 0, 0, 0};
    Dos_CallMouseDriver(&r);
    return r;
}

TEST_F(ScriptTest, KeysArriveAsTheKeyboardGivesThem) {
    Load("key Enter\nkey Esc\nkey Up\nkey Down\nkey a\nkey Space\nkey Left\nkey Right\n");
    // Keys without a character take two reads, a 0 and then the scan code: Up is 0, 0x48. The
    // eight script lines thus give twelve reads.
    const int expected[] = {0x0D, 0x1B, 0, 0x48, 0, 0x50, 'a', ' ', 0, 0x4B, 0, 0x4D};
    for (int code : expected) {
        EXPECT_EQ(code, Con_ReadKey());
    }
    EXPECT_EQ(0, Headless_ScriptLinesLeft());
}

TEST_F(ScriptTest, KeyReadRunsLinesUpToTheNextKeyOnly) {
    InstallTickCounter();
    Load("# comment\n\nticks 5\nmove 100 200  # trailing comment\nkey x\nmove 1 2\nkey y\n");
    EXPECT_EQ('x', Con_ReadKey());
    EXPECT_EQ(5, Ticks.load()) << "the ticks pass at once";
    // Left are "move 1 2" and "key y"; the first key read stopped at "key x", so the mouse is
    // still where the first move put it.
    EXPECT_EQ(2, Headless_ScriptLinesLeft());
    Dos_MouseRegs m = MouseState();
    EXPECT_EQ(100, m.cx);
    EXPECT_EQ(199, m.dx) << "clamped by the driver's default range";
}

TEST_F(ScriptTest, EachTickWaitTakesOneTickAndSeesItsState) {
    InstallTickCounter();
    Dos_MouseRegs reset = {0, 0, 0, 0};
    Dos_CallMouseDriver(&reset);
    // The first wait ends at "ticks 1", before "down", so no button is held; the second runs
    // "down" and sees 1. After the third, two reads with no wait between them give 0 and then 3,
    // so both changes within one tick are seen. The waits add up to 1 + 1 + 2 = 4 ticks.
    Load("ticks 1\ndown\nticks 1\nup\nbuttons 3\nticks 2\n");
    WaitForInterrupt();
    EXPECT_EQ(0, MouseState().bx);
    WaitForInterrupt();
    EXPECT_EQ(1, MouseState().bx);
    WaitForInterrupt();
    EXPECT_EQ(0, MouseState().bx) << "the release is not lost behind the next change";
    EXPECT_EQ(3, MouseState().bx);
    WaitForInterrupt();
    EXPECT_EQ(4, Ticks.load());
}

TEST_F(ScriptTest, TextDumpIsTwentyFiveUtf8Lines) {
    Con_SetAttribute(0x78);
    // Row 25 is the last, so this also checks that the dump reaches the bottom of the screen.
    // Bytes C4 and D9 are line-drawing characters of code page 437 and must come out as U+2500 and
    // U+2518.
    Con_GotoXY(12, 25);
    Con_Printf(" <\xC4\xD9 ");
    std::string path = ::testing::TempDir() + "harmola-text.txt";
    std::string script = "text " + path + "\nkey Esc\n";
    Load(script.c_str());
    EXPECT_EQ(0x1B, Con_ReadKey());
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    int lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    EXPECT_EQ(25, lines);
    EXPECT_NE(std::string::npos, text.find(" <\u2500\u2518 "));
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Reads a big-endian number, as PNG stores them; s must hold at least at + 4 bytes. Each char goes
// through uint8_t first because char may be signed: 640 is 00 00 02 80, and a signed 80 would
// widen to FFFFFF80 and spoil the upper bytes.
uint32_t Be32(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

TEST_F(ScriptTest, ScreenIsAPngOfTheCurrentMode) {
    std::string text = ::testing::TempDir() + "harmola-text.png";
    std::string graphics = ::testing::TempDir() + "harmola-graphics.png";
    Load(("screen " + text + "\nkey a\nscreen " + graphics + "\nkey b\n").c_str());
    EXPECT_EQ('a', Con_ReadKey());
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F02;
    // VBE mode 0x101, 640 by 480 in 256 colours, with bit 14 (0x4000) asking for the linear frame
    // buffer.
    regs.ebx = 0x4101;
    Dpmi_SimulateRealModeInterrupt(0x10, &regs);
    EXPECT_EQ('b', Con_ReadKey());
    std::string png = ReadFile(text);
    // The 8-byte signature, the chunk length and the chunk type take 16 bytes; width and height
    // follow at 16 and 20, so 24 bytes must be there.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ("\x89PNG", png.substr(0, 4));
    EXPECT_EQ(640u, Be32(png, 16));
    EXPECT_EQ(400u, Be32(png, 20));
}

TEST_F(ScriptTest, GraphicsPngKeepsThePaletteIndices) {
    std::string graphics = ::testing::TempDir() + "harmola-indices.png";
    Load(("screen " + graphics + "\nkey b\n").c_str());
    Dpmi_RealModeRegs regs = {};
    regs.eax = 0x4F02;
    regs.ebx = 0x4101;
    Dpmi_SimulateRealModeInterrupt(0x10, &regs);
    Dpmi_MemInfo mi = {0, 640 * 480, 0xE0000000u};
    Dpmi_MapPhysicalAddress(&mi);
    uint8_t *lfb = Dpmi_NearPointer(mi.address);
    // One byte is one pixel, at y * 640 + x; At takes x first, so this is At(20, 10).
    lfb[10 * 640 + 20] = 69;
    lfb[479 * 640 + 639] = 64;
    // Port 0x3C8 selects the DAC entry, then three writes to 0x3C9 give its red, green and blue,
    // each from 0 to 63.
    PortWrite8(0x3C8, 69);
    PortWrite8(0x3C9, 63);
    PortWrite8(0x3C9, 0);
    PortWrite8(0x3C9, 32);
    EXPECT_EQ('b', Con_ReadKey());
    PngPicture picture;
    ASSERT_TRUE(Png_ReadIndexed(graphics, &picture));
    EXPECT_EQ(640, picture.width);
    EXPECT_EQ(480, picture.height);
    EXPECT_EQ(69, picture.At(20, 10));
    EXPECT_EQ(64, picture.At(639, 479));
    EXPECT_EQ(0, picture.At(0, 0));
    ASSERT_EQ(768u, picture.palette.size());
    EXPECT_EQ(255, picture.palette[69 * 3]);
    // The top bits are repeated below: 32 * 4 + 32 / 16 = 130, and in the same way 63 gives 255.
    EXPECT_EQ(130, picture.palette[69 * 3 + 2]) << "6-bit 32 scaled to 8 bits";
}

TEST_F(ScriptTest, FaultLinesSetTheKnobs) {
    Load("fault no-mouse\nfault no-mode-101\nkey a\nfault none\nkey b\n");
    // This read runs both fault lines before "key a"; the second fault adds to the first and does
    // not replace it.
    Con_ReadKey();
    EXPECT_TRUE(Pc_Faults.noMouseDriver);
    EXPECT_TRUE(Pc_Faults.vbeNoMode101);
    Con_ReadKey();
    EXPECT_FALSE(Pc_Faults.noMouseDriver);
}

TEST_F(ScriptTest, BadLinesAreReportedWithTheirNumber) {
    // Covers missing, surplus, non-numeric and out-of-range arguments and unknown words. "key
    // Enterprise" shows that a key name must match whole, not just by its start.
    const char *bad[] = {"key\n",      "key Enterprise\n", "move 1\n",
                         "move a b\n", "ticks -1\n",       "buttons 9\n",
                         "fly\n",      "down now\n",       "fault gremlins\n",
                         "sound\n",    "sound a.wav b\n"};
    for (const char *line : bad) {
        std::string script = std::string("key a\n# fine\n") + line;
        testing::internal::CaptureStderr();
        EXPECT_EQ(2, Headless_LoadScriptText(script.c_str(), "s.txt")) << line;
        std::string err = testing::internal::GetCapturedStderr();
        // The bad line is the third: the comment line before it counts too.
        EXPECT_NE(std::string::npos, err.find("s.txt:3:")) << err;
    }
}

// Scripts read from files: a NUL byte is a bad line where it stands, a folder is no script, and a
// missing file says so; each is status 2 with the name.
TEST_F(ScriptTest, ScriptFilesThatAreNoScripts) {
    std::string nul = ::testing::TempDir() + "harmola-nul.script";
    // The length is passed because a string built from the literal alone would stop at the NUL.
    // Twenty bytes hold the first three lines, 19 bytes, and one letter of the fourth.
    std::ofstream(nul, std::ios::binary) << std::string("key a\nkey b\nke\0y c\nkey d\n", 20);
    std::string folder = ::testing::TempDir() + "harmola-script-folder";
    mkdir(folder.c_str(), 0755);
    std::string missing = ::testing::TempDir() + "harmola-no-such.script";
    const struct {
        std::string path, message;
    } cases[] = {{nul, nul + ":3: a NUL byte in the script"},
                 {folder, folder + ": a folder, not a script"},
                 {missing, missing + ": cannot read the script"}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(2, Headless_LoadScript(c.path.c_str())) << c.path;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_EQ(0, Headless_ScriptLinesLeft()) << "nothing of it is run";
    }
    rmdir(folder.c_str());
    unlink(nul.c_str());
}

// Lines have no length limit: a long comment, a long file name, and a long bad line still
// reported with its own number.
TEST_F(ScriptTest, LongLinesAreRead) {
    // The 200 letters keep the file name within the 255 bytes a name may usually have, so only the
    // script reader is put to the test.
    std::string path = ::testing::TempDir() + "harmola-" + std::string(200, 'p') + ".txt";
    std::string script = "key a # " + std::string(5000, 'c') + "\ntext " + path + "\nkey b\n";
    std::string file = ::testing::TempDir() + "harmola-long.script";
    std::ofstream(file, std::ios::binary) << script;
    ASSERT_EQ(0, Headless_LoadScript(file.c_str()));
    EXPECT_EQ(3, Headless_ScriptLinesLeft());
    EXPECT_EQ('a', Con_ReadKey());
    EXPECT_EQ('b', Con_ReadKey());
    std::ifstream written(path);
    EXPECT_TRUE(written.good()) << "the text line's file";
    unlink(path.c_str());
    unlink(file.c_str());

    std::string bad = "key a\nmove 1 " + std::string(3000, '9') + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(2, Headless_LoadScriptText(bad.c_str(), "s.txt"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("s.txt:2:"));
}

// A screen, text or sound line that cannot write ends the run with the line's number, and leaves
// the device it named in place (libpng's writer once removed /dev/full when run as root).
TEST_F(ScriptTest, AFailedWriteEndsTheRunAndKeepsTheDevice) {
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const char *command : {"screen", "text", "sound"}) {
        Load((std::string("key a\n") + command + " /dev/full\nkey b\n").c_str());
        EXPECT_EQ('a', Con_ReadKey());
        // EXPECT_EXIT runs the read in a child process, so the exit does not end the test, and the
        // parent goes on to load the next command's script.
        EXPECT_EXIT(Con_ReadKey(), ::testing::ExitedWithCode(2), "test:2: cannot write /dev/full")
            << command;
        ASSERT_EQ(0, stat("/dev/full", &st));
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << command;
    }
}

TEST_F(ScriptTest, WaitingAfterTheScriptEndsExitsWithStatus3) {
    Load("key a\n");
    EXPECT_EQ('a', Con_ReadKey());
    EXPECT_EXIT(Con_ReadKey(), ::testing::ExitedWithCode(3),
                "script ended while the program waits for input");
    // The exit above happened in a child, so the script here is still at its end and the timer
    // wait can be checked as well.
    EXPECT_EXIT(WaitForInterrupt(), ::testing::ExitedWithCode(3),
                "script ended while the program waits for input");
}

} // namespace
