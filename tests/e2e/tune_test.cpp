// harmola-tune over folders of example samples: reports, writes, statuses, parallel workers.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/modules.h"
#include "tests/support/players.h"
#include "tests/support/sample_files.h"

namespace {

// One finished run of harmola-tune. The status stays -1 unless the shell that ran it exited
// normally.
struct BatchRun {
    int status = -1;
    std::string out, err;
};

// Reads the file's bytes unchanged. A file that cannot be opened reads as an empty string, so a
// check for the PNG signature also fails when the picture is missing.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Gives every test its own folder with a fresh example library in lib/, so a test may write to the
// samples freely. Being a struct, it leaves dir and Tune public, which KillAtEveryWrite relies on
// when it is handed the fixture from outside.
struct BatchTuneTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/harmola-tune-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_EQ(0,
                  system(("mkdir '" + dir + "/lib' && '" HARMOLA_EXAMPLES_EXE "' '" + dir + "/lib'")
                             .c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
    // Runs the tool from the test's folder, so relative arguments such as lib appear in the report
    // just as they were given. The arguments are pasted in unquoted: one string can hold several,
    // and a name with special characters has to go through Quote first. Each call overwrites
    // out.txt and err.txt, so results are kept in the returned value.
    BatchRun Tune(const std::string &args) {
        // Journals go into the test's own folder.
        std::string cmd = "cd '" + dir + "' && XDG_STATE_HOME='" + dir +
                          "/state' '" HARMOLA_TUNE_EXE "' " + args + " >out.txt 2>err.txt";
        int raw = system(cmd.c_str());
        BatchRun r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = Slurp(dir + "/out.txt");
        r.err = Slurp(dir + "/err.txt");
        return r;
    }
    // Copies pluck.wav and kit.xi from lib/ into the folder and saves both on the sample screen
    // of harmola-headless (with the program's option): pluck.wav, then kit.xi stepped through to
    // its last sample.
    void SaveOnScreen(const std::string &folder, const std::string &option) {
        // The folder must not exist yet, since mkdir would fail. The copies are taken from lib/ as
        // it stands, so a test that compares them with harmola-tune's writes has to call this
        // before the tool changes lib/.
        std::string at = dir + "/" + folder;
        ASSERT_EQ(0, system(("mkdir '" + at + "' && cp '" + dir + "/lib/pluck.wav' '" + dir +
                             "/lib/kit.xi' '" + at + "/'")
                                .c_str()));
        // The listing starts with "..", kit.xi, pluck.wav. Two Downs reach pluck.wav, and the
        // click at (550, 36) saves it and leads back to the list with the highlight still there,
        // so one Up and Enter open kit.xi. The two clicks near (614, 56) step through its samples
        // before the second save. The stream is a temporary, closed before the program reads the
        // script.
        std::ofstream(at + "/script.txt")
            << "key Down\nkey Down\nkey Enter\nticks 1\nmove 550 36\nticks 1\ndown\n"
               "ticks 1\nup\nticks 1\nkey Up\nkey Enter\nticks 1\nmove 614 56\n"
               "ticks 1\ndown\nticks 1\nup\nticks 1\nmove 614 57\nticks 1\ndown\nticks 1\n"
               "up\nticks 1\nmove 550 36\nticks 1\ndown\nticks 1\nup\nticks 1\n"
               "key Esc\n";
        ASSERT_EQ(0, system(("cd '" + at + "' && '" HARMOLA_HEADLESS_EXE "' script.txt " + option +
                             " >/dev/null")
                                .c_str()));
    }
    // Splits at newlines without keeping them. "a\nb\n" gives two lines, not three, so the size
    // can be compared directly with the expected number of rows; a newline inside a quoted CSV
    // field would count as a further line.
    std::vector<std::string> Lines(const std::string &text) {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The bytes of the seven example samples joined in a fixed order, so one comparison tells
    // whether any of them changed. Files a test adds to lib/ are not covered.
    std::string Snapshot() {
        std::string all;
        for (const char *name :
             {"bass.wav", "blip.wav", "flute.xi", "kit.xi", "organ.wav", "pad.wav", "pluck.wav"}) {
            all += Slurp(dir + "/lib/" + name);
        }
        return all;
    }
};

// Without --write the run may only report: every row must be tuned, which gives status 0, and the
// library's bytes must stay as they were.
TEST_F(BatchTuneTest, DryRunReportsEverySampleAndWritesNothing) {
    std::string before = Snapshot();
    BatchRun r = Tune("--csv lib");
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(1u + 5 + 1 + 3, lines.size()) << r.out; // header, 5 WAVs, flute, kit's 3 samples
    EXPECT_EQ(0u, lines[0].find("file,sample,name,kind,length,rate,"));
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_NE(std::string::npos, lines[i].find(",tuned,")) << lines[i];
    }
    EXPECT_EQ(before, Snapshot());
}

TEST_F(BatchTuneTest, WriteMatchesTheSampleScreensSave) {
    SaveOnScreen("screen", "");
    BatchRun r = Tune("--write --exact --json lib/pluck.wav lib/kit.xi");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(Slurp(dir + "/screen/pluck.wav"), Slurp(dir + "/lib/pluck.wav"));
    EXPECT_EQ(Slurp(dir + "/screen/kit.xi"), Slurp(dir + "/lib/kit.xi"));
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(4u, lines.size()) << r.out;
    // The rate in the report is the one written at offsets 24 to 27.
    std::string wav = Slurp(dir + "/lib/pluck.wav");
    uint32_t rate = uint8_t(wav[24]) | uint8_t(wav[25]) << 8 | uint8_t(wav[26]) << 16 |
                    uint32_t(uint8_t(wav[27])) << 24;
    EXPECT_NE(std::string::npos, lines[0].find("\"new_rate\": " + std::to_string(rate) + ","))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"written\": true, \"write_detail\": null"));
    std::string xi = Slurp(dir + "/lib/kit.xi");
    int relNote = int8_t(xi[0x12A + 16]), finetune = int8_t(xi[0x12A + 13]);
    EXPECT_NE(std::string::npos, lines[1].find("\"new_relnote\": " + std::to_string(relNote) +
                                               ", \"new_finetune\": " + std::to_string(finetune)))
        << lines[1];
}

// One unreadable file must cost only its own row. It makes the status 1, while the rest of the
// folder is still analysed by three workers.
TEST_F(BatchTuneTest, ACorruptFileIsReportedAndTheOthersAreTuned) {
    XiLayout corrupt;
    corrupt.marker = 0;
    ASSERT_TRUE(WriteFile(dir + "/lib/broken.xi", BuildXi(corrupt)));
    BatchRun r = Tune("--csv -j 3 lib");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("broken.xi: File is corrupted!")) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    // The ten lines of the clean library and one for broken.xi. After the heading come bass.wav
    // and blip.wav, so broken.xi is at index 3 and flute.xi follows it at 4.
    ASSERT_EQ(11u, lines.size());
    EXPECT_NE(std::string::npos, lines[3].find("broken.xi")) << "in the order of the folder";
    EXPECT_NE(std::string::npos, lines[4].find(",tuned,")) << lines[4];
}

// The whole text is compared, so neither the order of the rows nor any digit may depend on how the
// files were shared out.
TEST_F(BatchTuneTest, ParallelWorkersGiveTheSameReport) {
    BatchRun one = Tune("--json -j 1 lib");
    BatchRun eight = Tune("--json -j 8 lib");
    EXPECT_EQ(0, one.status);
    EXPECT_EQ(0, eight.status);
    EXPECT_EQ(one.out, eight.out);
}

// Status 0 means every sample was tuned, 1 that some file or sample was not, and 2 that the
// command line itself was wrong. Help and version count as success.
TEST_F(BatchTuneTest, ExitStatuses) {
    // The file is built by a lambda called on the spot. 0x80 is the middle of the unsigned 8-bit
    // range, so 4000 of them are pure silence, in which no fundamental can be found.
    ASSERT_TRUE(WriteFile(dir + "/silence.wav", [] {
        WavLayout layout;
        layout.data = Bytes(4000, 0x80);
        return BuildWav(layout);
    }()));
    const struct {
        const char *args;
        int status;
    } cases[] = {{"--csv lib/blip.wav", 0},
                 {"--csv silence.wav", 1},
                 {"--csv missing.wav", 1},
                 {"", 2},
                 {"--frobnicate lib", 2},
                 {"-j 0 lib", 2},
                 {"--help", 0},
                 {"--version", 0}};
    for (const auto &c : cases) {
        BatchRun r = Tune(c.args);
        EXPECT_EQ(c.status, r.status) << c.args << "\n" << r.out << r.err;
    }
    // These runs are repeated because the loop keeps only statuses; here the verdict and the
    // reason are checked.
    EXPECT_NE(std::string::npos, Tune("--csv silence.wav").out.find(",no fundamental,"));
    EXPECT_NE(std::string::npos,
              Tune("--csv missing.wav")
                  .err.find("harmola-tune: missing.wav: No such file or directory\n"));
}

// The numbers in the pictures' names jump from 00 to 02 although the report has three rows for the
// kit, so they are not running row numbers.
TEST_F(BatchTuneTest, PlotsOneScreenPerSample) {
    ASSERT_EQ(0, system(("mkdir '" + dir + "/plots'").c_str()));
    BatchRun r = Tune("--csv --plot plots lib/kit.xi");
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *name : {"kit.xi.00.png", "kit.xi.02.png", "kit.xi.03.png"}) {
        EXPECT_EQ("\x89PNG", Slurp(dir + "/plots/" + name).substr(0, 4)) << name;
    }
}

// A shell command's words, quoted.
std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        // Inside single quotes the shell treats nothing as special, so only the quote itself needs
        // care: it closes the string, adds an escaped quote and opens it again. it's becomes
        // 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// File names that look like marker lines, one of them after a newline inside the name, must not be
// taken for the tool's own marks, whether one worker runs or four.
TEST_F(BatchTuneTest, NamesThatLookLikeMarkersKeepTheirRows) {
    for (const char *name : {"#FILE 0.wav", "#blip.wav", "x\n#FILE 1.wav"}) {
        std::filesystem::copy_file(dir + "/lib/blip.wav", dir + "/lib/" + name);
    }
    for (const char *jobs : {"-j 1", "-j 4"}) {
        BatchRun r = Tune(std::string("--json ") + jobs + " lib");
        EXPECT_EQ(0, r.status) << jobs << "\n" << r.err;
        EXPECT_EQ(12u, Lines(r.out).size()) << jobs << "\n" << r.out; // 9 rows and 3 copies
        for (const char *shown : {"lib/#FILE 0.wav", "lib/#blip.wav", "lib/x\\u000a#FILE 1.wav"}) {
            EXPECT_NE(std::string::npos, r.out.find(std::string("\"file\": \"") + shown + "\""))
                << shown;
        }
    }
}

TEST_F(BatchTuneTest, WhatIsNotARegularFileIsReportedNotWaitedFor) {
    ASSERT_EQ(0, mkfifo((dir + "/lib/pipe.wav").c_str(), 0600));
    BatchRun r = Tune("--csv -j 2 lib");
    EXPECT_EQ(1, r.status) << r.err;
    size_t pipe = r.out.find("\nlib/pipe.wav,,");
    ASSERT_NE(std::string::npos, pipe) << r.out;
    std::string row = r.out.substr(pipe + 1, r.out.find('\n', pipe + 1) - pipe - 1);
    EXPECT_NE(std::string::npos, row.find(",,not a regular file,")) << row;
    EXPECT_EQ(11u, Lines(r.out).size());
}

TEST_F(BatchTuneTest, ALinkLoopIsSearchedOnce) {
    // lib/again points back at lib itself, so a search with -r that did not remember its folders
    // would enter it again and again.
    ASSERT_EQ(0, symlink(".", (dir + "/lib/again").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (dir + "/lib/dangling.wav").c_str()));
    BatchRun r = Tune("--csv -r lib");
    EXPECT_EQ(1, r.status) << "the dangling link is an error";
    // The heading and the nine samples. Unlike the pipe above, neither link gets a row: they are
    // named on standard error only, and no sample shows up twice through the loop.
    EXPECT_EQ(10u, Lines(r.out).size()) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("lib/again: a folder already searched")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("lib/dangling.wav: No such file or directory"))
        << r.err;
}

TEST_F(BatchTuneTest, PathsAreByteForByteAndControlBytesEscaped) {
    // The bytes are an accented letter in UTF-8, a terminal escape sequence and a bell. Each hex
    // escape ends properly because the character after it is not a hex digit.
    std::string name = "h\xc3\xa9llo\x1b[2J\x07.wav";
    std::filesystem::copy_file(dir + "/lib/blip.wav", dir + "/" + name);
    const struct {
        const char *format;
        std::string shown;
    } cases[] = {
        {"--csv", "h\xc3\xa9llo\\x1b[2J\\x07.wav,"},
        {"--json", "\"h\xc3\xa9llo\\u001b[2J\\u0007.wav\""},
    };
    for (const auto &c : cases) {
        BatchRun r = Tune(std::string(c.format) + " " + Quote(name));
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.shown)) << c.format << "\n" << r.out;
        // A raw escape byte in the report could drive the terminal that prints it.
        EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << c.format;
    }
}

// A journalled run must be fully reversible, and repeating it from the restored files must give
// the same bytes as the first time. That is why `after` is kept for the second run.
TEST_F(BatchTuneTest, WritesAreJournalledAndUndone) {
    std::string before = Snapshot();
    BatchRun r = Tune("--csv --write --journal run.hj lib");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("journal: run.hj")) << r.err;
    std::string after = Snapshot();
    EXPECT_NE(before, after);
    BatchRun undo = Tune("--undo run.hj");
    // The status alone would not show that every byte is back, so the snapshot is compared as
    // well.
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    EXPECT_EQ(before, Snapshot());
    // A run without --journal keeps its journal where the state of programs goes.
    r = Tune("--csv --write lib");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("journal: " + dir + "/state/harmola/")) << r.err;
    EXPECT_EQ(after, Snapshot());
}

// The names in the folder, in order.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// harmola-tune with `args` in the test's folder, killed by the knob at write n; its wait status.
int KilledAt(BatchTuneTest *t, const std::string &knob, int n, const std::string &args) {
    std::string cmd = "cd '" + t->dir + "' && " + knob + "=" + std::to_string(n) +
                      " XDG_STATE_HOME='" + t->dir + "/state' '" HARMOLA_TUNE_EXE "' " + args +
                      " >/dev/null 2>&1";
    return system(cmd.c_str());
}

bool EndedWell(int raw) { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

// Whether the knob killed it (the shell reports the kill as 128 plus the signal).
bool Killed(int raw) {
    return (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) ||
           (WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGKILL);
}

// Runs `option` over lib/ killed before, then after, each of its writes in turn, until a run
// ends well: each time the files (as `files` reads them) are as before or, whatever `sizes`
// allows, whole; --recover, itself killed at each of its writes in turn, keeps them so and, once
// it ends, leaves them exactly written (or exactly as before, when the journal holds no commit,
// which it says with status 1); --undo puts them back. Nothing is ever left beside them.
void KillAtEveryWrite(BatchTuneTest *t, const std::string &option,
                      const std::function<std::string()> &files,
                      const std::function<bool()> &sizes) {
    std::string original = files();
    std::vector<std::string> listing = Names(t->dir + "/lib");
    ASSERT_EQ(0, t->Tune("--csv " + option + " --journal whole.hj lib").status);
    std::string done = files();
    ASSERT_NE(original, done);
    ASSERT_EQ(0, t->Tune("--undo whole.hj").status);
    ASSERT_EQ(original, files());
    for (const char *knob : {"HARMOLA_KILL_BEFORE_WRITE", "HARMOLA_KILL_AFTER_WRITE"}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(knob) + "=" + std::to_string(n));
            std::string journal = "killed" + std::to_string(n) + ".hj";
            std::filesystem::remove(t->dir + "/" + journal);
            int raw =
                KilledAt(t, knob, n, "--csv -j 1 " + option + " --journal " + journal + " lib");
            if (EndedWell(raw)) {
                EXPECT_GT(n, 3) << "a run writes its journal, then each file";
                EXPECT_TRUE(done == files()) << "the whole run";
                ASSERT_EQ(0, t->Tune("--undo " + journal).status);
                break;
            }
            EXPECT_TRUE(sizes()) << "every file is the original or the whole new one";
            EXPECT_EQ(listing, Names(t->dir + "/lib")) << "nothing beside the files";
            if (std::filesystem::exists(t->dir + "/" + journal)) {
                for (int m = 1; m < 20; m++) {
                    SCOPED_TRACE("--recover killed before write " + std::to_string(m));
                    int recovered =
                        KilledAt(t, "HARMOLA_KILL_BEFORE_WRITE", m, "--recover " + journal);
                    EXPECT_TRUE(sizes()) << "half recovered";
                    if (!Killed(recovered)) {
                        break;
                    }
                }
                BatchRun recover = t->Tune("--recover " + journal);
                bool nothing =
                    recover.err.find("nothing from it can be finished") != std::string::npos;
                EXPECT_EQ(nothing ? 1 : 0, recover.status) << recover.out << recover.err;
                EXPECT_TRUE(nothing ? files() == original : files() == done)
                    << "recovered half way";
                BatchRun undo = t->Tune("--undo " + journal);
                EXPECT_EQ(nothing ? 1 : 0, undo.status) << undo.out << undo.err;
            } else {
                EXPECT_TRUE(original == files()) << "nothing is written before the journal";
            }
            EXPECT_TRUE(original == files()) << "not undone";
            EXPECT_EQ(listing, Names(t->dir + "/lib")) << "nothing beside the files";
            ASSERT_LT(n, 50);
        }
    }
}

// Patches in place must never change a file's length, so the test passes a size check that holds
// at any moment of the run.
TEST_F(BatchTuneTest, ARunKilledAtAnyWriteIsRecoveredOrUndone) {
    // Two files: the journal's records and the patches are all the writes of the run.
    ASSERT_EQ(
        0,
        system(
            ("cd '" + dir + "/lib' && rm bass.wav flute.xi organ.wav pad.wav pluck.wav").c_str()));
    // The two files are joined, so a state with one file tuned and the other untouched equals
    // neither reference and fails as half recovered.
    auto files = [&] { return Slurp(dir + "/lib/blip.wav") + Slurp(dir + "/lib/kit.xi"); };
    size_t size = files().size();
    KillAtEveryWrite(this, "--write", files, [&] { return files().size() == size; });
}

// The chunk is appended, then the RIFF size counts it: killed between, the file is the original
// with the chunk outside its form.
TEST_F(BatchTuneTest, ARootKeyAppendKilledAtAnyWriteIsRecoveredOrUndone) {
    // A file without a smpl chunk and one with: an append and a patch in one run.
    ASSERT_EQ(0, system(("cd '" + dir + "/lib' && rm flute.xi kit.xi organ.wav pad.wav pluck.wav " +
                         "bass.wav")
                            .c_str()));
    ASSERT_EQ(0, Tune("--csv --root-key --journal first.hj lib").status);
    ASSERT_EQ(0, system(("cd '" + dir + "/lib' && cp blip.wav keyed.wav").c_str()));
    ASSERT_EQ(0, Tune("--undo first.hj").status);
    auto files = [&] { return Slurp(dir + "/lib/blip.wav") + Slurp(dir + "/lib/keyed.wav"); };
    std::string plain = Slurp(dir + "/lib/blip.wav");
    KillAtEveryWrite(this, "--root-key", files, [&] {
        std::string now = Slurp(dir + "/lib/blip.wav");
        return now == plain || (now.size() == plain.size() + 44 &&
                                now.substr(8, plain.size() - 8) == plain.substr(8));
    });
}

// --undo of an appended chunk puts the size back, then cuts the chunk off: killed before or after
// any of its writes it leaves nothing beside the file, and the next --undo finishes.
TEST_F(BatchTuneTest, ARootKeyUndoKilledAtAnyWriteIsFinishedByTheNext) {
    ASSERT_EQ(0, system(("cd '" + dir + "/lib' && rm flute.xi kit.xi organ.wav pad.wav pluck.wav " +
                         "bass.wav")
                            .c_str()));
    ASSERT_EQ(0, Tune("--csv --root-key --journal first.hj lib").status);
    ASSERT_EQ(0, system(("cd '" + dir + "/lib' && cp blip.wav keyed.wav").c_str()));
    ASSERT_EQ(0, Tune("--undo first.hj").status);
    std::string plain = Slurp(dir + "/lib/blip.wav"), keyed = Slurp(dir + "/lib/keyed.wav");
    std::vector<std::string> listing = Names(dir + "/lib");
    for (const char *knob : {"HARMOLA_KILL_BEFORE_WRITE", "HARMOLA_KILL_AFTER_WRITE"}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(knob) + "=" + std::to_string(n));
            std::string journal = std::string(knob) + std::to_string(n) + ".hj";
            ASSERT_EQ(0, Tune("--csv --root-key --journal " + journal + " lib").status);
            int raw = KilledAt(this, knob, n, "--undo " + journal);
            EXPECT_EQ(listing, Names(dir + "/lib")) << "nothing beside the files";
            BatchRun undo = Tune("--undo " + journal);
            EXPECT_EQ(0, undo.status) << undo.out << undo.err;
            EXPECT_TRUE(plain == Slurp(dir + "/lib/blip.wav"));
            EXPECT_TRUE(keyed == Slurp(dir + "/lib/keyed.wav"));
            if (EndedWell(raw)) {
                // keyed.wav's key is the one it holds already: undo writes blip.wav alone.
                EXPECT_GT(n, 2) << "the size and the cut";
                break;
            }
            ASSERT_LT(n, 10);
        }
    }
}

// Another program writes the file while the chunk is being added: nothing is copied, so its
// write stays.
TEST_F(BatchTuneTest, AWriteDuringARootKeyAppendIsNotLost) {
    std::string path = dir + "/lib/blip.wav";
    std::string plain = Slurp(path);
    // The journal's magic line and commit, then the chunk: killed once it is on the disk.
    int raw = KilledAt(this, "HARMOLA_KILL_AFTER_WRITE", 3,
                       "--csv --root-key --journal j.hj lib/blip.wav");
    ASSERT_TRUE(Killed(raw)) << raw;
    ASSERT_EQ(plain.size() + 44, Slurp(path).size());
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(long(plain.size()) - 1);
        f.put('\x55');
    }
    BatchRun recover = Tune("--recover j.hj");
    EXPECT_EQ(0, recover.status) << recover.out << recover.err;
    std::string now = Slurp(path);
    ASSERT_EQ(plain.size() + 44, now.size());
    EXPECT_EQ('\x55', now[plain.size() - 1]) << "the other program's write is lost";
    EXPECT_EQ("smpl", now.substr(plain.size(), 4));
    // --undo takes the chunk out again and keeps the other write too.
    EXPECT_EQ(0, Tune("--undo j.hj").status);
    std::string changed = plain;
    changed.back() = '\x55';
    EXPECT_TRUE(changed == Slurp(path));
}

// The chunk goes into the file itself: its inode, hard links, mode (set-id bits too, when root
// writes) and owner stay, through --undo as well.
TEST_F(BatchTuneTest, ARootKeyAppendKeepsTheInodeLinksAndMode) {
    std::string path = dir + "/lib/blip.wav", hard = dir + "/lib/hard.wav";
    ASSERT_EQ(0, link(path.c_str(), hard.c_str()));
    mode_t mode = geteuid() == 0 ? 06754 : 0754;
    ASSERT_EQ(0, chmod(path.c_str(), mode));
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    std::string plain = Slurp(path);
    std::vector<std::string> listing = Names(dir + "/lib");
    for (const char *step : {"--csv --root-key --journal k.hj lib/blip.wav", "--undo k.hj"}) {
        SCOPED_TRACE(step);
        BatchRun r = Tune(step);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        struct stat after;
        ASSERT_EQ(0, stat(path.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(2u, after.st_nlink);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_TRUE(Slurp(hard) == Slurp(path)) << "the hard link sees the same bytes";
        EXPECT_EQ(listing, Names(dir + "/lib"));
    }
    EXPECT_TRUE(plain == Slurp(path));
}

// A read-only file of root's in a folder anyone may write: as nobody, the run is refused the
// write as --write is, and the file is left as it was.
TEST_F(BatchTuneTest, ARootKeyIsNotAddedToAFileTheUserMayNotWrite) {
    if (geteuid() != 0 || system("command -v setpriv >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    }
    std::string open = dir + "/open";
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(open.c_str(), 0777));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    std::filesystem::copy_file(dir + "/lib/blip.wav", open + "/blip.wav");
    ASSERT_EQ(0, chmod((open + "/blip.wav").c_str(), 0444));
    std::string plain = Slurp(open + "/blip.wav");
    std::string cmd = "cd '" + open +
                      "' && setpriv --reuid=65534 --regid=65534 --clear-groups '" HARMOLA_TUNE_EXE
                      "' --csv --root-key --journal j.hj blip.wav >out.txt 2>err.txt";
    int raw = system(cmd.c_str());
    std::string err = Slurp(open + "/err.txt");
    ASSERT_TRUE(WIFEXITED(raw)) << raw;
    EXPECT_EQ(1, WEXITSTATUS(raw)) << err;
    EXPECT_NE(std::string::npos, err.find("blip.wav: not written: Permission denied")) << err;
    EXPECT_TRUE(plain == Slurp(open + "/blip.wav"));
    struct stat st;
    ASSERT_EQ(0, stat((open + "/blip.wav").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0444u, st.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"blip.wav", "err.txt", "j.hj", "out.txt"}), Names(open));
}

// SIGTERM to the main process must stop its workers too and still leave a usable report of what
// was finished.
TEST_F(BatchTuneTest, SigtermToTheRunLeavesNoProcessAndAReport) {
    // The extra copies give the two workers enough to do to be seen before the run is over.
    for (int i = 0; i < 30; i++) {
        std::filesystem::copy_file(dir + "/lib/pad.wav",
                                   dir + "/lib/pad" + std::to_string(i) + ".wav");
    }
    pid_t pid = fork();
    // The child redirects its own output and then becomes the tool, so `pid` is the tool's main
    // process itself, with no shell in between to take the signal. If something fails it leaves
    // through _exit, which keeps it from running the test program's exit handlers and flushing its
    // copied buffers.
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("out.txt", "w", stdout) ||
            !freopen("err.txt", "w", stderr)) {
            _exit(127);
        }
        execl(HARMOLA_TUNE_EXE, "harmola-tune", "--csv", "-j", "2", "lib", (char *)nullptr);
        _exit(127);
    }
    // Wait for the workers, then end the run.
    std::vector<pid_t> workers;
    // Looks up to 200 times, 20 ms apart, so about 4 s at most besides the scanning. The list is
    // cleared on each pass because workers seen earlier may be gone.
    for (int tries = 0; tries < 200 && workers.size() < 2; tries++) {
        usleep(20000);
        workers.clear();
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // /proc also holds entries that are no processes, and a process can end between the
            // listing and the read; both are passed over.
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
                continue;
            }
            // The second field is the program's name in brackets and may itself hold blanks or
            // brackets, so reading starts after the last ')'. "42 (a) b) S 7" leaves "S 7": the
            // state, then the parent.
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            char state;
            pid_t parent;
            rest >> state >> parent;
            // Only direct children of the run count, which leaves out other copies of the tool on
            // the machine.
            if (parent == pid) {
                workers.push_back(pid_t(std::stoi(entry.path().filename().string())));
            }
        }
    }
    ASSERT_EQ(2u, workers.size());
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting collects the main process, so its exit status can be read and nothing of it is left
    // behind.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The run must have caught the signal and exited by itself: 128 + 15 = 143 as an ordinary exit
    // status, not a death by signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(128 + SIGTERM, WEXITSTATUS(status));
    for (pid_t w : workers) {
        // Signal 0 delivers nothing and only asks whether the process exists. A worker that ended
        // but was never collected would still count as there.
        EXPECT_NE(0, kill(w, 0)) << "worker " << w << " is still there";
    }
    EXPECT_NE(std::string::npos, Slurp(dir + "/err.txt").find("interrupted"));
    EXPECT_EQ(0u, Slurp(dir + "/out.txt").find("file,sample,")) << "the report of what was done";
}

// With a file size limit of 0 no regular file can grow, so the workers' own output to files fails.
// The run must say so and name the files it did not analyse, not just print a shorter report.
TEST_F(BatchTuneTest, AFileSizeLimitFailsLoudly) {
    for (const char *jobs : {"-j 1", "-j 2"}) {
        // Messages go through a pipe, which the limit does not stop.
        std::string cmd = "cd '" + dir + "' && (ulimit -f 0; exec '" HARMOLA_TUNE_EXE "' --csv " +
                          jobs + " lib 2>&1 >/dev/null) | cat >err.txt; exit ${PIPESTATUS[0]}";
        // bash is asked for by name because PIPESTATUS is its own: it gives the tool's status
        // where the pipe would give that of cat. The limit is set in the inner shell only, so cat
        // can still write err.txt. In that shell 2>&1 comes before >/dev/null, which sends the
        // messages to the pipe and drops the report.
        int raw = system(("bash -c " + Quote(cmd)).c_str());
        std::string err = Slurp(dir + "/err.txt");
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << jobs << " " << raw << "\n" << err;
        EXPECT_NE(std::string::npos, err.find("File too large")) << jobs << "\n" << err;
        EXPECT_NE(std::string::npos, err.find("lib/kit.xi was not analysed")) << jobs << "\n"
                                                                              << err;
    }
}

// Offsets at which two files of one size differ.
std::vector<size_t> Differences(const std::string &a, const std::string &b) {
    // Compares only as far as the shorter string reaches, so callers check the sizes themselves.
    // RootKeysAreWrittenInPlaceAndUndone uses this on purpose: for a file that has grown, only the
    // old part is compared.
    std::vector<size_t> at;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (a[i] != b[i]) {
            at.push_back(i);
        }
    }
    return at;
}

// A JSON row's value for the key, as it stands in the text.
std::string JsonValue(const std::string &row, const std::string &key) {
    // A text search for one key, not a parser. In {"target": "C-4", "new_rate": 8000} it returns
    // "C-4" with its quotes for target and 8000 for new_rate, so comparisons also tell strings
    // from numbers. A key that is absent gives an empty string.
    size_t at = row.find("\"" + key + "\": ");
    if (at == std::string::npos) {
        return "";
    }
    // Steps over the key and the four characters around it: two quotes, the colon and the blank.
    at += key.size() + 4;
    // A string ends at the next quote, so a value with an escaped quote inside would be cut there;
    // anything else ends at a comma or the closing brace.
    size_t end = row[at] == '"' ? row.find('"', at + 1) + 1 : row.find_first_of(",}", at);
    return row.substr(at, end - at);
}

// One tone is written by sox in many sample formats. The analysis must give the same frequency for
// each, to the last digit, and --write may touch nothing but the rate fields.
TEST_F(BatchTuneTest, FilesOtherProgramsWriteMeasureAsSixteenBitMono) {
    if (system("command -v sox >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    // What sox is told to write, the kind the report must show, and how many adjacent bytes may
    // change. An empty kind is not checked.
    struct Case {
        const char *name;
        const char *options; // sox's output options
        const char *kind;
        size_t rateBytes; // the bytes --write may change: rate and byte rate, or the 80-bit rate
    };
    const Case cases[] = {
        {"ref.wav", "-b 16", "WAV, 16-bits mono", 8},
        {"u8.wav", "-b 8", "WAV, 8-bits mono", 8},
        {"s24.wav", "-b 24", "WAV, 24-bits mono", 8},
        {"s32.wav", "-b 32", "WAV, 32-bits mono", 8},
        {"f32.wav", "-e floating-point -b 32", "WAV, 32-bits float mono", 8},
        {"f64.wav", "-e floating-point -b 64", "WAV, 64-bits float mono", 8},
        {"stereo.wav", "-b 16 -c 2", "WAV, 16-bits stereo", 8},
        {"six.wav", "-b 24 -c 6", "WAV, 24-bits 6 channels", 8},
        {"s16.aiff", "-b 16", "AIFF, 16-bits mono", 10},
        {"s24.aiff", "-b 24 -c 2", "AIFF, 24-bits stereo", 10},
        {"f32.aifc", "-e floating-point -b 32", "", 10},
    };
    ASSERT_EQ(0, system(("mkdir '" + dir + "/sox'").c_str()));
    std::string names;
    for (const Case &c : cases) {
        // -D turns dithering off, so no random noise sets the files apart, and -n takes the tone
        // from synth instead of an input file. Half a second at 22050 Hz is 11025 points, and the
        // gain of -3 dB leaves room below full scale.
        std::string cmd = "sox -D -n -r 22050 " + std::string(c.options) + " '" + dir + "/sox/" +
                          c.name + "' synth 0.5 sine 440 gain -3 2>/dev/null";
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
        names += std::string(" sox/") + c.name;
    }
    std::vector<std::string> before;
    // Read before the run, which overwrites the files.
    for (const Case &c : cases) {
        before.push_back(Slurp(dir + "/sox/" + c.name));
    }
    BatchRun r = Tune("--json -j 1 --write" + names);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(std::size(cases), rows.size()) << r.out;
    // ref.wav, the plain 16-bit mono file, is the first argument and so the first row. Frequencies
    // are compared as text, which leaves no room for rounding.
    std::string reference = JsonValue(rows[0], "measured_hz");
    for (size_t i = 0; i < rows.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ("\"tuned\"", JsonValue(rows[i], "verdict"));
        EXPECT_EQ(reference, JsonValue(rows[i], "measured_hz")) << rows[i];
        if (c.kind[0] != 0) {
            EXPECT_EQ(std::string("\"") + c.kind + "\"", JsonValue(rows[i], "kind"));
        }
        EXPECT_EQ("true", JsonValue(rows[i], "written"));
        std::string after = Slurp(dir + "/sox/" + c.name);
        ASSERT_EQ(before[i].size(), after.size());
        std::vector<size_t> changed = Differences(before[i], after);
        ASSERT_FALSE(changed.empty()) << "the rate was not written";
        // The span from the first changed byte to the last must fit the rate fields: changes from
        // 24 to 31 give 7, which is below 8.
        EXPECT_LT(changed.back() - changed.front(), c.rateBytes) << "more than the rate changed";
    }
}

TEST_F(BatchTuneTest, MendedWavLayoutsSaveTheirRateOnTheSampleScreen) {
    // A 16-bit tone in files laid out as other programs write them.
    Bytes tone;
    for (int i = 0; i < 11025; i++) {
        Put16(tone, uint16_t(int16_t(12000 * std::sin(2 * 3.14159265358979 * 330 * i / 11025))));
    }
    auto layout = [&] {
        WavLayout l;
        l.rate = 11025;
        l.bits = 16;
        l.data = tone;
        return l;
    };
    WavLayout junk = layout();
    WavChunk odd = MakeChunk("bext", Bytes(7, 'b'));
    odd.body.push_back(0); // the pad byte of an odd chunk
    junk.beforeFormat = {MakeChunk("JUNK", Bytes(28, 0)), odd};
    WavLayout fmt18 = layout();
    fmt18.formatSize = 18;
    fmt18.formatExtra = {0, 0};
    WavLayout extensible = layout();
    MakeExtensible(extensible, 1);
    const struct {
        const char *name;
        WavLayout layout;
    } files[] = {{"a-junk.wav", junk}, {"b-fmt18.wav", fmt18}, {"c-ext.wav", extensible}};
    ASSERT_EQ(0, system(("mkdir '" + dir + "/screen' '" + dir + "/tune'").c_str()));
    for (const auto &f : files) {
        ASSERT_TRUE(WriteFile(dir + "/screen/" + f.name, BuildWav(f.layout)));
        ASSERT_TRUE(WriteFile(dir + "/tune/" + f.name, BuildWav(f.layout)));
    }
    // The listing is "..", then the three files: choose each in turn and save it.
    std::string script;
    for (int n = 1; n <= 3; n++) {
        for (int k = 0; k < n; k++) {
            script += "key Down\n";
        }
        script += "key Enter\nticks 1\nmove 550 36\nticks 1\ndown\nticks 1\nup\nticks 1\n";
        for (int k = 0; k < n; k++) {
            script += "key Up\n";
        }
    }
    script += "key Esc\n";
    std::ofstream(dir + "/screen/script.txt") << script;
    ASSERT_EQ(0,
              system(("cd '" + dir + "/screen' && '" HARMOLA_HEADLESS_EXE "' script.txt >/dev/null")
                         .c_str()));
    BatchRun r = Tune("--csv --write --exact tune");
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        std::string original = [&] {
            Bytes b = BuildWav(f.layout);
            return std::string(b.begin(), b.end());
        }();
        std::string saved = Slurp(dir + "/screen/" + f.name);
        std::vector<size_t> changed = Differences(original, saved);
        ASSERT_FALSE(changed.empty()) << "not saved";
        size_t rateAt = WavFormatOffset(f.layout) + 12;
        EXPECT_GE(changed.front(), rateAt);
        EXPECT_LT(changed.back(), rateAt + 8) << "only the rate and the byte rate";
        EXPECT_TRUE(saved == Slurp(dir + "/tune/" + f.name)) << "harmola-tune writes the same";
    }
}

TEST_F(BatchTuneTest, PreciseRowsCarryBothAnswersAndWriteTheSameBytes) {
    std::string before = Snapshot();
    BatchRun exact = Tune("--json -j 1 --exact lib");
    BatchRun precise = Tune("--json -j 1 --precise lib");
    EXPECT_EQ(0, exact.status) << exact.err;
    EXPECT_EQ(0, precise.status) << precise.err;
    std::vector<std::string> plain = Lines(exact.out), both = Lines(precise.out);
    ASSERT_EQ(plain.size(), both.size());
    for (size_t i = 0; i < plain.size(); i++) {
        SCOPED_TRACE(plain[i]);
        EXPECT_EQ(std::string::npos, plain[i].find("precise_hz")) << "not with --exact";
        EXPECT_NE("", JsonValue(plain[i], "measured_cents"));
        EXPECT_EQ(JsonValue(plain[i], "measured_hz"), JsonValue(both[i], "measured_hz"));
        std::string hz = JsonValue(both[i], "precise_hz");
        EXPECT_NE(std::string::npos, hz.find('.')) << both[i];
        for (const char *flag : {"unsure", "octave_changed"}) {
            std::string v = JsonValue(both[i], flag);
            EXPECT_TRUE(v == "true" || v == "false") << flag << " " << v;
        }
        std::string stretch = JsonValue(both[i], "inharmonicity");
        EXPECT_TRUE(!stretch.empty() && stretch[0] != '"' && atof(stretch.c_str()) >= 0.0)
            << stretch;
        EXPECT_EQ(std::string::npos, both[i].find("nan")) << both[i];
    }
    // --precise writes the bytes that --write writes, to other values at most: a WAV's rate and
    // byte rate, an XI sample's finetune and relative note.
    ASSERT_EQ(0, system(("cp -r '" + dir + "/lib' '" + dir + "/fresh' && cp -r '" + dir +
                         "/lib' '" + dir + "/exact'")
                            .c_str()));
    EXPECT_EQ(0, Tune("--csv --write --exact exact").status);
    EXPECT_EQ(0, Tune("--csv --write --precise lib").status);
    auto patchable = [](const std::string &name, size_t at) {
        if (name.find(".wav") != std::string::npos) {
            return at >= 24 && at < 32;
        }
        for (int k = 0; k < 16; k++) {
            if (at == XiSampleHeaderOffset(k) + 13 || at == XiSampleHeaderOffset(k) + 16) {
                return true;
            }
        }
        return false;
    };
    for (const char *name :
         {"bass.wav", "blip.wav", "flute.xi", "kit.xi", "organ.wav", "pad.wav", "pluck.wav"}) {
        SCOPED_TRACE(name);
        std::string untouched = Slurp(dir + "/fresh/" + name);
        for (const char *folder : {"/exact/", "/lib/"}) {
            std::string written = Slurp(dir + folder + name);
            ASSERT_EQ(untouched.size(), written.size());
            for (size_t at : Differences(untouched, written)) {
                EXPECT_TRUE(patchable(name, at)) << folder << " byte " << at;
            }
        }
    }
    EXPECT_NE(before, Snapshot());
}

// The screen's copies are made before harmola-tune writes to lib/, so all three results start from
// the same files. The plain copy proves that the option matters: without it the match could come
// from two equal corrections.
TEST_F(BatchTuneTest, ThePreciseSampleScreenSavesWhatPreciseWritesWrites) {
    SaveOnScreen("screen", "--precise");
    SaveOnScreen("plain", "");
    BatchRun r = Tune("--write --precise --json lib/pluck.wav lib/kit.xi");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(Slurp(dir + "/screen/pluck.wav") == Slurp(dir + "/lib/pluck.wav"));
    EXPECT_TRUE(Slurp(dir + "/screen/kit.xi") == Slurp(dir + "/lib/kit.xi"));
    // And they differ from what the exact analysis saves: the kit's piano is 17 c sharp, which
    // the exact analysis reads as 18.3 c.
    EXPECT_FALSE(Slurp(dir + "/plain/kit.xi") == Slurp(dir + "/screen/kit.xi"));
}

TEST_F(BatchTuneTest, TargetsAndReferencesAimTheCorrection) {
    // blip.wav measures 332.03125 Hz at 8000 Hz; flute.xi 259.81243896484375 Hz at 8363 Hz
    // (its relative note and finetune 0).
    const double blip = 332.03125, flute = 259.81243896484375;
    struct Case {
        const char *options;
        double target; // the frequency the fundamental is to play as
        const char *note;
    };
    const Case cases[] = {
        {"", 261.6255653, "C-4"},
        {"--target A-4", 440.0, "A-4"},
        {"--target 69", 440.0, "A-4"},
        {"--target A#3", 440.0 * std::pow(2.0, -11 / 12.0), "Bb3"}, // as the screens name it
        {"--target Eb5", 440.0 * std::pow(2.0, 6 / 12.0), "Eb5"},
        {"--reference 432", 432.0 * std::pow(2.0, -9 / 12.0), "C-4"},
        {"--reference 442 --target A-4", 442.0, "A-4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        BatchRun r =
            Tune(std::string("--json --exact ") + c.options + " lib/blip.wav lib/flute.xi");
        EXPECT_EQ(0, r.status) << r.err;
        std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ(std::string("\"") + c.note + "\"", JsonValue(rows[0], "target"));
        // WAV: the new rate, truncated; XI: the relative note and finetune of that rate at 8363.
        EXPECT_EQ(std::to_string(int(c.target / blip * 8000)), JsonValue(rows[0], "new_rate"));
        double v = 12 * std::log2(c.target / flute) + 48;
        int n = int(v), fine = int((v - n) * 128);
        if (fine > 64) {
            n++, fine -= 128;
        }
        EXPECT_EQ(std::to_string(n - 48), JsonValue(rows[1], "new_relnote"));
        EXPECT_EQ(std::to_string(fine), JsonValue(rows[1], "new_finetune"));
        EXPECT_EQ(std::string(c.options).find("--reference") != std::string::npos,
                  rows[0].find("reference_hz") != std::string::npos);
    }
    // --nearest keeps each sample's own note: blip is E-4 16 c sharp, flute C-4 12 c flat.
    BatchRun nearest = Tune("--json --exact --nearest lib/blip.wav lib/flute.xi");
    std::vector<std::string> rows = Lines(nearest.out);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("\"E-4\"", JsonValue(rows[0], "target"));
    EXPECT_EQ("-12.6", JsonValue(rows[0], "correction_cents"));
    EXPECT_EQ("\"C-4\"", JsonValue(rows[1], "target"));
    EXPECT_EQ("12.0", JsonValue(rows[1], "correction_cents"));
}

// 11 and 132 are the nearest numbers outside the accepted notes, 12 to 131, and 481 is just above
// the highest reference. 440x checks that a number with something after it is not read as 440, and
// --nearest contradicts a fixed target.
TEST_F(BatchTuneTest, BadTargetsAndReferencesAreUsageErrors) {
    for (const char *options :
         {"--target H-4", "--target C-10", "--target 11", "--target 132", "--reference 0",
          "--reference nan", "--reference 481", "--reference 440x", "--target C-4 --nearest"}) {
        BatchRun r = Tune(std::string("--csv ") + options + " lib/blip.wav");
        EXPECT_EQ(2, r.status) << options;
        // An empty report shows that the run stopped before it printed even the CSV heading.
        EXPECT_TRUE(r.out.empty()) << options;
    }
}

// A-4 is far from the default target, so the corrections are large, yet the files must keep their
// length and change in the rate and byte rate only.
TEST_F(BatchTuneTest, AnotherTargetWritesOnlyTheSameBytes) {
    ASSERT_EQ(0, system(("cp -r '" + dir + "/lib' '" + dir + "/fresh'").c_str()));
    EXPECT_EQ(0, Tune("--csv --write --target A-4 lib").status);
    for (const char *name : {"bass.wav", "blip.wav", "organ.wav", "pad.wav", "pluck.wav"}) {
        std::string fresh = Slurp(dir + "/fresh/" + name), written = Slurp(dir + "/lib/" + name);
        ASSERT_EQ(fresh.size(), written.size()) << name;
        for (size_t at : Differences(fresh, written)) {
            EXPECT_TRUE(at >= 24 && at < 32) << name << " byte " << at;
        }
    }
}

TEST_F(BatchTuneTest, AnSfzPlaysTheLibraryInTuneAndTouchesNoFile) {
    std::string before = Snapshot();
    BatchRun r = Tune("--csv --exact --sfz lib.sfz lib");
    EXPECT_EQ(0, r.status) << r.err;
    std::string sfz = Slurp(dir + "/lib.sfz");
    // blip.wav is E-4 (MIDI 64) 16 c sharp by the exact analysis: played there 13 c lower.
    size_t blip = sfz.find("sample=lib/blip.wav\n");
    ASSERT_NE(std::string::npos, blip) << sfz;
    std::string region = sfz.substr(blip, sfz.find("<region>", blip) - blip);
    EXPECT_NE(std::string::npos, region.find("pitch_keycenter=64\n")) << region;
    EXPECT_NE(std::string::npos, region.find("tune=-13\n")) << region;
    for (const char *name : {"bass.wav", "organ.wav", "pad.wav", "pluck.wav"}) {
        EXPECT_NE(std::string::npos, sfz.find(std::string("sample=lib/") + name)) << name;
    }
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(1, Tune("--csv --sfz missing/lib.sfz lib").status);
}

// What --sfz finds where it is to write, and what it does there.
struct SfzTargetCase {
    const char *what;
    const char *setUp; // shell commands run in the test's folder first
    const char *args;
    int status;
    const char *err; // a line stderr holds; "" for none at all
    bool written;    // the SFZ is harmola-tune's new one; else it is as it was (or missing)
};

TEST_F(BatchTuneTest, AnSfzNeverTakesTheNameOfAnInputOrAFileItDidNotMake) {
    const char *const mark = "// Made by harmola-tune: ";
    // clang-format off
    const SfzTargetCase cases[] = {
        {"the shell put a WAV where the SFZ's name goes", "",
         "--sfz lib/bass.wav lib/blip.wav lib/pad.wav", 2,
         "harmola-tune: --sfz needs a file name ending in .sfz, not lib/bass.wav", false},
        {"a name in capitals", "", "--sfz LIB.SFZ lib", 0, "", true},
        {"a link to an input", "ln -s lib/blip.wav x.sfz", "--force --sfz x.sfz lib", 1,
         "harmola-tune: x.sfz: the same file as lib/blip.wav, which is being tuned: not written "
         "over", false},
        {"a hard link to an input given", "ln lib/blip.wav x.sfz",
         "--force --sfz x.sfz lib/pad.wav lib/blip.wav", 1,
         "harmola-tune: x.sfz: the same file as lib/blip.wav, which is being tuned: not written "
         "over", false},
        {"a hard link to an input found by -r", "mkdir lib/sub && mv lib/pad.wav lib/sub && "
         "ln lib/sub/pad.wav x.sfz", "--force -r --sfz x.sfz lib", 1,
         "harmola-tune: x.sfz: the same file as lib/sub/pad.wav, which is being tuned: not "
         "written over", false},
        {"an input given by that name", "cp lib/blip.wav x.sfz", "--force --sfz x.sfz x.sfz", 1,
         "harmola-tune: x.sfz: the same file as x.sfz, which is being tuned: not written over",
         false},
        {"a file harmola-tune did not make", "echo '<region> sample=mine.wav' > x.sfz",
         "--sfz x.sfz lib", 1,
         "harmola-tune: x.sfz: not an SFZ that harmola-tune made (its first line is not \"// "
         "Made by harmola-tune: ...\"), not written over without --force", false},
        {"the same, forced", "echo '<region> sample=mine.wav' > x.sfz", "--force --sfz x.sfz lib",
         0, "", true},
        {"its own earlier output", "printf '// Made by harmola-tune: old\\n<group>\\n' > x.sfz",
         "--sfz x.sfz lib", 0, "", true},
        {"a link to its own earlier output", "mkdir keep && printf '// Made by harmola-tune: "
         "old\\n' > keep/x.sfz && ln -s keep/x.sfz x.sfz", "--sfz x.sfz lib", 0, "", true},
        {"an empty file", ": > x.sfz", "--sfz x.sfz lib", 0, "", true},
        {"a link that leads nowhere", "ln -s nowhere.sfz x.sfz", "--force --sfz x.sfz lib", 1,
         "harmola-tune: x.sfz: a symbolic link that leads nowhere, not followed", false},
        {"a folder", "mkdir x.sfz", "--force --sfz x.sfz lib", 1,
         "harmola-tune: x.sfz: not a regular file, not written over", false},
        {"a folder that is not there", "", "--sfz missing/x.sfz lib", 1,
         "harmola-tune: missing/x.sfz: cannot write: No such file or directory", false},
    };
    // clang-format on
    std::string inputs = Snapshot();
    for (const SfzTargetCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("cd '" + dir + "' && rm -rf x.sfz LIB.SFZ keep").c_str()));
        if (c.setUp[0] != 0) {
            ASSERT_EQ(0, system(("cd '" + dir + "' && " + c.setUp).c_str()));
        }
        std::string sfz = strstr(c.args, "LIB.SFZ") != nullptr ? "LIB.SFZ" : "x.sfz";
        std::string before = Slurp(dir + "/" + sfz);
        BatchRun r = Tune("--csv " + std::string(c.args));
        EXPECT_EQ(c.status, r.status) << r.err;
        if (c.err[0] == 0) {
            // A written SFZ is journalled: the run names its journal, and says nothing else.
            EXPECT_EQ(0u, r.err.find("harmola-tune: journal: " + dir + "/state/harmola/")) << r.err;
            EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        } else {
            EXPECT_NE(std::string::npos, r.err.find(std::string(c.err) + "\n")) << r.err;
        }
        if (c.status != 0) {
            EXPECT_EQ("", r.out) << "refused before the analysis";
        }
        std::string after = Slurp(dir + "/" + sfz);
        if (c.written) {
            EXPECT_EQ(0u, after.find(mark)) << after;
            // Named from the folder of the file written, which a link leads to.
            std::string blip =
                strstr(c.setUp, "keep/") != nullptr ? "../lib/blip.wav" : "lib/blip.wav";
            EXPECT_NE(std::string::npos, after.find("sample=" + blip + "\n")) << after;
        } else {
            EXPECT_EQ(before, after);
        }
        std::filesystem::file_status link = std::filesystem::symlink_status(dir + "/x.sfz");
        if (strstr(c.setUp, "ln -s") != nullptr) {
            EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays";
        }
        ASSERT_EQ(0, system(("cd '" + dir +
                             "' && [ ! -d lib/sub ] || mv lib/sub/pad.wav lib/ && "
                             "rm -rf lib/sub")
                                .c_str()));
        EXPECT_EQ(inputs, Snapshot()) << "no input changed";
    }
}

// An SFZ goes into the run's journal: a run killed before or after any of its writes, or
// failing at one, leaves the old SFZ or the new one whole; --recover finishes it (or says that
// nothing was committed), and --undo puts back the one that was there, or removes a new one.
TEST_F(BatchTuneTest, AnSfzKilledAroundItsWriteIsTheOldOneOrTheNewOne) {
    const std::string old = "// Made by harmola-tune: old\n<group>\n";
    ASSERT_EQ(0, Tune("--csv --sfz new.sfz --journal made.hj lib").status);
    std::string made = Slurp(dir + "/new.sfz");
    for (bool existed : {true, false}) {
        for (const char *knob :
             {"HARMOLA_KILL_BEFORE_WRITE", "HARMOLA_KILL_AFTER_WRITE", "HARMOLA_FAIL_AT_WRITE"}) {
            for (int n = 1;; n++) {
                SCOPED_TRACE(std::string(knob) + "=" + std::to_string(n) +
                             (existed ? ", over an old SFZ" : ", a new SFZ"));
                std::filesystem::remove(dir + "/x.sfz");
                std::filesystem::remove(dir + "/x.hj");
                if (existed) {
                    std::ofstream(dir + "/x.sfz") << old;
                }
                int raw = KilledAt(this, knob, n, "--csv --sfz x.sfz --journal x.hj lib");
                bool done = EndedWell(raw);
                std::string now =
                    std::filesystem::exists(dir + "/x.sfz") ? Slurp(dir + "/x.sfz") : "(none)";
                EXPECT_TRUE(now == made || now == (existed ? old : "(none)")) << now;
                if (done) {
                    EXPECT_TRUE(std::filesystem::exists(dir + "/x.hj")) << "the SFZ is journalled";
                }
                if (std::filesystem::exists(dir + "/x.hj")) {
                    // A commit that was made is finished; one that was not leaves it as it is.
                    BatchRun recover = Tune("--recover x.hj");
                    std::string recovered =
                        std::filesystem::exists(dir + "/x.sfz") ? Slurp(dir + "/x.sfz") : "(none)";
                    EXPECT_TRUE(recovered == made || recovered == now) << recover.err;
                    BatchRun undo = Tune("--undo x.hj");
                    if (recover.status == 0) {
                        EXPECT_EQ(0, undo.status) << undo.out << undo.err;
                    }
                    if (existed) {
                        EXPECT_EQ(old, Slurp(dir + "/x.sfz")) << undo.out << undo.err;
                    } else {
                        EXPECT_FALSE(std::filesystem::exists(dir + "/x.sfz")) << undo.err;
                    }
                }
                for (const auto &entry : std::filesystem::directory_iterator(dir)) {
                    std::string name = entry.path().filename().string();
                    if (name.rfind(".x.sfz.harmola-", 0) == 0) {
                        std::filesystem::remove(entry.path()); // a killed rename's temporary
                    }
                }
                if (done || n > 50) {
                    EXPECT_TRUE(done) << "a run with no knob left ends well";
                    break;
                }
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/state")) << "every journal was named";
}

TEST_F(BatchTuneTest, RootKeysAreWrittenInPlaceAndUndone) {
    // A 440 Hz tone with a smpl chunk saying C-4; one without; and an XI file.
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    for (int i = 0; i < 22050; i++) {
        Put16(layout.data,
              uint16_t(int16_t(12000 * std::sin(2 * 3.14159265358979 * 440 * i / 22050))));
    }
    Bytes sampler;
    for (uint32_t v : {0u, 0u, 45351u, 60u, 0u, 0u, 0u, 0u, 0u}) {
        Put32(sampler, v);
    }
    WavLayout withChunk = layout;
    withChunk.afterData = {MakeChunk("smpl", sampler)};
    ASSERT_TRUE(WriteFile(dir + "/smpl.wav", BuildWav(withChunk)));
    ASSERT_TRUE(WriteFile(dir + "/plain.wav", BuildWav(layout)));
    std::string smplBefore = Slurp(dir + "/smpl.wav"), plainBefore = Slurp(dir + "/plain.wav");
    std::string kitBefore = Slurp(dir + "/lib/kit.xi");
    BatchRun r = Tune("--json --root-key --journal keys.hj smpl.wav plain.wav lib/kit.xi");
    EXPECT_EQ(1, r.status) << "an XI file cannot take a root key";
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(5u, rows.size()) << r.out;
    EXPECT_EQ("\"root key set\"", JsonValue(rows[0], "write_detail"));
    EXPECT_EQ("\"root key added\"", JsonValue(rows[1], "write_detail")) << rows[1];
    EXPECT_EQ("false", JsonValue(rows[2], "written")) << rows[2];
    EXPECT_NE(std::string::npos, JsonValue(rows[2], "write_detail").find("no root key")) << rows[2];
    // Only the unity note and the pitch fraction changed: A-4 (69), a small fraction.
    std::string after = Slurp(dir + "/smpl.wav");
    ASSERT_EQ(smplBefore.size(), after.size());
    size_t unity = after.rfind("smpl") + 8 + 12;
    for (size_t at : Differences(smplBefore, after)) {
        EXPECT_TRUE(at >= unity && at < unity + 8) << "byte " << at;
    }
    EXPECT_EQ(69, uint8_t(after[unity]));
    uint32_t fraction = uint8_t(after[unity + 4]) | uint8_t(after[unity + 5]) << 8 |
                        uint8_t(after[unity + 6]) << 16 | uint32_t(uint8_t(after[unity + 7])) << 24;
    EXPECT_LT(fraction, 0x20000000u) << "within 12.5 c above A-4";
    // The file without one got a smpl chunk at its end; the RIFF size grew with it.
    std::string plain = Slurp(dir + "/plain.wav");
    ASSERT_EQ(plainBefore.size() + 44, plain.size());
    for (size_t at : Differences(plainBefore, plain)) {
        EXPECT_TRUE(at >= 4 && at < 8) << "byte " << at;
    }
    EXPECT_EQ("smpl", plain.substr(plainBefore.size(), 4));
    EXPECT_EQ(69, uint8_t(plain[plainBefore.size() + 20]));
    uint32_t riff = uint8_t(plain[4]) | uint8_t(plain[5]) << 8 | uint8_t(plain[6]) << 16 |
                    uint32_t(uint8_t(plain[7])) << 24;
    EXPECT_EQ(plain.size() - 8, riff);
    EXPECT_TRUE(kitBefore == Slurp(dir + "/lib/kit.xi"));
    // Another program reads the rewritten file, every point of it.
    if (system("command -v sox >/dev/null 2>&1") == 0) {
        std::string soxi = "cd '" + dir + "' && test \"$(sox --i -s plain.wav)\" = 22050";
        EXPECT_EQ(0, system(soxi.c_str())) << "sox reads the file with its new chunk";
    }
    BatchRun again = Tune("--json --root-key --journal again.hj plain.wav");
    EXPECT_EQ("\"root key set\"", JsonValue(Lines(again.out)[0], "write_detail")) << "in place";
    EXPECT_EQ(0, Tune("--undo again.hj").status);
    BatchRun undo = Tune("--undo keys.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    EXPECT_TRUE(smplBefore == Slurp(dir + "/smpl.wav"));
    EXPECT_TRUE(plainBefore == Slurp(dir + "/plain.wav")) << "the added chunk is taken out";
    EXPECT_EQ(0, Tune("--undo keys.hj").status) << "undone twice is as before";
    // A smpl chunk too short to hold the root key: reported, and nothing written.
    Bytes cut;
    for (uint32_t v : {0u, 0u, 45351u, 60u}) {
        Put32(cut, v);
    }
    WavLayout cutLayout = layout;
    cutLayout.afterData = {MakeChunk("smpl", cut)};
    ASSERT_TRUE(WriteFile(dir + "/cut.wav", BuildWav(cutLayout)));
    std::string cutBefore = Slurp(dir + "/cut.wav");
    BatchRun refused = Tune("--csv --root-key --journal cut.hj cut.wav");
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("cut.wav: not written: its smpl (WAV) or INST "
                                                  "(AIFF) chunk is cut short"))
        << refused.err;
    EXPECT_TRUE(cutBefore == Slurp(dir + "/cut.wav"));
    EXPECT_EQ(2, Tune("--csv --root-key --write smpl.wav").status) << "one or the other";
}

// A tone of 1 s at 22050 Hz, `cents` away from A-4, as 16-bit points.
Bytes ToneAround440(double cents) {
    Bytes data;
    double hz = 440 * std::pow(2.0, cents / 1200);
    for (int i = 0; i < 22050; i++) {
        Put16(data, uint16_t(int16_t(12000 * std::sin(2 * 3.14159265358979 * hz * i / 22050))));
    }
    return data;
}

// The same, big-endian, as an AIFF file with an INST chunk or without one.
Bytes AiffToneAround440(double cents, bool inst) {
    Bytes little = ToneAround440(cents);
    Bytes data;
    for (size_t i = 0; i + 1 < little.size(); i += 2) {
        data.push_back(little[i + 1]);
        data.push_back(little[i]);
    }
    AiffCommon common;
    common.frames = uint32_t(data.size() / 2);
    AiffLayout layout;
    layout.chunks = {MakeCommChunk(common), MakeSsndChunk(data)};
    if (inst) {
        layout.chunks.push_back(MakeInstChunk(AiffInstrument{}));
    }
    return BuildAiff(layout);
}

// --root-key on sharp, flat and exact tones: the AIFF detune is the change that playback makes
// (a sharp sound gets a negative one), the WAV pitch fraction the sound's own; read back, both
// say where the sound lies, as root_key and root_cents above it.
TEST_F(BatchTuneTest, RootKeysOfSharpFlatAndExactTonesReadBackAsTheSound) {
    const struct {
        const char *label;
        double cents; // the tone's distance from A-4
        int detune;   // the sign of the AIFF detune written
    } cases[] = {
        {"4.6 c sharp", 4.6, -1},
        {"4.6 c flat", -4.6, +1},
        {"exact", 0, 0},
        {"70 c sharp, 30 c flat of Bb4", 70, +1},
    };
    std::string names;
    for (size_t c = 0; c < std::size(cases); c++) {
        std::string n = std::to_string(c);
        ASSERT_TRUE(
            WriteFile(dir + "/" + n + "inst.aiff", AiffToneAround440(cases[c].cents, true)));
        ASSERT_TRUE(
            WriteFile(dir + "/" + n + "bare.aiff", AiffToneAround440(cases[c].cents, false)));
        WavLayout wav;
        wav.rate = 22050;
        wav.bits = 16;
        wav.data = ToneAround440(cases[c].cents);
        ASSERT_TRUE(WriteFile(dir + "/" + n + "bare.wav", BuildWav(wav)));
        names += " " + n + "inst.aiff " + n + "bare.aiff " + n + "bare.wav";
    }
    BatchRun written = Tune("--json --root-key --journal keys.hj" + names);
    ASSERT_EQ(0, written.status) << written.err;
    BatchRun read = Tune("--json" + names);
    ASSERT_EQ(0, read.status) << read.err;
    std::vector<std::string> before = Lines(written.out), after = Lines(read.out);
    ASSERT_EQ(3 * std::size(cases), before.size()) << written.out;
    ASSERT_EQ(before.size(), after.size()) << read.out;
    for (size_t c = 0; c < std::size(cases); c++) {
        SCOPED_TRACE(cases[c].label);
        // The answer the root key follows: the precise estimate, the default.
        ASSERT_EQ("\"precise\"", JsonValue(before[3 * c], "answer"));
        double hz = std::stod(JsonValue(before[3 * c], "precise_hz"));
        double midi = 69 + 12 * std::log2(hz / 440);
        EXPECT_NEAR(midi, 69 + cases[c].cents / 100, 0.02) << "the tone is measured";
        // A hair under a note is that note, not the one below and 99.99 c.
        midi = midi < std::round(midi) && std::round(midi) - midi < 1e-4 ? std::round(midi) : midi;
        // AIFF: the nearest note, and whole cents from it.
        double note = std::round(midi);
        double cents = std::round((midi - note) * 100) + 0.0; // never -0
        std::string n = std::to_string(c);
        for (const char *file : {"inst.aiff", "bare.aiff"}) {
            SCOPED_TRACE(file);
            std::string aiff = Slurp(dir + "/" + n + file);
            size_t inst = aiff.rfind("INST") + 8;
            EXPECT_EQ(int(note), uint8_t(aiff[inst]));
            EXPECT_EQ(-int(cents), int8_t(aiff[inst + 1])) << "the detune undoes the offset";
            int8_t detune = int8_t(aiff[inst + 1]);
            EXPECT_EQ(cases[c].detune, (detune > 0) - (detune < 0));
            // sox shows an INST chunk's base note (not its detune) when it talks the most.
            if (system("command -v sox >/dev/null 2>&1") == 0) {
                std::string soxNote =
                    "cd '" + dir + "' && sox -V4 " + n + file +
                    " -n 2>&1 | grep -q 'Unity MIDI Note: " + std::to_string(int(note)) + "$'";
                EXPECT_EQ(0, system(soxNote.c_str())) << "sox reads the base note";
            }
        }
        char aiffCents[32];
        snprintf(aiffCents, sizeof aiffCents, "%.1f", cents);
        const char *noteNames[12] = {"C-", "C#", "D-", "Eb", "E-", "F-",
                                     "F#", "G-", "G#", "A-", "Bb", "B-"};
        std::string aiffKey = "\"" + std::string(noteNames[int(note) % 12]) + "4\"";
        for (size_t f = 0; f < 2; f++) {
            EXPECT_EQ(aiffKey, JsonValue(after[3 * c + f], "root_key")) << after[3 * c + f];
            EXPECT_EQ(aiffCents, JsonValue(after[3 * c + f], "root_cents")) << after[3 * c + f];
        }
        // WAV: the note at or below, and the pitch fraction above it, as the smpl chunk holds it.
        double below = std::floor(midi);
        double fraction = std::round((midi - below) * 4294967296.0);
        char wavCents[32];
        snprintf(wavCents, sizeof wavCents, "%.1f", fraction / 4294967296.0 * 100.0);
        std::string wavKey = "\"" + std::string(noteNames[int(below) % 12]) + "4\"";
        EXPECT_EQ(wavKey, JsonValue(after[3 * c + 2], "root_key")) << after[3 * c + 2];
        EXPECT_EQ(wavCents, JsonValue(after[3 * c + 2], "root_cents")) << after[3 * c + 2];
        // The run that wrote them shows them as the files' root keys.
        for (size_t f = 0; f < 3; f++) {
            for (const char *key : {"root_key", "root_cents"}) {
                EXPECT_EQ(JsonValue(after[3 * c + f], key), JsonValue(before[3 * c + f], key))
                    << key << " in " << before[3 * c + f];
            }
        }
    }
}

// The same file reached twice is analysed and written once, at its first path; its other rows,
// in the order of the list, say where it came first and change neither the file nor the status.
TEST_F(BatchTuneTest, TheSameFileReachedTwiceIsWrittenOnce) {
    const struct {
        const char *label;
        const char *made;  // shell commands in the case's folder, after tone.wav and other.wav
        const char *paths; // the arguments, in the case's folder
        std::vector<std::pair<std::string, std::string>> rows; // file and verdict
    } cases[] = {
        {"given twice",
         "true",
         "tone.wav tone.wav",
         {{"tone.wav", "tuned"}, {"tone.wav", "same file as tone.wav"}}},
        {"a symbolic link",
         "ln -s tone.wav link.wav",
         "link.wav other.wav tone.wav",
         {{"link.wav", "tuned"}, {"other.wav", "tuned"}, {"tone.wav", "same file as link.wav"}}},
        {"a hard link",
         "ln tone.wav hard.wav",
         "tone.wav hard.wav",
         {{"tone.wav", "tuned"}, {"hard.wav", "same file as tone.wav"}}},
        {"a folder and a file in it",
         "mkdir in && mv tone.wav other.wav in/",
         "in/tone.wav in",
         {{"in/tone.wav", "tuned"},
          {"in/other.wav", "tuned"},
          {"in/tone.wav", "same file as in/tone.wav"}}},
    };
    std::string tone = Slurp(dir + "/lib/pluck.wav");
    for (size_t c = 0; c < std::size(cases); c++) {
        SCOPED_TRACE(cases[c].label);
        std::string at = dir + "/same" + std::to_string(c);
        ASSERT_EQ(0, system(("mkdir '" + at + "' && cp '" + dir + "/lib/pluck.wav' '" + at +
                             "/tone.wav' && cp '" + dir + "/lib/bass.wav' '" + at +
                             "/other.wav' && cd '" + at + "' && " + cases[c].made)
                                .c_str()));
        std::string cd = "--json --write --journal '" + at + "/j.hj' ";
        std::string paths;
        std::stringstream words(cases[c].paths);
        for (std::string word; words >> word;) {
            paths += " 'same" + std::to_string(c) + "/" + word + "'";
        }
        BatchRun r = Tune(cd + paths);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("not written")) << r.err;
        std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(cases[c].rows.size(), lines.size()) << r.out;
        for (size_t i = 0; i < lines.size(); i++) {
            std::string file = "\"same" + std::to_string(c) + "/" + cases[c].rows[i].first + "\"";
            std::string verdict = cases[c].rows[i].second;
            if (verdict != "tuned") {
                verdict.insert(13, "same" + std::to_string(c) + "/");
            }
            EXPECT_EQ(file, JsonValue(lines[i], "file")) << lines[i];
            EXPECT_EQ("\"" + verdict + "\"", JsonValue(lines[i], "verdict")) << lines[i];
            EXPECT_EQ(verdict == "tuned" ? "true" : "false", JsonValue(lines[i], "written"));
        }
        // The journal names the tone once, and undoing gives it back as it was.
        std::string journal = Slurp(at + "/j.hj");
        size_t named = 0;
        for (const char *name : {"tone.wav", "link.wav", "hard.wav"}) {
            std::string ended = std::string(name) + '\0';
            for (size_t p = journal.find(ended); p != std::string::npos;
                 p = journal.find(ended, p + 1)) {
                named++;
            }
        }
        EXPECT_EQ(1u, named);
        std::string written = c == 3 ? at + "/in/tone.wav" : at + "/tone.wav";
        EXPECT_NE(tone, Slurp(written)) << "its rate was written";
        BatchRun undo = Tune("--undo '" + at + "/j.hj'");
        EXPECT_EQ(0, undo.status) << undo.err;
        EXPECT_EQ(tone, Slurp(written));
    }
}

// Identities are looked up in a table that grows with the list: each of 300 files is met again
// through a hard link in another folder, and each link's row names its own first path.
TEST_F(BatchTuneTest, EveryFileOfALargeListIsMetAgainThroughItsHardLink) {
    ASSERT_EQ(0, system(("cd '" + dir +
                         "' && mkdir a b && for i in $(seq 100 399); do cp lib/blip.wav a/$i.wav "
                         "&& ln a/$i.wav b/$i.wav; done")
                            .c_str()));
    BatchRun r = Tune("--csv --no-header a b");
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(600u, lines.size());
    for (int i = 0; i < 300; i++) {
        std::string name = std::to_string(100 + i) + ".wav";
        EXPECT_EQ(0u, lines[size_t(i)].find("a/" + name + ",0,")) << lines[size_t(i)];
        EXPECT_NE(std::string::npos, lines[size_t(i)].find(",tuned,")) << lines[size_t(i)];
        EXPECT_EQ(0u, lines[size_t(300 + i)].find("b/" + name + ","));
        EXPECT_NE(std::string::npos, lines[size_t(300 + i)].find(",same file as a/" + name + ","))
            << lines[size_t(300 + i)];
    }
}

// Whether the programs run under AddressSanitizer (or ThreadSanitizer), which cannot start
// under a small ulimit -v: their shadow memory alone is larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TUNE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TUNE_TEST_ASAN 1
#endif
#endif

// Under address-space limits from too little to load the libraries to plenty, every run ends
// with status 0 or 1 and says in English on stderr what was missing (or a row's verdict does);
// somewhere between, the start itself fails, and says so in one line.
TEST_F(BatchTuneTest, TooLittleMemoryEndsWithAClearMessage) {
#ifdef TUNE_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under a small ulimit -v";
#else
    std::vector<int> limits;
    for (int v = 6000; v <= 16000; v += 250) {
        limits.push_back(v);
    }
    for (int v : {20000, 50000, 100000, 400000}) {
        limits.push_back(v);
    }
    int refusedAtStart = 0, loaded = 0;
    for (int v : limits) {
        SCOPED_TRACE("ulimit -v " + std::to_string(v));
        for (const char *args : {"--csv lib/pluck.wav", "--json -j 3 lib"}) {
            SCOPED_TRACE(args);
            std::string cmd = "cd '" + dir + "' && (ulimit -v " + std::to_string(v) + " && exec '" +
                              HARMOLA_TUNE_EXE "' " + args + ") >out.txt 2>err.txt";
            int raw = system(cmd.c_str());
            int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            std::string out = Slurp(dir + "/out.txt"), err = Slurp(dir + "/err.txt");
            // The system's loader, before the program: a library it cannot map, the first
            // thread's storage, or its own allocation failing (its bare "out of memory", where
            // the limit falls between).
            if (status == 127 && (err.find("error while loading shared libraries") != err.npos ||
                                  err.find("cannot allocate TLS data structures") != err.npos ||
                                  err == "out of memory\n")) {
                continue;
            }
            loaded++;
            ASSERT_TRUE(status == 0 || status == 1) << status << "\n" << err;
            EXPECT_EQ(std::string::npos, out.find("Errore")) << out;
            for (const std::string &line : Lines(err)) {
                EXPECT_TRUE(line.rfind("harmola-tune: ", 0) == 0 || line.rfind("lib/", 0) == 0)
                    << line;
            }
            if (status == 1) {
                EXPECT_TRUE(!err.empty() || out.find("memory") != std::string::npos) << out;
            }
            if (err == "harmola-tune: not enough memory to start\n") {
                EXPECT_EQ("", out);
                refusedAtStart++;
            }
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refusedAtStart, 0) << "no limit between the libraries and the start";
#endif
}

// Without harmola.res beside it the program says which file it missed, on stderr only.
TEST_F(BatchTuneTest, AMissingResourceFileIsNamedOnStderr) {
    ASSERT_EQ(0,
              system(("mkdir '" + dir + "/alone' && cp '" HARMOLA_TUNE_EXE "' '" + dir + "/alone/'")
                         .c_str()));
    std::string cmd =
        "cd '" + dir + "' && alone/harmola-tune --csv lib/pluck.wav >out.txt 2>err.txt";
    int raw = system(cmd.c_str());
    EXPECT_EQ(1, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
    EXPECT_EQ("", Slurp(dir + "/out.txt"));
    // The program's own path is its real one, and the resource file is looked for beside it.
    EXPECT_EQ("harmola-tune: " + dir + "/alone/harmola.res: No such file or directory\n",
              Slurp(dir + "/err.txt"));
}

// Covers short options run together (-rj2), values attached with = or without a blank, options
// after operands, "--" and a shortened long option (--wri). The first line of standard error is
// compared exactly, so an empty entry demands silence.
TEST_F(BatchTuneTest, CommandLinesAreReadTheGnuWay) {
    const struct {
        const char *args;
        int status;
        const char *firstErrLine; // empty: nothing on stderr
    } cases[] = {
        {"-h", 0, ""},
        {"--version", 0, ""},
        {"--csv -j2 lib/blip.wav", 0, ""},
        {"-rj2 --csv lib", 0, ""},
        {"--jobs=2 --csv lib", 0, ""},
        {"lib/blip.wav --csv -j 1", 0, ""},
        {"--plot=plots --csv lib/blip.wav", 0, ""},
        {"--csv -- lib/blip.wav", 0, ""},
        {"--wri --csv --journal j.hj lib/blip.wav", 0, "harmola-tune: journal: j.hj"},
        {"--frobnicate lib", 2, "harmola-tune: unrecognized option '--frobnicate'"},
        {"-x lib", 2, "harmola-tune: invalid option -- 'x'"},
        {"lib -j", 2, "harmola-tune: option requires a value -- 'j'"},
        {"lib --plot", 2, "harmola-tune: option '--plot' requires a value"},
        {"--csv=yes lib", 2, "harmola-tune: option '--csv' takes no value"},
        {"-j 0 lib", 2, "harmola-tune: -j needs a number from 1 to 1024, not 0"},
        {"--target H-4 lib", 2,
         "harmola-tune: --target needs a note from C-0 to B-9 (C-4, A#3, Eb5, or MIDI 12 to 131), "
         "not H-4"},
        {"--reference 0 lib", 2,
         "harmola-tune: --reference needs a frequency from 400 to 480 Hz, not 0"},
        {"--reference nan lib", 2,
         "harmola-tune: --reference needs a frequency from 400 to 480 Hz, not nan"},
        {"-0 lib", 2,
         "harmola-tune: -0 tells how --files-from FILE ends its paths: not without it"},
        {"", 2, "harmola-tune: no file or folder given"},
        {"--csv missing.wav lib/blip.wav", 1,
         "harmola-tune: missing.wav: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // The --wri case really writes to lib/blip.wav, so the cases after it meet a file already
        // tuned. They check only statuses and messages, not measured values.
        BatchRun r = Tune(c.args);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(c.firstErrLine, first);
        if (c.status == 2) {
            EXPECT_EQ(first + "\nTry 'harmola-tune --help'.\n", r.err) << "one line and a pointer";
        }
        if (c.status == 1) {
            EXPECT_NE(std::string::npos, r.out.find("lib/blip.wav,")) << "the others are done";
        }
    }
    EXPECT_EQ(0u, Tune("--help").out.find("usage: harmola-tune"));
    // A plot folder that cannot be made stops the run before any analysis.
    BatchRun plots = Tune("--csv --plot lib/blip.wav/x lib/blip.wav");
    // The folder asked for would lie inside a regular file, so it cannot be made. The exact
    // comparison of standard error below also rules out messages from an analysis.
    EXPECT_EQ(1, plots.status);
    EXPECT_EQ("harmola-tune: lib/blip.wav/x: Not a directory\n", plots.err);
}

// A bad entry in the list must cost only itself: the files before and after it are still analysed,
// and the status becomes 1.
TEST_F(BatchTuneTest, AListOfPathsSkipsWhatNamesNoFileAndGoesOn) {
    // In order: a good path, an empty line, a missing file, a path of 5000 bytes, one with a NUL
    // byte and a last path without a newline at its end.
    std::string list = "lib/blip.wav\n\nmissing.wav\n" + std::string(5000, 'a') + "\nlib";
    // The NUL is added as a string of length 1, because a literal holding it would be cut off
    // there.
    list += std::string(1, '\0') + "x\nlib/kit.xi"; // the last line ends with the file
    std::ofstream(dir + "/list.txt", std::ios::binary) << list;
    BatchRun r = Tune("--csv --files-from list.txt");
    EXPECT_EQ(1, r.status);
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(5u, rows.size()) << r.out; // the heading, blip.wav, kit.xi's three samples
    EXPECT_EQ(0u, rows[1].find("lib/blip.wav,"));
    EXPECT_EQ(0u, rows[2].find("lib/kit.xi,"));
    // Three messages in the order of the list. The empty line is skipped without one.
    EXPECT_EQ("harmola-tune: missing.wav: No such file or directory\n"
              "harmola-tune: list.txt: a path of more than 4095 bytes, not read\n"
              "harmola-tune: list.txt: a path with a NUL byte, not read (try -0)\n",
              r.err);
    EXPECT_EQ(1, Tune("--csv --files-from nowhere.txt").status);
    EXPECT_EQ("harmola-tune: lib: Is a directory\n", Tune("--csv --files-from lib").err);
}

// The same file name in two folders would collide in a flat plot folder, so the pictures have to
// keep the folders below the argument.
TEST_F(BatchTuneTest, PlotsMirrorThePathsBelowTheirArgument) {
    for (const char *folder : {"lib/a", "lib/b/c"}) {
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/" + folder));
        std::filesystem::copy_file(dir + "/lib/blip.wav", dir + "/" + folder + "/same.wav");
    }
    // Neither out nor out/plots exists yet, so the run has to create both levels, as well as a and
    // b/c inside.
    BatchRun r = Tune("--csv -r --plot out/plots lib");
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *picture : {"a/same.wav.00.png", "b/c/same.wav.00.png", "blip.wav.00.png",
                                "kit.xi.00.png", "kit.xi.02.png"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/out/plots/" + picture)) << picture;
    }
    // A picture that cannot be written is an error with its reason.
    std::filesystem::remove(dir + "/out/plots/blip.wav.00.png");
    // A folder that is not empty now stands where the picture should go, so no file can be written
    // under that name.
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/out/plots/blip.wav.00.png/x"));
    BatchRun blocked = Tune("--csv --plot out/plots lib/blip.wav");
    EXPECT_EQ(1, blocked.status);
    EXPECT_NE(std::string::npos, blocked.err.find("out/plots/blip.wav.00.png: cannot write: "))
        << blocked.err;
}

// A link planted inside the plot folder: never followed, reported, and what it leads to left as
// it was. The plot folder itself may be a link, as the user named it.
TEST_F(BatchTuneTest, PlotsNeverFollowALinkInsideTheirFolder) {
    const struct {
        const char *what;
        const char *setUp;
        const char *args;
        int status;
        const char *err;     // "" for nothing on stderr
        const char *picture; // a picture the run makes, or ""
    } cases[] = {
        {"a link where the picture goes",
         "mkdir plots && echo precious > precious && ln -s ../precious plots/blip.wav.00.png",
         "--plot plots lib/blip.wav", 1,
         "harmola-tune: plots/blip.wav.00.png: cannot write: plots/blip.wav.00.png is a "
         "symbolic link, which is not followed",
         ""},
        {"a link where a folder goes",
         "mkdir -p plots elsewhere two/sub && cp lib/blip.wav two/sub/ && ln -s ../elsewhere "
         "plots/sub",
         "-r --plot plots two", 1,
         "harmola-tune: plots/sub/blip.wav.00.png: cannot write: plots/sub is a symbolic link, "
         "which is not followed",
         ""},
        {"the plot folder a link itself", "mkdir real && ln -s real plots",
         "--plot plots lib/blip.wav", 0, "", "real/blip.wav.00.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(
            0, system(("cd '" + dir + "' && rm -rf plots real precious elsewhere two && " + c.setUp)
                          .c_str()));
        BatchRun r = Tune("--csv " + std::string(c.args));
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.err[0] == 0 ? "" : std::string(c.err) + "\n", r.err);
        EXPECT_NE(std::string::npos, r.out.find("lib/blip.wav,") + r.out.find("two/sub/blip.wav,"))
            << "the run goes on";
        if (c.picture[0] != 0) {
            EXPECT_EQ("\x89PNG", Slurp(dir + "/" + c.picture).substr(0, 4));
        }
        EXPECT_TRUE(!std::filesystem::exists(dir + "/precious") ||
                    Slurp(dir + "/precious") == "precious\n");
        EXPECT_TRUE(!std::filesystem::exists(dir + "/elsewhere") ||
                    std::filesystem::is_empty(dir + "/elsewhere"));
    }
}

// Files of several arguments with the same name below them: each keeps pictures of its own, the
// later ones numbered in the order of the arguments.
TEST_F(BatchTuneTest, FilesOfTheSameNameKeepPicturesOfTheirOwn) {
    ASSERT_EQ(0, system(("cd '" + dir + "' && mkdir -p A B a/x b/x && cp lib/blip.wav A/x.wav && " +
                         "cp lib/pad.wav B/x.wav && " +
                         "cp lib/blip.wav a/x/y.wav && cp lib/pad.wav b/x/y.wav")
                            .c_str()));
    const struct {
        const char *args;
        std::vector<std::string> pictures; // in the order of the arguments
    } cases[] = {
        {"A B", {"x.wav.00.png", "x.wav-2.00.png"}},
        {"A/x.wav B/x.wav", {"x.wav.00.png", "x.wav-2.00.png"}},
        {"a/x b/x/", {"y.wav.00.png", "y.wav-2.00.png"}},
        {"A/. ./B", {"x.wav.00.png", "x.wav-2.00.png"}},
        {"-r a b", {"x/y.wav.00.png", "x/y.wav-2.00.png"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(0, system(("rm -rf '" + dir + "/plots'").c_str()));
        BatchRun r = Tune("--csv -j 3 --plot plots " + std::string(c.args));
        EXPECT_EQ(0, r.status) << r.err;
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir + "/plots")) {
            if (entry.is_regular_file()) {
                found.push_back(entry.path().lexically_relative(dir + "/plots").string());
            }
        }
        std::vector<std::string> expected = c.pictures;
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, found);
        for (size_t i = 1; i < c.pictures.size(); i++) {
            EXPECT_NE(Slurp(dir + "/plots/" + c.pictures[0]),
                      Slurp(dir + "/plots/" + c.pictures[i]))
                << c.pictures[i] << " is a picture of another sample";
        }
    }
}

// A library whose names hold what breaks naive reports: blanks, commas, quotes, a newline and
// bytes that are not UTF-8.
void MakeOddLibrary(const std::string &dir) {
    // All the files are copies of blip.wav, so their rows differ only in the name.
    std::filesystem::create_directories(dir + "/odd");
    for (const std::string &name :
         {std::string("with space.wav"), std::string("comma,name.wav"), std::string("quote\"d.wav"),
          std::string("new\nline.wav"), std::string("latin\xe9.wav"),
          std::string("caf\xc3\xa9.wav"), std::string("back\\slash.wav")}) {
        std::filesystem::copy_file(dir + "/lib/blip.wav", dir + "/odd/" + name);
    }
}

// Runs a Python program over the report in `file`; its output.
std::string Python(const std::string &dir, const std::string &program, const std::string &file) {
    // Standard error goes into the same output, and a program that ends with an error gets
    // "failed: " in front. A comparison with the expected text then fails and shows Python's own
    // message.
    std::ofstream(dir + "/check.py") << program;
    std::string cmd = "cd '" + dir + "' && python3 check.py " + file + " >py.txt 2>&1";
    int status = system(cmd.c_str());
    return (status == 0 ? "" : "failed: ") + Slurp(dir + "/py.txt");
}

// The reports are read by Python's json and csv modules, so errors in quoting or escaping show up
// that a search in the text would miss.
TEST_F(BatchTuneTest, JsonAndCsvReadBackWithRealParsers) {
    if (system("command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no python3";
    }
    MakeOddLibrary(dir);
    BatchRun json = Tune("--json odd lib/kit.xi");
    EXPECT_EQ(0, json.status) << json.err;
    std::ofstream(dir + "/report.json") << json.out;
    // Every line parses; numbers, booleans and nulls are typed; each name comes back with its
    // invalid bytes as \xHH.
    std::string parsed = Python(dir, R"(import json, sys
for line in open(sys.argv[1], encoding='utf-8'):
    row = json.loads(line)
    assert isinstance(row['measured_hz'], float), row
    assert isinstance(row['current_dev'], int), row
    assert isinstance(row['written'], bool), row
    assert row['loop_start'] is None or isinstance(row['loop_start'], int), row
    print(row['file'])
)",
                                "report.json");
    // The names are in byte order, as the tool lists a folder. The invalid byte of the latin name
    // comes back as the four characters \xe9, since JSON text cannot hold the byte itself.
    std::string expected;
    for (const char *name : {"back\\slash.wav", "caf\xc3\xa9.wav", "comma,name.wav",
                             "latin\\xe9.wav", "new\nline.wav", "quote\"d.wav", "with space.wav"}) {
        expected += std::string("odd/") + name + "\n";
    }
    expected += "lib/kit.xi\nlib/kit.xi\nlib/kit.xi\n";
    EXPECT_EQ(expected, parsed);
    // The frequency in JSON is the very double of the CSV, read back to the same bits.
    BatchRun csv = Tune("--csv odd");
    std::ofstream(dir + "/report.csv") << csv.out;
    std::string names = Python(dir, R"(import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape')))
for row in rows:
    float(row['measured_hz'])
    print(row['file'].encode('utf-8', 'surrogateescape').hex())
)",
                               "report.csv");
    std::string hexes;
    // Here the latin name holds the real byte 0xE9: CSV passes it through, and surrogateescape
    // lets Python carry it and give it back. Names are compared in hex so that the newline in one
    // of them does not break up the lines.
    for (const char *name : {"back\\slash.wav", "caf\xc3\xa9.wav", "comma,name.wav",
                             "latin\xe9.wav", "new\nline.wav", "quote\"d.wav", "with space.wav"}) {
        std::string path = std::string("odd/") + name;
        char hex[3];
        // An unsigned char keeps 0xE9 at two digits; as a signed char it would be widened to a
        // negative int and print as ffffffe9, cut short by the buffer.
        for (unsigned char c : path) {
            snprintf(hex, sizeof hex, "%02x", c);
            hexes += hex;
        }
        hexes += "\n";
    }
    EXPECT_EQ(hexes, names) << "CSV gives every name back byte for byte";
}

// Splitting a library over several runs and joining their rows must give the CSV of one run. The
// heading comes from a run over an empty list, and the others add their rows with --no-header.
TEST_F(BatchTuneTest, ALibrarySplitOverRunsMergesIntoTheSingleRunsCsv) {
    if (system("command -v parallel >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no GNU parallel";
    }
    MakeOddLibrary(dir);
    BatchRun single = Tune("--csv -r lib odd");
    ASSERT_EQ(0, single.status) << single.err;
    // The paths as find lists them, NUL-ended, four to a run, merged in the order of the list.
    std::string cmd = "cd '" + dir +
                      "' && (find lib odd -type f \\( -name '*.wav' -o -name '*.xi' \\) -print0 "
                      "| sort -z > list) && " HARMOLA_TUNE_EXE
                      " --csv --files-from /dev/null > merged.csv && parallel -k -N 4 --pipe "
                      "--recend '\\0' " HARMOLA_TUNE_EXE
                      " --csv --no-header -0 --files-from - < list >> merged.csv";
    // The 14 files of the two folders are dealt out four at a time, so parallel starts four runs,
    // the last one with two paths. -k keeps their output in the order of the list.
    ASSERT_EQ(0, system(("bash -c " + Quote(cmd)).c_str()));
    // One run over the same list is what the merged file is compared with, byte for byte.
    std::string listed =
        "cd '" + dir + "' && " HARMOLA_TUNE_EXE " --csv -0 --files-from list > whole.csv";
    ASSERT_EQ(0, system(listed.c_str()));
    std::string whole = Slurp(dir + "/whole.csv");
    EXPECT_EQ(whole, Slurp(dir + "/merged.csv"));
    // Only the sizes are compared with the run over the folders, because the sorted list may name
    // the files in another order.
    EXPECT_EQ(single.out.size(), whole.size()) << "the same rows as the run over the folders";
}

// Columns a line of UTF-8 takes on a terminal.
// Columns a line takes on a terminal: the wide East Asian characters two, the rest one.
size_t DisplayWidth(const std::string &line) {
    size_t n = 0;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = line[i];
        if ((c & 0xC0) == 0x80 || c == '\r') {
            continue;
        }
        uint32_t code = c;
        if (c >= 0xE0 && c < 0xF0 && i + 2 < line.size()) {
            code = (c & 0x0F) << 12 | (line[i + 1] & 0x3F) << 6 | (line[i + 2] & 0x3F);
        }
        n += code >= 0x3000 && code <= 0x9FFF ? 2 : 1;
    }
    return n;
}

// harmola-tune's table on a terminal of `width` columns, run by script(1) in the test's folder.
std::vector<std::string> TableAt(BatchTuneTest *t, int width, const std::string &args) {
    std::string cmd = "cd '" + t->dir + "' && COLUMNS=" + std::to_string(width) +
                      " script -qec \"'" HARMOLA_TUNE_EXE "' " + args +
                      " 2>/dev/null\" /dev/null > table.txt";
    EXPECT_NE(-1, system(cmd.c_str())) << cmd;
    std::vector<std::string> lines = t->Lines(Slurp(t->dir + "/table.txt"));
    for (std::string &line : lines) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    }
    return lines;
}

TEST_F(BatchTuneTest, TheTerminalsTableFitsItsWidth) {
    if (system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    }
    std::string deep = dir + "/a rather long folder name/for samples/of all kinds";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    std::filesystem::copy_file(dir + "/lib/blip.wav", deep + "/blip.wav");
    // A name in Japanese takes two columns a character.
    std::string wide = dir + "/\xE9\x9F\xB3\xE8\x89\xB2\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA9\xE3"
                             "\x83\xAB\xE3\x83\x80\xE3\x81\xA7\xE3\x81\x99";
    ASSERT_TRUE(std::filesystem::create_directories(wide));
    std::filesystem::copy_file(dir + "/lib/pluck.wav",
                               wide + "/\xE3\x83\x94\xE3\x82\xA2\xE3\x83\x8E\xE3\x81\xAE\xE9\x9F"
                                      "\xB3\xE3\x81\xA7\xE3\x81\x99.wav");
    for (int width : {80, 100}) {
        SCOPED_TRACE(width);
        std::vector<std::string> lines =
            TableAt(this, width, "-r lib '" + deep + "' '" + wide + "'");
        ASSERT_EQ(12u, lines.size());
        EXPECT_EQ(0u, lines[0].find("file")) << lines[0];
        for (const char *heading : {"smp", "plays", "precise Hz", "change", "verdict"}) {
            EXPECT_NE(std::string::npos, lines[0].find(heading)) << lines[0];
        }
        EXPECT_EQ(std::string::npos, lines[0].find("target")) << "only with --target, --nearest";
        for (const std::string &line : lines) {
            EXPECT_LE(DisplayWidth(line), size_t(width)) << line;
            EXPECT_NE(std::string::npos, line.find("  ")) << line;
        }
        // Cut in the middle: its start, and its last folder and file name.
        const std::string &cut = lines[lines.size() - 2];
        EXPECT_EQ(0u, cut.find(dir.substr(0, 8))) << cut;
        EXPECT_NE(std::string::npos, cut.find("\xE2\x80\xA6of all kinds/blip.wav")) << cut;
        EXPECT_NE(std::string::npos, lines.back().find(".wav  ")) << lines.back();
        // The plays column: the note and its cents; pluck.wav plays A-3 23 c sharp.
        EXPECT_NE(std::string::npos, lines.back().find("A-3 +23.0")) << lines.back();
    }
    // Too narrow for the last folder: the file name stays whole.
    std::vector<std::string> narrow = TableAt(this, 56, "'" + deep + "/blip.wav'");
    ASSERT_EQ(2u, narrow.size());
    EXPECT_NE(std::string::npos, narrow[1].find("\xE2\x80\xA6/blip.wav  ")) << narrow[1];
    EXPECT_LE(DisplayWidth(narrow[1]), 56u) << narrow[1];
    std::vector<std::string> lines = TableAt(this, 80, "--wide --no-header lib/blip.wav");
    ASSERT_EQ(1u, lines.size()) << "no heading";
    EXPECT_GT(DisplayWidth(lines[0]), 80u) << "every column";
    EXPECT_NE(std::string::npos, lines[0].find("lib/blip.wav")) << "whole";
}

TEST_F(BatchTuneTest, LongMessagesGoBelowTheTableNumbered) {
    if (system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    }
    XiLayout corrupt;
    corrupt.marker = 0;
    ASSERT_TRUE(WriteFile(dir + "/lib/broken.xi", BuildXi(corrupt)));
    ASSERT_TRUE(WriteFile(dir + "/lib/broken2.xi", BuildXi(corrupt)));
    std::vector<std::string> lines = TableAt(this, 80, "--nearest lib");
    // The heading, 11 rows, and one note that both broken files share.
    ASSERT_EQ(13u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("target")) << lines[0];
    for (const char *name : {"lib/broken.xi ", "lib/broken2.xi"}) {
        auto row = std::find_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(name) == 0; });
        ASSERT_NE(lines.end(), row) << name;
        EXPECT_NE(std::string::npos, row->find("  [1]")) << *row;
    }
    EXPECT_EQ("[1] File is corrupted!", lines.back());
    for (const std::string &line : lines) {
        EXPECT_LE(DisplayWidth(line), 80u) << line;
    }
}

// A 16-bit mono WAV of `points` points at `rate`: a tone of `hz` and its octave at `amplitude`
// (0 for none) over noise uniform in +-`noise` points, from a seeded generator.
Bytes ToneWav(uint32_t rate, double hz, double amplitude, uint32_t points, double noise = 0) {
    WavLayout layout;
    layout.rate = rate;
    layout.bits = 16;
    uint32_t state = 12345;
    for (uint32_t i = 0; i < points; i++) {
        state = state * 1664525u + 1013904223u;
        double uniform = (state >> 8) / double(1 << 24) * 2 - 1;
        double phase = 2 * 3.14159265358979 * hz * i / rate;
        double x = amplitude * (std::sin(phase) + 0.5 * std::sin(2 * phase)) / 1.5;
        Put16(layout.data, uint16_t(int16_t(std::lround(x + noise * uniform))));
    }
    return BuildWav(layout);
}

TEST_F(BatchTuneTest, TheRangeCheckHoldsForEveryTarget) {
    // At 100 Hz the analysis finds the fundamental of a 3.3 Hz tone, far below C-0; another
    // target must not make it a note, nor --nearest clamp it to C-0 and "tune" it by 2773 c.
    ASSERT_TRUE(WriteFile(dir + "/low.wav", ToneWav(100, 3.3, 12000, 4000)));
    std::string before = Slurp(dir + "/low.wav");
    for (const char *options : {"", "--nearest", "--target A-4", "--reference 432",
                                "--nearest --reference 480", "--target B-9"}) {
        SCOPED_TRACE(options);
        BatchRun r = Tune("--json --write " + std::string(options) + " low.wav");
        EXPECT_EQ(1, r.status) << r.err;
        std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(1u, rows.size()) << r.out;
        EXPECT_EQ("\"out of range\"", JsonValue(rows[0], "verdict"));
        EXPECT_EQ("null", JsonValue(rows[0], "new_rate"));
        EXPECT_EQ("false", JsonValue(rows[0], "written"));
        EXPECT_TRUE(before == Slurp(dir + "/low.wav"));
    }
    // --nearest never corrects by more than half a semitone, from the lowest note to the top.
    for (double hz : {20.0, 27.5, 100.0, 1000.0, 4000.0}) {
        SCOPED_TRACE(hz);
        ASSERT_TRUE(WriteFile(dir + "/tone.wav", ToneWav(44100, hz, 12000, 44100)));
        BatchRun r = Tune("--json --nearest tone.wav");
        std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(1u, rows.size()) << r.out;
        EXPECT_EQ("\"tuned\"", JsonValue(rows[0], "verdict")) << rows[0];
        EXPECT_LE(std::fabs(std::atof(JsonValue(rows[0], "correction_cents").c_str())), 50.0)
            << rows[0];
    }
}

TEST_F(BatchTuneTest, WhatHasNoClearPitchIsNotWrittenUnlessForced) {
    const struct {
        const char *name;
        Bytes file;
        const char *verdict;
    } cases[] = {
        {"noise.wav", ToneWav(22050, 0, 0, 44100, 17.9), "no clear pitch"}, // -70 dBFS
        {"dither.wav", ToneWav(22050, 0, 0, 22050, 1.5), "no clear pitch"},
        {"silence.wav", ToneWav(22050, 0, 0, 22050), "no fundamental"},
        {"quiet.wav", ToneWav(22050, 330, 33, 22050), "tuned"},       // peaks at -60 dBFS
        {"faint.wav", ToneWav(22050, 330, 3.5, 22050), "tuned"},      // -80 dBFS
        {"hiss.wav", ToneWav(22050, 330, 3000, 22050, 300), "tuned"}, // 20 dB over its noise
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(dir + "/" + c.name, c.file));
        BatchRun dry = Tune(std::string("--json ") + c.name);
        std::vector<std::string> rows = Lines(dry.out);
        ASSERT_EQ(1u, rows.size()) << dry.out;
        EXPECT_EQ(std::string("\"") + c.verdict + "\"", JsonValue(rows[0], "verdict")) << rows[0];
        bool tuned = std::string(c.verdict) == "tuned";
        EXPECT_EQ(tuned ? 0 : 1, dry.status);
        // A sound of no clear pitch (or none at all) plays no note, and has no change to make.
        EXPECT_EQ(!tuned, JsonValue(rows[0], "plays_hz") == "null") << rows[0];
        EXPECT_EQ(!tuned, JsonValue(rows[0], "change_cents") == "null") << rows[0];
        std::string original(c.file.begin(), c.file.end());
        BatchRun write = Tune(std::string("--json --write --journal w") + c.name + ".hj " + c.name);
        EXPECT_EQ(tuned ? 0 : 1, write.status) << write.err;
        EXPECT_EQ(tuned, Slurp(dir + "/" + c.name) != original) << "written";
        // --force writes a sample whose pitch is unclear; it still counts as not tuned.
        ASSERT_TRUE(WriteFile(dir + "/" + c.name, c.file));
        BatchRun forced =
            Tune(std::string("--json --write --force --journal f") + c.name + ".hj " + c.name);
        rows = Lines(forced.out);
        ASSERT_EQ(1u, rows.size()) << forced.out;
        bool written = tuned || std::string(c.verdict) == "no clear pitch";
        EXPECT_EQ(tuned ? 0 : 1, forced.status) << forced.err;
        EXPECT_EQ(written ? "true" : "false", JsonValue(rows[0], "written")) << rows[0];
        EXPECT_EQ(written, Slurp(dir + "/" + c.name) != original) << "written with --force";
    }
}

TEST_F(BatchTuneTest, AnUnsureEstimateIsHeldBackUnlessForced) {
    // A tone in as much noise again: the analysis finds it, the precise estimate doubts it.
    Bytes noisy = ToneWav(22050, 330, 8000, 22050, 5000);
    std::string original(noisy.begin(), noisy.end());
    ASSERT_TRUE(WriteFile(dir + "/noisy.wav", noisy));
    BatchRun dry = Tune("--json noisy.wav");
    EXPECT_EQ(1, dry.status) << dry.err;
    std::vector<std::string> rows = Lines(dry.out);
    ASSERT_EQ(1u, rows.size()) << dry.out;
    EXPECT_EQ("\"unsure\"", JsonValue(rows[0], "verdict")) << rows[0];
    EXPECT_EQ("true", JsonValue(rows[0], "unsure"));
    EXPECT_EQ("\"exact\"", JsonValue(rows[0], "answer")) << "the answer it doubts";
    BatchRun held = Tune("--json --write --journal a.hj noisy.wav");
    EXPECT_EQ(1, held.status);
    EXPECT_EQ("false", JsonValue(Lines(held.out)[0], "written"));
    EXPECT_TRUE(original == Slurp(dir + "/noisy.wav")) << "not written";
    // Forced, it writes the exact analysis's answer, as --exact does; it still counts as not tuned.
    BatchRun forced = Tune("--json --write --force --journal b.hj noisy.wav");
    EXPECT_EQ(1, forced.status);
    EXPECT_EQ("true", JsonValue(Lines(forced.out)[0], "written"));
    std::string written = Slurp(dir + "/noisy.wav");
    EXPECT_FALSE(original == written);
    ASSERT_TRUE(WriteFile(dir + "/noisy.wav", noisy));
    BatchRun exact = Tune("--json --exact --write --journal c.hj noisy.wav");
    EXPECT_EQ(0, exact.status) << "--exact has no such verdict";
    EXPECT_EQ("\"tuned\"", JsonValue(Lines(exact.out)[0], "verdict"));
    EXPECT_TRUE(written == Slurp(dir + "/noisy.wav"));
}

// The same points as an XI sample played through its relative note and finetune, and as a WAV
// and an AIFF file at the rate that gives: every row reads the same pitch played and the same
// change, whatever frame its analysis counts in.
TEST_F(BatchTuneTest, EveryFormatReportsThePitchItPlaysAt) {
    const struct { int relNote, finetune; } cases[] = {{0, 0}, {5, -40}, {-7, 63}, {12, 17}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.relNote) + " " + std::to_string(c.finetune));
        std::vector<int16_t> points;
        for (int i = 0; i < 8363; i++) {
            double phase = 2 * 3.14159265358979 * 196 * i / 8363;
            points.push_back(
                int16_t(std::lround(9000 * (std::sin(phase) + 0.4 * std::sin(2 * phase)))));
        }
        XiSampleLayout sample;
        sample.type = 0x10; // 16-bit
        sample.relNote = int8_t(c.relNote);
        sample.finetune = int8_t(c.finetune);
        sample.data = DeltaEncode16(points);
        XiLayout xi;
        xi.samples = {sample};
        double scale = std::pow(2.0, (c.relNote + c.finetune / 128.0) / 12);
        uint32_t rate = uint32_t(std::lround(8363 * scale));
        WavLayout wav;
        wav.rate = rate;
        wav.bits = 16;
        Bytes big;
        for (int16_t x : points) {
            Put16(wav.data, uint16_t(x));
            PutBE16(big, uint16_t(x));
        }
        AiffCommon common;
        common.frames = uint32_t(points.size());
        common.rate = rate;
        AiffLayout aiff;
        aiff.chunks = {MakeCommChunk(common), MakeSsndChunk(big)};
        ASSERT_TRUE(WriteFile(dir + "/t.xi", BuildXi(xi)));
        ASSERT_TRUE(WriteFile(dir + "/t.wav", BuildWav(wav)));
        ASSERT_TRUE(WriteFile(dir + "/t.aiff", BuildAiff(aiff)));
        BatchRun r = Tune("--json t.xi t.wav t.aiff");
        EXPECT_EQ(0, r.status) << r.err;
        std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(3u, rows.size()) << r.out;
        double xiPlays = std::stod(JsonValue(rows[0], "plays_hz"));
        // The XI row's analysis counts at 8363 Hz: what it plays is that times the scale.
        EXPECT_NEAR(std::stod(JsonValue(rows[0], "precise_hz")) * scale, xiPlays, 0.001);
        for (const std::string &row : rows) {
            SCOPED_TRACE(row);
            EXPECT_EQ("\"precise\"", JsonValue(row, "answer"));
            double plays = std::stod(JsonValue(row, "plays_hz"));
            EXPECT_NEAR(0, 1200 * std::log2(plays / xiPlays), 0.15) << "the rate is whole";
            EXPECT_EQ(JsonValue(rows[0], "plays_note"), JsonValue(row, "plays_note"));
            EXPECT_NEAR(std::stod(JsonValue(rows[0], "plays_cents")),
                        std::stod(JsonValue(row, "plays_cents")), 0.25);
            // The change takes what it plays to C-4.
            double change = std::stod(JsonValue(row, "change_cents"));
            EXPECT_NEAR(1200 * std::log2(261.6255653 / plays), change, 0.06);
        }
        // As FT2 plays the new finetune: down to a step of 8 when the note starts.
        int rel = std::stoi(JsonValue(rows[0], "new_relnote"));
        int fine = std::stoi(JsonValue(rows[0], "new_finetune"));
        int played = fine >= 0 ? fine / 8 * 8 : -((-fine + 7) / 8 * 8);
        double hz = std::stod(JsonValue(rows[0], "precise_hz")) *
                    std::pow(2.0, (rel + played / 128.0) / 12);
        EXPECT_NEAR(1200 * std::log2(hz / 261.6255653),
                    std::stod(JsonValue(rows[0], "played_residual_cents")), 0.06);
        EXPECT_EQ("null", JsonValue(rows[1], "played_residual_cents")) << "XI only";
        // --nearest takes the note nearest what it plays, in every format.
        rows = Lines(Tune("--json --nearest t.xi t.wav").out);
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ(JsonValue(rows[1], "target"), JsonValue(rows[0], "target")) << rows[0];
        EXPECT_LE(std::fabs(std::stod(JsonValue(rows[0], "change_cents"))), 50.0) << rows[0];
    }
}

// An XM module that plays one 16-bit sample at C-4 on the first row of a 16-row pattern (about
// 1.9 s at tempo 6 and 125 BPM), with linear frequencies, as FT2 saves one.
Bytes XmPlayingAtC4(const std::vector<int16_t> &points, int relNote, int finetune) {
    Bytes xm;
    PutText(xm, "Extended Module: ");
    PutText(xm, "harmola test", 20);
    Put8(xm, 0x1A);
    PutText(xm, "FastTracker v2.00", 20);
    Put16(xm, 0x0104);
    Put32(xm, 276);
    for (uint16_t v : {1, 0, 2, 1, 1, 1, 6, 125}) { // length, restart, channels, patterns,
        Put16(xm, v);                               // instruments, flags, tempo, BPM
    }
    PutBytes(xm, Bytes(256, 0)); // the order table: pattern 0
    const int rows = 16;
    Bytes pattern = {49, 1, 0, 0, 0, 0x80}; // C-4 with instrument 1; the other channel empty
    for (int r = 1; r < rows; r++) {
        PutBytes(pattern, {0x80, 0x80});
    }
    Put32(xm, 9);
    Put8(xm, 0);
    Put16(xm, rows);
    Put16(xm, uint16_t(pattern.size()));
    PutBytes(xm, pattern);
    Put32(xm, 263); // the instrument: one sample for every note, no envelopes
    PutText(xm, "tone", 22);
    Put8(xm, 0);
    Put16(xm, 1);
    Put32(xm, 40);
    PutBytes(xm, Bytes(263 - 33, 0));
    Put32(xm, uint32_t(points.size() * 2));
    Put32(xm, 0);
    Put32(xm, 0);
    Put8(xm, 64);
    Put8(xm, uint8_t(int8_t(finetune)));
    Put8(xm, 0x10);
    Put8(xm, 128);
    Put8(xm, uint8_t(int8_t(relNote)));
    Put8(xm, 0);
    PutText(xm, "tone", 22);
    PutBytes(xm, DeltaEncode16(points));
    return xm;
}

// A tracker plays the XI sample at C-4 at the pitch its row says (xmp mixes the finetune at its
// full 1/128 semitone), before and after --write.
TEST_F(BatchTuneTest, ATrackerPlaysAnXiSampleAtItsPlaysHz) {
    if (system("command -v xmp >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmp is not installed";
    }
    std::vector<int16_t> points;
    for (int i = 0; i < 2 * 8363; i++) {
        double phase = 2 * 3.14159265358979 * 196 * i / 8363;
        points.push_back(
            int16_t(std::lround(9000 * (std::sin(phase) + 0.4 * std::sin(2 * phase)))));
    }
    const struct { int relNote, finetune; } cases[] = {{5, -37}, {-7, 63}, {12, 17}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.relNote) + " " + std::to_string(c.finetune));
        XiSampleLayout sample;
        sample.type = 0x10;
        sample.relNote = int8_t(c.relNote);
        sample.finetune = int8_t(c.finetune);
        sample.data = DeltaEncode16(points);
        XiLayout xi;
        xi.samples = {sample};
        ASSERT_TRUE(WriteFile(dir + "/t.xi", BuildXi(xi)));
        ASSERT_TRUE(WriteFile(dir + "/t.xm", XmPlayingAtC4(points, c.relNote, c.finetune)));
        std::string render = "cd '" + dir + "' && rm -f t.wav && xmp -q -m -f 44100 -o t.wav t.xm";
        ASSERT_EQ(0, system((render + " >/dev/null 2>&1").c_str()));
        std::vector<std::string> rows = Lines(Tune("--json t.xi t.wav").out);
        ASSERT_EQ(2u, rows.size());
        double plays = std::stod(JsonValue(rows[0], "plays_hz"));
        double heard = std::stod(JsonValue(rows[1], "plays_hz"));
        EXPECT_NEAR(0, 1200 * std::log2(heard / plays), 0.05) << rows[0] << "\n" << rows[1];
        EXPECT_EQ(JsonValue(rows[0], "plays_note"), JsonValue(rows[1], "plays_note"));
        // Written, it plays C-4 but for the finetune's step of 1/128 semitone.
        ASSERT_EQ(
            0, Tune("--json --write --journal " + std::to_string(c.relNote) + ".hj t.xi").status);
        std::string written = Slurp(dir + "/t.xi");
        size_t header = XiSampleHeaderOffset(0);
        ASSERT_TRUE(WriteFile(dir + "/t.xm", XmPlayingAtC4(points, int8_t(written[header + 16]),
                                                           int8_t(written[header + 13]))));
        ASSERT_EQ(0, system((render + " >/dev/null 2>&1").c_str()));
        rows = Lines(Tune("--json t.wav").out);
        ASSERT_EQ(1u, rows.size());
        heard = std::stod(JsonValue(rows[0], "plays_hz"));
        EXPECT_NEAR(0, 1200 * std::log2(heard / 261.6255653), 0.8) << rows[0];
    }
}

// The file's first `bytes` bytes.
void CutFile(const std::string &path, size_t bytes) {
    std::string all = Slurp(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << all.substr(0, bytes);
}

TEST_F(BatchTuneTest, DataCutShortIsReportedAndWrittenOnlyWhenForced) {
    // A WAV whose data chunk claims 22,050 points and holds 11,025, with a smpl chunk before it;
    // an AIFF whose SSND chunk does the same.
    WavLayout wav;
    wav.rate = 22050;
    wav.bits = 16;
    AiffCommon common;
    common.frames = 22050;
    Bytes big;
    for (int i = 0; i < 22050; i++) {
        int16_t x = int16_t(12000 * std::sin(2 * 3.14159265358979 * 440 * i / 22050));
        Put16(wav.data, uint16_t(x));
        PutBE16(big, uint16_t(x));
    }
    wav.beforeData = {MakeSmplChunk(WavSampler())};
    AiffLayout aiff;
    aiff.chunks = {MakeCommChunk(common), MakeSsndChunk(big)};
    ASSERT_TRUE(WriteFile(dir + "/cut.wav", BuildWav(wav)));
    ASSERT_TRUE(WriteFile(dir + "/cut.aiff", BuildAiff(aiff)));
    CutFile(dir + "/cut.wav", BuildWav(wav).size() - 22050);
    CutFile(dir + "/cut.aiff", BuildAiff(aiff).size() - 22050);
    std::string wavBefore = Slurp(dir + "/cut.wav"), aiffBefore = Slurp(dir + "/cut.aiff");
    const char *verdict = "\"data cut short: 11,025 of 22,050 points\"";
    for (const char *options :
         {"--json", "--json --write --journal a.hj", "--json --root-key --journal b.hj"}) {
        SCOPED_TRACE(options);
        BatchRun r = Tune(std::string(options) + " cut.wav cut.aiff");
        EXPECT_EQ(1, r.status) << r.err;
        std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(2u, rows.size()) << r.out;
        for (const std::string &row : rows) {
            EXPECT_EQ(verdict, JsonValue(row, "verdict")) << row;
            EXPECT_EQ("11025", JsonValue(row, "length")) << "analysed as it is";
            EXPECT_EQ("false", JsonValue(row, "written")) << row;
        }
        EXPECT_TRUE(wavBefore == Slurp(dir + "/cut.wav"));
        EXPECT_TRUE(aiffBefore == Slurp(dir + "/cut.aiff"));
    }
    // --force writes them, the rate or the root key in its place; the verdict stays.
    BatchRun forced = Tune("--json --write --force --journal c.hj cut.wav cut.aiff");
    EXPECT_EQ(1, forced.status) << forced.err;
    for (const std::string &row : Lines(forced.out)) {
        EXPECT_EQ(verdict, JsonValue(row, "verdict")) << row;
        EXPECT_EQ("true", JsonValue(row, "written")) << row;
    }
    EXPECT_FALSE(wavBefore == Slurp(dir + "/cut.wav"));
    EXPECT_FALSE(aiffBefore == Slurp(dir + "/cut.aiff"));
    ASSERT_EQ(0, Tune("--undo c.hj").status);
    BatchRun keyed = Tune("--json --root-key --force --journal d.hj cut.wav");
    EXPECT_EQ("\"root key set\"", JsonValue(Lines(keyed.out)[0], "write_detail")) << keyed.out;
    EXPECT_FALSE(wavBefore == Slurp(dir + "/cut.wav"));
    ASSERT_EQ(0, Tune("--undo d.hj").status);
    EXPECT_TRUE(wavBefore == Slurp(dir + "/cut.wav"));
    // A file whose data is whole but for a pad byte is not cut short.
    wav.dataSize = uint32_t(wav.data.size() + 1);
    ASSERT_TRUE(WriteFile(dir + "/whole.wav", BuildWav(wav)));
    BatchRun whole = Tune("--json whole.wav");
    EXPECT_EQ(0, whole.status) << whole.out;
}

TEST_F(BatchTuneTest, RootKeyRowsShowTheKeyWrittenAndNoRate) {
    ASSERT_TRUE(WriteFile(dir + "/a4.wav", ToneWav(22050, 440, 12000, 22050)));
    BatchRun r = Tune("--json --root-key --journal k.hj a4.wav lib/flute.xi");
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(2u, rows.size()) << r.out;
    EXPECT_EQ("\"tuned\"", JsonValue(rows[0], "verdict"));
    EXPECT_EQ("\"A-4\"", JsonValue(rows[0], "new_root_key")) << rows[0];
    double cents = std::atof(JsonValue(rows[0], "new_root_cents").c_str());
    EXPECT_TRUE(cents >= 0 && cents < 5) << rows[0];
    EXPECT_EQ("\"root key added\"", JsonValue(rows[0], "write_detail"));
    for (const std::string &row : rows) {
        for (const char *key :
             {"new_rate", "new_relnote", "new_finetune", "correction_cents", "target"}) {
            EXPECT_EQ("null", JsonValue(row, key)) << key << " in " << row;
        }
    }
    EXPECT_EQ("null", JsonValue(rows[1], "new_root_key")) << "an XI file has none";
    // Without --root-key the rate columns are back and the root key ones empty.
    rows = Lines(Tune("--json a4.wav").out);
    ASSERT_EQ(1u, rows.size());
    EXPECT_NE("null", JsonValue(rows[0], "new_rate"));
    EXPECT_EQ("null", JsonValue(rows[0], "new_root_key"));
}

// A first run that finds nothing to tune, or files that are not samples, says why in words.
TEST_F(BatchTuneTest, AFolderWithItsFilesInSubfoldersSaysToUseR) {
    const std::string blip = Slurp(dir + "/lib/blip.wav");
    static const char finder[] = "\x00\x05\x16\x07 Mac OS X"; // what the Finder writes
    const std::string fork(finder, sizeof finder - 1);
    for (const char *sub : {"nest", "nest/a", "nest/b", "nest/c", "one", "one/only"}) {
        ASSERT_EQ(0, mkdir((dir + "/" + sub).c_str(), 0755));
    }
    for (const char *file : {"nest/a/x.wav", "nest/b/y.wav", "nest/c/z.wav", "one/only/w.wav"}) {
        std::ofstream(dir + "/" + file, std::ios::binary) << blip;
    }
    for (const char *file : {"nest/._x.wav", "nest/a/._x.wav", "one/._w.aiff"}) {
        std::ofstream(dir + "/" + file, std::ios::binary) << fork;
    }
    const struct {
        const char *args;
        int status;
        const char *err;
        size_t rows; // with the heading
    } cases[] = {
        {"--csv nest", 1,
         "harmola-tune: nest: no file to tune here; 3 folders not searched: use -r\n"
         "harmola-tune: 1 macOS ._ file skipped (the Finder's own data, not samples)\n",
         1},
        {"--csv one/", 1,
         "harmola-tune: one/: no file to tune here; 1 folder not searched: use -r\n"
         "harmola-tune: 1 macOS ._ file skipped (the Finder's own data, not samples)\n",
         1},
        {"--csv -r nest one", 0,
         "harmola-tune: 3 macOS ._ files skipped (the Finder's own data, not samples)\n", 5},
        {"--csv nest lib/blip.wav", 1,
         "harmola-tune: nest: no file to tune here; 3 folders not searched: use -r\n"
         "harmola-tune: 1 macOS ._ file skipped (the Finder's own data, not samples)\n",
         2},
        {"--csv nest/a", 0,
         "harmola-tune: 1 macOS ._ file skipped (the Finder's own data, not samples)\n", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        BatchRun r = Tune(c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.rows, Lines(r.out).size()) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("._")) << "no row for a ._ file";
    }
    // Given by name, a ._ file is read like any other: it is what was asked for.
    BatchRun named = Tune("--csv nest/._x.wav");
    EXPECT_EQ(1, named.status);
    EXPECT_NE(std::string::npos, named.out.find("nest/._x.wav,")) << named.out;
}

TEST_F(BatchTuneTest, AnEmptyFileAndAWavWithoutItsHeaderAreNamedPlainly) {
    for (const char *name : {"empty.wav", "empty.xi", "empty.aiff"}) {
        ASSERT_TRUE(WriteFile(dir + "/" + name, Bytes{}));
    }
    ASSERT_TRUE(WriteFile(dir + "/text.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}));
    ASSERT_TRUE(WriteFile(dir + "/rifx.wav", Bytes{'R', 'I', 'F', 'X', 8, 0, 0, 0}));
    XiLayout corrupt;
    corrupt.marker = 0;
    ASSERT_TRUE(WriteFile(dir + "/broken.xi", BuildXi(corrupt)));
    const struct {
        const char *file, *verdict;
    } cases[] = {
        {"empty.wav", "empty file"},
        {"empty.xi", "empty file"},
        {"empty.aiff", "empty file"},
        {"text.wav", "not a WAV file"},
        {"rifx.wav", "not a WAV file"},
        {"broken.xi", "File is corrupted!"}, // the reader's own words where they say it plainly
    };
    std::string args = "--csv";
    for (const auto &c : cases) {
        args += std::string(" ") + c.file;
    }
    BatchRun r = Tune(args + " lib/blip.wav");
    EXPECT_EQ(1, r.status);
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(2 + sizeof cases / sizeof cases[0], rows.size()) << r.out;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(0u, rows[i + 1].find(cases[i].file + std::string(",")));
        EXPECT_NE(std::string::npos, rows[i + 1].find("," + std::string(cases[i].verdict) + ","))
            << rows[i + 1];
        EXPECT_NE(std::string::npos,
                  r.err.find(std::string(cases[i].file) + ": " + cases[i].verdict + "\n"))
            << r.err;
    }
    EXPECT_NE(std::string::npos, rows.back().find(",tuned,")) << "the others are done";
}

TEST_F(BatchTuneTest, AnAmbiguousAbbreviationNamesItsCandidates) {
    const struct {
        const char *args;
        int status;
        const char *firstErrLine;
    } cases[] = {
        {"--rec lib", 2,
         "harmola-tune: option '--rec' is ambiguous; possibilities: '--recursive' '--recover'"},
        {"--rec=x lib", 2,
         "harmola-tune: option '--rec' is ambiguous; possibilities: '--recursive' '--recover'"},
        {"--recu --csv lib", 0, ""}, // unique: --recursive
        {"--js lib/blip.wav", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        BatchRun r = Tune(c.args);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ(c.firstErrLine, r.err.substr(0, r.err.find('\n')));
    }
}

// A WAV of 22,050 points at 22,050 Hz: a tone of 220.5 Hz (a period of 100 points) with three
// partials, whose points from `from` on are `cents` higher, and a smpl loop from `start` to `end`.
Bytes LoopedTone(double cents, uint32_t from, uint32_t start, uint32_t end) {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    double phase = 0;
    for (uint32_t i = 0; i < 22050; i++) {
        double f = i < from ? 220.5 : 220.5 * std::pow(2.0, cents / 1200);
        double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        Put16(layout.data, uint16_t(int16_t(std::lround(9000 * v))));
        phase += 2 * 3.14159265358979 * f / 22050;
    }
    WavSampler sampler;
    sampler.loops = {WavLoop{0, 0, start, end, 0, 0}};
    layout.afterData = {MakeSmplChunk(sampler)};
    return BuildWav(layout);
}

TEST_F(BatchTuneTest, ALoopIsMeasuredOnItsOwnAndItsPeriodsCounted) {
    const struct {
        const char *file;
        double cents;
        uint32_t from, start, end;
        const char *periods;
        std::vector<std::string> suggested; // either of two as near, at 7.5
        const char *differs;                // null: not asked (a loop that does not close has
                                            // no clear pitch of its own)
    } cases[] = {
        // Whole: 20 periods of the body's, nothing to suggest, the loop's pitch the body's.
        {"whole.wav", 0, 22050, 11000, 12999, "20.000", {"null"}, "false"},
        // 7.5 periods: 7 or 8 are as near, which end at 11,699 and 11,799.
        {"half.wav", 0, 22050, 11000, 11749, "7.500", {"11699", "11799"}, nullptr},
        // The last 4,050 points, the loop, 20 c sharp of the rest: 40 whole periods of the body's
        // end at 21,999, as 41 would end past the sample.
        {"sharp.wav", 20, 18000, 18000, 22049, "40.500", {"21999"}, "true"},
        // A loop of one point: one period is the nearest whole number.
        {"point.wav", 0, 22050, 11000, 11000, "0.010", {"11099"}, nullptr},
        // A loop from the first point leaves no body to compare it with.
        {"early.wav", 0, 22050, 0, 999, "10.000", {"null"}, nullptr},
    };
    std::string args = "--json";
    for (const auto &c : cases) {
        ASSERT_TRUE(WriteFile(dir + "/" + c.file, LoopedTone(c.cents, c.from, c.start, c.end)));
        args += std::string(" ") + c.file;
    }
    BatchRun r = Tune(args);
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(std::size(cases), rows.size()) << r.out << r.err;
    for (size_t i = 0; i < rows.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.periods, JsonValue(rows[i], "loop_periods")) << rows[i];
        std::string suggested = JsonValue(rows[i], "suggested_loop_end");
        EXPECT_NE(c.suggested.end(), std::find(c.suggested.begin(), c.suggested.end(), suggested))
            << rows[i];
        if (c.start < 2048) {
            EXPECT_EQ("null", JsonValue(rows[i], "loop_cents_from_body")) << rows[i];
            EXPECT_EQ("null", JsonValue(rows[i], "loop_differs")) << rows[i];
        }
        if (c.differs == nullptr) {
            continue;
        }
        EXPECT_EQ(c.differs, JsonValue(rows[i], "loop_differs")) << rows[i];
        double loopCents = std::atof(JsonValue(rows[i], "loop_cents_from_body").c_str());
        EXPECT_NEAR(c.cents, loopCents, 4.0) << rows[i];
        double loopHz = std::atof(JsonValue(rows[i], "loop_hz").c_str());
        EXPECT_NEAR(220.5 * std::pow(2.0, c.cents / 1200), loopHz, 0.5) << rows[i];
    }
}

// A WAV of a second of a tone at `hz` with three partials, at 22,050 Hz.
Bytes ToneWav(double hz) {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    for (int i = 0; i < 22050; i++) {
        double phase = 2 * 3.14159265358979 * hz * i / 22050;
        double v = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        Put16(layout.data, uint16_t(int16_t(std::lround(9000 * v))));
    }
    return BuildWav(layout);
}

TEST_F(BatchTuneTest, TheNoteANameSpellsStandsBesideTheSoundsAndMovesNothing) {
    const struct {
        const char *file;
        double hz;
        const char *note, *disagrees;
    } cases[] = {
        {"Piano C4 v10.wav", 261.63, "\"C-4\"", "false"},
        {"Organ C3.wav", 261.63, "\"C-3\"", "true"},  // the octave off the sound
        {"Flute A#3.wav", 236.0, "\"Bb3\"", "false"}, // 21 c sharp of Bb3: within 50 c
        {"Horn Bb3.wav", 241.0, "\"Bb3\"", "true"},   // 58 c sharp of it
        {"60 key.wav", 261.63, "\"C-4\"", "false"},
        {"take 3.wav", 261.63, "null", "null"},
    };
    std::string args = "--json";
    for (const auto &c : cases) {
        ASSERT_TRUE(WriteFile(dir + "/" + c.file, ToneWav(c.hz)));
        args += std::string(" '") + c.file + "'";
    }
    BatchRun r = Tune(args);
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(std::size(cases), rows.size()) << r.out << r.err;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(cases[i].note, JsonValue(rows[i], "name_note")) << rows[i];
        EXPECT_EQ(cases[i].disagrees, JsonValue(rows[i], "name_disagrees")) << rows[i];
    }
    // The name moves no answer: the same sound under a name of no note is tuned the same.
    ASSERT_TRUE(WriteFile(dir + "/plain.wav", ToneWav(261.63)));
    std::vector<std::string> plain = Lines(Tune("--json plain.wav").out);
    ASSERT_EQ(1u, plain.size());
    for (const char *key : {"measured_hz", "plays_hz", "correction_cents", "new_rate", "verdict"}) {
        EXPECT_EQ(JsonValue(plain[0], key), JsonValue(rows[1], key)) << key;
    }

    // An XI sample's own name comes before the file's.
    XiLayout xi;
    xi.name = "Lead C5";
    XiSampleLayout sample;
    sample.type = 0x10;
    sample.name = "Bb3 soft";
    std::vector<int16_t> points;
    for (int i = 0; i < 8363; i++) {
        points.push_back(int16_t(9000 * std::sin(2 * 3.14159265358979 * 233.08 * i / 8363)));
    }
    sample.data = DeltaEncode16(points);
    xi.samples = {sample};
    ASSERT_TRUE(WriteFile(dir + "/C6.xi", BuildXi(xi)));
    std::vector<std::string> xiRows = Lines(Tune("--json C6.xi").out);
    ASSERT_EQ(1u, xiRows.size());
    EXPECT_EQ("\"Bb3\"", JsonValue(xiRows[0], "name_note")) << xiRows[0];
}

// Companded and ADPCM WAV as sox writes them: tuned, written in place (the rate and byte rate
// only), read back by sox at the new rate, heard on the target by a second run, and undone.
TEST_F(BatchTuneTest, CompandedAndAdpcmWavTuneWriteAndUndo) {
    if (system("command -v sox >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    struct Case {
        const char *name;
        const char *options; // sox's output options
        const char *kind;
    };
    const Case cases[] = {
        {"ulaw.wav", "-e u-law", "WAV, mu-law mono"},
        {"alaw.wav", "-e a-law -c 2", "WAV, A-law stereo"},
        {"ima.wav", "-e ima-adpcm", "WAV, IMA ADPCM mono"},
        {"ima2.wav", "-e ima-adpcm -c 2", "WAV, IMA ADPCM stereo"},
        {"ms.wav", "-e ms-adpcm", "WAV, MS ADPCM mono"},
        {"ms2.wav", "-e ms-adpcm -c 2", "WAV, MS ADPCM stereo"},
    };
    ASSERT_EQ(0, system(("mkdir '" + dir + "/coded'").c_str()));
    std::string names;
    std::vector<std::string> before;
    for (const Case &c : cases) {
        // A tone a little sharp of A-4, so that every file needs a new rate.
        std::string path = dir + "/coded/" + c.name;
        std::string cmd = "sox -D -R -n -r 22050 " + std::string(c.options) + " '" + path +
                          "' synth 0.5 sine 446 gain -3 2>/dev/null";
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
        names += std::string(" coded/") + c.name;
        before.push_back(Slurp(path));
    }
    BatchRun r = Tune("--json -j 1 --write --journal coded.hj" + names);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(std::size(cases), rows.size()) << r.out << r.err;
    for (size_t i = 0; i < rows.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string path = dir + "/coded/" + c.name;
        EXPECT_EQ(std::string("\"") + c.kind + "\"", JsonValue(rows[i], "kind"));
        EXPECT_EQ("\"tuned\"", JsonValue(rows[i], "verdict")) << rows[i];
        EXPECT_EQ("true", JsonValue(rows[i], "written"));
        std::string after = Slurp(path);
        ASSERT_EQ(before[i].size(), after.size());
        std::vector<size_t> changed = Differences(before[i], after);
        ASSERT_FALSE(changed.empty()) << "the rate was not written";
        EXPECT_GE(changed.front(), 24u) << "only the rate and the byte rate change";
        EXPECT_LT(changed.back(), 32u) << "only the rate and the byte rate change";
        std::string soxRate =
            "test \"$(sox --i -r '" + path + "')\" = " + JsonValue(rows[i], "new_rate");
        EXPECT_EQ(0, system(soxRate.c_str())) << "sox reads the new rate";
        // Heard again at its new rate, the tone lies on the target within a cent.
        std::vector<std::string> again = Lines(Tune(std::string("--json coded/") + c.name).out);
        ASSERT_EQ(1u, again.size());
        EXPECT_LT(std::fabs(std::stod(JsonValue(again[0], "correction_cents"))), 1.0) << again[0];
    }
    BatchRun undo = Tune("--undo coded.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(before[i] == Slurp(dir + "/coded/" + cases[i].name)) << cases[i].name;
    }
}

// A WAV inst chunk: its unshifted note and fine tune (the cents that hit the note, so a sound
// 20 c sharp of it has -20) told as the WAV root key, the note at or below the sound and the
// cents above it, smpl's when both are there; --root-key patches both, and --undo restores.
TEST_F(BatchTuneTest, InstChunksAreReadAndKeptInStepWithSmpl) {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    layout.data = ToneAround440(0);
    auto inst = [](uint8_t note, int8_t fine) {
        return MakeChunk("inst", {note, uint8_t(fine), 0, 0, 127, 1, 127, 0});
    };
    Bytes sampler;
    for (uint32_t v : {0u, 0u, 45351u, 62u, 0x40000000u, 0u, 0u, 0u, 0u}) {
        Put32(sampler, v);
    }
    struct Case {
        const char *name;
        std::vector<WavChunk> chunks;
        const char *rootKey, *rootCents; // as the report shows them
        bool smpl;
    };
    const Case cases[] = {
        {"flat.wav", {inst(60, 0)}, "\"C-4\"", "0.0", false},
        {"sharp.wav", {inst(60, -20)}, "\"C-4\"", "20.0", false},
        {"low.wav", {inst(61, 30)}, "\"C-4\"", "70.0", false},
        {"both.wav", {MakeChunk("smpl", sampler), inst(61, 0)}, "\"D-4\"", "25.0", true},
    };
    std::string names;
    std::vector<std::string> before;
    for (const Case &c : cases) {
        WavLayout file = layout;
        file.afterData = c.chunks;
        ASSERT_TRUE(WriteFile(dir + "/" + c.name, BuildWav(file)));
        before.push_back(Slurp(dir + "/" + c.name));
        names += std::string(" ") + c.name;
    }
    std::vector<std::string> rows = Lines(Tune("--json" + names).out);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].rootKey, JsonValue(rows[i], "root_key")) << rows[i];
        EXPECT_EQ(cases[i].rootCents, JsonValue(rows[i], "root_cents")) << rows[i];
    }
    BatchRun r = Tune("--json --root-key --journal inst.hj" + names);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    rows = Lines(r.out);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ("\"root key set\"", JsonValue(rows[i], "write_detail")) << rows[i];
        std::string after = Slurp(dir + "/" + c.name);
        ASSERT_EQ(before[i].size(), after.size()) << "patched in place, no chunk added";
        size_t note = after.rfind("inst") + 8;
        size_t unity = c.smpl ? after.rfind("smpl") + 8 + 12 : 0;
        for (size_t at : Differences(before[i], after)) {
            bool inInst = at == note || at == note + 1;
            bool inSmpl = c.smpl && at >= unity && at < unity + 8;
            EXPECT_TRUE(inInst || inSmpl) << "byte " << at;
        }
        // A-4 both ways: inst within a cent of it, smpl's fraction small.
        EXPECT_EQ(69, uint8_t(after[note]));
        EXPECT_LE(std::abs(int8_t(after[note + 1])), 1);
        if (c.smpl) {
            EXPECT_EQ(69, uint8_t(after[unity]));
            EXPECT_TRUE(uint8_t(after[unity + 7]) == 0 || uint8_t(after[unity + 7]) == 0xFF);
        }
        std::vector<std::string> again = Lines(Tune(std::string("--json ") + c.name).out);
        ASSERT_EQ(1u, again.size());
        EXPECT_EQ("\"A-4\"", JsonValue(again[0], "root_key")) << again[0];
    }
    BatchRun undo = Tune("--undo inst.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(before[i] == Slurp(dir + "/" + cases[i].name)) << cases[i].name;
    }
}

// The tests' XM modules: tones of known period in samples of known tuning, one sample to an
// instrument so that each plays at C-4 in turn, in the plain layout and in odd ones.
struct XmCase {
    const char *name;
    XmLayout layout;
    std::vector<Player> players; // the packaged players that read the layout
};

XmInstrumentLayout OneSample(const XmSampleLayout &sample, const std::string &name) {
    XmInstrumentLayout instrument;
    instrument.name = name;
    instrument.samples = {sample};
    return instrument;
}

std::vector<XmCase> XmLibrary() {
    const std::vector<Player> both = {Player::OpenMpt, Player::Xmp};
    std::vector<XmCase> cases;
    cases.push_back({"plain.xm",
                     XmOneNotePerSample({
                         OneSample(XmToneSample(20.5, 3, -20, false, "high"), "one"),
                         OneSample(XmToneSample(45.25, -7, 50, true, "low"), "two"),
                         OneSample(XmToneSample(31.0, 0, 0, false, "near"), "three"),
                         OneSample(XmToneSample(63.5, 12, 100, true, "octave"), "four"),
                     }),
                     both});
    // A pattern header of 11 bytes, an instrument of no samples, and a second sample behind the
    // first (which the notes do not play).
    XmInstrumentLayout two = OneSample(XmToneSample(27.75, -2, 33, true, "first"), "pair");
    two.samples.push_back(XmToneSample(38.5, 5, -90, false, "second"));
    XmInstrumentLayout none;
    none.name = "empty";
    XmLayout odd = XmOneNotePerSample(
        {two, none, OneSample(XmToneSample(52.0, 1, 7, false, "last"), "after empty")});
    odd.patterns[0].headerLength = 11;
    cases.push_back({"odd.xm", odd, both});
    // An extended header, which xmp 4.1 refuses (openmpt123 reads it as FT2 does), and sample
    // headers of 44 bytes, which both players step over as 40 (so no note of theirs is heard).
    XmLayout extended =
        XmOneNotePerSample({OneSample(XmToneSample(36.0, -1, -64, true, "wide"), "extended")});
    extended.headerSize = 300;
    cases.push_back({"extended.xm", extended, {Player::OpenMpt}});
    XmInstrumentLayout wide = OneSample(XmToneSample(41.0, 4, 12, false, "a"), "wide headers");
    wide.samples.push_back(XmToneSample(29.0, -3, -5, true, "b"));
    wide.sampleHeaderSize = 44;
    cases.push_back({"headers.xm", XmOneNotePerSample({wide}), {}});
    return cases;
}

// Every byte at which the two differ.
std::vector<size_t> ByteDifferences(const std::string &a, const std::string &b) {
    std::vector<size_t> at;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (a[i] != b[i]) {
            at.push_back(i);
        }
    }
    return at;
}

// A folder of XM modules tuned by one run: each sample's relative note and finetune, and nothing
// else, are written; both players then sound every note at C-4 within FT2's residual (its
// finetune's step of 1/16 semitone, and their own rounding); --undo gives back every byte.
TEST_F(BatchTuneTest, XmModulesAreTunedInPlaceAndSoundInTuneInBothPlayers) {
    std::filesystem::create_directories(dir + "/mods/deeper");
    std::vector<XmCase> cases = XmLibrary();
    std::vector<std::string> before;
    for (size_t i = 0; i < cases.size(); i++) {
        std::string path = dir + (i == 0 ? "/mods/" : "/mods/deeper/") + cases[i].name;
        ASSERT_TRUE(WriteFile(path, BuildXm(cases[i].layout)));
        before.push_back(Slurp(path));
    }
    auto pathOf = [&](size_t i) {
        return dir + (i == 0 ? "/mods/" : "/mods/deeper/") + cases[i].name;
    };
    // Workers send a bank's rows as they send any file's.
    BatchRun one = Tune("-r --json -j 1 mods"), four = Tune("-r --json -j 4 mods");
    EXPECT_EQ(0, one.status) << one.err;
    EXPECT_EQ(one.out, four.out);
    BatchRun r = Tune("-r --write --csv --journal mods.hj mods");
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(1u + 4 + 4 + 1 + 2, lines.size()) << r.out;
    EXPECT_NE(std::string::npos, lines[0].find(",instrument,detail")) << lines[0];
    EXPECT_NE(std::string::npos, r.out.find(",no sample,")) << "the instrument of no samples";
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const XmLayout &layout = cases[i].layout;
        std::string after = Slurp(pathOf(i));
        ASSERT_EQ(before[i].size(), after.size());
        std::vector<size_t> allowed;
        for (size_t k = 0; k < layout.instruments.size(); k++) {
            for (size_t n = 0; n < layout.instruments[k].samples.size(); n++) {
                size_t header = XmSampleHeaderOffset(layout, int(k), int(n));
                allowed.push_back(header + 13);
                allowed.push_back(header + 16);
            }
        }
        for (size_t at : ByteDifferences(before[i], after)) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), at), allowed.end())
                << "byte " << at << " is no tuning field";
        }
        for (Player player : cases[i].players) {
            SCOPED_TRACE(PlayerName(player));
            std::vector<int16_t> points;
            std::string why;
            ASSERT_TRUE(RenderModule(player, pathOf(i), &points, &why)) << why;
            std::vector<double> notes = NotePitches(points);
            size_t played = 0;
            for (const XmInstrumentLayout &instrument : layout.instruments) {
                played += instrument.samples.empty() ? 0 : 1;
            }
            ASSERT_EQ(played, notes.size());
            // FT2's residual (its finetune taken down to a step of 1/16 semitone, 6.25 c at
            // most) and the players' own rounding, which measures within 1.5 c of the fields.
            for (double hz : notes) {
                EXPECT_LT(std::fabs(CentsOff(hz, 261.6255653)), 6.25 + 1.5) << hz << " Hz";
            }
        }
    }
    BatchRun undo = Tune("--undo mods.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_TRUE(before[i] == Slurp(pathOf(i))) << cases[i].name;
    }
}

// A bank's patch is written in runs, one for each instrument's sample headers: killed before or
// after any write of the run or of its recovery, every byte of the modules is as before or as
// written, --recover finishes them and --undo puts them back.
TEST_F(BatchTuneTest, ABankRunKilledAtAnyWriteIsRecoveredOrUndone) {
    ASSERT_EQ(0, system(("rm '" + dir + "/lib/'*").c_str()));
    std::vector<XmCase> cases = XmLibrary();
    for (size_t i : {size_t(0), size_t(3)}) {
        ASSERT_TRUE(WriteFile(dir + "/lib/" + cases[i].name, BuildXm(cases[i].layout)));
    }
    auto files = [&] { return Slurp(dir + "/lib/plain.xm") + Slurp(dir + "/lib/headers.xm"); };
    std::string original = files();
    ASSERT_EQ(0, Tune("--csv --write --journal first.hj lib").status);
    std::string done = files();
    ASSERT_EQ(0, Tune("--undo first.hj").status);
    ASSERT_GE(ByteDifferences(original, done).size(), 6u) << "six samples retuned";
    KillAtEveryWrite(this, "--write", files, [&] {
        std::string now = files();
        if (now.size() != original.size()) {
            return false;
        }
        for (size_t i = 0; i < now.size(); i++) {
            if (now[i] != original[i] && now[i] != done[i]) {
                return false;
            }
        }
        return true;
    });
}

// --plot draws each analysed entry of a bank, named after the module and the entry.
TEST_F(BatchTuneTest, PlotsOneScreenPerEntryOfABank) {
    std::vector<XmCase> cases = XmLibrary();
    ASSERT_TRUE(WriteFile(dir + "/odd.xm", BuildXm(cases[1].layout)));
    BatchRun r = Tune("--csv --plot plots odd.xm");
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *name : {"odd.xm.001.01.png", "odd.xm.001.02.png", "odd.xm.003.01.png"}) {
        EXPECT_EQ("\x89PNG", Slurp(dir + "/plots/" + name).substr(0, 4)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/plots/odd.xm.002.01.png")) << "no sample";
}

// --root-key does not apply to a module: its rows are reported, nothing is written, and the
// status says so, as for an XI file.
TEST_F(BatchTuneTest, RootKeysAreRefusedForTrackerModules) {
    std::vector<XmCase> cases = XmLibrary();
    ASSERT_TRUE(WriteFile(dir + "/plain.xm", BuildXm(cases[0].layout)));
    std::string before = Slurp(dir + "/plain.xm");
    BatchRun r = Tune("--csv --root-key --journal keys.hj plain.xm");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("plain.xm: not written: --root-key does not apply to tracker modules"))
        << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(5u, lines.size()) << r.out;
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_NE(std::string::npos,
                  lines[i].find(",no (--root-key does not apply to tracker modules),"))
            << lines[i];
    }
    EXPECT_TRUE(before == Slurp(dir + "/plain.xm"));
}

// Modules that lie, are cut short or hold nothing, in one --write run: each damaged one gives
// the reader's message, a cut short sample is reported, a sample whose data is gone says so, and
// no byte of any of them is written, since their headers cannot be trusted to place the edits.
TEST_F(BatchTuneTest, DamagedAndCutShortModulesGiveTheirMessageAndKeepTheirBytes) {
    std::vector<XmCase> library = XmLibrary();
    const XmLayout &plain = library[0].layout;
    Bytes whole = BuildXm(plain);
    struct Case {
        const char *name;
        Bytes bytes;
        const char *said; // in the report
    };
    XmLayout manyPatterns = plain;
    manyPatterns.patternCount = 65535;
    XmLayout lyingInstrument = plain;
    lyingInstrument.instruments[1].size = 0xFFFFFFF0u;
    XmLayout empty;
    size_t lastData = XmSampleDataOffset(plain, 3, 0);
    const Case cases[] = {
        {"patterns.xm", BuildXm(manyPatterns),
         "The XM file is damaged: its patterns are cut short."},
        {"lying.xm", BuildXm(lyingInstrument), "The XM file is damaged:"},
        {"headers.xm", Bytes(whole.begin(), whole.begin() + 400),
         "The XM file is damaged: an instrument's header is cut short."},
        {"empty.xm", BuildXm(empty), "The instrument has no available samples!"},
        {"cut.xm", Bytes(whole.begin(), whole.begin() + long(lastData + 1000)),
         "data cut short: 500 of "},
        {"gone.xm", Bytes(whole.begin(), whole.begin() + long(lastData)),
         "The XM file is cut short before this sample's data."},
    };
    std::string names;
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile(dir + "/" + c.name, c.bytes));
        names += std::string(" ") + c.name;
    }
    BatchRun r = Tune("--csv --write --journal damaged.hj" + names);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(std::string::npos, r.out.find(c.said)) << r.out;
        std::string now = Slurp(dir + "/" + c.name);
        std::vector<size_t> changed =
            ByteDifferences(std::string(c.bytes.begin(), c.bytes.end()), now);
        EXPECT_EQ(now.size(), c.bytes.size());
        EXPECT_TRUE(changed.empty()) << "a module that cannot be read whole is not written";
    }
    // Its intact samples are tuned, and say why they are not written.
    for (const char *name : {"cut.xm", "gone.xm"}) {
        std::string notWritten = std::string("harmola-tune: ") + name;
        notWritten += ": not written: the file is damaged or cut short: nothing in it is written\n";
        EXPECT_NE(std::string::npos, r.err.find(notWritten)) << r.err;
    }
    EXPECT_NE(std::string::npos,
              r.err.find("gone.xm: instrument 4, sample 1: The XM file is cut short before "
                         "this sample's data.\n"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/damaged.hj")) << "nothing to journal";
}

// The largest module, 255 instruments of 16 samples, tuned whole by one run: 8,160 edits in one
// patch and one journal record, every sample written, and --undo gives back every byte.
TEST_F(BatchTuneTest, TheLargestModuleIsTunedWholeAndUndone) {
    XmLayout layout;
    for (int i = 0; i < 255; i++) {
        XmInstrumentLayout instrument;
        for (int k = 0; k < 16; k++) {
            XmSampleLayout s;
            double period = 24 + (i * 16 + k) % 37;
            s.data = DeltaSine8(period, int(1200 / period));
            s.type = 1;
            s.loopLength = uint32_t(s.data.size());
            s.relNote = int8_t(k - 8);
            instrument.samples.push_back(s);
        }
        layout.instruments.push_back(instrument);
    }
    ASSERT_TRUE(WriteFile(dir + "/large.xm", BuildXm(layout)));
    std::string before = Slurp(dir + "/large.xm");
    BatchRun r = Tune("--csv --exact --write --journal large.hj large.xm");
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(1u + 255 * 16, lines.size());
    size_t written = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        written += lines[i].find(",tuned,") != std::string::npos &&
                   lines[i].find(",yes,") != std::string::npos;
    }
    EXPECT_EQ(size_t(255 * 16), written);
    std::string after = Slurp(dir + "/large.xm");
    EXPECT_GT(ByteDifferences(before, after).size(), 4080u);
    BatchRun undo = Tune("--undo large.hj");
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_TRUE(before == Slurp(dir + "/large.xm"));
}

// --undo of a bank puts its runs back one write each: killed before or after any of them, the
// module holds each patched byte old or new, and the next --undo finishes it.
TEST_F(BatchTuneTest, ABankUndoKilledAtAnyWriteIsFinishedByTheNext) {
    std::vector<XmCase> cases = XmLibrary();
    ASSERT_TRUE(WriteFile(dir + "/plain.xm", BuildXm(cases[0].layout)));
    std::string original = Slurp(dir + "/plain.xm");
    ASSERT_EQ(0, Tune("--csv --write --journal first.hj plain.xm").status);
    std::string done = Slurp(dir + "/plain.xm");
    ASSERT_EQ(0, Tune("--undo first.hj").status);
    for (const char *knob : {"HARMOLA_KILL_BEFORE_WRITE", "HARMOLA_KILL_AFTER_WRITE"}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(knob) + "=" + std::to_string(n));
            std::string journal = std::string(knob) + std::to_string(n) + ".hj";
            ASSERT_EQ(0, Tune("--csv --write --journal " + journal + " plain.xm").status);
            ASSERT_TRUE(done == Slurp(dir + "/plain.xm"));
            int raw = KilledAt(this, knob, n, "--undo " + journal);
            std::string now = Slurp(dir + "/plain.xm");
            ASSERT_EQ(original.size(), now.size());
            for (size_t i = 0; i < now.size(); i++) {
                ASSERT_TRUE(now[i] == original[i] || now[i] == done[i]) << "byte " << i;
            }
            BatchRun undo = Tune("--undo " + journal);
            EXPECT_EQ(0, undo.status) << undo.out << undo.err;
            EXPECT_TRUE(original == Slurp(dir + "/plain.xm"));
            if (EndedWell(raw)) {
                EXPECT_GT(n, 4) << "a write for each of the four instruments";
                break;
            }
            ASSERT_LT(n, 20);
        }
    }
}

// A tone a hair above the range's top, 4186.1 Hz: the exact analysis's bin lies just inside the
// range and it tunes the tone; the precise estimate is sure of the tone above it, so the sample is
// out of range in every mode, even forced, and nothing is written in place of the exact answer.
TEST_F(BatchTuneTest, ASureAnswerAboveTheRangeIsOutOfRangeAndNotWritten) {
    ASSERT_TRUE(WriteFile(dir + "/top.wav", ToneWav(44100, 4186.1, 12000, 22050)));
    std::string before = Slurp(dir + "/top.wav");
    std::vector<std::string> exact = Lines(Tune("--json --exact top.wav").out);
    ASSERT_EQ(1u, exact.size());
    EXPECT_EQ("\"tuned\"", JsonValue(exact[0], "verdict")) << exact[0];
    EXPECT_LT(std::atof(JsonValue(exact[0], "measured_hz").c_str()), 4186.009) << exact[0];
    for (const char *options : {"", "--nearest", "--force", "--target A-4"}) {
        SCOPED_TRACE(options);
        BatchRun r = Tune("--json --write --journal top.hj " + std::string(options) + " top.wav");
        EXPECT_EQ(1, r.status) << r.out << r.err;
        std::vector<std::string> rows = Lines(r.out);
        ASSERT_EQ(1u, rows.size()) << r.out;
        EXPECT_EQ("\"out of range\"", JsonValue(rows[0], "verdict")) << rows[0];
        EXPECT_EQ("\"precise\"", JsonValue(rows[0], "answer")) << rows[0];
        EXPECT_EQ("false", JsonValue(rows[0], "unsure")) << rows[0];
        EXPECT_GT(std::atof(JsonValue(rows[0], "precise_hz").c_str()), 4186.009) << rows[0];
        EXPECT_EQ("null", JsonValue(rows[0], "new_rate")) << rows[0];
        EXPECT_EQ("false", JsonValue(rows[0], "written")) << rows[0];
        EXPECT_TRUE(before == Slurp(dir + "/top.wav"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/top.hj")) << "no journal for no write";
    }
}

// The formats samplers hold, each made by another program, through one table: read (its kind
// and the root key it names), --root-key (set in place, added, or refused with its reason) read
// back by that program and by a second run, --write (the rate, or FLAC's refusal), and --undo,
// which restores every byte.
TEST_F(BatchTuneTest, SamplerFormatsReadTuneAndUndo) {
    if (system("command -v sox flac metaflac sndfile-convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox, flac or sndfile-convert is not installed";
    }
    ASSERT_EQ(0, system(("mkdir '" + dir + "/held'").c_str()));
    std::string held = dir + "/held/";
    // A tone a little sharp of A-4, so that every file needs a new rate; a WAV file of it with a
    // smpl chunk saying C-4, and one with an inst chunk saying C-4 and 20 c sharp.
    std::string tone = held + "tone.wav";
    ASSERT_EQ(0, system(("sox -D -R -n -r 22050 -b 16 '" + tone +
                         "' synth 0.5 sine 446 gain -3 2>/dev/null")
                            .c_str()));
    WavLayout sharp;
    {
        std::string bytes = Slurp(tone);
        size_t data = bytes.find("data") + 8;
        sharp.rate = 22050;
        sharp.bits = 16;
        sharp.data.assign(bytes.begin() + long(data), bytes.end());
    }
    WavLayout smpl = sharp;
    Bytes sampler;
    for (uint32_t v : {0u, 0u, 45351u, 60u, 0u, 0u, 0u, 0u, 0u}) {
        Put32(sampler, v);
    }
    smpl.afterData = {MakeChunk("smpl", sampler)};
    ASSERT_TRUE(WriteFile(held + "smpl.wav", BuildWav(smpl)));
    WavLayout inst = sharp;
    inst.afterData = {MakeChunk("inst", {60, uint8_t(-20), 0, 0, 127, 1, 127, 0})};
    ASSERT_TRUE(WriteFile(held + "inst.wav", BuildWav(inst)));

    struct Case {
        const char *name;
        std::string make; // the command that makes it from the files above
        const char *kind;
        const char *rootKey;     // as the first reading reports it, or "null"
        const char *rootKeyDone; // write_detail of --root-key
        const char *rateDone;    // write_detail of --write (null: the rate written)
        bool flac;
    };
    auto flac = [&](const std::string &options, const std::string &from) {
        return "flac -s -f " + options + " '" + held + from + "' -o ";
    };
    const Case cases[] = {
        {"kept.flac", flac("--keep-foreign-metadata", "smpl.wav"), "FLAC, 16-bits mono", "\"C-4\"",
         "\"root key set\"", "\"every FLAC frame header repeats the rate under its own CRCs\"",
         true},
        {"padded.flac", flac("--padding=300", "tone.wav"), "FLAC, 16-bits mono", "null",
         "\"root key added\"", "\"every FLAC frame header repeats the rate under its own CRCs\"",
         true},
        {"bare.flac", flac("--no-padding", "tone.wav"), "FLAC, 16-bits mono", "null",
         "\"no room for a root key without rewriting the file\"",
         "\"every FLAC frame header repeats the rate under its own CRCs\"", true},
        {"inst.wav", "cp '" + held + "inst.wav' ", "WAV, 16-bits mono", "\"C-4\"",
         "\"root key set\"", "null", false},
        {"ulaw.wav", "sox '" + tone + "' -e u-law ", "WAV, mu-law mono", "null",
         "\"root key added\"", "null", false},
        {"alaw.wav", "sox '" + tone + "' -e a-law -c 2 ", "WAV, A-law stereo", "null",
         "\"root key added\"", "null", false},
        {"ulaw.aifc", "sndfile-convert -ulaw '" + tone + "' ", "AIFF-C, mu-law mono", "null",
         "\"root key added\"", "null", false},
        {"alaw.aifc", "sndfile-convert -alaw '" + tone + "' ", "AIFF-C, A-law mono", "null",
         "\"root key added\"", "null", false},
    };
    ASSERT_EQ(0, system(("mkdir '" + dir + "/fmt'").c_str()));
    std::string names;
    std::vector<std::string> before;
    for (const Case &c : cases) {
        std::string path = dir + "/fmt/" + c.name;
        std::string make = c.make + "'" + path + "' >/dev/null 2>&1";
        ASSERT_EQ(0, system(make.c_str())) << make;
        names += std::string(" fmt/") + c.name;
        before.push_back(Slurp(path));
    }
    // Read.
    std::vector<std::string> rows = Lines(Tune("--json -j 1" + names).out);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(std::string("\"") + cases[i].kind + "\"", JsonValue(rows[i], "kind"));
        EXPECT_EQ("\"tuned\"", JsonValue(rows[i], "verdict")) << rows[i];
        EXPECT_EQ(cases[i].rootKey, JsonValue(rows[i], "root_key")) << rows[i];
    }
    // --root-key, read back, undone.
    BatchRun keys = Tune("--json -j 1 --root-key --journal keys.hj" + names);
    EXPECT_EQ(1, keys.status) << "bare.flac has no room";
    EXPECT_NE(std::string::npos,
              keys.err.find("bare.flac: not written: no room for a root key without rewriting "
                            "the file"))
        << keys.err;
    rows = Lines(keys.out);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string path = dir + "/fmt/" + c.name;
        EXPECT_EQ(c.rootKeyDone, JsonValue(rows[i], "write_detail")) << rows[i];
        bool written = JsonValue(rows[i], "written") == "true";
        std::string after = Slurp(path);
        if (!written) {
            EXPECT_TRUE(after == before[i]) << "a file not written is as it was";
            continue;
        }
        if (c.flac) {
            ASSERT_EQ(before[i].size(), after.size()) << "no byte of a FLAC file moves";
            EXPECT_EQ(0, system(("flac -t -s '" + path + "' 2>/dev/null").c_str()));
            std::string smpl = "metaflac --list --block-type=APPLICATION '" + path +
                               "' | grep -q 'application ID: 72696666'";
            EXPECT_EQ(0, system(smpl.c_str())) << "a riff block holds the root key";
        } else if (std::string(c.name).ends_with(".aifc")) {
            // sox reads no companded AIFF-C; libsndfile reads it and its INST chunk.
            std::string info = "sndfile-info '" + path + "' | grep -q 'Base Note : 69'";
            EXPECT_EQ(0, system(info.c_str())) << "libsndfile reads the new INST chunk";
        } else {
            std::string soxi = "test \"$(sox --i -s '" + path + "')\" -gt 10000";
            EXPECT_EQ(0, system(soxi.c_str())) << "sox reads every point";
        }
        std::vector<std::string> again = Lines(Tune("--json fmt/" + std::string(c.name)).out);
        ASSERT_EQ(1u, again.size());
        EXPECT_EQ("\"A-4\"", JsonValue(again[0], "root_key")) << again[0];
    }
    // The smpl chunk that flac keeps is the WAV file's once more, with the new root.
    ASSERT_EQ(0, system(("cd '" + dir +
                         "' && flac -d -f -s --keep-foreign-metadata fmt/kept.flac "
                         "-o back.wav 2>/dev/null")
                            .c_str()));
    std::vector<std::string> back = Lines(Tune("--json back.wav").out);
    ASSERT_EQ(1u, back.size());
    EXPECT_EQ("\"A-4\"", JsonValue(back[0], "root_key")) << back[0];
    BatchRun undo = Tune("--undo keys.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(before[i] == Slurp(dir + "/fmt/" + cases[i].name)) << cases[i].name;
    }
    // --write: the rate of every file but FLAC's, heard in tune once read again; undone.
    BatchRun rates = Tune("--json -j 1 --write --journal rates.hj" + names);
    EXPECT_EQ(1, rates.status) << "FLAC's rate is refused";
    rows = Lines(rates.out);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string path = dir + "/fmt/" + c.name;
        EXPECT_EQ(c.rateDone, JsonValue(rows[i], "write_detail")) << rows[i];
        std::string after = Slurp(path);
        ASSERT_EQ(before[i].size(), after.size());
        if (c.flac) {
            EXPECT_TRUE(after == before[i]) << "nothing written";
            continue;
        }
        std::vector<std::string> again = Lines(Tune("--json fmt/" + std::string(c.name)).out);
        ASSERT_EQ(1u, again.size());
        EXPECT_LT(std::fabs(std::stod(JsonValue(again[0], "correction_cents"))), 1.0) << again[0];
    }
    undo = Tune("--undo rates.hj");
    EXPECT_EQ(0, undo.status) << undo.out << undo.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(before[i] == Slurp(dir + "/fmt/" + cases[i].name)) << cases[i].name;
    }
}

// An inst chunk's gain and its key and velocity ranges stand behind the kind where they say
// more than "every key and velocity at 0 dB"; a FLAC file that keeps the chunk tells the same.
TEST_F(BatchTuneTest, InstGainAndRangesAreToldInTheKind) {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    layout.data = ToneAround440(0);
    const struct {
        const char *name;
        Bytes inst; // note, fine tune, gain, keys and velocities
        const char *kind;
    } cases[] = {
        {"neutral.wav", {69, 0, 0, 0, 127, 1, 127}, "WAV, 16-bits mono"},
        {"gain.wav", {69, 0, uint8_t(-6), 0, 127, 1, 127}, "WAV, 16-bits mono, inst -6 dB"},
        {"keys.wav", {69, 0, 0, 60, 72, 1, 127}, "WAV, 16-bits mono, inst keys 60-72"},
        {"all.wav", {69, 0, 3, 0, 127, 64, 100, 0}, "WAV, 16-bits mono, inst +3 dB vel 64-100"},
        {"cut.wav", {69, 0, 3, 0, 10}, "WAV, 16-bits mono"},
    };
    std::string names;
    for (const auto &c : cases) {
        WavLayout file = layout;
        file.afterData = {MakeChunk("inst", c.inst)};
        ASSERT_TRUE(WriteFile(dir + "/" + c.name, BuildWav(file)));
        names += std::string(" ") + c.name;
    }
    bool flac = system("command -v flac >/dev/null 2>&1") == 0;
    if (flac) {
        ASSERT_EQ(0, system(("cd '" + dir + "' && flac -s -f --keep-foreign-metadata all.wav -o " +
                             "all.flac 2>/dev/null")
                                .c_str()));
        names += " all.flac";
    }
    std::vector<std::string> rows = Lines(Tune("--json" + names).out);
    ASSERT_EQ(std::size(cases) + (flac ? 1 : 0), rows.size());
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(std::string("\"") + cases[i].kind + "\"", JsonValue(rows[i], "kind"))
            << cases[i].name;
    }
    if (flac) {
        EXPECT_EQ("\"FLAC, 16-bits mono, inst +3 dB vel 64-100\"", JsonValue(rows.back(), "kind"));
    }
}

// A FLAC root key written over padding, and one patched in a kept smpl chunk, killed at any
// write: each file is as before or whole, --recover finishes it and --undo restores it.
TEST_F(BatchTuneTest, AFlacRootKeyKilledAtAnyWriteIsRecoveredOrUndone) {
    if (system("command -v flac >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "flac is not installed";
    }
    std::string lib = dir + "/lib";
    // blip.wav given a smpl chunk, kept by flac; and the same sound with padding alone.
    ASSERT_EQ(0, system(("cd '" + lib + "' && cp blip.wav keyed.wav").c_str()));
    ASSERT_EQ(0, Tune("--csv --root-key --journal keyed.hj lib/keyed.wav").status);
    ASSERT_EQ(0, system(("cd '" + lib + "' && flac -s --keep-foreign-metadata keyed.wav -o " +
                         "kept.flac 2>/dev/null && flac -s --padding=100 blip.wav -o padded.flac " +
                         "&& rm *.wav *.xi")
                            .c_str()));
    // kept.flac's key is moved off the sound's, so that the run writes both files.
    ASSERT_EQ(0, Tune("--csv --root-key --journal moved.hj --reference 450 lib/kept.flac").status);
    auto files = [&] { return Slurp(lib + "/kept.flac") + Slurp(lib + "/padded.flac"); };
    size_t size = files().size();
    KillAtEveryWrite(this, "--root-key", files, [&] { return files().size() == size; });
}

// An SFZ names files, not the samples inside a module: a bank is left out once, saying why, and
// the WAV files beside it are placed as ever.
TEST_F(BatchTuneTest, AnSfzLeavesABankOutWithItsReason) {
    std::vector<XmCase> cases = XmLibrary();
    ASSERT_TRUE(WriteFile(dir + "/lib/song.xm", BuildXm(cases[0].layout)));
    BatchRun r = Tune("--csv --sfz lib.sfz lib");
    EXPECT_EQ(0, r.status) << r.err;
    std::string sfz = Slurp(dir + "/lib.sfz");
    std::string leftOut = "// left out: lib/song.xm: a module or a SoundFont holds its samples "
                          "inside it, where SFZ cannot name them\n";
    size_t at = sfz.find(leftOut);
    EXPECT_NE(std::string::npos, at) << sfz;
    EXPECT_EQ(std::string::npos, sfz.find(leftOut, at + 1)) << "once for the module";
    EXPECT_EQ(std::string::npos, sfz.find("sample=lib/song.xm")) << sfz;
    EXPECT_NE(std::string::npos, sfz.find("sample=lib/blip.wav\n")) << sfz;
}

} // namespace
