// The directory scan and the list rows: which entries are listed, the path, the painting.
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "selector/fileselect.h"
#include "selector/scandir.h"
#include "tests/selector/fixture.h"

namespace {

// One entry copied out of a listing as plain values, so that whole lists can be compared in one
// EXPECT_EQ and printed by the operator below when they differ.
struct Listed {
    std::string name;
    int type;
    bool operator==(const Listed &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Listed &e) {
    return out << "{" << e.name << ", " << e.type << "}";
}

struct ScanTest : SelectorTest {
    std::unique_ptr<FS_Listing> listing = std::make_unique<FS_Listing>();

    // Scans the current directory into the fixture's listing, which stays filled afterwards: the
    // cases go on to check its Path, Cursor and First or to paint it. Just the first Count entries
    // belong to the scan.
    std::vector<Listed> Scan() {
        ScanDir(listing.get());
        std::vector<Listed> entries;
        for (int i = 0; i < listing->Count; i++) {
            entries.push_back({listing->Entries[i].FileName, listing->Entries[i].FileType});
        }
        return entries;
    }
};

enum Made { File, Dir, DanglingLink };

TEST_F(ScanTest, ListsDirectoriesAndXiAndWavFilesInDirectoryOrder) {
    const struct {
        const char *name;
        Made made;
        int type; // 0: not listed
    } cases[] = {
        {"TUNE.xi", File, FS_TypeXI},
        {"bass.Xi", File, FS_TypeXI},
        {"LOOP.wav", File, FS_TypeWAV},
        {"SONG.WAVE", File, 0},
        {"A.XI2", File, 0},
        {"README", File, 0},
        {"xi", File, 0},                  // shorter than ".XI"
        {"WAV", File, 0},                 // shorter than ".WAV"
        {".wav", File, FS_TypeWAV},       // the suffix alone
        {"X.WAV", Dir, FS_TypeDirectory}, // a directory whatever its name
        {"plain", Dir, FS_TypeDirectory},
        {"gone.wav", DanglingLink, 0}, // its attributes cannot be read
    };
    for (const auto &c : cases) {
        if (c.made == File) {
            Touch(c.name);
        } else if (c.made == Dir) {
            MakeDir(c.name);
        } else {
            Dangling(c.name);
        }
    }
    // The directory read gives "." and "..", then the names in byte order.
    std::vector<Listed> expected = {{"..", FS_TypeDirectory}};
    std::vector<std::string> order;
    for (const auto &c : cases) {
        order.push_back(c.name);
    }
    // Strings compare by unsigned bytes, so the list expected is "..", ".wav", LOOP.wav, TUNE.xi,
    // X.WAV, bass.Xi, plain: the dot sorts before letters and capitals before small ones.
    std::sort(order.begin(), order.end());
    for (const std::string &name : order) {
        for (const auto &c : cases) {
            if (name == c.name && c.type != 0) {
                expected.push_back({c.name, c.type});
            }
        }
    }
    EXPECT_EQ(expected, Scan());
}

TEST_F(ScanTest, RootListsNeitherDotNorDotDot) {
    ASSERT_EQ(0, chdir("/"));
    // What the host keeps in its root is unknown, so these checks say what must be absent and not
    // what is listed.
    for (const Listed &e : Scan()) {
        EXPECT_NE("..", e.name);
        EXPECT_NE(".", e.name);
    }
    EXPECT_STREQ("C:\\", listing->Path);
    ASSERT_EQ(1, Run(Keys({"Esc"})));
    Screen screen = ReadScreen();
    EXPECT_EQ(" C:\\" + std::string(67, ' '), screen.Text(23, 5, 75));
    for (const ListRow &row : ShownRows(screen)) {
        EXPECT_NE("..", row.name);
    }
}

TEST_F(ScanTest, PathShowsBackslashesAndIsCutAfterSixtyCharacters) {
    const std::string base = "C:" + root;
    for (size_t length : {60u, 61u, 75u, 199u, 200u, 250u}) {
        SCOPED_TRACE("current directory of " + std::to_string(length) + " characters");
        // The length counts "C:" and the slash: with a base of 20 characters, 60 needs 39 d's. The
        // base must stay below 59 characters, or no name is left or the unsigned subtraction wraps
        // round.
        std::string sub(length - base.size() - 1, 'd');
        ASSERT_EQ(0, mkdir((root + "/" + sub).c_str(), 0755));
        ASSERT_EQ(0, chdir((root + "/" + sub).c_str()));
        std::string full = base + "/" + sub;
        ASSERT_EQ(length, full.size());
        // 60 characters show whole; 61 are cut to 60 plus three dots, 63 together, and the painted
        // row is then 1 + 63 + 7 = 71 columns.
        std::string shown = length > 60 ? full.substr(0, 60) + "..." : full;
        for (char &c : shown) {
            c = c == '/' ? '\\' : c;
        }

        Scan();
        EXPECT_EQ(shown, listing->Path);
        ASSERT_EQ(1, Run(Keys({"Esc"})));
        Screen screen = ReadScreen();
        EXPECT_EQ(" " + shown + std::string(70 - shown.size(), ' '), screen.Text(23, 5, 75));
        for (int column = 5; column <= 75; column++) {
            EXPECT_EQ(0x07, screen.Attr(column, 23)) << "column " << column;
        }
        ASSERT_EQ(0, chdir(root.c_str()));
        ASSERT_EQ(0, rmdir(sub.c_str()));
    }
}

TEST_F(ScanTest, NamesThatDoNotFitFileNameAreNotListed) {
    const std::string fits = std::string(47, 'N') + ".WAV";   // 51 bytes and the NUL
    const std::string longer = std::string(48, 'N') + ".WAV"; // 52
    const std::string longest = std::string(251, 'L') + ".XI";
    Touch(fits);
    Touch(longer);
    Touch(longest);
    MakeDir(std::string(60, 'D'));
    // The NUL needs a byte too, so a name of 52 bytes is one too long. Such entries are left out
    // whole rather than cut, directories as well as files.
    std::vector<Listed> expected = {{"..", FS_TypeDirectory}, {fits, FS_TypeWAV}};
    EXPECT_EQ(expected, Scan());
}

TEST_F(ScanTest, MoreThanFiveHundredEntriesKeepTheFirstFiveHundred) {
    for (int i = 0; i < 510; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%03d.WAV", i);
        Touch(name);
    }
    Scan();
    // ".." takes one of the 500 places, so F498 is the last file kept and F499 to F509 are
    // dropped.
    ASSERT_EQ(FS_MaxEntries, listing->Count);
    EXPECT_STREQ("..", listing->Entries[0].FileName);
    EXPECT_STREQ("F498.WAV", listing->Entries[499].FileName);
}

TEST_F(ScanTest, KeptPositionIsTakenAndBroughtBackOntoAShrunkListing) {
    // A kept cursor past the end becomes the last index. The top changes just when that entry
    // would not be on the 18 rows from it: with 10 entries, 9 lies above a top of 10, so the top
    // becomes 0.
    const struct {
        int entries, keptCursor, keptFirst;
        int cursor, first;
    } cases[] = {
        {30, 20, 3, 20, 3},   // still there: taken as kept
        {30, 0, 0, 0, 0},     // nothing kept
        {20, 25, 10, 19, 10}, // the last entry is on a shown row already
        {10, 25, 10, 9, 0},   // the whole short list
        {30, 40, 30, 29, 12}, // the last entry on the bottom row
        {1, 5, 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, kept cursor " +
                     std::to_string(c.keptCursor) + " on top " + std::to_string(c.keptFirst));
        std::string dir = "d" + std::to_string(&c - cases);
        MakeDir(dir);
        // ".." is an entry as well, so the case of one entry makes no files.
        Numbered(c.entries - 1, dir);
        ASSERT_EQ(0, chdir(dir.c_str()));
        FS_Cursor = c.keptCursor;
        FS_First = c.keptFirst;
        Scan();
        EXPECT_EQ(c.entries, listing->Count);
        EXPECT_EQ(c.cursor, listing->Cursor);
        EXPECT_EQ(c.first, listing->First);
        EXPECT_EQ(c.keptCursor, FS_Cursor) << "the scan keeps the kept position";
        ASSERT_EQ(0, chdir(root.c_str()));
    }
}

// A listing made in code: entry i named "E<i>.WAV" and typed in turn DIR, XI, WAV.
void MakeListing(FS_Listing *listing, int count, int first) {
    static const int types[] = {FS_TypeDirectory, FS_TypeXI, FS_TypeWAV};
    listing->Count = count;
    listing->First = first;
    listing->Cursor = first;
    for (int i = 0; i < count; i++) {
        snprintf(listing->Entries[i].FileName, FS_NameSize, "E%d.WAV", i);
        // The types repeat by threes, so entry 5 is a WAV and entry 9 a directory. The names end
        // in .WAV whatever the type, so a right tag has to come from FileType.
        listing->Entries[i].FileType = types[i % 3];
    }
}

TEST_F(ScanTest, ListRowsShowTagsInTheirColoursAndNamesInLightGrey) {
    const struct { int count, first; } cases[] = {{30, 0}, {30, 5}, {30, 12}, {4, 0}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " entries from " + std::to_string(c.first));
        // With 1Fh everywhere first, the checks of columns 4 and 76 and rows 2 and 21 catch
        // painting outside the list.
        Con_SetAttribute(0x1F);
        Con_ClearScreen();
        MakeListing(listing.get(), c.count, c.first);
        UpdateDir(listing.get());
        Screen screen = ReadScreen();
        for (int row = 3; row <= 20; row++) {
            int i = c.first + row - 3;
            std::string tag = "     ", name;
            uint8_t tagAttr = 0x07;
            if (i < c.count) {
                const int type = listing->Entries[i].FileType;
                tag = type == FS_TypeDirectory ? " DIR " : type == FS_TypeXI ? " XI  " : " WAV ";
                // The FS_Type values serve as screen attributes too, so the type is itself the
                // colour of the tag.
                tagAttr = uint8_t(type);
                name = listing->Entries[i].FileName;
            }
            std::string text = tag + (name.empty() ? " " : " " + name + " ");
            text += std::string(71 - text.size(), ' ');
            EXPECT_EQ(text, screen.Text(row, 5, 75)) << "row " << row;
            // The cursor's row gets no colour of its own here: UpdateDir leaves the highlight to
            // UpdateCursor.
            for (int column = 4; column <= 76; column++) {
                uint8_t expected = column == 4 || column == 76 ? 0x1F
                                   : column <= 9               ? tagAttr
                                                               : 0x07;
                EXPECT_EQ(expected, screen.Attr(column, row))
                    << "column " << column << ", row " << row;
            }
        }
        for (int column = 1; column <= 80; column++) {
            EXPECT_EQ(0x1F, screen.Attr(column, 2));
            EXPECT_EQ(0x1F, screen.Attr(column, 21));
        }
    }
}

TEST_F(ScanTest, HighlightCoversTheNameAndOneBlankEachSide) {
    Con_SetAttribute(0x1F);
    Con_ClearScreen();
    MakeListing(listing.get(), 30, 5);
    UpdateDir(listing.get());
    // With 5 on top, entry 9 is on row 9 - 5 + 3 = 7. Its name of 6 characters and the two blanks
    // take columns 10 to 17.
    listing->Cursor = 9; // row 7
    UpdateCursor(listing.get(), 0x70);
    Screen screen = ReadScreen();
    EXPECT_EQ(" E9.WAV ", screen.Text(7, 10, 17));
    for (int column = 5; column <= 75; column++) {
        uint8_t expected = column <= 9 ? FS_TypeDirectory : column <= 17 ? 0x70 : 0x07;
        EXPECT_EQ(expected, screen.Attr(column, 7)) << "column " << column;
    }
    EXPECT_EQ(7, HighlightRow(screen));

    // Painting the name in 07h takes the highlight off again. UpdateCursor works from the
    // listing's Cursor, so this has to come before Cursor changes.
    UpdateCursor(listing.get(), 0x07);
    EXPECT_EQ(0, HighlightRow(ReadScreen()));
}

TEST_F(ScanTest, ClearDirAreaBlanksTheListAndPathRowsOnly) {
    Con_SetAttribute(0x1F);
    Con_ClearScreen();
    for (int row = 1; row <= 24; row++) {
        Con_GotoXY(1, row);
        Con_Printf("%s", std::string(80, 'X').c_str());
    }
    ClearDirArea();
    Screen screen = ReadScreen();
    for (int row = 1; row <= 24; row++) {
        // Rows 21 and 22 lie between the list and the path row and must keep their X's, as must
        // columns 1 to 4 and 76 to 80.
        bool area = (row >= 3 && row <= 20) || row == 23;
        for (int column = 1; column <= 80; column++) {
            bool blank = area && column >= 5 && column <= 75;
            EXPECT_EQ(blank ? ' ' : 'X', screen.Char(column, row)) << column << ", " << row;
            EXPECT_EQ(blank ? 0x07 : 0x1F, screen.Attr(column, row)) << column << ", " << row;
        }
    }
}

// A host name is shown in code page 437: its characters there as their bytes, any other
// (control codes and bytes that are not UTF-8 among them) as '?'.
TEST_F(ScanTest, NamesAreShownInCodePage437) {
    // Obeyed by a console, these control codes would move the writing off its place. Each must
    // come out as one '?', so the name keeps its 10 characters.
    const std::string odd = "a\nb\r\b\a.wav";
    // 82h is a letter in code page 437, but the host's name is read as UTF-8, where that byte
    // cannot stand alone, hence the '?'.
    const std::string accented = "\x82t\x82.XI";
    const std::string german = "Fl\u00fcgel.wav";
    Touch(odd);
    Touch(accented);
    Touch(german);
    Con_SetAttribute(0x1F);
    Con_ClearScreen();
    Scan();
    UpdateDir(listing.get());
    listing->Cursor = 1;
    UpdateCursor(listing.get(), 0x70);
    Screen screen = ReadScreen();
    // In the host's order: "F", "a", then the byte 82h.
    EXPECT_EQ(" Fl\x81gel.wav ", screen.Text(4, 10, 21));
    EXPECT_EQ(" a?b???.wav ", screen.Text(5, 10, 21));
    EXPECT_EQ(" ?t?.XI ", screen.Text(6, 10, 17));
    EXPECT_EQ(4, HighlightRow(screen));
    EXPECT_EQ(std::string(80, ' '), screen.Text(21, 1, 80)) << "nothing went below the list";
    EXPECT_EQ(std::string(4, ' '), screen.Text(4, 1, 4));
    EXPECT_EQ(0x1F, screen.Attr(1, 4));
}

} // namespace
