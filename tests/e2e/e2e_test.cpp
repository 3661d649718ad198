// The whole program, driven by scripts through harmola-headless, over WAV and XI files made here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "platform/pc/pc.h"
#include "resources/zft.h"
#include "tests/e2e/scratch.h"
#include "tests/support/png_read.h"
#include "tests/support/sample_files.h"
#include "tests/support/screen.h"

namespace {

// Runs the headless program on a script of keys, mouse moves and ticks inside a test's own folder,
// then judges what the run left behind: exit status, printed text, saved screens and the sample
// files. Click and the button strings build script lines, Start runs them, and Screen, TextScreen
// and Slurp read the results. No expected pictures are stored: StatusShows and NumberShows draw
// the same text in this process through a Reference and compare pixels. That drawing works on
// global state, so one Reference has to be gone before the next is made.
const double Pi = 3.14159265358979323846;

// A tone of a few harmonics at `freq`, as 16-bit points.
std::vector<int16_t> Tone(double freq, double rate, size_t n) {
    // The three harmonics can add up to at most 1.75, and 1.75 x 16000 is 28000, so every point
    // fits in 16 bits without clipping. A larger factor could break the cast below.
    std::vector<int16_t> points(n);
    for (size_t i = 0; i < n; i++) {
        double t = double(i) / rate;
        double v = std::sin(2 * Pi * freq * t) + 0.5 * std::sin(4 * Pi * freq * t) +
                   0.25 * std::sin(6 * Pi * freq * t);
        points[i] = int16_t(std::lround(v * 16000));
    }
    return points;
}

// With n at 0 the layout gets no points at all, which one of the load failure cases relies on.
Bytes Wav16(double freq, uint32_t rate, size_t n) {
    WavLayout layout;
    layout.rate = rate;
    layout.bits = 16;
    for (int16_t p : Tone(freq, rate, n)) {
        Put16(layout.data, uint16_t(p));
    }
    return BuildWav(layout);
}

// Points are made at 8363 Hz, the rate the XI checks below assume. Dividing by 256 brings the
// largest possible value, 28000, down to 109, so it fits in a signed byte before the delta
// encoding.
XiSampleLayout XiSample8(double freq, size_t n, const std::string &name) {
    std::vector<int8_t> points;
    for (int16_t p : Tone(freq, 8363, n)) {
        points.push_back(int8_t(p / 256));
    }
    XiSampleLayout s;
    s.name = name;
    s.data = DeltaEncode8(points);
    return s;
}

XiSampleLayout XiEmpty() {
    XiSampleLayout s;
    s.name = "empty";
    return s;
}

struct RunResult {
    // Stays -1 unless the shell exited normally, so a broken run can't pass for status 0 or 1.
    int status = -1;
    std::string out, err;
};

// The emulated PC in this process, to draw what the program should show and compare.
struct Reference {
    Reference() {
        PowerOnGraphicsScreen();
        ZFT_Load(HARMOLA_RESFILE, &Font, 0);
    }
    ~Reference() {
        Vesa2_Done();
        ZFT_Unload(&Font);
    }
};

// Remembers the current folder before the scratch folder is made and goes back to it before that
// folder is deleted, so the test process is never left standing in a removed folder.
struct E2eTest : ScratchTest {
    char saved[4096];

    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
        ScratchTest::SetUp();
    }
    void TearDown() override {
        ASSERT_EQ(0, chdir(saved));
        ScratchTest::TearDown();
    }
    // Runs the program in the fixture folder on the script.
    RunResult Start(const std::string &script) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Given a name, it could still hold unwritten lines when the program starts reading the
        // script.
        std::ofstream(Path("script.txt")) << script;
        std::string cmd =
            "cd '" + dir + "' && '" HARMOLA_HEADLESS_EXE "' script.txt >out.txt 2>err.txt";
        // The redirections take effect after the cd, so out.txt and err.txt land in the scratch
        // folder, where Slurp looks for them. The value returned is a wait status, which has to be
        // unpacked before it can be compared with an exit code.
        int raw = system(cmd.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp("out.txt");
        r.err = Slurp("err.txt");
        return r;
    }
    // A picture that can't be read is recorded as a failure, but the test goes on. That is why the
    // comparing helpers check for 640 x 480 before they touch a pixel.
    PngPicture Screen(const std::string &name) {
        PngPicture p;
        EXPECT_TRUE(Png_ReadIndexed(Path(name), &p)) << name;
        return p;
    }
    std::string TextScreen(const std::string &name) { return Slurp(name); }
};

const char ClosingText[] =
    "Thank you for using Harmola 1.0\n    If you find this program useful, and want\n"
    "to send me any contribution, please contact\nme, sending e-mail at harmola@example.org\n\n"
    "Enjoy!\n\n";

// A click of the left button at (x, y), seen by the polling loop on its own tick.
std::string Click(int x, int y) {
    // Every line ends in a newline, so clicks can be joined to each other and to other script
    // lines. The pointer stays at (x, y) afterwards and will appear in later screens.
    return "move " + std::to_string(x) + " " + std::to_string(y) +
           "\nticks 1\ndown\nticks 1\nup\nticks 1\n";
}
// Points inside the sample screen's buttons. These are built when the program loads, so Click has
// to be defined above them.
const std::string Next = Click(614, 56), Previous = Click(557, 56), Save = Click(550, 36),
                  Back = Click(600, 36);

// The status area as MessageBox draws it for these lines.
bool StatusShows(const PngPicture &screen, const char *first, const char *second) {
    if (screen.width != 640 || screen.height != 480) {
        return false;
    }
    // Has to exist before MessageBox draws and until the last pixel is compared, since its
    // destructor shuts the screen down.
    Reference ref;
    MessageBox(first, second);
    // Both ends are included: 316 columns by 22 rows. Any differing pixel fails the match, so the
    // exact wording counts, as does leftover text from an earlier message.
    for (int y = 3; y <= 24; y++) {
        for (int x = 304; x <= 619; x++) {
            if (screen.At(x, y) != Vesa2_LFB[y * 640 + x]) {
                return false;
            }
        }
    }
    return true;
}

// The number field at (x, y) as the program draws it.
bool NumberShows(const PngPicture &screen, int x, int y, double value, int digits) {
    if (screen.width != 640 || screen.height != 480) {
        return false;
    }
    Reference ref;
    // The box is painted before the number and reaches a little past the area compared. The
    // comparison takes 6 columns for each digit and 8 rows, so a two-digit field at x = 569 is
    // checked over columns 569 to 580.
    Vesa2_BoxClip(x, y, x + 6 * digits + 8, y + 9, 0, Vesa2_LFB);
    Vesa2_DrawNumberClip(x, y, value, 0, digits, 0, &Font, 21, 0);
    for (int r = y; r < y + 8; r++) {
        for (int c = x; c < x + 6 * digits; c++) {
            if (screen.At(c, r) != Vesa2_LFB[r * 640 + c]) {
                return false;
            }
        }
    }
    return true;
}

// Counts the pixels of one colour in the waveform area, 620 columns wide by default. A picture of
// the wrong size gives -1, not 0, so a check that expects no pixels of a colour can't pass on a
// missing screen.
int CountInWaveform(const PngPicture &s, uint8_t colour, int x1 = 12, int x2 = 631) {
    int n = 0;
    if (s.width != 640 || s.height != 480) {
        return -1;
    }
    for (int y = 78; y <= 206; y++) {
        for (int x = x1; x <= x2; x++) {
            n += s.At(x, y) == colour;
        }
    }
    return n;
}

// The caller must make sure that four bytes exist at `at`. Each byte is widened before its shift
// so that the top one can't run into a sign bit; 22 56 00 00 in hex gives 0x5622, which is 22050.
uint32_t Le32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

TEST_F(E2eTest, EscAtOncePrintsTheClosingText) {
    // A BIOS without the mode: any attempt to set it would end the run with status 1.
    RunResult r = Start("fault no-mode-101\ntext sel.txt\nkey Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    // Compared whole, so nothing else may be printed on standard output. The error text goes into
    // the status check above to explain a failed run.
    EXPECT_EQ(ClosingText, r.out);
    EXPECT_NE(std::string::npos, TextScreen("sel.txt").find("H a r m o l a   1.0"));
}

TEST_F(E2eTest, WavIsTunedOnEntryAndSaved) {
    const double freq = 250.0;
    Put("tone.wav", Wav16(freq, 22050, 22050));
    Bytes before = ReadFile(Path("tone.wav"));
    // Down moves to the sample file and Enter opens it, which tunes it. Save returns to the file
    // selector by itself, so the single Esc at the end is enough to finish the run.
    RunResult r = Start("key Down\nkey Enter\nticks 1\nscreen tuned.png\n" + Save +
                        "text back.txt\nkey Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture s = Screen("tuned.png");
    EXPECT_TRUE(StatusShows(s, "Sample succesfully tuned.", ""));
    // More than 600 marked pixels over 620 columns means about one or more per column. The zero
    // line must have exactly one in each column.
    EXPECT_GT(CountInWaveform(s, 69), 600) << "the whole sample marked";
    EXPECT_EQ(0, CountInWaveform(s, 64));
    EXPECT_EQ(620, CountInWaveform(s, 1)) << "the zero line";
    Bytes after = ReadFile(Path("tone.wav"));
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); i++) {
        // Bytes 24 to 31 hold the rate and the byte rate, the only header fields a save may
        // change. All the rest, the points included, must stay as they were.
        if (i < 24 || i >= 32) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    uint32_t rate = Le32(after, 24);
    EXPECT_EQ(rate * 2, Le32(after, 28)) << "16-bit byte rate";
    // Playing the 250 Hz tone as C-4 takes 261.6255653 / 250 x 22050, about 23075 Hz. The 0.4
    // percent allowed is roughly 92 Hz, or 7 cents.
    double expected = 261.6255653 / freq * 22050;
    EXPECT_NEAR(expected, rate, expected * 0.004);
    EXPECT_NE(std::string::npos, TextScreen("back.txt").find("tone.wav"));
}

TEST_F(E2eTest, BrowsingSkipsEmptySamples) {
    XiLayout layout;
    layout.samples = {XiSample8(300, 4096, "first"), XiEmpty(), XiSample8(200, 4096, "third")};
    Put("kit.xi", BuildXi(layout));
    // From sample 0, Next passes the empty sample 1 and tunes sample 2, and Previous returns to
    // one tuned on entry. The doubled clicks then push against each end: the second click has
    // nowhere to go, so only the message changes.
    RunResult r = Start("key Down\nkey Enter\nticks 1\n" + Next + "screen next.png\n" + Previous +
                        "screen previous.png\n" + Next + Next + "screen last.png\n" + Previous +
                        Previous + "screen first.png\n" + Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture next = Screen("next.png");
    EXPECT_TRUE(NumberShows(next, 569, 53, 2, 2)) << "Next from 0 goes to 2";
    EXPECT_TRUE(StatusShows(next, "Sample succesfully tuned.", ""));
    PngPicture previous = Screen("previous.png");
    EXPECT_TRUE(NumberShows(previous, 569, 53, 0, 2));
    EXPECT_TRUE(StatusShows(previous, "Sample already tuned.", ""));
    PngPicture last = Screen("last.png");
    EXPECT_TRUE(NumberShows(last, 569, 53, 2, 2));
    EXPECT_TRUE(StatusShows(last, "This is the last available sample.", ""));
    PngPicture first = Screen("first.png");
    EXPECT_TRUE(NumberShows(first, 569, 53, 0, 2));
    EXPECT_TRUE(StatusShows(first, "This is the first available sample.", ""));
    EXPECT_TRUE(NumberShows(first, 592, 53, 3, 2)) << "the sample count";
}

TEST_F(E2eTest, AnEmptyFirstSampleStartsOnTheNext) {
    XiLayout layout;
    layout.samples = {XiEmpty(), XiSample8(300, 2048, "second")};
    Put("a.xi", BuildXi(layout));
    RunResult r = Start("key Down\nkey Enter\nticks 1\nscreen s.png\n" + Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    // Sample numbers on the screen count from 0, so the second sample shows as 1.
    EXPECT_TRUE(NumberShows(Screen("s.png"), 569, 53, 1, 2));
}

TEST_F(E2eTest, DragSelectsAndTunesTheStretch) {
    Put("tone.wav", Wav16(250.0, 22050, 6200));
    // Right to left, ending past the right edge first: the numbers show the smaller end first.
    RunResult r = Start("key Down\nkey Enter\nticks 1\nmove 400 150\nticks 1\ndown\nticks 1\n"
                        "move 700 150\nticks 1\nscreen dragging.png\nmove 100 150\nticks 1\nup\n"
                        "ticks 1\nscreen dragged.png\n" +
                        Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture dragging = Screen("dragging.png");
    // With 6200 points over 620 columns, each column stands for 10 points, counted from column 12.
    // Column 400 gives 3880, and the pointer at 700 is held to the last column, giving 6190.
    EXPECT_TRUE(NumberShows(dragging, 570, 239, std::trunc((400 - 12) * 6200.0 / 620), 10));
    EXPECT_TRUE(NumberShows(dragging, 570, 253, std::trunc(619 * 6200.0 / 620), 10))
        << "the right edge stops at trunc(619 x Length / 620)";
    PngPicture dragged = Screen("dragged.png");
    // The drag keeps its starting column: after the move to column 100 the ends are 880 and 3880,
    // and 3880 has changed from the smaller end to the larger.
    EXPECT_TRUE(NumberShows(dragged, 570, 239, std::trunc((100 - 12) * 6200.0 / 620), 10));
    EXPECT_TRUE(NumberShows(dragged, 570, 253, std::trunc((400 - 12) * 6200.0 / 620), 10));
    EXPECT_EQ(0, CountInWaveform(dragged, 69, 12, 99));
    EXPECT_EQ(0, CountInWaveform(dragged, 69, 401, 631));
    EXPECT_GT(CountInWaveform(dragged, 69, 100, 400), 0);
    EXPECT_TRUE(StatusShows(dragged, "Sample succesfully tuned.", ""));
}

TEST_F(E2eTest, AClickWithoutMovingMarksOneColumnAndTunesNothing) {
    Put("tone.wav", Wav16(250.0, 22050, 620));
    RunResult r = Start("key Down\nkey Enter\nticks 1\nmove 300 150\nticks 1\ndown\nticks 1\nup\n"
                        "ticks 1\nscreen s.png\n" +
                        Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture s = Screen("s.png");
    // Equal counts mean that no marked pixel lies outside column 300. The next check is needed
    // too, because two counts of 0, or two of -1, would also be equal.
    EXPECT_EQ(CountInWaveform(s, 69), CountInWaveform(s, 69, 300, 300));
    EXPECT_GT(CountInWaveform(s, 69, 300, 300), 0);
    EXPECT_TRUE(StatusShows(s, "Sample succesfully tuned.", "")) << "the entry's message stays";
}

TEST_F(E2eTest, RightOrBothButtonsDoNothing) {
    Put("tone.wav", Wav16(250.0, 22050, 4000));
    // The presses are tried on the Back button and then on the waveform. The closing move to (320,
    // 240) matters because whole pictures are compared and the drawn pointer is part of them.
    RunResult r = Start("key Down\nkey Enter\nticks 1\nscreen before.png\nmove 600 36\nticks 1\n"
                        "buttons 2\nticks 1\nbuttons 0\nticks 1\nbuttons 3\nticks 1\nbuttons 0\n"
                        "ticks 1\nmove 300 150\nticks 1\nbuttons 3\nticks 1\nbuttons 0\nticks 1\n"
                        "move 320 240\nticks 1\nscreen after.png\n" +
                        Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture before = Screen("before.png"), after = Screen("after.png");
    EXPECT_EQ(before.indices, after.indices) << "still on the sample screen, nothing changed";
}

TEST_F(E2eTest, SaveJumpsToANeverShownUntunedSample) {
    XiLayout layout;
    layout.samples = {XiSample8(300, 4096, "first"), XiSample8(200, 4096, "second")};
    Put("two.xi", BuildXi(layout));
    Bytes before = ReadFile(Path("two.xi"));
    // Entry tunes only sample 0. Save therefore shows sample 1 instead of writing, and Back is
    // still needed to leave the screen.
    RunResult r =
        Start("key Down\nkey Enter\nticks 1\n" + Save + "screen s.png\n" + Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture s = Screen("s.png");
    EXPECT_TRUE(NumberShows(s, 569, 53, 1, 2));
    EXPECT_TRUE(
        StatusShows(s, "This sample is still untuned.", "Please tune all samples before saving."));
    EXPECT_EQ(before, ReadFile(Path("two.xi"))) << "nothing written";
}

TEST_F(E2eTest, XiSavePatchesOnlyTheTunedSamples) {
    XiLayout layout;
    layout.samples = {XiSample8(300, 4096, "first"), XiEmpty(), XiSample8(200, 4096, "third")};
    Put("kit.xi", BuildXi(layout));
    Bytes before = ReadFile(Path("kit.xi"));
    RunResult r = Start("key Down\nkey Enter\nticks 1\n" + Next + Save + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    Bytes after = ReadFile(Path("kit.xi"));
    ASSERT_EQ(before.size(), after.size());
    // Offset 13 is the finetune byte and offset 16 the relative note, for samples 0 and 2. The
    // empty sample doesn't hold up the save, and its header must stay untouched.
    std::vector<size_t> patched = {XiSampleHeaderOffset(0) + 13, XiSampleHeaderOffset(0) + 16,
                                   XiSampleHeaderOffset(2) + 13, XiSampleHeaderOffset(2) + 16};
    for (size_t i = 0; i < before.size(); i++) {
        bool allowed = std::find(patched.begin(), patched.end(), i) != patched.end();
        if (!allowed) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    // 300 Hz at 8363 Hz is about 2.4 semitones above C-4: relative note -2, finetune about -40.
    EXPECT_EQ(-2, int8_t(after[XiSampleHeaderOffset(0) + 16]));
    EXPECT_LT(int8_t(after[XiSampleHeaderOffset(0) + 13]), -20);
}

TEST_F(E2eTest, ReadOnlyFileGivesTheSaveMessage) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files";
    }
    Put("tone.wav", Wav16(250.0, 22050, 4000));
    // Loading still works on a read-only file, so only the save fails. The folder itself stays
    // writable, which lets the tear-down delete the file.
    chmod(Path("tone.wav").c_str(), 0444);
    Bytes before = ReadFile(Path("tone.wav"));
    RunResult r =
        Start("key Down\nkey Enter\nticks 1\n" + Save + "screen s.png\n" + Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(StatusShows(Screen("s.png"), "Error opening the WAV file for writing.",
                            "Maybe the file is in use, or it is read only."));
    EXPECT_EQ(before, ReadFile(Path("tone.wav")));
}

struct LoadFailure {
    const char *file;
    Bytes bytes;
    const char *first;
    const char *second;
};

TEST_F(E2eTest, LoadFailuresWaitForExactlyOneKey) {
    WavLayout noData;
    noData.withData = false;
    XiLayout corrupt;
    corrupt.marker = 0;
    const LoadFailure cases[] = {
        {"b.xi", BuildXi(corrupt), "File is corrupted!",
         "Press any key to return to the file selector..."},
        {"c.wav", BuildWav(noData), "Can't find the data chunk in the WAV file!",
         "Press any key to return to the file selector..."},
        {"d.wav", Wav16(250, 22050, 0), "The instrument has no available samples!",
         "Press a key to return to the file selector..."},
    };
    for (const LoadFailure &c : cases) {
        SCOPED_TRACE(c.file);
        // Removes the previous case's file, so that Down lands on the new one. The pattern stands
        // outside the quotes for the shell to expand, and -f keeps the first pass, with nothing to
        // delete, from failing.
        ASSERT_EQ(0, system(("rm -f '" + dir + "'/*.*").c_str()));
        Put(c.file, c.bytes);
        // The screen is taken before any key, which shows that the message waits. A message that
        // needed a second key would still be up when the text screen is saved.
        RunResult r = Start("key Down\nkey Enter\nscreen s.png\nkey x\ntext sel.txt\nkey Esc\n");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(StatusShows(Screen("s.png"), c.first, c.second));
        EXPECT_NE(std::string::npos, TextScreen("sel.txt").find("Directory of"))
            << "one key, back in the file selector";
    }
}

TEST_F(E2eTest, NoMouseDriver) {
    Put("tone.wav", Wav16(250.0, 22050, 4000));
    RunResult r = Start("fault no-mouse\nkey Down\nkey Enter\nscreen s.png\nkey x\nkey Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(StatusShows(Screen("s.png"), "Error initializing the mouse driver!",
                            "Press a key to return to the file selector..."));
}

TEST_F(E2eTest, NoVesaEndsWithStatus1) {
    const char *faults[] = {"no-mode-101", "no-lfb", "mode-without-lfb-bit", "mode-info-ah",
                            "dos-memory"};
    Put("tone.wav", Wav16(250.0, 22050, 4000));
    for (const char *fault : faults) {
        SCOPED_TRACE(fault);
        // There is no Esc in the script: the program has to end on its own once the graphics mode
        // is refused.
        RunResult r = Start(std::string("fault ") + fault + "\nkey Down\nkey Enter\n");
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ("\nThis program requires VESA 2.0\n\n", r.out);
    }
}

TEST_F(E2eTest, ThePointerComesBackWhereItWasLeft) {
    Put("tone.wav", Wav16(250.0, 22050, 4000));
    // The first picture has the pointer far from Back. After the click on Back, Enter reopens the
    // file, and the second picture is taken without another move, so a pointer at (600, 36) can
    // only be one that was remembered.
    RunResult r = Start("key Down\nkey Enter\nticks 1\nmove 450 300\nticks 1\nscreen first.png\n"
                        "move 600 36\nticks 1\ndown\nticks 1\nup\nticks 1\nkey Enter\nticks 1\n"
                        "screen second.png\n" +
                        Back + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    PngPicture first = Screen("first.png"), second = Screen("second.png");
    int differing = 0;
    for (int y = 36; y < 36 + 18; y++) {
        for (int x = 600; x < 610; x++) {
            differing += second.At(x, y) != first.At(x, y);
        }
    }
    EXPECT_GT(differing, 0) << "the pointer is drawn at (600, 36) on the next sample screen";
}

} // namespace
