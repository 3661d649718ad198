// harmola-tune's reading of the note a sample's or file's name spells.
#include <gtest/gtest.h>

#include <cstring>

#include "tune/name_note.h"

namespace {

// Notes count from C-0 = 0: C-4 is 48, A-4 57.
TEST(NameNote, EachSpellingGivesItsNote) {
    const struct {
        const char *name;
        int note;
    } cases[] = {
        {"Piano C4 v10", 48},
        {"C4", 48},
        {"c4", 48},
        {"C-4", 48},
        {"c-4", 48},
        {"A#3", 46},
        {"a#3", 46},
        {"Bb3", 46},
        {"bb3", 46},
        {"Eb2", 27},
        {"a0 54.99Hz", 9},
        {"B9", 119},
        {"C0", 0},
        {"Strings_G2.wav", 31},
        {"E-Piano C3", 36},
        {"(F#5)", 66},
        {"Cb4", 47},
        {"B#3", 48},
        {"60 key", 48},
        {"60key", 48},
        {"Key 69", 57},
        {"key_60", 48},
        {"midi 72", 60},
        {"Note60", 48},
        {"127 Key", 115},
        {"12 key", 0},
        {"Horn A3 C4", 45},
        {"take 3 D5", 62},
    };
    for (const auto &c : cases) {
        int note = -100;
        EXPECT_TRUE(NameNote_Parse(c.name, int(strlen(c.name)), &note)) << c.name;
        EXPECT_EQ(c.note, note) << c.name;
    }
}

// A letter without its octave, a number without its key word and a note run into a longer
// word name no note.
TEST(NameNote, WhatIsNotANoteSpellsNone) {
    for (const char *name :
         {"",         "Vox2",   "take 3", "B-side", "Eb", "C#",      "Pad A", "PianoC4", "C4v10",
          "A440",     "C10",    "Dub3",   "Vibe2",  "60", "60 keys", "key",   "11 key",  "128 key",
          "midi 60x", "Bass 2", "H4",     "-4",     "#3", "b3b",     "take3"}) {
        int note = -100;
        EXPECT_FALSE(NameNote_Parse(name, int(strlen(name)), &note)) << name;
        EXPECT_EQ(-100, note) << name;
    }
}

// A name's field may fill its bytes without a NUL: nothing past them is read.
TEST(NameNote, OnlyTheGivenBytesAreRead) {
    char field[6] = {'P', 'a', 'd', ' ', 'C', '4'};
    int note = -1;
    EXPECT_FALSE(NameNote_Parse(field, 5, &note)) << "the octave lies past the field";
    EXPECT_TRUE(NameNote_Parse(field, 6, &note));
    EXPECT_EQ(48, note);
    const char early[] = "C4\0A3";
    EXPECT_TRUE(NameNote_Parse(early, 5, &note));
    EXPECT_EQ(48, note) << "the name ends at its NUL";
}

} // namespace
