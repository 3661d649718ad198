// harmola's command line, run through harmola-headless: the help and the version, usage errors,
// and starting in a folder or on a file, over WAV and XI files made here.
#include <climits>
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

#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "resources/zft.h"
#include "tests/e2e/scratch.h"
#include "tests/support/png_read.h"
#include "tests/support/sample_files.h"
#include "tests/support/screen.h"

namespace {

// Makes 8000 points at 22050 Hz, about 0.36 s, of a tone and its octave at half the strength. The
// sum stays below 1.5, so at a scale of 16000 no point passes 24000 and the 16-bit casts never
// wrap.
Bytes ToneWav(double freq) {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    for (int i = 0; i < 8000; i++) {
        double t = i / 22050.0;
        double v = std::sin(2 * M_PI * freq * t) + 0.5 * std::sin(4 * M_PI * freq * t);
        Put16(layout.data, uint16_t(int16_t(std::lround(v * 16000))));
    }
    return BuildWav(layout);
}

struct RunResult {
    // Stays -1 when the run did not exit by itself, which no expected status in these tests
    // equals.
    int status = -1;
    std::string out, err;
};

// A click of the left button at (x, y), seen by the polling loop on its own tick.
std::string Click(int x, int y) {
    return "move " + std::to_string(x) + " " + std::to_string(y) +
           "\nticks 1\ndown\nticks 1\nup\nticks 1\n";
}
// Both clicks end with a tick of their own, so the next script line meets the screen that the
// click led to. Save, like Back, ends in the file selector.
const std::string Back = Click(600, 36), Save = Click(550, 36);

// Without a newline, find gives npos and the whole text comes back; an empty text stays empty.
std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

struct StartTest : ScratchTest {
    void SetUp() override {
        ScratchTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check is what
        // stops the folder and files below from being made without a scratch folder.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(0, mkdir(Path("sub").c_str(), 0755));
        // The listing of sub/ is "..", a.wav, tone.wav: the file is not the first entry.
        Put("sub/a.wav", ToneWav(300));
        // Its pitch differs from a.wav's 300 Hz, so a run that opens the wrong file also shows
        // another tone.
        Put("sub/tone.wav", ToneWav(250));
    }
    // Runs the program from `from` (under the fixture folder) with the arguments after the
    // script. The script's files are named by their whole path: the program changes folder.
    RunResult Run(const std::string &from, const std::string &args, const std::string &script) {
        // The stream is a temporary: it is closed at the end of this statement, so the script is
        // whole on disk before the program starts.
        std::ofstream(Path("script.txt")) << script;
        // The paths are quoted here, but args goes in bare so that it can hold several options or
        // none. A caller whose path needs quoting puts the quotes in args itself.
        std::string cmd = "cd '" + Path(from) + "' && '" HARMOLA_HEADLESS_EXE "' '" +
                          Path("script.txt") + "' " + args + " >'" + Path("out.txt") + "' 2>'" +
                          Path("err.txt") + "'";
        int raw = system(cmd.c_str());
        RunResult r;
        // system() returns a wait status, not the exit code: a program that exits with 2 gives 2
        // only through WEXITSTATUS.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp("out.txt");
        r.err = Slurp("err.txt");
        return r;
    }
    std::string ScreenLine(const std::string &name) { return "screen " + Path(name) + "\n"; }
    std::string TextLine(const std::string &name) { return "text " + Path(name) + "\n"; }
    PngPicture Screen(const std::string &name) {
        PngPicture p;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failed read the caller goes on with whatever p holds, and the
        // test is already marked failed.
        EXPECT_TRUE(Png_ReadIndexed(Path(name), &p)) << name;
        return p;
    }
    // The file selector's path row for a folder under the fixture folder.
    std::string PathRow(const std::string &under) {
        std::string path = "C:" + dir + (under.empty() ? "" : "/" + under);
        for (char &c : path) {
            c = c == '/' ? '\\' : c;
        }
        // The blank at the end closes the match. With a folder /tmp/x, the row for "" is "
        // C:\tmp\x ", which is not found in a screen that shows C:\tmp\x\sub.
        return "     " + path + " ";
    }
    bool SelectorIn(const std::string &textFile, const std::string &under) {
        std::string text = Slurp(textFile);
        // Two signs are needed: the selector's heading, and the path row from the very start of a
        // line, which the newline in front pins down.
        return text.find("Directory of") != std::string::npos &&
               text.find("\n" + PathRow(under)) != std::string::npos;
    }
};

// The status area as MessageBox draws it for these lines.
bool StatusShows(const PngPicture &screen, const char *first, const char *second) {
    // Checked before any pixel is read, since the comparison below indexes both pictures as 640
    // points wide.
    if (screen.width != 640 || screen.height != 480) {
        return false;
    }
    // The expected picture is drawn in this process by the same MessageBox. The screen and the
    // font must be ready before it draws, and the pixels must be compared before Vesa2_Done.
    PowerOnGraphicsScreen();
    ZFT_Load(HARMOLA_RESFILE, &Font, 0);
    MessageBox(first, second);
    bool same = true;
    // Only the rectangle from (304, 3) to (619, 24) is compared, 316 by 22 points, so the rest of
    // the screen may differ. The first difference ends both loops without a return, so the screen
    // and font are still released.
    for (int y = 3; y <= 24 && same; y++) {
        for (int x = 304; x <= 619 && same; x++) {
            same = screen.At(x, y) == Vesa2_LFB[y * 640 + x];
        }
    }
    Vesa2_Done();
    ZFT_Unload(&Font);
    return same;
}

struct PrintCase {
    const char *args;
    int status;
    const char *out; // first line of standard output
    const char *err; // of standard error
};

TEST_F(StartTest, HelpVersionAndUsageErrorsEndBeforeTheScreen) {
    // clang-format off
    const PrintCase cases[] = {
        {"--help",              0, "Usage: harmola [OPTION]... [FOLDER | FILE]", ""},
        {"-h",                  0, "Usage: harmola [OPTION]... [FOLDER | FILE]", ""},
        {"--precise --help",    0, "Usage: harmola [OPTION]... [FOLDER | FILE]", ""},
        {"sub --help",          0, "Usage: harmola [OPTION]... [FOLDER | FILE]", ""},
        {"--version",           0, "harmola 1.0", ""},
        {"--bogus",             2, "", "harmola: unrecognized option '--bogus'"},
        {"--precise=yes",       2, "", "harmola: option '--precise' takes no value"},
        {"-x",                  2, "", "harmola: invalid option -- 'x'"},
        {"sub/a.wav sub",       2, "", "harmola: extra operand 'sub'"},
    };
    // clang-format on
    for (const PrintCase &c : cases) {
        SCOPED_TRACE(c.args);
        // Each case must start without the file, or one left by an earlier case would look like
        // this run reaching its script.
        unlink(Path("ran.txt").c_str());
        // The script is a trap: were the program to start its screen and wait for input, it would
        // write ran.txt and then leave on Esc. The missing file therefore shows that it ended
        // before that.
        RunResult r = Run("", c.args, TextLine("ran.txt") + "key Esc\n");
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.out, FirstLine(r.out));
        EXPECT_EQ(c.err, FirstLine(r.err));
        if (c.status == 2) {
            EXPECT_EQ(std::string(c.err) + "\nTry 'harmola --help'.\n", r.err) << "two lines";
        }
        EXPECT_NE(0, access(Path("ran.txt").c_str(), F_OK)) << "the program never waited";
    }
    RunResult help = Run("", "--help", "key Esc\n");
    // The newline and two blanks tie each key to the start of a help line, so a lone "T" or "R"
    // within a sentence does not count.
    for (const char *key : {"\n  Space ", "\n  T ", "\n  R ", "\n  Esc ", "\n  Left/Right "}) {
        EXPECT_NE(std::string::npos, help.out.find(key)) << key;
    }
}

TEST_F(StartTest, AFileOpensOnTheSampleScreenAndBackLeadsToItsFolder) {
    // The same file chosen in the file selector, twice (the pointer then starts where Back left
    // it).
    const std::string reopen =
        "key Enter\nticks 1\n" + ScreenLine("again.png") + Back + "key Esc\n";
    // The reference run: from "..", two Downs pass a.wav and reach tone.wav. Each spelling of the
    // path below must then give the same two pictures.
    RunResult chosen =
        Run("sub", "",
            "key Down\nkey Down\nkey Enter\nticks 1\n" + ScreenLine("given.png") + Back + reopen);
    ASSERT_EQ(0, chosen.status) << chosen.err;
    // Read now, because every run in the loop writes given.png and again.png anew.
    PngPicture expected = Screen("given.png"), expectedAgain = Screen("again.png");
    struct Spelling {
        const char *from, *path;
    };
    // Kept in a variable of its own because the table stores only its c_str() pointer, which must
    // stay valid through the loop.
    const std::string whole = Path("sub/tone.wav");
    const Spelling spellings[] = {
        {"", "sub/tone.wav"}, {"sub", "tone.wav"}, {"sub", whole.c_str()}, {"", "./sub//tone.wav"}};
    for (const Spelling &s : spellings) {
        SCOPED_TRACE(s.path);
        RunResult r =
            Run(s.from, std::string("'") + s.path + "'",
                "ticks 1\n" + ScreenLine("given.png") + Back + TextLine("back.txt") + reopen);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(expected.indices == Screen("given.png").indices) << "that file's sample screen";
        EXPECT_TRUE(SelectorIn("back.txt", "sub")) << Slurp("back.txt");
        EXPECT_TRUE(expectedAgain.indices == Screen("again.png").indices)
            << "the file selector's highlight is on the file";
    }
}

TEST_F(StartTest, SaveWritesTheFileAndLeadsToItsFolder) {
    Bytes before = ReadFile(Path("sub/tone.wav"));
    RunResult r =
        Run("", "--precise sub/tone.wav",
            "ticks 1\n" + ScreenLine("given.png") + Save + TextLine("saved.txt") + "key Esc\n");
    EXPECT_EQ(0, r.status) << r.err;
    Bytes after = ReadFile(Path("sub/tone.wav"));
    // Equal size with different bytes means that the save changed the file in place and added
    // nothing.
    ASSERT_EQ(before.size(), after.size());
    EXPECT_NE(before, after) << "the rate was written";
    EXPECT_TRUE(SelectorIn("saved.txt", "sub")) << Slurp("saved.txt");
}

TEST_F(StartTest, AFolderStartsTheFileSelectorThere) {
    const std::string whole = Path("sub");
    // All three spellings must show the same path row. For "sub/" this means no separator after
    // the folder's name, since PathRow ends in "\sub" and a blank.
    for (const std::string &folder : {std::string("sub"), std::string("sub/"), whole}) {
        SCOPED_TRACE(folder);
        RunResult r = Run("", "'" + folder + "'", TextLine("sel.txt") + "key Esc\n");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(SelectorIn("sel.txt", "sub")) << Slurp("sel.txt");
        EXPECT_NE(std::string::npos, Slurp("sel.txt").find("tone.wav"));
    }
}

struct FailCase {
    const char *args;
    const char *message;
    const char *folder; // where the file selector then starts
};

TEST_F(StartTest, AFileThatCannotBeOpenedShowsItsMessageThenTheFileSelector) {
    Put("sub/notes.txt", Bytes{'h', 'i'});
    XiLayout corrupt;
    // A zero marker is what makes this XI file the corrupt one of the table below.
    corrupt.marker = 0;
    Put("sub/bad.xi", BuildXi(corrupt));
    Put("sub/empty.wav", Bytes{});
    // clang-format off
    const FailCase cases[] = {
        {"sub/notes.txt",    "Harmola can load only XI or WAV files!",   "sub"},
        {"sub/empty.wav",    "The WAV file has not the RIFF signature!", "sub"}, // its own words
        {"sub/bad.xi",       "File is corrupted!",                       "sub"},
    };
    // clang-format on
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.args);
        // The picture is taken while the message still stands; "key x" then dismisses it, and only
        // after that does the text show the selector.
        RunResult r = Run("", c.args,
                          ScreenLine("failed.png") + "key x\n" + TextLine("sel.txt") + "key Esc\n");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(StatusShows(Screen("failed.png"), c.message,
                                "Press any key to return to the file selector..."));
        EXPECT_TRUE(SelectorIn("sel.txt", c.folder)) << Slurp("sel.txt");
    }
}

TEST_F(StartTest, AFileOrFolderThatIsNotThereIsSaidBeforeAnyScreen) {
    // In the last entry "--" ends the options, so "--help" is taken as the name of a file, which
    // is not there.
    const char *const missing[] = {"sub/missing.wav", "nowhere/x.wav", "nowhere", "-- --help"};
    for (const char *args : missing) {
        SCOPED_TRACE(args);
        unlink(Path("ran.txt").c_str());
        RunResult r = Run("", args, TextLine("ran.txt") + "key Esc\n");
        // The message names the operand alone: "-- --help" loses its first three characters and
        // "--help" is expected.
        std::string named = strncmp(args, "-- ", 3) == 0 ? args + 3 : args;
        EXPECT_EQ(1, r.status);
        // The whole of standard error is compared: a missing file has status 1 and no "Try" line,
        // unlike the usage errors with status 2.
        EXPECT_EQ("harmola: " + named + ": No such file or directory\n", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_NE(0, access(Path("ran.txt").c_str(), F_OK)) << "the program never waited";
    }
}

// Host names in UTF-8 are shown in code page 437 (a character without a place there as '?'),
// and each opens and saves as the file it names, chosen or given.
TEST_F(StartTest, HostNamesAreShownInCodePage437AndStillOpen) {
    const std::string folder = "Kl\u00e4nge";
    ASSERT_EQ(0, mkdir(Path(folder).c_str(), 0755));
    struct Named {
        std::string host, shown; // shown as the text screen's UTF-8 gives it back
    };
    // In the listing's order, by the host's bytes.
    const Named files[] = {
        {"Cr\xe8me.wav", "Cr?me.wav"},           // Latin-1 bytes, not UTF-8
        {"Fl\u00fcgel.wav", "Fl\u00fcgel.wav"},  // every character in the code page
        {"\u65e5\u672c \u2603.wav", "?? ?.wav"}, // CJK and a snowman
    };
    for (const Named &f : files) {
        Put(folder + "/" + f.host, ToneWav(250));
    }
    RunResult listed = Run(folder, "", TextLine("sel.txt") + "key Esc\n");
    ASSERT_EQ(0, listed.status) << listed.err;
    std::string text = Slurp("sel.txt");
    EXPECT_TRUE(SelectorIn("sel.txt", folder)) << text;
    size_t at = 0;
    for (const Named &f : files) {
        // The blanks around the name make it match as a whole entry, and the search starts where
        // the last name was found, so names out of order fail.
        size_t found = text.find(" " + f.shown + " ", at);
        EXPECT_NE(std::string::npos, found) << f.shown << " in order in\n" << text;
        // After a miss the position stays, so the names that follow are still looked for.
        at = found == std::string::npos ? at : found;
    }
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++) {
        SCOPED_TRACE(files[i].shown);
        std::string path = Path(folder + "/" + files[i].host);
        Bytes before = ReadFile(path);
        std::string downs;
        // Runs i + 1 times: the first file needs one Down from "..", the third needs three.
        for (size_t k = 0; k <= i; k++) {
            downs += "key Down\n"; // past ".."
        }
        RunResult r =
            Run(folder, "",
                downs + "key Enter\nticks 1\n" + ScreenLine("chosen.png") + Save + "key Esc\n");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(before, ReadFile(path)) << "chosen, the file opened and was saved";
        // The run above saved a new rate into the file. The original bytes are put back so that
        // the second run opens the same sound, and so that comparing with `before` tests its own
        // save.
        Put(folder + "/" + files[i].host, ToneWav(250));
        r = Run("", "'" + folder + "/" + files[i].host + "'",
                "ticks 1\n" + ScreenLine("given.png") + Save + TextLine("saved.txt") + "key Esc\n");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(before, ReadFile(path)) << "given, the file opened and was saved";
        // Both pictures were taken before Save, from identical bytes, so only a difference in the
        // name shown or in the opening could part them.
        EXPECT_TRUE(Screen("chosen.png").indices == Screen("given.png").indices)
            << "the same sample screen, the name shown alike";
        EXPECT_TRUE(SelectorIn("saved.txt", folder)) << Slurp("saved.txt");
    }
}

} // namespace
