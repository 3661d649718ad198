// harmola-tune's SFZ instrument, written from report rows made in code and read back by a small
// SFZ parser of the test's own.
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

#include "app/tune_report.h"
#include "app/tune_sfz.h"

namespace fs = std::filesystem;

namespace {

// One row of the report, given by the fields that matter here.
struct Row {
    // The tests fill file, hz and verdict by position, as in {"quiet.wav", 0, "no peak"}, so these
    // three must stay first and in this order.
    std::string file;
    // Zero stands for no measurement: Add then leaves the measured column empty.
    double hz;
    std::string verdict = "tuned";
    std::string kind = "WAV, 16-bits mono";
    std::string loopStart = "", loopEnd = "", loopType = "";
    std::string preciseHz = "", unsure = "";
    std::string rate = "", newRate = "", written = "no";
    std::string sample = "1";
    std::string reference = "";
};

// A region as the parser read it: its opcodes.
using Region = std::map<std::string, std::string>;

// Reads SFZ text: "//" comments to the end of the line, <headers>, and opcode=value pairs split
// by blanks, except that sample's value runs to the end of its line.
std::vector<Region> ParseSfz(const std::string &text, std::vector<std::string> *comments) {
    std::vector<Region> regions;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The comment is cut off before the opcodes are read, so a "//" inside a sample's path
        // would end the path there.
        size_t comment = line.find("//");
        if (comment != std::string::npos) {
            comments->push_back(line.substr(comment + 2));
            line.erase(comment);
        }
        size_t p = 0;
        while (p < line.size()) {
            if (line[p] == ' ' || line[p] == '\t' || line[p] == '\r') {
                p++;
            } else if (line[p] == '<') {
                size_t close = line.find('>', p);
                EXPECT_NE(std::string::npos, close) << line;
                // Other headers are skipped without opening a region, so an opcode that follows
                // one before the first <region> trips the check below.
                if (line.compare(p, close - p + 1, "<region>") == 0) {
                    regions.emplace_back();
                }
                // EXPECT does not leave the function, so a header without its ">" must still move
                // p on, here to the end of the line, or the loop would not finish.
                p = close == std::string::npos ? line.size() : close + 1;
            } else {
                size_t eq = line.find('=', p);
                EXPECT_NE(std::string::npos, eq) << line;
                if (eq == std::string::npos) {
                    break;
                }
                std::string opcode = line.substr(p, eq - p);
                // A sample's value keeps its blanks: "sample=../w/a b.wav" gives "../w/a b.wav",
                // while "lokey=0 hikey=52" splits at the blank into two opcodes.
                size_t end = opcode == "sample" ? line.size() : line.find_first_of(" \t", eq);
                end = end == std::string::npos ? line.size() : end;
                EXPECT_FALSE(regions.empty()) << "opcode outside a region: " << line;
                if (!regions.empty()) {
                    // An opcode given twice in a region keeps its later value.
                    regions.back()[opcode] = line.substr(eq + 1, end - eq - 1);
                }
                p = end;
            }
        }
    }
    return regions;
}

// The pitch of a key, with A4 = key 69 = 440 Hz, shifted by cents. Twelve keys or 1200 cents
// double it: Hz(81, 0) is 880, and Hz(60, 0) is about 261.63.
double Hz(int key, double cents) { return 440 * std::pow(2.0, (key - 69 + cents / 100) / 12); }

// Runs each test inside a fresh temporary folder, which is also the current one, so that relative
// paths in rows and in Sfz_Write resolve there. A test calls Add for its rows and then Write,
// which returns the parsed regions and leaves the raw text and comments in the members. The report
// is global: a test that tries several cases calls Report_Release between them.
class Sfz : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("harmola-sfz-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same seed and test name give the same folder again, so leftovers of an earlier run
        // are cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        // The report lets go of its rows while storage, which they point into, still exists. The
        // current folder is then restored before its own removal, since some platforms refuse to
        // delete a folder in use.
        Report_Release();
        fs::current_path(old);
        fs::remove_all(dir);
    }

    void Add(const Row &r) {
        // Columns not set below stay as empty fields, so a row has Column_Count fields whatever
        // the test fills in.
        std::vector<std::string> f(Column_Count);
        char number[64];
        f[Column_File] = r.file;
        f[Column_Sample] = r.sample;
        f[Column_Kind] = r.kind;
        if (r.hz > 0) {
            // 17 significant digits let the double be read back exactly, so a tune near a rounding
            // limit does not shift.
            snprintf(number, sizeof number, "%.17g", r.hz);
            f[Column_MeasuredHz] = number;
        }
        f[Column_Verdict] = r.verdict;
        f[Column_LoopStart] = r.loopStart;
        f[Column_LoopEnd] = r.loopEnd;
        f[Column_LoopType] = r.loopType;
        f[Column_PreciseHz] = r.preciseHz;
        f[Column_Unsure] = r.unsure;
        f[Column_Rate] = r.rate;
        f[Column_NewRate] = r.newRate;
        f[Column_Written] = r.written;
        f[Column_Reference] = r.reference;
        std::string packed;
        for (const std::string &s : f) {
            packed += s;
            // Each field ends in a zero byte, empty ones too: "a.wav" and "1" pack as a.wav, 0, 1,
            // 0. The fields are told apart by position, so none may be left out.
            packed.push_back(0);
        }
        // A deque leaves its elements in place when it grows at the end. A vector would move the
        // strings, and with them the characters that earlier rows point to. The address is taken
        // after the push, from the stored copy.
        storage.push_back(packed);
        std::string &kept = storage.back();
        ASSERT_NE(nullptr, Report_AddRow(&kept[0], kept.data() + kept.size()));
    }

    // Writes the SFZ and reads it back.
    std::vector<Region> Write(const std::string &path = "out.sfz") {
        EXPECT_EQ(0, Sfz_Write(path.c_str(), false));
        // Binary mode keeps the line ends as they were written, so the checks see the file's real
        // bytes.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        written = text.str();
        // ParseSfz appends, so comments of an earlier Write would otherwise satisfy CommentHas.
        comments.clear();
        return ParseSfz(written, &comments);
    }

    bool CommentHas(const std::string &words) {
        for (const std::string &c : comments) {
            if (c.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fs::path dir, old;
    std::deque<std::string> storage; // the rows' fields, which the report points into
    std::string written;
    std::vector<std::string> comments;
};

// A sample's pitch, and the key centre, tune and keys its region gets among the others.
struct KeyCase {
    const char *file;
    double hz;
    int key, tune, lo, hi;
};

// Tune is the pitch's offset from its key, negated and rounded to whole cents: 20 gives -20, and
// -49.6 gives 50. Ranges meet halfway between neighbouring key centres: 45 and 60 have their
// middle at 52.5, so one ends at 52 and the next starts at 53. The two samples at key 60 share 53
// to 64, and the outer ranges reach 0 and 127.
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
    int previous = -1;
    for (const Region &r : regions) {
        int key = std::stoi(r.at("pitch_keycenter"));
        // The rows were added out of order, so this shows that the writer sorts. Equal keys are
        // allowed because two samples centre on 60.
        EXPECT_LE(previous, key) << "regions sorted by key centre";
        previous = key;
    }
    for (const KeyCase &c : table) {
        SCOPED_TRACE(c.file);
        const Region *found = nullptr;
        for (const Region &r : regions) {
            // Looked up by name, so the test does not depend on the order of the two regions at
            // key 60.
            found = r.at("sample") == c.file ? &r : found;
        }
        ASSERT_NE(nullptr, found) << written;
        EXPECT_EQ(std::to_string(c.key), found->at("pitch_keycenter"));
        EXPECT_EQ(std::to_string(c.tune), found->at("tune"));
        EXPECT_EQ(std::to_string(c.lo), found->at("lokey"));
        EXPECT_EQ(std::to_string(c.hi), found->at("hikey"));
        EXPECT_EQ(0u, found->count("loop_mode"));
    }
}

// Adjacent keys 60 and 61 leave no key between them, so the ranges end at 60 and start at 61.
// Between 61 and 64 the middle is 62.5, which gives 62 and 63. The table is in key order, so
// regions are compared by position.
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
    const char *name;
    double measured;
    const char *precise, *unsure;
    const char *rate, *newRate, *written;
    const char *reference;
    int key, tune;
};

// A precise pitch replaces the measured one unless it is unsure. A new rate counts once it is
// written: 88200 over 44100 doubles the pitch, which moves key 62 to 74 and leaves the tune at -7.
// The reference is the pitch of key 69: 440 Hz against 442 lies about 7.85 cents flat, hence a
// tune of 8.
TEST_F(Sfz, TheRegionFollowsTheSurestPitchAtTheRateTheFileHasNow) {
    // The table keeps pointers into this string, so it must outlive the loop. Its six decimals are
    // far finer than the whole cents of tune.
    std::string sharpA = std::to_string(Hz(69, 10));
    // clang-format off
    const PitchCase table[] = {
        {"exact only",         Hz(62, 7), "",             "",      "",      "",      "no",  "",    62,  -7},
        {"precise and sure",   Hz(62, 7), sharpA.c_str(), "false", "",      "",      "no",  "",    69, -10},
        {"precise but unsure", Hz(62, 7), sharpA.c_str(), "true",  "",      "",      "no",  "",    62,  -7},
        {"rate not written",   Hz(62, 7), "",             "",      "44100", "88200", "no",  "",    62,  -7},
        {"rate written",       Hz(62, 7), "",             "",      "44100", "88200", "yes", "",    74,  -7},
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
        // With no neighbour to split with, the one region takes the whole keyboard.
        EXPECT_EQ("0", regions[0].at("lokey"));
        EXPECT_EQ("127", regions[0].at("hikey"));
    }
}

// The sample's path as the SFZ file in its folder names it.
struct PathCase {
    const char *sfz, *sample, *expected;
    bool asGiven; // a comment warns that the path may not be found
};

// The sample files are never created, so the paths are worked out from the names alone, with "."
// and ".." folded: lib/./x/../a.wav seen from lib is a.wav. Where one path is absolute and the
// other relative, or the SFZ path climbs above the current folder, the sample stays as given. A
// comment warns of this unless the sample is absolute.
TEST_F(Sfz, SamplePathsAreRelativeToTheSfzFolder) {
    // clang-format off
    const PathCase table[] = {
        {"out.sfz",            "a.wav",              "a.wav",              false},
        {"lib/out.sfz",        "lib/x/a.wav",        "x/a.wav",            false},
        {"sfz/out.sfz",        "wav/low/a.wav",      "../wav/low/a.wav",   false},
        {"deep/er/out.sfz",    "a.wav",              "../../a.wav",        false},
        {"./lib//out.sfz",     "lib/./x/../a.wav",   "a.wav",              false},
        {"lib/out.sfz",        "../up/a.wav",        "../../up/a.wav",     false},
        {"/t/s/out.sfz",       "/t/w/a b.wav",       "../w/a b.wav",       false},
        {"/out.sfz",           "/t/a.wav",           "t/a.wav",            false},
        {"/t/s/out.sfz",       "/t/s/a.wav",         "a.wav",              false},
        {"/t/out.sfz",         "rel/a.wav",          "rel/a.wav",          true},
        {"out.sfz",            "/abs/a.wav",         "/abs/a.wav",         false},
        {"../out.sfz",         "a.wav",              "a.wav",              true},
    };
    // clang-format on
    for (const PathCase &c : table) {
        SCOPED_TRACE(std::string(c.sfz) + " " + c.sample);
        Report_Release();
        // An absolute path stands for the same names below the test's folder.
        std::string root = c.sfz[0] == '/' ? dir.string() : "";
        std::string sfz = root + c.sfz;
        // Root is empty for a relative SFZ path, so "/abs/a.wav" beside "out.sfz" stays a true
        // absolute path.
        std::string sample = c.sample[0] == '/' ? root + c.sample : c.sample;
        // Starting one folder down keeps "../out.sfz" inside the test's folder, where TearDown
        // removes it.
        if (strncmp(c.sfz, "../", 3) == 0) {
            fs::create_directories("sub");
            fs::current_path("sub");
        }
        fs::path folder = fs::path(sfz).parent_path();
        // A bare "out.sfz" has an empty parent path and needs no folder. Others are made here
        // because Sfz_Write does not create them.
        if (!folder.empty()) {
            fs::create_directories(folder);
        }
        Add({sample, 440});
        std::vector<Region> regions = Write(sfz);
        ASSERT_EQ(1u, regions.size()) << written;
        EXPECT_EQ(c.expected, regions[0].at("sample"));
        EXPECT_EQ(c.asGiven, CommentHas("as given")) << written;
        // The next case's relative paths count from the test's folder again, not from sub.
        fs::current_path(dir);
    }
}

// A row's loop and what its region says of it.
struct LoopCase {
    const char *start, *end, *type;
    const char *mode, *loopType; // null: no such opcode
};

// The start and end reach the region unchanged, 100 and 1099 as 100 and 1099. A forward loop gets
// no loop_type, alternating becomes "alternate", and a row without a loop gets neither loop_mode
// nor loop_type.
TEST_F(Sfz, LoopsAreTheRowsOwn) {
    // clang-format off
    const LoopCase table[] = {
        {"",    "",     "",            nullptr,           nullptr},
        {"100", "1099", "forward",     "loop_continuous", nullptr},
        {"0",   "63",   "alternating", "loop_continuous", "alternate"},
        {"8",   "9",    "backward",    "loop_continuous", "backward"},
    };
    // clang-format on
    for (const LoopCase &c : table) {
        SCOPED_TRACE(c.type);
        Report_Release();
        Row row{"s.wav", 440};
        row.loopStart = c.start;
        row.loopEnd = c.end;
        row.loopType = c.type;
        Add(row);
        std::vector<Region> regions = Write();
        ASSERT_EQ(1u, regions.size()) << written;
        const Region &r = regions[0];
        // Checks both ways: the opcode must be there when expected and absent when not.
        EXPECT_EQ(c.mode != nullptr, r.count("loop_mode") == 1) << written;
        if (c.mode != nullptr) {
            EXPECT_EQ(c.mode, r.at("loop_mode"));
            EXPECT_EQ(c.start, r.at("loop_start"));
            EXPECT_EQ(c.end, r.at("loop_end"));
        }
        EXPECT_EQ(c.loopType != nullptr, r.count("loop_type") == 1) << written;
        if (c.loopType != nullptr) {
            EXPECT_EQ(c.loopType, r.at("loop_type"));
        }
    }
}

TEST_F(Sfz, OnlyTunedSamplesOfFilesAPlayerCanOpenBecomeRegions) {
    Add({"kept.wav", 440});
    Add({"kept.aiff", Hz(48, 0)});
    Row failed{"broken.wav", 0, "cannot read"}; // a file's failure: no sample index
    failed.sample = "";
    Add(failed);
    Add({"quiet.wav", 0, "no peak"});
    Row xi{"drums.xi", 440};
    xi.kind = "xi 16-bit";
    Add(xi);
    // A second sample of the same file, to show that the comment is given once a file and not once
    // a row.
    xi.sample = "2";
    Add(xi);
    // The upper-case extension must lead to the XI comment as well.
    Row upper{"BASS.XI", 220};
    upper.kind = "xi 8-bit";
    Add(upper);
    // A line break in a name would split the sample's line in two. Neither this name nor the one
    // with a backslash may reach the output, even in a comment, which the search for "bad" below
    // checks.
    Add({"bad\nname.wav", 440});
    Add({"bad\\name.wav", 440});
    std::vector<Region> regions = Write();
    ASSERT_EQ(2u, regions.size()) << written;
    // Key 48 sorts before key 69, so the file added second comes first.
    EXPECT_EQ("kept.aiff", regions[0].at("sample"));
    EXPECT_EQ("kept.wav", regions[1].at("sample"));
    int xiComments = 0;
    for (const std::string &c : comments) {
        xiComments += c.find("drums.xi") != std::string::npos;
    }
    EXPECT_EQ(1, xiComments) << "one comment an XI file: " << written;
    EXPECT_TRUE(CommentHas("BASS.XI")) << written;
    EXPECT_TRUE(CommentHas("XI file")) << written;
    EXPECT_FALSE(CommentHas("broken.wav")) << written;
    EXPECT_FALSE(CommentHas("quiet.wav")) << written;
    EXPECT_EQ(std::string::npos, written.find("bad")) << written;
}

// With no region open, any opcode in the text would also fail inside ParseSfz, so what is written
// here can hold just headers and comments.
TEST_F(Sfz, NoTunedSampleStillWritesAnInstrument) {
    Add({"quiet.wav", 0, "no peak"});
    std::vector<Region> regions = Write();
    EXPECT_TRUE(regions.empty());
    EXPECT_FALSE(written.empty());
}

// Covers a folder that does not exist and an empty path. Both return 1 and name the path in the
// message, which for the empty one starts "harmola-tune: : ".
TEST_F(Sfz, AnUnwritablePathFailsWithItsReason) {
    Add({"a.wav", 440});
    const char *const paths[] = {"missing/folder/out.sfz", ""};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStderr();
        int status = Sfz_Write(path, false);
        std::string message = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, status);
        // rfind from position 0 can match just at the start, so this tests the message's prefix.
        EXPECT_EQ(0u, message.rfind(std::string("harmola-tune: ") + path + ": ", 0)) << message;
        EXPECT_NE(std::string::npos, message.find("cannot write")) << message;
        // The failed write must not have made the missing folder.
        EXPECT_FALSE(fs::exists("missing"));
    }
}

} // namespace
