// The test bench of the file selector: scratch directories, keys and the text screen.
#include "tests/selector/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/pc.h"
#include "selector/fileselect.h"
#include "selector/scandir.h"

// The cases run in a fresh scratch directory, which SetUp makes current and TearDown removes, with
// the emulated PC reset and the kept list position at zero. Run loads key lines as a script, calls
// the selector and checks that no line is left over. ReadScreen then copies the text screen, and
// Text, ShownRows and HighlightRow pick it apart by 1-based columns and rows, both ends of a range
// included. The file makers build their paths from root, so they work wherever the current
// directory is.
std::string Screen::Text(int row, int from, int to) const {
    std::string text;
    for (int column = from; column <= to; column++) {
        text += char(Char(column, row));
    }
    return text;
}

Screen ReadScreen() {
    Screen screen;
    Pc_ReadText(screen.cells, &screen.cursorColumn, &screen.cursorRow);
    return screen;
}

void ExpectSameScreen(const Screen &expected, const Screen &actual) {
    int differences = 0;
    for (int row = 1; row <= 25; row++) {
        for (int column = 1; column <= 80; column++) {
            uint8_t ec = expected.Char(column, row), ea = expected.Attr(column, row);
            uint8_t ac = actual.Char(column, row), aa = actual.Attr(column, row);
            // The count is raised for each differing cell, also past the twelfth, since && reaches
            // it only once a difference is found; just the messages stop at twelve.
            if ((ec != ac || ea != aa) && differences++ < 12) {
                ADD_FAILURE() << "column " << column << ", row " << row << ": expected '"
                              << char(ec) << "' (" << int(ec) << ") in " << std::hex << int(ea)
                              << "h, got '" << char(ac) << "' (" << std::dec << int(ac) << ") in "
                              << std::hex << int(aa) << "h";
            }
        }
    }
    EXPECT_EQ(0, differences) << "cells differ";
}

std::ostream &operator<<(std::ostream &out, const ListRow &row) {
    return out << "[" << row.tag << "|" << row.name << "]";
}

std::vector<ListRow> ShownRows(const Screen &screen) {
    std::vector<ListRow> rows;
    for (int row = 3; row <= 20; row++) {
        std::string name = screen.Text(row, 11, 75);
        // In a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole string
        // is erased and the name comes out empty.
        name.erase(name.find_last_not_of(' ') + 1);
        std::string tag = screen.Text(row, 5, 9);
        if (!name.empty() || tag != "     ") {
            rows.push_back({tag, name});
        }
    }
    return rows;
}

int HighlightRow(const Screen &screen) {
    int found = 0;
    for (int row = 3; row <= 20; row++) {
        if (screen.Attr(10, row) == 0x70) {
            // 0 is no list row, so the first highlighted row passes and a second one fails the
            // case.
            EXPECT_EQ(0, found) << "rows " << found << " and " << row << " are both highlighted";
            found = row;
        }
    }
    return found;
}

std::string Keys(const std::vector<std::string> &keys) {
    std::string script;
    for (const std::string &key : keys) {
        script += "key " + key + "\n";
    }
    return script;
}

std::string Times(int count, const std::string &key) {
    return Keys(std::vector<std::string>(size_t(count), key));
}

void SelectorTest::SetUp() {
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    // mkdtemp writes the final name over the six X's, so this has to be a writable array.
    char tmpl[] = "/tmp/harmola-sel-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root = tmpl;
    ASSERT_EQ(0, chdir(root.c_str()));
    Pc_Reset();
    Dpmi_SetSegmentLimit(Dpmi_DataSelector(), 0xFFFFFFFFu);
    FS_Cursor = 0;
    FS_First = 0;
    // No byte is zero, so a terminator found here later was written by the selector.
    memset(chosen, '#', sizeof chosen);
}

void SelectorTest::TearDown() {
    // The scratch directory is left before it is removed, so that the process does not stay in a
    // deleted one.
    ASSERT_EQ(0, chdir(saved));
    std::string command = "rm -rf '" + root + "'";
    ASSERT_EQ(0, system(command.c_str()));
}

void SelectorTest::Touch(const std::string &name) {
    FILE *f = fopen((root + "/" + name).c_str(), "wb");
    ASSERT_NE(nullptr, f) << name;
    fclose(f);
}

void SelectorTest::MakeDir(const std::string &name) {
    ASSERT_EQ(0, mkdir((root + "/" + name).c_str(), 0755)) << name;
}

void SelectorTest::Dangling(const std::string &name) {
    ASSERT_EQ(0, symlink((root + "/nowhere").c_str(), (root + "/" + name).c_str())) << name;
}

std::string SelectorTest::NumberedName(int index) {
    if (index == 0) {
        return "..";
    }
    char name[16];
    snprintf(name, sizeof name, "F%02d.WAV", index);
    return name;
}

// Starts at 1 because index 0 stands for "..", which a directory has by itself. A given dir must
// exist already.
void SelectorTest::Numbered(int files, const std::string &dir) {
    for (int i = 1; i <= files; i++) {
        Touch((dir.empty() ? "" : dir + "/") + NumberedName(i));
    }
}

int SelectorTest::Run(const std::string &script) {
    EXPECT_EQ(0, Headless_LoadScriptText(script.c_str(), "keys"));
    int result = FileSelector(chosen);
    EXPECT_EQ(0, Headless_ScriptLinesLeft()) << "the selector returned before its last key";
    return result;
}

std::string SelectorTest::Cwd() const {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}
