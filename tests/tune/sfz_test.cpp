// harmola-tune's SFZ instrument, written from report rows made in code and read back by the
// tests' own small SFZ parser.
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/tune.h"
#include "tests/tune/sfz_read.h"
#include "tune/report.h"
#include "tune/sfz.h"

namespace fs = std::filesystem;

namespace {

// One row of the report, given by the fields that matter here.
struct Row {
    // Add() leaves a column unset when its text is empty, and the measured pitch unset when hz is
    // 0 or less. The written field is the exception: whatever is not "yes" counts as not written.
    std::string file;
    double hz;
    std::string verdict = "tuned";
    std::string kind = "WAV, 16-bits mono";
    std::string loopStart = "", loopEnd = "", loopType = "";
    std::string preciseHz = "", unsure = "";
    std::string rate = "", newRate = "", written = "no";
    std::string sample = "1";
    std::string reference = "";
    std::string length = "100000";
};

// The frequency of a key plus an offset in cents, with key 69 at 440 Hz. Hz(60, 20) is 440 *
// 2^(-8.8 / 12), about 264.7 Hz.
double Hz(int key, double cents) { return 440 * std::pow(2.0, (key - 69 + cents / 100) / 12); }

// A test fills the report with Add(), then calls Write(), which runs Sfz_Write() on those rows and
// keeps the text and its comments for the checks. The current folder is a temporary one, so
// relative paths in the rows and for the SFZ lead there. A test that goes through a table calls
// Report_Release() before each case, or the rows of the case before would still count.
class Sfz : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the folder's, so tests of one run don't share files. What an
        // earlier run may have left under the same name is removed before the folder is made.
        dir = fs::temp_directory_path() /
              ("harmola-sfz-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        // The rows point into storage, so they are released while the fixture and its strings
        // still exist.
        Report_Release();
        // The test's folder stops being the current one before it is removed.
        fs::current_path(old);
        fs::remove_all(dir);
    }

    // The row as the run would make it from these fields, given as the report shows them.
    void Add(const Row &r) {
        Report_Row row = {};
        // The row keeps bare pointers, and r is often a temporary, so the text is copied first. A
        // deque's push_back leaves the elements already there in place. In a vector, growth would
        // move the strings, and the pointers of earlier rows could dangle.
        storage.push_back(r.file);
        row.File = storage.back().c_str();
        row.Message = row.Reason = "";
        Report_Set(&row, Column_File);
        if (!r.sample.empty()) {
            row.Sample = std::stoi(r.sample);
            Report_Set(&row, Column_Sample);
        }
        snprintf(row.Kind, sizeof row.Kind, "%s", r.kind.c_str());
        // The kind decides this, not the file's name: "BASS.XI" with the kind "xi 8-bit" is an XI
        // row, while "broken.xi" with no kind is not.
        row.Xi = r.kind.compare(0, 2, "xi") == 0;
        Report_Set(&row, Column_Kind);
        // This call just marks the column. Length is an integer in the row, so the next line
        // converts it separately.
        Number(&row, Column_Length, r.length, nullptr);
        row.Length = r.length.empty() ? 0 : uint32_t(std::stoul(r.length));
        if (r.hz > 0) {
            row.MeasuredHz = r.hz;
            Report_Set(&row, Column_MeasuredHz);
        }
        // Any other text becomes a failed row with that text as its message, so a test can give a
        // reason such as "no clear pitch" word for word.
        if (r.verdict == "tuned") {
            row.Verdict = Verdict_Tuned;
        } else {
            storage.push_back(r.verdict);
            row.Verdict = Report_Failed;
            row.Message = storage.back().c_str();
        }
        Report_Set(&row, Column_Verdict);
        // Number() sets this when it returns true, and it is read in no other case.
        double value;
        if (Number(&row, Column_LoopStart, r.loopStart, &value)) {
            row.LoopStart = uint64_t(value);
        }
        if (Number(&row, Column_LoopEnd, r.loopEnd, &value)) {
            row.LoopEnd = uint64_t(value);
        }
        if (!r.loopType.empty()) {
            // Any word other than "alternating" and "backward" gives 0, the value for a forward
            // loop.
            row.LoopType = r.loopType == "alternating" ? 1 : (r.loopType == "backward" ? 2 : 0);
            Report_Set(&row, Column_LoopType);
        }
        Number(&row, Column_PreciseHz, r.preciseHz, &row.PreciseHz);
        if (!r.unsure.empty()) {
            row.Unsure = r.unsure == "true";
            Report_Set(&row, Column_Unsure);
        }
        Number(&row, Column_Rate, r.rate, &row.Rate);
        Number(&row, Column_NewRate, r.newRate, &row.NewRate);
        row.Written = r.written == "yes" ? Written_Yes : Written_No;
        Number(&row, Column_Reference, r.reference, &row.Reference);
        // A failed ASSERT returns from Add() alone; the test that called it goes on.
        ASSERT_TRUE(Report_AddRow(&row));
    }

    // A number given as text, when it is given.
    static bool Number(Report_Row *row, Report_Column column, const std::string &text,
                       double *value) {
        // Neither the column nor *value is touched here, so a caller's field keeps the zero it was
        // given at the start.
        if (text.empty()) {
            return false;
        }
        // A null value means that the column is to be marked and the caller stores the number
        // itself.
        if (value != nullptr) {
            *value = std::stod(text);
        }
        Report_Set(row, column);
        return true;
    }

    // Writes the SFZ and reads it back.
    std::vector<Region> Write(const std::string &path = "out.sfz") {
        // A failure here doesn't stop the test, so its later checks run on whatever the file
        // holds. The path is then opened as given, so an SFZ that is a link is read through the
        // link.
        EXPECT_EQ(0, Sfz_Write(path.c_str()));
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        written = text.str();
        // ReadSfz() appends, so without this the comments of an earlier case could satisfy
        // CommentHas().
        comments.clear();
        return ReadSfz(written, &comments);
    }

    // Looks for the words anywhere within a single comment of the last Write(); words spread over
    // two comments don't match.
    bool CommentHas(const std::string &words) {
        for (const std::string &c : comments) {
            if (c.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The test's own folder, and the current folder to go back to in TearDown().
    fs::path dir, old;
    std::deque<std::string> storage; // the rows' texts, which the report points into
    std::string written;
    std::vector<std::string> comments;
};

// A sample's pitch, and the key centre, tune and keys its region gets among the others.
struct KeyCase {
    // The file name is also how a test finds the region again, so it must be unique within a
    // table.
    const char *file;
    double hz;
    int key, tune, lo, hi;
};

TEST_F(Sfz, KeyCentresTunesAndRangesFollowThePitches) {
    // clang-format off
    const KeyCase table[] = {
        {"c4-sharp.wav",  Hz(60, 20),    60, -20, 53, 64},
        {"a4.wav",        440,           69,   0, 65, 72},
        {"a2-flat.wav",   Hz(45, -30),   45,  30,  0, 52},
        {"c4-flat.wav",   Hz(60, -49.6), 60,  50, 53, 64},
        {"e5-high.wav",   Hz(76, 49.4),  76, -49, 73, 127},
    };
    // clang-format on
    for (const KeyCase &c : table) {
        Add({c.file, c.hz});
    }
    std::vector<Region> regions = Write();
    ASSERT_EQ(std::size(table), regions.size()) << written;
    // Below any key, so the first region passes. Equal neighbours pass too, as the two samples on
    // key 60 need.
    int previous = -1;
    for (const Region &r : regions) {
        int key = std::stoi(r.at("pitch_keycenter"));
        EXPECT_LE(previous, key) << "regions sorted by key centre";
        previous = key;
    }
    for (const KeyCase &c : table) {
        SCOPED_TRACE(c.file);
        const Region *found = nullptr;
        for (const Region &r : regions) {
            // The table isn't in key order, so a region is found by its sample and not by its
            // index.
            found = r.at("sample") == c.file ? &r : found;
        }
        ASSERT_NE(nullptr, found) << written;
        EXPECT_EQ(std::to_string(c.key), found->at("pitch_keycenter"));
        EXPECT_EQ(std::to_string(c.tune), found->at("tune"));
        EXPECT_EQ(std::to_string(c.lo), found->at("lokey"));
        EXPECT_EQ(std::to_string(c.hi), found->at("hikey"));
        EXPECT_EQ("no_loop", found->at("loop_mode"));
        // The two on C-4 take turns.
        EXPECT_EQ(c.key == 60 ? 1u : 0u, found->count("seq_length"));
    }
    EXPECT_EQ("", KeyFaults(regions)) << written;
}

// Centres 60 and 61 leave no key between them, so the split falls right after 60. Centres 61 and
// 64 meet at 62.5, which gives 62 to the lower and 63 to the upper. The table is in key order, so
// row i is compared with region i.
TEST_F(Sfz, NeighbouringKeysSplitWithoutGapOrOverlap) {
    // clang-format off
    const KeyCase table[] = {
        {"a.wav", Hz(60, 0), 60, 0,  0, 60},
        {"b.wav", Hz(61, 0), 61, 0, 61, 62},
        {"c.wav", Hz(64, 0), 64, 0, 63, 127},
    };
    // clang-format on
    for (const KeyCase &c : table) {
        Add({c.file, c.hz});
    }
    std::vector<Region> regions = Write();
    ASSERT_EQ(3u, regions.size()) << written;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(table[i].file, regions[i].at("sample"));
        EXPECT_EQ(std::to_string(table[i].lo), regions[i].at("lokey"));
        EXPECT_EQ(std::to_string(table[i].hi), regions[i].at("hikey"));
    }
}

// Which pitch a row's region follows.
struct PitchCase {
    // The first two pitches are the measured one and the precise one; the rates are the file's old
    // and new ones, and written says whether the new one is in the file.
    const char *name;
    double measured;
    const char *precise, *unsure;
    const char *rate, *newRate, *written;
    const char *reference;
    int key, tune;
};

// A precise pitch that is sure replaces the measured one. A new rate counts once it is written:
// 44100 to 88200 doubles the pitch and moves key 62 to 74 with the same tune, and 44100 to 22050
// moves 69 to 57. The reference is the pitch of key 69, so 440 Hz against 442 lies 7.85 cents low
// and needs a tune of 8.
TEST_F(Sfz, TheRegionFollowsTheEstimateUsedAtTheRateTheFileHasNow) {
    // The table holds a pointer into this string, so it has to outlive the loop.
    std::string sharpA = std::to_string(Hz(69, 10));
    // clang-format off
    const PitchCase table[] = {
        {"exact only",         Hz(62, 7), "",             "",      "",      "",      "no",  "",    62,  -7},
        {"precise and sure",   Hz(62, 7), sharpA.c_str(), "false", "",      "",      "no",  "",    69, -10},
        {"rate not written",   Hz(62, 7), "",             "",      "44100", "88200", "no",  "",    62,  -7},
        {"rate written",       Hz(62, 7), "",             "",      "44100", "88200", "yes", "",    74,  -7},
        {"precise, written",   Hz(62, 7), sharpA.c_str(), "false", "44100", "22050", "yes", "",    57, -10},
        {"reference 432",      432,       "",             "",      "",      "",      "no",  "432", 69,   0},
        {"reference 442",      440,       "",             "",      "",      "",      "no",  "442", 69,   8},
    };
    // clang-format on
    for (const PitchCase &c : table) {
        SCOPED_TRACE(c.name);
        Report_Release();
        Row row{"s.wav", c.measured};
        row.preciseHz = c.precise;
        row.unsure = c.unsure;
        row.rate = c.rate;
        row.newRate = c.newRate;
        row.written = c.written;
        row.reference = c.reference;
        Add(row);
        std::vector<Region> regions = Write();
        ASSERT_EQ(1u, regions.size()) << written;
        EXPECT_EQ(std::to_string(c.key), regions[0].at("pitch_keycenter"));
        EXPECT_EQ(std::to_string(c.tune), regions[0].at("tune"));
        // A lone region has no neighbour to share with and covers the whole keyboard.
        EXPECT_EQ("0", regions[0].at("lokey"));
        EXPECT_EQ("127", regions[0].at("hikey"));
    }
}

// A row that gets no region, and the reason its comment gives.
struct LeftOutCase {
    // The reason is matched as the start of what follows the file's name in the comment, so more
    // text may come after it.
    const char *name;
    Row row;
    const char *reason;
};

// Most rows here have a pitch that could be placed, 440 Hz, and are still left out, for their
// verdict or for their path. The others lack a usable pitch: Hz(128, 0) is one key above the last
// one, 127, and an hz of 0 is never marked as measured.
TEST_F(Sfz, SamplesNotPlacedAreListedWithTheirReason) {
    Row unsure{"unsure.wav", Hz(62, 7)};
    // Both pitches, near keys 62 and 50, are on the keyboard, so being unsure is the sole ground
    // for leaving this row out.
    unsure.preciseHz = std::to_string(Hz(50, 0));
    unsure.unsure = "true";
    Row failed{"broken.wav", 0, "File is corrupted!"};
    failed.sample = "";
    Row twice{"again.wav", 0, "same file as kept.wav"};
    twice.sample = "";
    // clang-format off
    const LeftOutCase table[] = {
        {"no clear pitch",  {"quiet.wav", 440, "no clear pitch"},                  "no clear pitch"},
        {"cut short",       {"cut.wav", 440, "data cut short: 820 of 2,000 points"},
                                                                                   "data cut short: 820 of 2,000 points"},
        {"out of range",    {"low.wav", 3, "out of range"},                        "out of range"},
        {"no fundamental",  {"hiss.wav", 0, "no fundamental"},                     "no fundamental"},
        {"unsure",          unsure,                                                "unsure"},
        {"unreadable",      failed,                                                "File is corrupted!"},
        {"reached twice",   twice,                                                 "same file as kept.wav"},
        {"off the keyboard",{"shrill.wav", Hz(128, 0)},                            "its pitch is off the keyboard"},
        {"no pitch",        {"none.wav", 0},                                       "no pitch measured"},
        {"control byte",    {"bad\nname.wav", 440},                                "a path that SFZ cannot hold"},
        {"backslash",       {"bad\\name.wav", 440},                               "a path that SFZ cannot hold"},
        {"an opcode",       {"a b=c.wav", 440},                                    "a path that SFZ cannot hold"},
        {"a header",        {"a<b>.wav", 440},                                     "a path that SFZ cannot hold"},
        {"a comment",       {"a/*b.wav", 440},                                     "a path that SFZ cannot hold"},
        {"a blank at end",  {"a.wav ", 440},                                       "a path that SFZ cannot hold"},
    };
    // clang-format on
    for (const LeftOutCase &c : table) {
        SCOPED_TRACE(c.name);
        Report_Release();
        // A good row goes with each bad one, to show that the bad one is dropped without harm to
        // the rest.
        Add({"kept.wav", 440});
        Add(c.row);
        std::vector<Region> regions = Write();
        ASSERT_EQ(1u, regions.size()) << written;
        EXPECT_EQ("kept.wav", regions[0].at("sample"));
        std::string shown = c.row.file;
        for (char &ch : shown) {
            // The comment shows a newline in a name as '?'. Written as it is, it would end the
            // comment, and the rest of the name would be read as SFZ text.
            ch = ch == '\n' ? '?' : ch;
        }
        EXPECT_TRUE(CommentHas(" left out: " + shown + ": " + c.reason)) << written;
        EXPECT_EQ(std::string::npos, written.find("\nname")) << "a comment ends at its line";
    }
}

// The sample's path as the SFZ file in its folder names it.
struct PathCase {
    // The SFZ's path and the sample's path as given to the run, and the sample opcode expected
    // from them.
    const char *sfz, *sample, *expected;
    const char *link, *target; // a symbolic link made first, or null
    bool found;                // the sample is there (else the path is as given, with a comment)
};

// Each case builds its files in an order that matters: the link, then the SFZ's folder, then the
// sample. Made later, the link "in" would find a real folder of that name in its place. The opcode
// is checked twice, as text and by asking the file system whether it leads to the sample.
TEST_F(Sfz, SamplePathsAreRelativeToTheSfzFolder) {
    // clang-format off
    const PathCase table[] = {
        {"out.sfz",            "a.wav",              "a.wav",              nullptr, nullptr, true},
        {"lib/out.sfz",        "lib/x/a.wav",        "x/a.wav",            nullptr, nullptr, true},
        {"sfz/out.sfz",        "wav/low/a.wav",      "../wav/low/a.wav",   nullptr, nullptr, true},
        {"deep/er/out.sfz",    "a.wav",              "../../a.wav",        nullptr, nullptr, true},
        {"./lib//out.sfz",     "lib/./x/../a.wav",   "a.wav",              nullptr, nullptr, true},
        {"/t/s/out.sfz",       "/t/w/a b.wav",       "../w/a b.wav",       nullptr, nullptr, true},
        {"/out.sfz",           "/t/a.wav",           "t/a.wav",            nullptr, nullptr, true},
        {"/t/s/out.sfz",       "/t/s/a.wav",         "a.wav",              nullptr, nullptr, true},
        // One path absolute and the other relative, or the SFZ above the current folder.
        {"/t/out.sfz",         "rel/a.wav",          "../rel/a.wav",       nullptr, nullptr, true},
        {"out.sfz",            "/abs/a.wav",         "abs/a.wav",          nullptr, nullptr, true},
        {"../out.sfz",         "a.wav",              "sub/a.wav",          nullptr, nullptr, true},
        {"lib/out.sfz",        "../up/a.wav",        "../../up/a.wav",     nullptr, nullptr, true},
        // A link to the SFZ: the file it leads to is written, and named from its folder.
        {"x.sfz",              "lib/a.wav",          "../lib/a.wav",       "x.sfz", "keep/x.sfz", true},
        // Out of a linked folder ".." climbs to the real one's parent.
        {"in/out.sfz",         "a.wav",              "../../a.wav",        "in", "deep/er", true},
        // A linked folder on the sample's side is kept where it leads there, and so is a link as
        // the sample's own name; ".." out of a linked folder climbs to the real one's parent.
        {"out.sfz",            "lnk/a.wav",          "lnk/a.wav",          "lnk", "real", true},
        {"out.sfz",            "lnk/../a.wav",       "deep/a.wav",         "lnk", "deep/er", true},
        {"out.sfz",            "named.wav",          "named.wav",          "named.wav", "a.wav", true},
        // A sample that is gone by now.
        {"lib/out.sfz",        "gone/a.wav",         "gone/a.wav",         nullptr, nullptr, false},
    };
    // clang-format on
    for (const PathCase &c : table) {
        SCOPED_TRACE(std::string(c.sfz) + " " + c.sample);
        Report_Release();
        // An earlier case may have moved into "sub", which the loop below removes.
        fs::current_path(dir);
        for (const fs::path &p : fs::directory_iterator(dir)) {
            fs::remove_all(p);
        }
        // An absolute path stands for the same names below the test's folder.
        std::string root = c.sfz[0] == '/' ? dir.string() : "";
        std::string sfz = root + c.sfz;
        std::string sample = c.sample[0] == '/' ? dir.string() + c.sample : c.sample;
        // An SFZ above the current folder must still land inside the test's folder, so the case
        // runs one level down. "../out.sfz" then stands in the test's folder and names the sample
        // "sub/a.wav".
        if (strncmp(c.sfz, "../", 3) == 0) {
            fs::create_directories("sub");
            fs::current_path("sub");
        }
        if (c.link != nullptr) {
            fs::path target = c.target;
            // The name decides what the link leads to: "deep/er" has no extension and becomes a
            // folder, "keep/x.sfz" becomes a file.
            if (target.extension().empty()) {
                fs::create_directories(target);
            } else {
                // A bare name such as "a.wav" has an empty parent path, which is not a folder that
                // can be made, so "." stands in for it.
                fs::create_directories(target.parent_path().empty() ? "." : target.parent_path());
                std::ofstream{target}; // an empty SFZ, or the sample a link names
            }
            // A link's relative target is resolved from the link's own folder; an absolute one
            // leads to the same place wherever the link stands.
            fs::create_symlink(fs::absolute(target), c.link);
        }
        fs::path folder = fs::path(sfz).parent_path();
        if (!folder.empty()) {
            fs::create_directories(folder);
        }
        if (c.found) {
            fs::path file = sample;
            fs::create_directories(file.parent_path().empty() ? "." : file.parent_path());
            // Where the sample's name is a link, this writes through it into the target. The path
            // "lnk/../a.wav" goes through the link to "deep/er" and up again, so its file is
            // "deep/a.wav".
            std::ofstream(file).put('x');
        }
        Add({sample, 440});
        std::vector<Region> regions = Write(sfz);
        ASSERT_EQ(1u, regions.size()) << written;
        EXPECT_EQ(c.expected, regions[0].at("sample"));
        // A sample that is gone still has its region; the comment is the one sign that it is
        // missing.
        EXPECT_EQ(!c.found, CommentHas("not found")) << written;
        if (c.found) {
            // The path must exist to be resolved, so this comes after Write(). For "x.sfz", a link
            // to "keep/x.sfz", the folder is "keep", and "../lib/a.wav" from there is the sample.
            fs::path from = fs::canonical(sfz).parent_path();
            EXPECT_TRUE(fs::equivalent(from / regions[0].at("sample"), sample)) << written;
        }
    }
    fs::current_path(dir);
}

// A row's loop (in a sample of 100,000 points) and what its region says of it.
struct LoopCase {
    // The loop as the report gives it, both ends being points of the sample counted from 0.
    const char *start, *end, *type;
    const char *mode, *loopStart, *loopEnd, *loopType; // null: no such opcode
};

// Of 100,000 points the last is 99999, so an end of 250000 is cut back to 99999, while a start of
// 100000 is already past the data. A forward loop has no loop_type opcode, and "alternating" in
// the report becomes "alternate" in the SFZ.
TEST_F(Sfz, LoopsAreTheFilesOwn) {
    // clang-format off
    const LoopCase table[] = {
        {"",       "",       "",            "no_loop",         nullptr, nullptr, nullptr},
        {"100",    "1099",   "forward",     "loop_continuous", "100",   "1099",  nullptr},
        {"0",      "63",     "alternating", "loop_continuous", "0",     "63",    "alternate"},
        {"8",      "9",      "backward",    "loop_continuous", "8",     "9",     "backward"},
        // A loop that a short file cut keeps the points that are there; one wholly beyond them,
        // or one that ends before it starts, is no loop.
        {"100",    "250000", "forward",     "loop_continuous", "100",   "99999", nullptr},
        {"100000", "100001", "forward",     "no_loop",         nullptr, nullptr, nullptr},
        {"9",      "8",      "forward",     "no_loop",         nullptr, nullptr, nullptr},
    };
    // clang-format on
    for (const LoopCase &c : table) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end);
        Report_Release();
        Row row{"s.wav", 440};
        row.loopStart = c.start;
        row.loopEnd = c.end;
        row.loopType = c.type;
        Add(row);
        std::vector<Region> regions = Write();
        ASSERT_EQ(1u, regions.size()) << written;
        const Region &r = regions[0];
        EXPECT_EQ(c.mode, r.at("loop_mode")) << written;
        const std::pair<const char *, const char *> opcodes[] = {
            {"loop_start", c.loopStart}, {"loop_end", c.loopEnd}, {"loop_type", c.loopType}};
        for (const auto &[opcode, value] : opcodes) {
            // Compares presence on both sides, so a null in the table demands that the opcode is
            // absent.
            EXPECT_EQ(value != nullptr, r.count(opcode) == 1) << opcode << "\n" << written;
            // When the opcode is missing, the check above has already failed, and at() would
            // throw.
            if (value != nullptr && r.count(opcode) == 1) {
                EXPECT_EQ(value, r.at(opcode)) << opcode;
            }
        }
    }
}

// An XI file's samples are left out even when they are tuned, whatever the case of the file's
// name. The regions come out by key, so the AIFF on key 48 stands before the WAV on 69 although it
// was added second.
TEST_F(Sfz, OnlyTunedSamplesOfFilesAPlayerCanOpenBecomeRegions) {
    Add({"kept.wav", 440});
    Add({"kept.aiff", Hz(48, 0)});
    Row xi{"drums.xi", 440};
    xi.kind = "xi 16-bit";
    Add(xi);
    // A second sample of the same file, which must not bring a second comment.
    xi.sample = "2";
    Add(xi);
    Row upper{"BASS.XI", 220};
    upper.kind = "xi 8-bit";
    Add(upper);
    // With no kind the row isn't marked as XI, so its comment gives the read failure as the
    // reason.
    Row broken{"broken.xi", 0, "File is corrupted!"}; // an XI file that could not be read
    broken.sample = "";
    broken.kind = "";
    Add(broken);
    std::vector<Region> regions = Write();
    ASSERT_EQ(2u, regions.size()) << written;
    EXPECT_EQ("kept.aiff", regions[0].at("sample"));
    EXPECT_EQ("kept.wav", regions[1].at("sample"));
    int xiComments = 0;
    for (const std::string &c : comments) {
        // Adds 1 for each comment that names the file.
        xiComments += c.find("drums.xi") != std::string::npos;
    }
    EXPECT_EQ(1, xiComments) << "one comment an XI file: " << written;
    EXPECT_TRUE(CommentHas("left out: BASS.XI: an XI file")) << written;
    EXPECT_TRUE(CommentHas("left out: broken.xi: File is corrupted!")) << written;
}

// Samples whose pitches round to the same keys, in the report's order.
struct TurnCase {
    // The samples are named s0.wav, s1.wav and so on by their index in hz, and turns uses the same
    // index.
    const char *name;
    std::vector<double> hz;
    std::vector<int> turns; // each sample's seq_position, 0 where the region has none
};

// Positions count up in the report's order within one key. In the third case Hz(59, 60) is 40
// cents below key 60 and rounds to it, so samples 0, 2 and 3 share the key with positions 1, 2 and
// 3, and sample 1 stays alone on 64.
TEST_F(Sfz, SamplesOnOneKeyTakeTurns) {
    // clang-format off
    const TurnCase table[] = {
        {"one a key",           {Hz(60, 0), Hz(62, 0)},                         {0, 0}},
        {"two on C-4",          {Hz(60, 10), Hz(60, -10)},                      {1, 2}},
        {"three and a single",  {Hz(60, 0), Hz(64, 0), Hz(60, 40), Hz(59, 60)}, {1, 0, 2, 3}},
        {"two keys, two each",  {Hz(50, 0), Hz(70, 0), Hz(70, 1), Hz(50, 1)},  {1, 1, 2, 2}},
    };
    // clang-format on
    for (const TurnCase &c : table) {
        SCOPED_TRACE(c.name);
        Report_Release();
        for (size_t i = 0; i < c.hz.size(); i++) {
            std::string name = "s";
            name += std::to_string(i);
            Add({name + ".wav", c.hz[i]});
        }
        std::vector<Region> regions = Write();
        ASSERT_EQ(c.hz.size(), regions.size()) << written;
        EXPECT_EQ("", KeyFaults(regions)) << written;
        for (size_t i = 0; i < c.hz.size(); i++) {
            const Region *r = nullptr;
            // Built in steps: g++ 12's -O3 warns wrongly of a "literal" + string.
            std::string name = "s";
            name += std::to_string(i);
            name += ".wav";
            for (const Region &region : regions) {
                r = region.at("sample") == name ? &region : r;
            }
            ASSERT_NE(nullptr, r) << i;
            // The count includes the region itself, so it equals the seq_length that all regions
            // on this key must carry.
            int shared = 0;
            for (const Region &region : regions) {
                shared += region.at("pitch_keycenter") == r->at("pitch_keycenter");
            }
            if (c.turns[i] == 0) {
                // A sample alone on its key has neither opcode.
                EXPECT_EQ(0u, r->count("seq_position") + r->count("seq_length")) << i;
            } else {
                EXPECT_EQ(std::to_string(c.turns[i]), r->at("seq_position")) << i;
                EXPECT_EQ(std::to_string(shared), r->at("seq_length")) << i;
            }
        }
    }
}

// The same file reached by another name: the report's row of it, and how it was reached.
TEST_F(Sfz, TheSameFileReachedTwiceIsPlacedOnce) {
    // The one file can be reached by its own name, a symbolic link, a hard link, a linked folder
    // that leads back up to "lib", and a path with "./" in front. The two WAV files hold the same
    // byte, so equal contents alone don't make them the same file.
    fs::create_directories("lib/sub");
    std::ofstream("lib/a.wav").put('x');
    std::ofstream("lib/b.wav").put('x');
    fs::create_symlink(fs::absolute("lib/a.wav"), "lib/link.wav");
    fs::create_hard_link("lib/a.wav", "lib/sub/hard.wav");
    fs::create_directory_symlink(fs::absolute("lib"), "lib/sub/up");
    const char *const again[] = {"lib/a.wav", "lib/link.wav", "lib/sub/hard.wav",
                                 "lib/sub/up/a.wav", "./lib/a.wav"};
    for (const char *name : again) {
        SCOPED_TRACE(name);
        Report_Release();
        Add({"lib/a.wav", 440});
        // This file stays a region of its own, which makes seq_length 2; a third region for the
        // repeated file would make it 3.
        Add({"lib/b.wav", 440}); // another file on the same key
        Add({name, 440});
        std::vector<Region> regions = Write();
        ASSERT_EQ(2u, regions.size()) << written;
        EXPECT_EQ("lib/a.wav", regions[0].at("sample"));
        EXPECT_EQ("lib/b.wav", regions[1].at("sample"));
        EXPECT_EQ("2", regions[1].at("seq_length"));
        EXPECT_EQ("", KeyFaults(regions)) << written;
        EXPECT_TRUE(CommentHas(std::string("left out: ") + name + ": the same file as lib/a.wav"))
            << written;
    }
}

// Write() also expects Sfz_Write() to return 0, so a report with nothing to place is not an error.
TEST_F(Sfz, NoTunedSampleStillWritesAnInstrument) {
    Add({"quiet.wav", 0, "no peak"});
    std::vector<Region> regions = Write();
    EXPECT_TRUE(regions.empty());
    EXPECT_FALSE(written.empty());
}

// Sfz_Write() must return 1 and say why on stderr, starting with the program's name and the path
// as given.
TEST_F(Sfz, AnUnwritablePathFailsWithItsReason) {
    Add({"a.wav", 440});
    const char *const paths[] = {"missing/folder/out.sfz", ""};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        int status = Sfz_Write(path);
        // The capture ends before the checks, so their own output isn't caught in it.
        std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, status);
        // With a start position of 0, rfind() can match nowhere but at the beginning, so this
        // tests what the message starts with.
        EXPECT_EQ(0u, message.rfind(std::string("harmola-tune: ") + path + ": ", 0)) << message;
        EXPECT_NE(std::string::npos, message.find("cannot write")) << message;
        // The missing folder must not be made on the way to the failure.
        EXPECT_FALSE(fs::exists("missing"));
    }
}

} // namespace
