// harmola-tune's journal: runs of WAV and XI files journalled, undone and recovered, with the
// run killed or failing at every write and the journal torn or damaged.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "instrument/load_save.h"
#include "tests/instrument/fixture.h"
#include "tune/journal.h"

namespace {

// The tuning given to every sample, and what it makes of each file.
int8_t NewRelNote(int i) { return int8_t(20 - i); }
int8_t NewFinetune(int i) { return int8_t(-60 + 7 * i); }
const double TunedRate = 30000.5; // written as 30000 Hz

void TuneAll() {
    for (int i = 0; i < Instrument.SampleCount; i++) {
        SampleInfo &s = Instrument.Samples[i];
        s.Tuned = Tuned_Done;
        s.NewRelNote = NewRelNote(i);
        s.NewFinetune = NewFinetune(i);
        s.TunedRate = TunedRate;
    }
}

Bytes Wav(uint16_t bits, uint32_t rate) {
    WavLayout layout;
    layout.bits = bits;
    layout.rate = rate;
    layout.data = {1, 0, 2, 0, 3, 0, 4, 0};
    return BuildWav(layout);
}

Bytes Xi(int samples, bool tuned) {
    XiLayout layout;
    for (int i = 0; i < samples; i++) {
        XiSampleLayout sample;
        sample.relNote = tuned ? NewRelNote(i) : int8_t(i - 8);
        sample.finetune = tuned ? NewFinetune(i) : int8_t(3 * i);
        sample.data = DeltaEncode8({int8_t(i), int8_t(-i), 1});
        layout.samples.push_back(sample);
    }
    return BuildXi(layout);
}

struct RunFile {
    std::string name;
    Bytes original;
    Bytes patched; // the same file with the whole tuning written
};

// Two WAV files and two XI files, one of them with sixteen samples and one whose name holds a
// newline and an escape.
const RunFile &FileOf(int i) {
    static const RunFile files[] = {
        {"tone.wav", Wav(16, 22050), Wav(16, 30000)},
        {"kit.xi", Xi(16, false), Xi(16, true)},
        {"click.wav", Wav(8, 11025), Wav(8, 30000)},
        {"odd\n\x1bname.xi", Xi(3, false), Xi(3, true)},
    };
    return files[i];
}
const int FileCount = 4;
// Host_WriteAt calls of a whole run: the journal's magic line, the patches, a patch and a mark
// a file, the end.
const int RunWrites = 3 + 2 * FileCount;
int PatchWriteOf(int file) { return 3 + 2 * file; }

// A run as harmola-tune makes it: every patch journalled and committed, then each file written
// and marked. The exit status.
int RunAll(const std::string &journal, const std::vector<std::string> &paths,
           const std::vector<Patch_Record> &patches) {
    if (Journal_Create(journal.c_str()) != 0) {
        return 1;
    }
    int status = 0;
    for (size_t i = 0; i < paths.size(); i++) {
        status |= Journal_AddPatch(int(i), paths[i].c_str(), &patches[i]);
    }
    if (status != 0 || Journal_Commit() != 0) {
        Journal_Close();
        return 1;
    }
    for (size_t i = 0; i < paths.size(); i++) {
        Host_FileId after;
        int reason;
        if (Patch_Apply(paths[i].c_str(), &patches[i], &after, &reason) == Patch_Done) {
            status |= Journal_MarkWritten(int(i), &after);
        } else {
            status = 1;
            status |= Journal_MarkFailed(int(i));
        }
    }
    return status | Journal_Close();
}

// What a call printed and returned.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome Capture(const std::function<int()> &call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = call();
    std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}

Outcome Undo(const std::string &journal) {
    return Capture([&] { return Journal_Undo(journal.c_str()); });
}
Outcome Recover(const std::string &journal) {
    return Capture([&] { return Journal_Recover(journal.c_str()); });
}

// A name as the journal's lines show it: control bytes escaped.
std::string Shown(const std::string &name) {
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

// Offsets of the records of a journal: behind the magic line, kind, body length, body and
// checksum.
std::vector<size_t> RecordsOf(const Bytes &journal) {
    std::vector<size_t> at;
    size_t p = strlen("HARMOLA-TUNE JOURNAL 3\n");
    while (p + 5 <= journal.size()) {
        at.push_back(p);
        p += 9 + (size_t(journal[p + 1]) | size_t(journal[p + 2]) << 8 |
                  size_t(journal[p + 3]) << 16 | size_t(journal[p + 4]) << 24);
    }
    return at;
}

// Seals the record at `at` again with the checksum of what it now holds (CRC-32), as a writer
// that got a field wrong would have.
void Reseal(Bytes &journal, size_t at) {
    size_t length = size_t(journal[at + 1]) | size_t(journal[at + 2]) << 8 |
                    size_t(journal[at + 3]) << 16 | size_t(journal[at + 4]) << 24;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = at; i < at + 5 + length; i++) {
        crc ^= journal[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    crc = ~crc;
    for (int i = 0; i < 4; i++) {
        journal[at + 5 + length + size_t(i)] = uint8_t(crc >> (8 * i));
    }
}

class JournalRun : public InstrumentFiles {
  protected:
    // Writes every file and loads and tunes it, as the run would before its journal.
    void Prepare() {
        paths.clear();
        patches.clear();
        for (int i = 0; i < FileCount; i++) {
            paths.push_back(Put(FileOf(i).name, FileOf(i).original));
            ClearInstrument();
            ASSERT_EQ(LoadInstrument(paths.back().c_str()), 0) << FileOf(i).name;
            TuneAll();
            Patch_Record patch;
            ASSERT_EQ(Patch_Make(&patch), Patch_Done);
            ASSERT_GT(patch.Count, 0);
            patches.push_back(patch);
        }
        journal = Path("run-" + std::to_string(++runs) + ".hj");
    }

    // The run in a child process with the fault knobs set; its wait status.
    int RunInChild(const Host_WriteFaults &faults) {
        pid_t pid = fork();
        if (pid == 0) {
            // The run's own messages are not what these tests read.
            freopen("/dev/null", "w", stderr);
            HostWriteFaults = faults;
            HostWriteFaults.Writes = 0;
            _exit(RunAll(journal, paths, patches));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    void ExpectAll(bool patched) {
        for (int i = 0; i < FileCount; i++) {
            EXPECT_EQ(ReadFile(paths[size_t(i)]), patched ? FileOf(i).patched : FileOf(i).original)
                << FileOf(i).name << (patched ? " is not patched" : " is not as before");
        }
    }

    std::string Lines(const char *what) const {
        std::string lines;
        for (const std::string &path : paths) {
            lines += what + Shown(path) + "\n";
        }
        return lines;
    }

    std::vector<std::string> paths;
    std::vector<Patch_Record> patches;
    std::string journal;
    int runs = 0;
};

TEST_F(JournalRun, UndoPutsBackEveryFileAndTwiceFindsThemAsBefore) {
    Prepare();
    HostWriteFaults = {};
    ASSERT_EQ(RunAll(journal, paths, patches), 0);
    EXPECT_EQ(HostWriteFaults.Writes, RunWrites) << "the faults below miss some writes";
    ExpectAll(true);
    Outcome undo = Undo(journal);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, Lines("undone "));
    EXPECT_EQ(undo.err, "");
    ExpectAll(false);
    Outcome again = Undo(journal);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, Lines("already as before "));
    ExpectAll(false);
}

// The journal as the version before wrote it: its magic line's 2, and each patch's count of
// edits in one byte rather than four, the patches record sealed again.
Bytes AsVersionTwo(const Bytes &journal) {
    auto get32 = [&](size_t at) {
        return size_t(journal[at]) | size_t(journal[at + 1]) << 8 | size_t(journal[at + 2]) << 16 |
               size_t(journal[at + 3]) << 24;
    };
    Bytes old(journal.begin(), journal.begin() + long(strlen("HARMOLA-TUNE JOURNAL 3\n")));
    old[strlen("HARMOLA-TUNE JOURNAL ")] = '2';
    for (size_t at : RecordsOf(journal)) {
        size_t length = get32(at + 1);
        if (journal[at] != 'P') {
            old.insert(old.end(), journal.begin() + long(at),
                       journal.begin() + long(at + 9 + length));
            continue;
        }
        size_t start = old.size();
        Bytes body;
        size_t body0 = at + 5, p = body0 + 4;
        body.insert(body.end(), journal.begin() + long(body0), journal.begin() + long(p));
        for (size_t n = get32(body0); n > 0; n--) {
            size_t from = p;
            p += 4;
            p += 4 + get32(p);
            p += 4 + get32(p);
            size_t count = get32(p + 58);
            // The names, identity and any time as they are; the count in one byte.
            body.insert(body.end(), journal.begin() + long(from), journal.begin() + long(p + 58));
            body.push_back(uint8_t(count));
            p += 58 + 4;
            size_t rest = 6 * count;
            rest += 1 + journal[p + rest];
            body.insert(body.end(), journal.begin() + long(p), journal.begin() + long(p + rest));
            p += rest;
        }
        old.push_back('P');
        Put32(old, uint32_t(body.size()));
        old.insert(old.end(), body.begin(), body.end());
        Put32(old, 0);
        Reseal(old, start);
    }
    return old;
}

// A journal of the version before (edits counted in one byte) is still read: undone, and left
// alone by a recovery of its finished run.
TEST_F(JournalRun, AJournalOfTheVersionBeforeIsStillRecoveredAndUndone) {
    Prepare();
    ASSERT_EQ(RunAll(journal, paths, patches), 0);
    Bytes older = AsVersionTwo(ReadFile(journal));
    ASSERT_EQ(older.size() + 3 * FileCount, ReadFile(journal).size()) << "3 bytes a count less";
    ASSERT_TRUE(WriteFile(journal, older));
    Outcome recover = Recover(journal);
    EXPECT_EQ(recover.status, 0) << recover.err;
    EXPECT_EQ(recover.out, "");
    ExpectAll(true);
    Outcome undo = Undo(journal);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, Lines("undone "));
    ExpectAll(false);
}

TEST_F(JournalRun, RecoverLeavesAFinishedRunAlone) {
    Prepare();
    ASSERT_EQ(RunAll(journal, paths, patches), 0);
    Bytes kept = ReadFile(journal);
    Outcome recover = Recover(journal);
    EXPECT_EQ(recover.status, 0) << recover.err;
    EXPECT_EQ(recover.out, "");
    EXPECT_EQ(ReadFile(journal), kept);
    ExpectAll(true);
}

// Changes made to one file after the run; undo must refuse that file and undo the others.
struct Change {
    const char *label;
    std::function<void(const std::string &path, const Patch_Record &patch)> make;
    std::string reason;
};

const Change Changes[] = {
    {"a patched byte changed",
     [](const std::string &path, const Patch_Record &patch) {
         Bytes bytes = ReadFile(path);
         bytes[patch.Offset[1]] ^= 0x55;
         std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
         f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
     },
     "not undone: its bytes changed since the run"},
    {"replaced by a copy",
     [](const std::string &path, const Patch_Record &) {
         std::filesystem::copy_file(path, path + ".copy");
         std::filesystem::rename(path + ".copy", path);
     },
     "not the file that was written: left alone"},
    {"grown",
     [](const std::string &path, const Patch_Record &) {
         std::ofstream(path, std::ios::binary | std::ios::app) << "more";
     },
     "not the file that was written: left alone"},
    {"truncated",
     [](const std::string &path, const Patch_Record &) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
     },
     "not the file that was written: left alone"},
    {"removed",
     [](const std::string &path, const Patch_Record &) { std::filesystem::remove(path); },
     std::string("not undone: ") + strerror(ENOENT)},
    {"replaced by a FIFO",
     [](const std::string &path, const Patch_Record &) {
         std::filesystem::remove(path);
         mkfifo(path.c_str(), 0600);
     },
     "not undone: not a regular file"},
};

TEST_F(JournalRun, AFileChangedAfterTheRunIsRefusedAndTheOthersUndone) {
    const int changed = 1;
    for (const Change &c : Changes) {
        SCOPED_TRACE(c.label);
        Prepare();
        ASSERT_EQ(RunAll(journal, paths, patches), 0);
        const std::string &path = paths[changed];
        c.make(path, patches[changed]);
        bool regular = std::filesystem::is_regular_file(path);
        Bytes before = regular ? ReadFile(path) : Bytes();
        Outcome undo = Undo(journal);
        EXPECT_EQ(undo.status, 1);
        EXPECT_EQ(undo.err, "harmola-tune: " + path + ": " + c.reason + "\n");
        EXPECT_EQ(undo.out.find(path), std::string::npos) << undo.out;
        for (int i = 0; i < FileCount; i++) {
            if (i != changed) {
                EXPECT_EQ(ReadFile(paths[size_t(i)]), FileOf(i).original) << FileOf(i).name;
            }
        }
        if (regular) {
            EXPECT_EQ(ReadFile(path), before) << "the refused file was written";
        }
        std::filesystem::remove(path);
    }
}

// Recovery after a run killed before any file was written, with one file then changed by hand.
TEST_F(JournalRun, RecoverFinishesFilesOfOldAndNewBytesAndRefusesOthers) {
    struct Case {
        const char *label;
        bool half; // every other patched byte made new, else one made neither
        bool finished;
    };
    const Case cases[] = {
        {"half of the bytes new", true, true},
        {"a byte neither old nor new", false, false},
    };
    const int touched = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Prepare();
        int status = RunInChild({0, PatchWriteOf(0), 0, 0});
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ExpectAll(false);
        const Patch_Record &patch = patches[touched];
        Bytes bytes = ReadFile(paths[touched]);
        for (int i = 0; i < patch.Count; i++) {
            if (c.half ? i % 2 == 0 : i == 3) {
                bytes[patch.Offset[i]] = c.half ? patch.New[i] : uint8_t(patch.Old[i] + 100);
            }
        }
        {
            std::fstream f(paths[touched], std::ios::binary | std::ios::in | std::ios::out);
            f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
        Outcome recover = Recover(journal);
        EXPECT_EQ(recover.status, c.finished ? 0 : 1);
        for (int i = 0; i < FileCount; i++) {
            if (i == touched && !c.finished) {
                EXPECT_EQ(ReadFile(paths[size_t(i)]), bytes) << "the refused file was written";
                EXPECT_EQ(recover.err, "harmola-tune: " + paths[size_t(i)] +
                                           ": not finished: its bytes changed since the run\n");
            } else {
                EXPECT_EQ(ReadFile(paths[size_t(i)]), FileOf(i).patched) << FileOf(i).name;
                EXPECT_NE(recover.out.find("finished " + Shown(paths[size_t(i)]) + "\n"),
                          std::string::npos)
                    << recover.out;
            }
        }
    }
}

// The run killed just before or just after each of its writes, or each write failing: the
// files are each whole, recovery finishes what the journal committed, and undo brings back
// every original; undo straight after the run undoes what was written.
TEST_F(JournalRun, EveryWriteOfARunKilledOrFailedIsRecoveredAndUndone) {
    enum Fault { FailAt, KillBefore, KillAfter };
    const char *names[] = {"failing", "killed before", "killed after"};
    for (int fault : {FailAt, KillBefore, KillAfter}) {
        for (int k = 1; k <= RunWrites; k++) {
            for (bool recoverFirst : {true, false}) {
                SCOPED_TRACE(std::string(names[fault]) + " write " + std::to_string(k) +
                             (recoverFirst ? ", recovered" : ", undone at once"));
                Prepare();
                Host_WriteFaults faults = {};
                (fault == FailAt       ? faults.FailAt
                 : fault == KillBefore ? faults.KillBefore
                                       : faults.KillAfter) = k;
                int status = RunInChild(faults);
                if (fault == FailAt && k == 1) {
                    // The journal could not be made, so nothing was touched and nothing is left.
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
                    EXPECT_FALSE(std::filesystem::exists(journal));
                    ExpectAll(false);
                    continue;
                }
                if (fault == FailAt) {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
                } else {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                }
                // The commit is the second write.
                bool committed = fault == KillAfter ? k >= 2 : k >= 3;
                std::string undone;
                for (int i = 0; i < FileCount; i++) {
                    Bytes now = ReadFile(paths[size_t(i)]);
                    EXPECT_TRUE(now == FileOf(i).original || now == FileOf(i).patched)
                        << FileOf(i).name << " is half written";
                    undone += (now == FileOf(i).patched ? "undone " : "already as before ") +
                              Shown(paths[size_t(i)]) + "\n";
                }
                if (!committed) {
                    ExpectAll(false);
                }
                // Killed before its commit, the journal is its magic line alone and says so; a
                // commit that failed was followed by the end of the run, which touched nothing.
                bool cut = !committed && fault != FailAt;
                int expected = cut ? 1 : 0;
                if (recoverFirst) {
                    Outcome recover = Recover(journal);
                    EXPECT_EQ(recover.status, expected) << recover.err;
                    for (int i = 0; i < FileCount; i++) {
                        bool failed = fault == FailAt && k == PatchWriteOf(i);
                        EXPECT_EQ(ReadFile(paths[size_t(i)]),
                                  committed && !failed ? FileOf(i).patched : FileOf(i).original)
                            << FileOf(i).name;
                    }
                    Outcome again = Recover(journal);
                    EXPECT_EQ(again.status, expected) << again.err;
                    EXPECT_EQ(again.out, "") << "a finished file was finished again";
                    Outcome undo = Undo(journal);
                    EXPECT_EQ(undo.status, expected) << undo.err;
                } else {
                    Outcome undo = Undo(journal);
                    EXPECT_EQ(undo.status, expected) << undo.err;
                    EXPECT_EQ(undo.out, committed ? undone : "");
                    if (cut) {
                        // Killed before its magic line, the journal is there and empty.
                        const char *what = fault == KillBefore && k == 1
                                               ? "the journal is empty"
                                               : "the journal ends before its commit";
                        EXPECT_EQ(undo.err, "harmola-tune: " + journal + ": " + what +
                                                ": nothing from it can be undone\n");
                    }
                }
                ExpectAll(false);
                EXPECT_EQ(Undo(journal).status, expected);
            }
        }
    }
}

// A journal whose end a crash left behind: what is cut off or never written is ignored.
TEST_F(JournalRun, ATornEndOfTheJournalIsIgnored) {
    struct Tear {
        const char *label;
        std::function<void(Bytes &journal)> make;
        bool lastMarkLost;
    };
    const Tear tears[] = {
        {"cut inside the end record", [](Bytes &j) { j.resize(j.size() - 4); }, false},
        {"the end record's checksum torn", [](Bytes &j) { j.back() ^= 0xFF; }, false},
        {"cut inside the last mark", [](Bytes &j) { j.resize(j.size() - 9 - 20); }, true},
        {"cut behind the last mark's head", [](Bytes &j) { j.resize(j.size() - 9 - 66); }, true},
        {"a grown end never written", [](Bytes &j) { j.resize(j.size() + 4096, 0); }, false},
        {"a long record cut off behind the last mark's place",
         [](Bytes &j) {
             j.resize(j.size() - 9 - 71);
             // A void record's head declaring 500 bytes, and 100 of them.
             Bytes torn(5 + 100, 0xAA);
             const uint8_t head[5] = {'V', 0xF4, 0x01, 0, 0};
             std::copy(head, head + 5, torn.begin());
             PutBytes(j, torn);
         },
         true},
        {"the last mark's end left as zeros",
         [](Bytes &j) {
             j.resize(j.size() - 9);
             std::fill(j.end() - 30, j.end(), 0);
         },
         true},
    };
    for (const Tear &t : tears) {
        SCOPED_TRACE(t.label);
        Prepare();
        ASSERT_EQ(RunAll(journal, paths, patches), 0);
        Bytes bytes = ReadFile(journal);
        t.make(bytes);
        ASSERT_TRUE(WriteFile(journal, bytes));
        Outcome recover = Recover(journal);
        EXPECT_EQ(recover.status, 0) << recover.err;
        EXPECT_EQ(recover.out,
                  t.lastMarkLost ? "already finished " + Shown(paths.back()) + "\n" : "");
        ExpectAll(true);
        // The mark recovery added reads back, behind what it covered.
        Outcome again = Recover(journal);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "");
        Outcome undo = Undo(journal);
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(undo.out, Lines("undone "));
        ExpectAll(false);
    }
}

// The patches' record torn as it was written: nothing was committed, so nothing can be done, and
// the journal says so.
TEST_F(JournalRun, TornPatchesCommitNothing) {
    struct Tear {
        const char *label;
        std::function<void(Bytes &journal, size_t patches)> make;
    };
    const Tear tears[] = {
        {"cut off", [](Bytes &j, size_t at) { j.resize(at + (j.size() - at) / 2); }},
        {"its second half never written",
         [](Bytes &j, size_t at) {
             std::fill(j.begin() + long(at + (j.size() - at) / 2), j.end(), 0);
         }},
    };
    for (const Tear &t : tears) {
        SCOPED_TRACE(t.label);
        Prepare();
        int status = RunInChild({0, PatchWriteOf(0), 0, 0});
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        Bytes bytes = ReadFile(journal);
        std::vector<size_t> records = RecordsOf(bytes);
        ASSERT_EQ(records.size(), 1u);
        t.make(bytes, records[0]);
        ASSERT_TRUE(WriteFile(journal, bytes));
        struct Call {
            Outcome (*call)(const std::string &);
            std::string done;
        };
        for (const Call &c : {Call{Recover, "finished"}, Call{Undo, "undone"}}) {
            Outcome outcome = c.call(journal);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err, "harmola-tune: " + journal +
                                       ": the journal ends inside its commit: nothing from it "
                                       "can be " +
                                       c.done + "\n");
        }
        ExpectAll(false);
    }
}

TEST_F(JournalRun, ADamagedJournalIsRefusedAndNoFileTouched) {
    struct Damage {
        const char *label;
        std::function<void(Bytes &journal, const std::vector<size_t> &records)> make;
        const char *reason;
    };
    const Damage damages[] = {
        {"not a journal", [](Bytes &j, const std::vector<size_t> &) { j[0] = 'X'; },
         "not a harmola-tune journal"},
        {"another version",
         [](Bytes &j, const std::vector<size_t> &) { j[strlen("HARMOLA-TUNE JOURNAL ")] = '9'; },
         "a journal of another version of harmola-tune"},
        {"a record of an unknown kind",
         [](Bytes &j, const std::vector<size_t> &r) { j[r[1]] = 'Q'; },
         "damaged journal: a record of an unknown kind at byte "},
        {"a name longer than its record",
         [](Bytes &j, const std::vector<size_t> &r) {
             j[r[0] + 5 + 4 + 4 + 1] = 0x7F;
             Reseal(j, r[0]);
         },
         "damaged journal: patches that do not fit their record at byte "},
        {"more patches than the record holds",
         [](Bytes &j, const std::vector<size_t> &r) {
             j[r[0] + 5] = FileCount + 1;
             Reseal(j, r[0]);
         },
         "damaged journal: patches that do not fit their record at byte "},
        {"the patches' length past the end of the journal",
         [](Bytes &j, const std::vector<size_t> &r) { j[r[0] + 4] = 0x7F; },
         "damaged journal: patches that do not fit their record at byte "},
        {"a mark's length past the end",
         [](Bytes &j, const std::vector<size_t> &r) { j[r[1] + 3] = 1; },
         "damaged journal: a record of the wrong length at byte "},
        {"a byte of a patch flipped",
         [](Bytes &j, const std::vector<size_t> &r) { j[r[2] + 40] ^= 0x01; },
         "damaged journal: a record that does not match its checksum at byte "},
        {"stray bytes behind the end",
         [](Bytes &j, const std::vector<size_t> &) { PutText(j, "left behind"); },
         "damaged journal: a record of an unknown kind at byte "},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.label);
        Prepare();
        ASSERT_EQ(RunAll(journal, paths, patches), 0);
        Bytes bytes = ReadFile(journal);
        std::vector<size_t> records = RecordsOf(bytes);
        // The patches, the marks and the end.
        ASSERT_EQ(records.size(), size_t(FileCount + 2));
        d.make(bytes, records);
        ASSERT_TRUE(WriteFile(journal, bytes));
        std::string expected = "harmola-tune: " + journal + ": " + d.reason;
        for (auto call : {Undo, Recover}) {
            Outcome outcome = call(journal);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err.substr(0, expected.size()), expected) << outcome.err;
            ExpectAll(true);
        }
        EXPECT_EQ(ReadFile(journal), bytes) << "the damaged journal was written";
    }
}

TEST_F(JournalRun, AJournalThatCannotBeReadIsAnError) {
    Prepare();
    std::string missing = Path("none.hj");
    for (auto call : {Undo, Recover}) {
        Outcome outcome = call(missing);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "harmola-tune: " + missing + ": " + strerror(ENOENT) + "\n");
    }
    EXPECT_EQ(Undo(Path("")).err, "harmola-tune: " + Path("") + ": not a regular file\n");
}

TEST_F(JournalRun, CreateMakesTheFolderAndRefusesWhatIsThere) {
    Prepare();
    std::string deep = Path("state/harmola/new.hj");
    EXPECT_EQ(Journal_Create(deep.c_str()), 0);
    EXPECT_EQ(Journal_Close(), 0);
    Outcome empty = Undo(deep);
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");

    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {deep, strerror(EEXIST)},
        {paths[0] + "/under-a-file.hj", strerror(ENOTDIR)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Bytes before = ReadFile(deep);
        Outcome create = Capture([&] { return Journal_Create(c.path.c_str()); });
        EXPECT_EQ(create.status, 1);
        EXPECT_EQ(create.err, "harmola-tune: " + c.path + ": " + c.reason + "\n");
        EXPECT_EQ(ReadFile(deep), before);
    }
    // The journal that could not be made is not open.
    EXPECT_EQ(Capture([] { return Journal_AddPatch(0, "x.wav", nullptr); }).status, 1);
}

// Marks of files whose patches are not on the disk, or not there once, would make the journal
// unreadable or ambiguous: they are refused and nothing is written.
TEST_F(JournalRun, MarksAndPatchesThatWouldNotReadBackAreRefused) {
    Prepare();
    ASSERT_EQ(Journal_Create(journal.c_str()), 0);
    ASSERT_EQ(Journal_AddPatch(0, paths[0].c_str(), &patches[0]), 0);
    Host_FileId after = {};
    EXPECT_EQ(Capture([&] { return Journal_MarkWritten(0, &after); }).status, 1);
    EXPECT_EQ(Capture([] { return Journal_MarkFailed(0); }).status, 1);
    ASSERT_EQ(Journal_Commit(), 0);
    Bytes committed = ReadFile(journal);

    Outcome unknown = Capture([] { return Journal_MarkFailed(1); });
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "harmola-tune: " + journal + ": not marked: file 1 is not in the journal\n");
    for (int again : {1, 0}) {
        SCOPED_TRACE("file " + std::to_string(again) + " added twice");
        ASSERT_EQ(Journal_AddPatch(1, paths[1].c_str(), &patches[1]), 0);
        ASSERT_EQ(Journal_AddPatch(again, paths[again].c_str(), &patches[again]), 0);
        Outcome twice = Capture([] { return Journal_Commit(); });
        EXPECT_EQ(twice.status, 1);
        EXPECT_EQ(twice.err, "harmola-tune: " + journal + ": not committed: file " +
                                 std::to_string(again) + " added twice\n");
    }
    EXPECT_EQ(ReadFile(journal), committed);
    EXPECT_EQ(Capture([] { return Journal_MarkFailed(1); }).status, 1);
    EXPECT_EQ(Journal_MarkWritten(0, &after), 0);
    EXPECT_EQ(Journal_Close(), 0);
    // The journal reads back with the one file committed.
    Outcome undo = Undo(journal);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "already as before " + paths[0] + "\n");
}

// journal-YYYYMMDD-HHMMSS-N.hj
bool IsJournalName(const std::string &name) {
    const std::string shape = "journal-00000000-000000-";
    if (name.size() < shape.size() + 4 || name.substr(name.size() - 3) != ".hj") {
        return false;
    }
    for (size_t i = 0; i < name.size() - 3; i++) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (i < shape.size() ? (shape[i] == '0' ? !digit : name[i] != shape[i]) : !digit) {
            return false;
        }
    }
    return true;
}

// The default journal's place for each setting of XDG_STATE_HOME and HOME.
TEST_F(JournalRun, TheDefaultJournalLivesInTheStateFolder) {
    struct Saved {
        const char *name;
        std::optional<std::string> value;
    };
    Saved saved[] = {{"XDG_STATE_HOME", {}}, {"HOME", {}}};
    for (Saved &s : saved) {
        if (const char *v = getenv(s.name)) {
            s.value = v;
        }
    }
    const std::string state = Path("state");
    const std::string home = Path("home");
    struct Case {
        const char *label;
        std::optional<std::string> xdg, home;
        std::string folder; // empty when no place can be told
    };
    const Case cases[] = {
        {"XDG_STATE_HOME", state, home, state + "/harmola/"},
        {"XDG_STATE_HOME relative", std::string("relative/state"), home,
         home + "/.local/state/harmola/"},
        {"XDG_STATE_HOME empty", std::string(""), home, home + "/.local/state/harmola/"},
        {"only HOME", {}, home, home + "/.local/state/harmola/"},
        {"HOME relative", {}, std::string("relative"), ""},
        {"neither", {}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        c.xdg ? setenv("XDG_STATE_HOME", c.xdg->c_str(), 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        const char *path = nullptr;
        Outcome told = Capture([&] {
            path = Journal_DefaultPath();
            return 0;
        });
        if (c.folder.empty()) {
            EXPECT_EQ(path, nullptr);
            EXPECT_NE(told.err.find("harmola-tune: no place for the journal"), std::string::npos)
                << told.err;
            continue;
        }
        ASSERT_NE(path, nullptr);
        std::string first = path;
        ASSERT_EQ(first.substr(0, c.folder.size()), c.folder);
        EXPECT_TRUE(IsJournalName(first.substr(c.folder.size()))) << first;
        // Another run takes the name before this one creates it: the next N is taken.
        std::filesystem::create_directories(c.folder);
        ASSERT_TRUE(WriteFile(first, Bytes{'x'}));
        ASSERT_EQ(Journal_Create(path), 0);
        EXPECT_NE(std::string(path), first);
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(ReadFile(first), Bytes{'x'});
        EXPECT_EQ(Journal_Close(), 0);
        const char *next = Journal_DefaultPath();
        ASSERT_NE(next, nullptr);
        EXPECT_FALSE(std::filesystem::exists(next)) << next;
        std::filesystem::remove_all(state);
        std::filesystem::remove_all(home);
    }
    for (const Saved &s : saved) {
        s.value ? setenv(s.name, s.value->c_str(), 1) : unsetenv(s.name);
    }
}

// A WAV file without a smpl chunk, and the patch that appends one, made as the run makes it.
struct Appended {
    std::string path;
    Bytes original;
    Bytes written;
    Patch_Record patch;
};

class JournalAppend : public JournalRun {
  protected:
    void SetUp() override {
        JournalRun::SetUp();
        plain.path = Put("plain.wav", Wav(16, 22050));
        plain.original = ReadFile(plain.path);
        ClearInstrument();
        ASSERT_EQ(LoadInstrument(plain.path.c_str()), 0);
        ASSERT_EQ(Patch_MakeRootKeyChunk(&plain.patch, 60.5), Patch_Done);
        ASSERT_EQ(plain.patch.AppendCount, 44);
        plain.written = plain.original;
        plain.written.insert(plain.written.end(), plain.patch.Append,
                             plain.patch.Append + plain.patch.AppendCount);
        for (int i = 0; i < plain.patch.Count; i++) {
            plain.written[plain.patch.Offset[i]] = plain.patch.New[i];
        }
        Prepare();
        journal = Path("append.hj");
    }

    // The patched tone.wav and the appended plain.wav in one run.
    int Run() { return RunAll(journal, {paths[0], plain.path}, {patches[0], plain.patch}); }

    // The files as before any run, loaded again, their patches made, and no journal yet.
    void Fresh() {
        std::filesystem::remove(journal);
        ASSERT_TRUE(WriteFile(plain.path, plain.original));
        Prepare();
        journal = Path("append.hj");
        ClearInstrument();
        ASSERT_EQ(LoadInstrument(plain.path.c_str()), 0);
        ASSERT_EQ(Patch_MakeRootKeyChunk(&plain.patch, 60.5), Patch_Done);
    }

    // A step of --undo or --recover in a child process killed at its n-th write (before or
    // after it); the wait status.
    int KilledAt(bool undo, bool after, int n) {
        pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            HostWriteFaults = {};
            (after ? HostWriteFaults.KillAfter : HostWriteFaults.KillBefore) = n;
            _exit(undo ? Journal_Undo(journal.c_str()) : Journal_Recover(journal.c_str()));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    // Nothing but the files of the run and its journal is in the folder.
    void ExpectNothingBeside() {
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.find(".hj") != std::string::npos || name == "plain.wav" ||
                        std::find_if(paths.begin(), paths.end(),
                                     [&](const std::string &p) {
                                         return std::filesystem::path(p).filename() == name;
                                     }) != paths.end())
                << name << " was left beside the files";
        }
    }

    Appended plain;
};

TEST_F(JournalAppend, AChunkIsAppendedAndTakenOutInPlace) {
    struct stat before;
    ASSERT_EQ(stat(plain.path.c_str(), &before), 0);
    std::string hard = Path("hard.wav");
    ASSERT_EQ(link(plain.path.c_str(), hard.c_str()), 0);
    HostWriteFaults = {};
    ASSERT_EQ(Run(), 0);
    // The magic line, the commit, the patch, a mark, the chunk and the size, a mark, the end.
    EXPECT_EQ(HostWriteFaults.Writes, 8);
    EXPECT_EQ(ReadFile(plain.path), plain.written);
    EXPECT_EQ(ReadFile(hard), plain.written) << "the hard link is the same file";
    struct stat after;
    ASSERT_EQ(stat(plain.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    Outcome undo = Undo(journal);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, "undone " + paths[0] + "\nundone " + plain.path + "\n");
    EXPECT_EQ(ReadFile(plain.path), plain.original);
    EXPECT_EQ(ReadFile(hard), plain.original);
    ASSERT_EQ(stat(plain.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    Outcome again = Undo(journal);
    EXPECT_EQ(again.out,
              "already as before " + paths[0] + "\nalready as before " + plain.path + "\n");
    std::filesystem::remove(hard);
    ExpectNothingBeside();
}

// --undo killed before or after each of its writes: the files are never more than the chunk
// beyond the form, nothing is left beside them, and the next --undo finishes.
TEST_F(JournalAppend, AnUndoKilledAtEveryWriteIsFinishedByTheNext) {
    for (bool after : {false, true}) {
        for (int n = 1;; n++) {
            SCOPED_TRACE(std::string(after ? "killed after" : "killed before") + " write " +
                         std::to_string(n));
            ASSERT_TRUE(WriteFile(paths[0], FileOf(0).original));
            ASSERT_NO_FATAL_FAILURE(Fresh());
            ASSERT_EQ(Run(), 0);
            int status = KilledAt(true, after, n);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_GT(n, 3) << "undo writes the patch, the size and the cut";
                EXPECT_EQ(ReadFile(plain.path), plain.original);
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            Bytes now = ReadFile(plain.path);
            Bytes outside = plain.original;
            outside.insert(outside.end(), plain.patch.Append, plain.patch.Append + 44);
            EXPECT_TRUE(now == plain.original || now == plain.written || now == outside);
            ExpectNothingBeside();
            Outcome undo = Undo(journal);
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(ReadFile(plain.path), plain.original);
            EXPECT_EQ(ReadFile(paths[0]), FileOf(0).original);
            ASSERT_LT(n, 10);
        }
    }
}

// The run killed after the chunk, before its size; --recover killed at each of its writes; then
// a whole --recover: the file ends exactly written.
TEST_F(JournalAppend, ARecoveryKilledAtEveryWriteIsFinishedByTheNext) {
    for (int n = 1;; n++) {
        SCOPED_TRACE("recovery killed before write " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(Fresh());
        pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stderr);
            HostWriteFaults = {0, 6, 0, 0}; // before the size of the chunk's form
            _exit(Run());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(ReadFile(plain.path).size(), plain.original.size() + 44);
        status = KilledAt(false, false, n);
        Outcome recover = Recover(journal);
        EXPECT_EQ(recover.status, 0) << recover.err;
        EXPECT_EQ(ReadFile(plain.path), plain.written);
        EXPECT_EQ(ReadFile(paths[0]), FileOf(0).patched);
        ExpectNothingBeside();
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;
        }
        ASSERT_LT(n, 10);
    }
}

// A file given a freed inode number, a link re-pointed, the real file made a link: undo leaves
// each alone; from another folder, it finds the file by its real path.
TEST_F(JournalAppend, UndoWritesOnlyIntoTheFileThatWasJournalled) {
    std::filesystem::create_directory(Path("real"));
    std::string real = Put("real/tone.wav", FileOf(0).original);
    std::string other = Put("real/other.wav", FileOf(0).patched);
    std::string link = Path("link.wav");
    ASSERT_EQ(symlink("real/tone.wav", link.c_str()), 0);
    ClearInstrument();
    ASSERT_EQ(LoadInstrument(link.c_str()), 0);
    TuneAll();
    Patch_Record patch;
    ASSERT_EQ(Patch_Make(&patch), Patch_Done);
    struct Case {
        const char *label;
        std::function<void()> make;
        bool undone;
    };
    const Case cases[] = {
        {"the link re-pointed at another file",
         [&] {
             std::filesystem::remove(link);
             ASSERT_EQ(symlink("real/other.wav", link.c_str()), 0);
         },
         true},
        {"the real file made a link to another",
         [&] {
             std::filesystem::rename(real, real + ".moved");
             ASSERT_EQ(symlink("other.wav", real.c_str()), 0);
         },
         false},
        {"removed, and a new file of the same bytes on its inode",
         [&] {
             struct stat was;
             ASSERT_EQ(stat(real.c_str(), &was), 0);
             Bytes bytes = ReadFile(real);
             std::filesystem::remove(real);
             // The file system hands the freed inode number to one of the next new files.
             std::vector<std::string> made;
             for (int i = 0; i < 64; i++) {
                 std::string name = Path("real/n" + std::to_string(i));
                 ASSERT_TRUE(WriteFile(name, bytes));
                 struct stat st;
                 ASSERT_EQ(stat(name.c_str(), &st), 0);
                 if (st.st_ino == was.st_ino) {
                     std::filesystem::rename(name, real);
                     break;
                 }
                 made.push_back(name);
             }
             for (const std::string &name : made) {
                 std::filesystem::remove(name);
             }
             if (!std::filesystem::exists(real)) {
                 ASSERT_TRUE(WriteFile(real, bytes)); // another inode: refused all the same
             }
         },
         false},
    };
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(WriteFile(real, FileOf(0).original));
        ClearInstrument();
        ASSERT_EQ(LoadInstrument(link.c_str()), 0);
        TuneAll();
        ASSERT_EQ(Patch_Make(&patch), Patch_Done);
        std::filesystem::remove(journal);
        // The run names the file by a relative path through the link.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(RunAll(journal, {"link.wav"}, {patch}), 0);
        ASSERT_EQ(chdir(here), 0);
        EXPECT_EQ(ReadFile(real), FileOf(0).patched);
        c.make();
        Bytes otherBefore = ReadFile(other);
        Bytes realBefore = std::filesystem::is_symlink(real) ? Bytes() : ReadFile(real);
        Outcome undo = Undo(journal);
        EXPECT_EQ(ReadFile(other), otherBefore) << "another file was written";
        if (c.undone) {
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(undo.out, "undone link.wav\n");
            EXPECT_EQ(ReadFile(real), FileOf(0).original);
        } else {
            EXPECT_EQ(undo.status, 1);
            EXPECT_EQ(undo.err,
                      "harmola-tune: link.wav: not the file that was written: left alone\n");
            if (!realBefore.empty()) {
                EXPECT_EQ(ReadFile(real), realBefore);
            }
        }
        if (std::filesystem::is_symlink(real)) {
            std::filesystem::remove(real);
            std::filesystem::rename(real + ".moved", real);
        }
        std::filesystem::remove(link);
        ASSERT_EQ(symlink("real/tone.wav", link.c_str()), 0);
    }
}

// The journal as a file system without birth times would have made it: every identity's birth
// time taken out, each record sealed again.
Bytes WithoutBirthTimes(Bytes journal) {
    auto get32 = [&](size_t at) {
        return size_t(journal[at]) | size_t(journal[at + 1]) << 8 | size_t(journal[at + 2]) << 16 |
               size_t(journal[at + 3]) << 24;
    };
    auto unborn = [&](size_t id) {
        std::fill(journal.begin() + long(id + 40), journal.begin() + long(id + 57), 0);
    };
    for (size_t at : RecordsOf(journal)) {
        size_t body = at + 5;
        if (journal[at] == 'W') {
            unborn(body + 5);
        } else if (journal[at] == 'P') {
            size_t p = body + 4;
            for (size_t n = get32(body); n > 0; n--) {
                p += 4;
                p += 4 + get32(p); // the name as given
                p += 4 + get32(p); // the real path
                unborn(p);
                size_t count = get32(p + 58); // the edits, counted in 32 bits
                p += 57 + 1 + 4 + 6 * count;
                p += 1 + journal[p];
            }
        }
        Reseal(journal, at);
    }
    return journal;
}

// Without birth times a file written whole is told by its mark's time of last change, and a
// file half undone by its bytes.
TEST_F(JournalAppend, WithoutBirthTimesTheTimeAndTheBytesTell) {
    struct Case {
        const char *label;
        std::function<void()> make;
        int status;
    };
    const Case cases[] = {
        {"as the run left them", [] {}, 0},
        {"the chunk's size put back by an undo that was stopped",
         [&] {
             FILE *f = fopen(plain.path.c_str(), "r+b");
             fseek(f, 4, SEEK_SET);
             fwrite(plain.original.data() + 4, 1, 4, f);
             fclose(f);
         },
         0},
        {"removed, and a new file of the same bytes in its place",
         [&] {
             Bytes bytes = ReadFile(plain.path);
             std::filesystem::remove(plain.path);
             usleep(2000);
             ASSERT_TRUE(WriteFile(plain.path, bytes));
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        ASSERT_EQ(Run(), 0);
        ASSERT_TRUE(WriteFile(journal, WithoutBirthTimes(ReadFile(journal))));
        c.make();
        Bytes before = ReadFile(plain.path);
        Outcome undo = Undo(journal);
        EXPECT_EQ(undo.status, c.status) << undo.err;
        if (c.status == 0) {
            EXPECT_EQ(ReadFile(plain.path), plain.original);
        } else {
            EXPECT_EQ(undo.err, "harmola-tune: " + plain.path +
                                    ": not the file that was written: left alone\n");
            EXPECT_EQ(ReadFile(plain.path), before);
        }
        EXPECT_EQ(ReadFile(paths[0]), FileOf(0).original);
    }
}

// A journal cut at every length: empty or inside its magic line, before or inside its commit,
// nothing can be done, and it says so with status 1; cut inside a record behind a good commit,
// undo undoes what the commit holds and says that the end is torn, with status 1.
TEST_F(JournalAppend, AJournalCutAtEveryLengthSaysWhatItHolds) {
    HostWriteFaults = {};
    ASSERT_EQ(Run(), 0);
    const Bytes whole = ReadFile(journal);
    std::vector<size_t> records = RecordsOf(whole);
    ASSERT_EQ(records.size(), 4u) << "the commit, two marks, the end";
    const size_t magic = records[0];
    const size_t commitEnd = records[1];
    struct stat written;
    ASSERT_EQ(stat(plain.path.c_str(), &written), 0);
    struct stat toneWritten;
    ASSERT_EQ(stat(paths[0].c_str(), &toneWritten), 0);
    std::string cut = Path("cut.hj");
    for (size_t length = 0; length <= whole.size(); length++) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        // The files as the run left them, with its times of last change.
        ASSERT_TRUE(WriteFile(plain.path, plain.written));
        ASSERT_TRUE(WriteFile(paths[0], FileOf(0).patched));
        for (auto [path, st] :
             {std::pair{plain.path, &written}, std::pair{paths[0], &toneWritten}}) {
            struct timespec times[2] = {st->st_atim, st->st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        ASSERT_TRUE(WriteFile(cut, Bytes(whole.begin(), whole.begin() + long(length))));
        const char *nothing = length < magic       ? "the journal is empty"
                              : length == magic    ? "the journal ends before its commit"
                              : length < commitEnd ? "the journal ends inside its commit"
                                                   : nullptr;
        bool boundary = std::find(records.begin(), records.end(), length) != records.end() ||
                        length == whole.size();
        Outcome undo = Undo(cut);
        if (nothing != nullptr) {
            EXPECT_EQ(undo.status, 1);
            EXPECT_EQ(undo.out, "");
            EXPECT_EQ(undo.err, "harmola-tune: " + cut + ": " + nothing +
                                    ": nothing from it can be undone\n");
            EXPECT_EQ(ReadFile(plain.path), plain.written) << "touched";
            continue;
        }
        EXPECT_EQ(undo.out, "undone " + paths[0] + "\nundone " + plain.path + "\n");
        EXPECT_EQ(ReadFile(plain.path), plain.original);
        EXPECT_EQ(ReadFile(paths[0]), FileOf(0).original);
        if (boundary) {
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(undo.err, "");
        } else {
            EXPECT_EQ(undo.status, 1);
            EXPECT_EQ(undo.err, "harmola-tune: " + cut +
                                    ": the journal's last record is torn: its commit is read "
                                    "whole\n");
        }
    }
    // --recover says the same of what holds nothing, and leaves such a journal as it is.
    for (size_t length : {size_t(0), magic - 1, magic, magic + 7, commitEnd - 1}) {
        SCOPED_TRACE("recovered, cut at " + std::to_string(length));
        Bytes bytes(whole.begin(), whole.begin() + long(length));
        ASSERT_TRUE(WriteFile(cut, bytes));
        Outcome recover = Recover(cut);
        EXPECT_EQ(recover.status, 1);
        EXPECT_NE(recover.err.find(": nothing from it can be finished\n"), std::string::npos)
            << recover.err;
        EXPECT_EQ(ReadFile(cut), bytes);
    }
}

} // namespace

// A whole file that a run replaces (its SFZ) is journalled with its old bytes and its new ones:
// undone, it is the old file again, or gone when there was none; a journal cut anywhere before
// its record ends undoes nothing and touches nothing; recovered without its mark, it is written.
TEST_F(JournalRun, AWholeFileIsPutBackOrRemovedAndACutJournalTouchesNothing) {
    const Bytes fresh = {'n', 'e', 'w', '\n'};
    const Bytes old = {'o', 'l', 'd', ' ', 'o', 'n', 'e', '\n'};
    for (bool had : {true, false}) {
        SCOPED_TRACE(had ? "over an old file" : "a new file");
        std::string path = Path(had ? "over.sfz" : "new.sfz");
        std::string journal = Path(had ? "over.hj" : "new.hj");
        auto putBefore = [&] {
            std::filesystem::remove(path);
            if (had) {
                ASSERT_TRUE(WriteFile(path, old));
            }
        };
        auto asBefore = [&] {
            if (had) {
                EXPECT_EQ(ReadFile(path), old);
            } else {
                EXPECT_FALSE(std::filesystem::exists(path));
            }
        };
        // The run, from the file as it was before: the journal it leaves.
        auto run = [&]() -> Bytes {
            putBefore();
            std::filesystem::remove(journal);
            EXPECT_EQ(Journal_Create(journal.c_str()), 0);
            EXPECT_EQ(Journal_ReplaceWhole(7, path.c_str(), fresh.data(), fresh.size()), 0);
            EXPECT_EQ(Journal_Close(), 0);
            EXPECT_EQ(ReadFile(path), fresh);
            return ReadFile(journal);
        };
        const Bytes whole = run();
        std::vector<size_t> records = RecordsOf(whole);
        ASSERT_EQ(records.size(), 3u) << "the file's record, its mark, the end";
        const size_t recordEnd = records[1];
        std::string cut = Path("cut.hj");
        for (size_t length = 0; length <= whole.size(); length++) {
            SCOPED_TRACE("cut at " + std::to_string(length));
            Bytes bytes = run();
            ASSERT_EQ(bytes.size(), whole.size());
            ASSERT_TRUE(WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + long(length))));
            Outcome undo = Undo(cut);
            if (length < recordEnd) {
                EXPECT_EQ(undo.status, 1);
                EXPECT_NE(undo.err.find("nothing from it can be undone"), std::string::npos)
                    << undo.err;
                EXPECT_EQ(ReadFile(path), fresh) << "touched";
                continue;
            }
            EXPECT_EQ(undo.out, "undone " + path + "\n") << undo.err;
            asBefore();
            Outcome again = Undo(cut);
            EXPECT_EQ(again.out, "already as before " + path + "\n") << again.err;
            asBefore();
        }
        // Killed after its record, before the file was replaced: --recover writes it whole.
        Bytes unmarked = run();
        unmarked.resize(recordEnd);
        putBefore();
        ASSERT_TRUE(WriteFile(cut, unmarked));
        Outcome recover = Recover(cut);
        EXPECT_EQ(recover.status, 0) << recover.err;
        EXPECT_EQ(recover.out, "finished " + path + "\n");
        EXPECT_EQ(ReadFile(path), fresh);
        EXPECT_EQ(Recover(cut).out, "") << "marked";
        // The run's own journal is never what it replaces.
        std::string own = Path("own.hj");
        std::filesystem::remove(own);
        ASSERT_EQ(Journal_Create(own.c_str()), 0);
        Outcome refused = Capture(
            [&] { return Journal_ReplaceWhole(7, own.c_str(), fresh.data(), fresh.size()); });
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("it is the journal of this run"), std::string::npos)
            << refused.err;
        ASSERT_EQ(Journal_Close(), 0);
        EXPECT_NE(ReadFile(own), fresh) << "the journal is kept";
        // A file changed since is left alone.
        run();
        Bytes other = {'m', 'i', 'n', 'e', '\n'};
        ASSERT_TRUE(WriteFile(path, other));
        EXPECT_EQ(Undo(journal).status, 1);
        EXPECT_EQ(ReadFile(path), other);
    }
}
