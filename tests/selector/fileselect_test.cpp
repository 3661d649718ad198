// The file selector dialog: the painted screen, the keys, entering directories, choosing.
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "selector/fileselect.h"
#include "selector/scandir.h"
#include "tests/selector/fixture.h"

namespace {

// An expected screen, painted from the layout.
struct Painter {
    Screen screen = {};
    explicit Painter(uint8_t attribute) {
        // The 80 x 25 screen has 2000 cells of two bytes, character first and attribute second,
        // which fill the 4000 bytes of cells.
        for (int i = 0; i < 2000; i++) {
            screen.cells[2 * i] = ' ';
            screen.cells[2 * i + 1] = attribute;
        }
    }
    // Nothing is clipped: text that passes column 80 runs on into the next row, and a place beyond
    // row 25 would write outside cells. A later Put replaces an earlier one, so backgrounds go
    // before the text on them.
    void Put(int column, int row, const std::string &text, uint8_t attribute) {
        for (size_t i = 0; i < text.size(); i++) {
            screen.cells[2 * ((row - 1) * 80 + column - 1 + int(i))] = uint8_t(text[i]);
            screen.cells[2 * ((row - 1) * 80 + column - 1 + int(i)) + 1] = attribute;
        }
    }
};

// Turns "/tmp/x" into "C:\tmp\x". It does not cut long paths as the scan does, so the expectations
// built on it need a path of at most 60 characters.
std::string DosPath(const std::string &hostPath) {
    std::string path = "C:" + hostPath;
    for (char &c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

TEST_F(SelectorTest, PaintsTheLayoutCellByCell) {
    // Made out of order: the list puts capitals before small letters, so LOOP.wav and TUNE.xi come
    // before sub, and README does not appear.
    MakeDir("sub");
    Touch("TUNE.xi");
    Touch("LOOP.wav");
    Touch("README");
    ASSERT_EQ(1, Run(Keys({"Esc"})));

    Painter p(0x1F);
    p.Put(1, 1, "    H a r m o l a   1.0", 0x1F);
    p.Put(50, 1, " __/\\ ", 0x04);
    p.Put(56, 1, " Quartz Reflections ", 0x0F);
    for (int row = 3; row <= 20; row++) {
        p.Put(5, row, std::string(71, ' '), 0x07);
    }
    p.Put(5, 3, " DIR ", 0x0E);
    p.Put(10, 3, " .. ", 0x70);
    p.Put(5, 4, " WAV ", 0x0F);
    p.Put(10, 4, " LOOP.wav ", 0x07);
    p.Put(5, 5, " XI  ", 0x0B);
    p.Put(10, 5, " TUNE.xi ", 0x07);
    p.Put(5, 6, " DIR ", 0x0E);
    p.Put(10, 6, " sub ", 0x07);
    p.Put(5, 22, " Directory of", 0x1F);
    p.Put(5, 23, std::string(71, ' '), 0x07);
    p.Put(5, 23, std::string(1, ' ').append(DosPath(root)), 0x07);
    p.Put(12, 25, " <\xC4\xD9 ", 0x78);
    p.Put(17, 25, " Selects files and opens directories     ", 0x1F);
    p.Put(58, 25, " Esc ", 0x78);
    p.Put(63, 25, " Exits", 0x1F);
    ExpectSameScreen(p.screen, ReadScreen());
}

TEST_F(SelectorTest, PaintsTheSameWithoutNearPointers) {
    Touch("TUNE.xi");
    ASSERT_EQ(1, Run(Keys({"Esc"})));
    Screen withNearPointers = ReadScreen();
    Pc_Reset();
    // Guards the comparison: if the text memory still had a near pointer here, the second run
    // would not be known to start without one.
    ASSERT_EQ(nullptr, Dpmi_NearPointer(Con_TextMemory));
    ASSERT_EQ(1, Run(Keys({"Esc"})));
    ExpectSameScreen(withNearPointers, ReadScreen());
}

// The list as it must show for a position: entries First to First + 17, Cursor highlighted.
void ExpectPosition(const Screen &screen, int entries, int cursor, int first,
                    std::string (*name)(int)) {
    std::vector<ListRow> expected;
    for (int i = first; i < entries && i < first + 18; i++) {
        // Entry 0 is ".." and the rest are WAV files, so this check fits directories filled by
        // Numbered alone.
        expected.push_back({i == 0 ? " DIR " : " WAV ", name(i)});
    }
    EXPECT_EQ(expected, ShownRows(screen));
    // The first entry shown sits on row 3: cursor 20 with 3 on top gives 20 - 3 + 3 = 20, the
    // bottom row.
    EXPECT_EQ(cursor - first + 3, HighlightRow(screen));
}

TEST_F(SelectorTest, ArrowsMoveTheHighlightAndScrollOneRowAtTheEnds) {
    // With 30 entries, 17 downs reach the bottom row and the 18th makes the top 1; at the last
    // entry the top is 29 - 17 = 12. Among the idle keys, H and P have the character codes 48h and
    // 50h, which equal the scan codes of Up and Down.
    const struct {
        const char *what;
        int entries;
        std::string keys;
        int cursor, first;
    } cases[] = {
        {"up on the first entry", 4, Keys({"Up"}), 0, 0},
        {"down to the last entry", 4, Times(3, "Down"), 3, 0},
        {"down on the last entry", 4, Times(5, "Down"), 3, 0},
        {"one entry", 1, Keys({"Down", "Up"}), 0, 0},
        {"down and up again", 4, Times(2, "Down") + Keys({"Up"}), 1, 0},
        {"17 downs reach the bottom row", 30, Times(17, "Down"), 17, 0},
        {"the 18th down scrolls by one", 30, Times(18, "Down"), 18, 1},
        {"down to the last of 30", 30, Times(29, "Down"), 29, 12},
        {"down on the last of 30", 30, Times(31, "Down"), 29, 12},
        {"up within the rows", 30, Times(18, "Down") + Times(17, "Up"), 1, 1},
        {"up on the top row scrolls", 30, Times(18, "Down") + Times(18, "Up"), 0, 0},
        {"other keys do nothing", 4, Keys({"a", "Space", "Down", "x", "H", "P"}), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = std::string(1, 'd').append(std::to_string(&c - cases));
        MakeDir(dir);
        Numbered(c.entries - 1, dir);
        ASSERT_EQ(0, chdir(dir.c_str()));
        ASSERT_EQ(1, Run(c.keys + Keys({"Esc"})));
        ExpectPosition(ReadScreen(), c.entries, c.cursor, c.first, NumberedName);
        EXPECT_EQ(0, FS_Cursor) << "Esc keeps the kept position";
        EXPECT_EQ(0, FS_First);
        // The directory names are relative, so the next case must start from root again.
        ASSERT_EQ(0, chdir(root.c_str()));
    }
}

TEST_F(SelectorTest, EnteringADirectoryPutsTheHighlightOnItsFirstEntry) {
    Numbered(28);
    MakeDir("sub"); // entry 29, after the files
    Touch("sub/x.xi");
    const struct {
        const char *what;
        const char *start;
        int keptCursor, keptFirst;
        std::string keys;
        const char *end;
    } cases[] = {
        {"into a subdirectory from the bottom row", "", 0, 0, Times(29, "Down") + Keys({"Enter"}),
         "/sub"},
        {"Enter on .. opens the parent", "/sub", 0, 0, Keys({"Enter"}), ""},
        {"up to .. and Enter", "/sub", 1, 0, Keys({"Up", "Enter"}), ""},
        {"in and out again", "", 27, 10, Times(2, "Down") + Keys({"Enter", "Enter"}), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, chdir((root + c.start).c_str()));
        // The last case starts at 27 with 10 on top: two downs reach sub at 29, Enter opens it,
        // and the second Enter takes its ".." back to root.
        FS_Cursor = c.keptCursor;
        FS_First = c.keptFirst;
        ASSERT_EQ(1, Run(c.keys + Keys({"Esc"})));
        EXPECT_EQ(root + c.end, Cwd()) << "the directory entered stays current";
        Screen screen = ReadScreen();
        EXPECT_EQ(3, HighlightRow(screen));
        std::vector<ListRow> rows = ShownRows(screen);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ((ListRow{" DIR ", ".."}), rows[0]);
        EXPECT_EQ(std::string(c.end) == "/sub" ? 2u : 18u, rows.size());
        std::string path = std::string(1, ' ').append(DosPath(root + c.end));
        EXPECT_EQ(path + std::string(71 - path.size(), ' '), screen.Text(23, 5, 75));
        // Entering a directory clears the kept position, even where the case began with 27 and 10.
        EXPECT_EQ(0, FS_Cursor);
        EXPECT_EQ(0, FS_First);
    }
}

TEST_F(SelectorTest, ChoosingAFileReturnsItsNameAndTheNextCallShowsItAgain) {
    Numbered(29);
    // From the top, 20 downs scroll 20 - 17 = 3 times. As entry 0 is "..", a file's number equals
    // its entry index.
    ASSERT_EQ(0, Run(Times(20, "Down") + Keys({"Enter"})));
    EXPECT_STREQ("F20.WAV", chosen);
    EXPECT_EQ(20, FS_Cursor);
    EXPECT_EQ(3, FS_First);
    Screen chosenOn = ReadScreen();
    ExpectPosition(chosenOn, 30, 20, 3, NumberedName);

    // No arrow is pressed here, so the same screen has to come from the position kept by the
    // choice.
    ASSERT_EQ(1, Run(Keys({"Esc"})));
    ExpectSameScreen(chosenOn, ReadScreen());
    EXPECT_EQ(root, Cwd());
}

TEST_F(SelectorTest, EscReturnsOneAndKeepsThePosition) {
    Numbered(29);
    FS_Cursor = 2;
    FS_First = 1;
    ASSERT_EQ(1, Run(Keys({"Down", "Esc"})));
    EXPECT_EQ(2, FS_Cursor);
    EXPECT_EQ(1, FS_First);
    EXPECT_EQ('#', chosen[0]) << "no name handed back";
    ExpectPosition(ReadScreen(), 30, 3, 1, NumberedName);
}

TEST_F(SelectorTest, KeysTypedBeforeThePaintingAreDropped) {
    MakeDir("sub");
    Touch("A.WAV");
    FS_Cursor = 1; // A.WAV: an Enter taken now would choose it
    // These go straight into the keyboard buffer as character and scan code. If they were taken,
    // the first Enter would choose A.WAV and the run would return 0.
    ASSERT_EQ(0, Pc_KeyPush(0x0D, 0x1C));
    ASSERT_EQ(0, Pc_KeyPush(0x00, Pc_ScanDown));
    ASSERT_EQ(0, Pc_KeyPush('x', 0x2D));
    ASSERT_EQ(0, Pc_KeyPush(0x0D, 0x1C));
    ASSERT_EQ(1, Run(Keys({"Esc"})));
    EXPECT_EQ(0, Pc_KeyCount());
    EXPECT_EQ('#', chosen[0]);
    EXPECT_EQ(4, HighlightRow(ReadScreen())) << "the down was dropped too";
}

TEST_F(SelectorTest, OnlyTheFirstFiveHundredEntriesCanBeReached) {
    for (int i = 0; i < 510; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%03d.WAV", i);
        Touch(name);
    }
    // Of 511 entries with "..", 500 are kept, F000 to F498 being entries 1 to 499. The downs stop
    // at 499, with 499 - 17 = 482 on top.
    ASSERT_EQ(0, Run(Times(600, "Down") + Keys({"Enter"})));
    EXPECT_STREQ("F498.WAV", chosen);
    EXPECT_EQ(499, FS_Cursor);
    EXPECT_EQ(482, FS_First);
    Screen screen = ReadScreen();
    EXPECT_EQ(20, HighlightRow(screen));
    EXPECT_EQ((ListRow{" WAV ", "F498.WAV"}), ShownRows(screen).back());
}

TEST_F(SelectorTest, AShrunkDirectoryOpensOnItsLastEntry) {
    // A kept cursor past the end falls to the last entry. The top stays if that entry is on a
    // shown row, as 19 is with 10 on top; otherwise the entry goes to the bottom row, 29 - 17 =
    // 12, or the top to 0 in a short list.
    const struct {
        int entries, keptCursor, keptFirst;
        int cursor, first;
    } cases[] = {
        {10, 25, 10, 9, 0},
        {30, 40, 30, 29, 12},
        {20, 25, 10, 19, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, kept cursor " +
                     std::to_string(c.keptCursor));
        std::string dir = std::string(1, 'd').append(std::to_string(&c - cases));
        MakeDir(dir);
        Numbered(c.entries - 1, dir);
        ASSERT_EQ(0, chdir(dir.c_str()));
        FS_Cursor = c.keptCursor;
        FS_First = c.keptFirst;
        ASSERT_EQ(0, Run(Keys({"Down", "Enter"})));
        ExpectPosition(ReadScreen(), c.entries, c.cursor, c.first, NumberedName);
        EXPECT_EQ(NumberedName(c.cursor), chosen);
        EXPECT_EQ(c.cursor, FS_Cursor);
        EXPECT_EQ(c.first, FS_First);
        ASSERT_EQ(0, chdir(root.c_str()));
    }
}

// The name chosen is the one shown; the host's own is found from it again.
TEST_F(SelectorTest, NamesAreHandedBackAsShownAndFoundAgain) {
    // 82h alone is not UTF-8 and 01h is a control code, so these three bytes are shown as '?'.
    const std::string odd = "\x82t\x82 \x01.wav";
    Touch(odd);
    const std::string longest = std::string(47, 'N') + ".WAV"; // fills all 52 bytes
    Touch(longest);
    const std::string german = std::string(46, 'N') + "\u00fc.wav"; // 52 bytes, shown in 51
    Touch(german);
    struct Chosen {
        const char *keys;
        std::string shown, host;
    };
    // The order matters: a choice is kept, so one Down moves from it to the next name. In byte
    // order the longest name is entry 1, the one with the umlaut entry 2 and the odd one entry 3.
    const Chosen cases[] = {
        {"Down", longest, longest},
        {"Down", std::string(46, 'N') + "\x81.wav", german},
        {"Down", "?t? ?.wav", odd},
    };
    for (const Chosen &c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_EQ(0, Run(Keys({c.keys, "Enter"})));
        EXPECT_EQ(c.shown, std::string(chosen));
        char host[4096];
        Dos_HostPath(chosen, host, sizeof host);
        EXPECT_EQ(c.host, std::string(host));
    }
}

// The directory read fails while no file descriptor is free: the list is empty.
TEST_F(SelectorTest, AnEmptyListIgnoresEnterAndArrows) {
    Touch("A.WAV");
    // The script is loaded while files can still be opened. FileSelector is called directly below,
    // so the check for leftover keys is made by hand.
    ASSERT_EQ(
        0, Headless_LoadScriptText(Keys({"Enter", "Down", "Up", "Enter", "Esc"}).c_str(), "keys"));
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    struct rlimit low = old;
    // A low soft limit needs few fillers, and it can be raised again because the hard limit is
    // unchanged.
    low.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
        fillers.push_back(fd);
    }
    int result = FileSelector(chosen);
    // The descriptors and the limit come back before the checks, so a failed check cannot leave
    // later tests without them.
    for (int fd : fillers) {
        close(fd);
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));

    EXPECT_EQ(1, result);
    EXPECT_EQ(0, Headless_ScriptLinesLeft());
    EXPECT_EQ('#', chosen[0]);
    EXPECT_EQ(root, Cwd());
    Screen screen = ReadScreen();
    EXPECT_TRUE(ShownRows(screen).empty());
    EXPECT_EQ(0, HighlightRow(screen));
    std::string path = std::string(1, ' ').append(DosPath(root));
    EXPECT_EQ(path + std::string(71 - path.size(), ' '), screen.Text(23, 5, 75));
}

} // namespace
