// The test bench of the file selector: a scratch directory made current, the emulated PC
// powered on, keys given as script lines, and the text screen read back cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// The 80 x 25 text screen as the program left it; columns and rows counted from 1.
struct Screen {
    uint8_t cells[4000];
    int cursorColumn, cursorRow; // 0-based, as the PC reports them

    uint8_t Char(int column, int row) const { return cells[2 * ((row - 1) * 80 + column - 1)]; }
    uint8_t Attr(int column, int row) const { return cells[2 * ((row - 1) * 80 + column - 1) + 1]; }
    std::string Text(int row, int from, int to) const;
};
Screen ReadScreen();

// Cells compared one by one; each difference (up to a dozen) reported with its place.
void ExpectSameScreen(const Screen &expected, const Screen &actual);

// One list row as shown: its tag (columns 5 - 9) and name (from column 11, blanks cut).
struct ListRow {
    std::string tag, name;
    bool operator==(const ListRow &) const = default;
};
std::ostream &operator<<(std::ostream &out, const ListRow &row);

// The list rows that show an entry, top to bottom.
std::vector<ListRow> ShownRows(const Screen &screen);
// The row whose name is highlighted (70h at column 10), 0 when none; fails if several are.
int HighlightRow(const Screen &screen);

// Script lines for the keys: "Down", "Up", "Enter", "Esc", "Space" or one character.
std::string Keys(const std::vector<std::string> &keys);
std::string Times(int count, const std::string &key);

class SelectorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes an empty file, a directory, a link to nowhere, below the scratch directory.
    void Touch(const std::string &name);
    void MakeDir(const std::string &name);
    void Dangling(const std::string &name);
    // ".." followed by `files` files named F01.WAV, F02.WAV, ... in `dir` (relative to root).
    void Numbered(int files, const std::string &dir = "");
    static std::string NumberedName(int index);

    // Runs the selector with the script's keys fed as it waits; checks that all were taken.
    int Run(const std::string &script);
    std::string Cwd() const;

    std::string root; // the scratch directory, current when a case starts
    char chosen[52];  // the name the selector hands back
    char saved[PATH_MAX];
};
