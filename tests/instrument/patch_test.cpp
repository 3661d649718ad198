// Saves as patches: only into the file that was read, in one write, all or nothing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "instrument/load_save.h"
#include "instrument/patch.h"
#include "instrument/wav.h"
#include "instrument/xi.h"
#include "tests/instrument/fixture.h"

namespace {

// Sixteen 8-bit samples, each with a relative note and finetune of its own.
XiLayout SixteenSamples() {
    XiLayout layout;
    for (int i = 0; i < 16; i++) {
        XiSampleLayout sample;
        // Relative notes run from -8 to 7 and finetunes from 0 to 45 in steps of 3, so no two
        // samples share a value and a header read or written at the wrong index shows up.
        sample.relNote = int8_t(i - 8);
        sample.finetune = int8_t(3 * i);
        sample.data = DeltaEncode8({int8_t(i), int8_t(-i), 1});
        layout.samples.push_back(sample);
    }
    return layout;
}

// The tuning every sample is given before a save, and the file that saving it must give.
int8_t NewRelNote(int i) { return int8_t(20 - i); }
// Runs from -60 for sample 0 to 45 for sample 15, while the relative notes above run from 20 down
// to 5. Both stay within an int8_t for the sixteen samples.
int8_t NewFinetune(int i) { return int8_t(-60 + 7 * i); }

// The expected file is built from the layout again, not by editing bytes of the first one.
// Comparing a saved file with it therefore checks the tuned fields and also that the rest of the
// file was left alone.
Bytes SixteenPatched() {
    XiLayout layout = SixteenSamples();
    for (int i = 0; i < 16; i++) {
        layout.samples[size_t(i)].relNote = NewRelNote(i);
        layout.samples[size_t(i)].finetune = NewFinetune(i);
    }
    return BuildXi(layout);
}

// Sets both forms of a tuning, the relative note and finetune that an XI file stores and the rate
// that a WAV file stores, so that one helper serves the tests of either kind. It needs a loaded
// instrument, as SampleCount bounds the loop.
void TuneAll() {
    for (int i = 0; i < Instrument.SampleCount; i++) {
        SampleInfo &s = Instrument.Samples[i];
        s.Tuned = Tuned_Done;
        s.NewRelNote = NewRelNote(i);
        s.NewFinetune = NewFinetune(i);
        s.TunedRate = 30000.5;
    }
}

// Three 16-bit points, 1, 2 and 3, at 22050 Hz. Later tests rest on these numbers: the length of 3
// read back after an append, and the sample period of 45351 in an added smpl chunk.
Bytes SmallWav() {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    layout.data = {1, 0, 2, 0, 3, 0};
    return BuildWav(layout);
}

// Each byte is widened before its shift, since a top byte of 80h or more shifted by 24 as a plain
// int would run into the sign bit. The caller must see to it that at + 3 lies inside the bytes.
uint32_t GetLE32Of(const Bytes &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

class PatchSave : public InstrumentFiles {};

// Each kind of file is loaded and tuned, then changed behind the program's back in each way that
// FileChanges lists, then saved. The save has to notice the change by itself, as nothing in the
// test tells it.
TEST_F(PatchSave, AFileChangedSinceItsLoadIsRefusedAndKept) {
    struct Kind {
        const char *name;
        Bytes bytes;
        size_t patchOffset; // a byte the save would write
        const char *message;
    };
    // The WAV offset of 24 is the sample rate: 12 bytes of RIFF header, 8 of the format chunk's
    // own header, then 4 of format tag and channel count. The XI offset is the relative note in
    // the header of sample 5.
    const Kind kinds[] = {
        {"tone.wav", SmallWav(), 12 + 12, "Error opening the WAV file for writing."},
        {"kit.xi", BuildXi(SixteenSamples()), XiSampleHeaderOffset(5) + 16,
         "Error opening the XI file for writing."},
    };
    for (const Kind &k : kinds) {
        for (const FileChange &c : FileChanges) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.label);
            std::string path = Put(k.name, k.bytes);
            ClearInstrument();
            ASSERT_EQ(LoadInstrument(path.c_str()), 0);
            TuneAll();
            c.make(path, k.patchOffset);
            // Read after the change, so the comparison below is with the other program's bytes and
            // not with those that were loaded. A save that wrote over them, or put the old ones
            // back, would fail it.
            Bytes changed = ReadFile(path);
            ResetUiCalls();
            EXPECT_EQ(SaveInstrument(path.c_str()), 1);
            EXPECT_EQ(ReaderSaid().firstLine, k.message);
            EXPECT_EQ(ReaderSaid().secondLine, "The file changed since it was loaded.");
            EXPECT_EQ(InstrumentCause, Cause_Changed);
            EXPECT_EQ(ReadFile(path), changed) << "the refused save wrote";
            // The count is compared with the fixture's own, so a refusal that returns without
            // closing the file is caught as well.
            EXPECT_EQ(OpenFileCount(), openFiles);
        }
    }
}

TEST_F(PatchSave, AnXiPatchIsOneWriteOfTheSampleHeaders) {
    std::string path = Put("kit.xi", BuildXi(SixteenSamples()));
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    TuneAll();
    Patch_Record patch;
    ASSERT_EQ(Patch_Make(&patch), Patch_Done);
    // Two bytes for each of 16 samples. An edit whose new byte equals the old one is still
    // counted: sample 14 goes from relative note 6 to 6, and sample 15 from finetune 45 to 45.
    ASSERT_EQ(patch.Count, 32);
    // Sets no fault and puts the count of writes back to 0, so the count checked below belongs to
    // this save alone.
    HostWriteFaults = {};
    EXPECT_EQ(SaveXI(path.c_str()), 0);
    EXPECT_EQ(HostWriteFaults.Writes, 1);
    EXPECT_EQ(ReadFile(path), SixteenPatched());
}

// A save in a child process with one fault knob set; the child's exit status or signal.
int SaveInChild(const std::string &path, const Host_WriteFaults &faults) {
    // The fork keeps a kill, and the fault settings, away from the test process. The child loads
    // the file itself and sets the faults just before the save, in its own copy of the globals.
    pid_t pid = fork();
    if (pid == 0) {
        ClearInstrument();
        int result = LoadXI(path.c_str());
        if (result == 0) {
            TuneAll();
            HostWriteFaults = faults;
            result = SaveXI(path.c_str());
        }
        // _exit ends the child without running exit handlers or flushing stream buffers inherited
        // from the test process, which would otherwise print the parent's pending output twice.
        _exit(result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // This is the raw wait status, so a caller must take it apart with WIFSIGNALED or WIFEXITED
    // before using a signal or an exit code.
    return status;
}

TEST_F(PatchSave, AFailedOrKilledWriteLeavesTheFileOriginalOrWhole) {
    struct Case {
        const char *label;
        Host_WriteFaults faults;
        bool killed;
        bool patched;
    };
    // The first three numbers of the faults each name a write, counted from 1: the one that fails,
    // the one before which the process is killed, and the one after which it is killed. 0 sets no
    // such fault.
    const Case cases[] = {
        {"no fault", {}, false, true},
        {"the write fails", {1, 0, 0, 0}, false, false},
        {"killed before the write", {0, 1, 0, 0}, true, false},
        {"killed once the write is on the disk", {0, 0, 1, 0}, true, true},
    };
    const Bytes original = BuildXi(SixteenSamples());
    const Bytes patched = SixteenPatched();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = Put("kit.xi", original);
        int status = SaveInChild(path, c.faults);
        if (c.killed) {
            // The signal must be SIGKILL, so a child that crashed in some other way does not pass
            // for one killed by the fault.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.patched ? 0 : 1);
        }
        // The outcome is one of two whole files, never a mixture. A kill after the write leaves
        // the patched one, although the process did not live to report success.
        EXPECT_EQ(ReadFile(path), c.patched ? patched : original);
    }
}

TEST_F(PatchSave, AnOffsetBeyond31BitsIsTooLarge) {
    // A sparse file whose format chunk lies past 2 GiB, behind a chunk the header walk skips.
    std::string path = Path("far.wav");
    // 2^31, one more than a signed 32-bit offset can hold. Standing as the size before the JUNK
    // tag, it makes the walk jump from byte 12 to byte 2147483660, where the tail with the WAVE
    // tag begins.
    const uint32_t skip = 0x80000000u;
    {
        Bytes head;
        // The walk to "WAVE" reads a size, then a tag; a tag that is not "WAVE" is skipped.
        PutText(head, "RIFF");
        Put32(head, skip);
        PutText(head, "JUNK");
        WriteFile(path, head);
    }
    Bytes tail;
    Put32(tail, 0);
    PutText(tail, "WAVE");
    Bytes wav = SmallWav();
    tail.insert(tail.end(), wav.begin() + 12, wav.end()); // its chunks, from "fmt "
    {
        // Opening for both input and output keeps the twelve bytes already there, where output
        // alone would truncate them. Writing far past the end then leaves a hole that reads as
        // zeros and, on a file system with sparse files, takes no room.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(12) + skip);
        f.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
        ASSERT_TRUE(f.good());
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. More than 1 MiB in use means that the hole was really
    // stored, so the file of over 2 GiB is deleted before the test is skipped.
    if (st.st_blocks * 512 > (1 << 20)) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "this file system keeps no sparse files";
    }
    // The load itself must succeed, with the right rate, so that the refusal below comes from the
    // offset. The rate lies at 12 + 2^31 + 8 + 12 = 2147483680, past the 31-bit limit of
    // 2147483647.
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(SampleFreq, 22050.0);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ResetUiCalls();
    EXPECT_EQ(SaveWAV(path.c_str()), 1);
    EXPECT_EQ(ReaderSaid().secondLine, "The file is too large to be patched.");
    EXPECT_EQ(InstrumentCause, Cause_TooLarge);
    // The bytes a wrapped offset would have hit, and the real ones, are as they were.
    Bytes head(32);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(head.data()), 32);
    EXPECT_EQ(GetLE32Of(head, 4), skip);
    EXPECT_EQ(Bytes(head.begin() + 8, head.begin() + 12), (Bytes{'J', 'U', 'N', 'K'}));
    // Bytes 12 to 31 belong to the hole and read as zeros. An offset of 2^31 + 32 that had lost
    // its high bit would point at byte 32, close behind them.
    EXPECT_EQ(Bytes(head.begin() + 12, head.end()), Bytes(20, 0));
    in.seekg(std::streamoff(12) + skip);
    Bytes far(tail.size());
    in.read(reinterpret_cast<char *>(far.data()), std::streamsize(far.size()));
    EXPECT_EQ(far, tail);
    std::filesystem::remove(path);
}

// Opening a FIFO for reading normally blocks until a writer appears, and here none does. A reader
// that opened the path without looking at its type first would hang this test instead of failing
// it.
TEST_F(PatchSave, ReadersNeverWaitOnWhatIsNotARegularFile) {
    std::string fifo = Path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string folder = Path("folder.xi");
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        const char *message;
    };
    const Case cases[] = {
        {fifo, "Unable to open the WAV file for reading!"},
        {folder, "Unable to open the XI file for reading!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ResetUiCalls();
        EXPECT_LOAD_FAILED(LoadInstrument(c.path.c_str()), c.message);
        EXPECT_EQ(InstrumentCause, Cause_NotRegular);
    }
    // Nor does a save: a FIFO is not opened for update.
    ASSERT_EQ(LoadInstrument(Put("tone.wav", SmallWav()).c_str()), 0);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ResetUiCalls();
    // The instrument came from a regular WAV file and is tuned, so the path given to the save is
    // the one thing that can make it fail.
    EXPECT_EQ(SaveInstrument(fifo.c_str()), 1);
    EXPECT_EQ(ReaderSaid().firstLine, "Error opening the WAV file for writing.");
}

// --- Root keys written into a chunk of their own ---

uint32_t GetBE32Of(const Bytes &bytes, size_t at) {
    // The big-endian twin of GetLE32Of, for AIFF files, whose chunk sizes are stored with the high
    // byte first.
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
}

// The sound is two bytes a frame, so AiffTone(3) holds six bytes of points. The frame count in the
// common chunk is set from the same number, which keeps the two chunks in agreement.
Bytes AiffTone(size_t frames) {
    AiffCommon common;
    common.frames = uint32_t(frames);
    Bytes data(frames * 2, 0x11);
    AiffLayout layout;
    layout.chunks = {MakeCommChunk(common), MakeSsndChunk(data)};
    return BuildAiff(layout);
}

// The chunk-adding patch of a loaded file, made and applied; its result, with *made
// Patch_MakeRootKeyChunk's.
int AddRootKey(const std::string &path, double midi, int *made) {
    *made = -1;
    ClearInstrument();
    if (LoadInstrument(path.c_str()) != 0) {
        // Here *made is still -1, which tells a test that the load failed before a patch was
        // tried.
        return -1;
    }
    Patch_Record patch;
    *made = Patch_MakeRootKeyChunk(&patch, midi);
    // A patch that could not be made is not applied: its result is returned and the file stays
    // untouched. The result and *made are then equal, which the test of refused files checks.
    if (*made != Patch_Done) {
        return *made;
    }
    int reason;
    Host_FileId after;
    return Patch_Apply(path.c_str(), &patch, &after, &reason);
}

// The names in the folder besides `keep`.
std::vector<std::string> Others(const std::filesystem::path &dir,
                                const std::vector<std::string> &keep) {
    // Lists the folder itself and not what lies inside its subfolders, so a test with a subfolder
    // has to ask about that one separately.
    std::vector<std::string> others;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
            others.push_back(name);
        }
    }
    return others;
}

TEST_F(PatchSave, ARootKeyChunkIsAddedAtTheEndAndNothingElseChanges) {
    InstrumentWide = true;
    WavLayout odd;
    // Three 8-bit points make a data chunk of odd length. RIFF chunks start at even offsets, so
    // the new chunk needs a pad byte in front of it unless the file already ends with one.
    odd.bits = 8;
    odd.data = {1, 2, 3}; // an odd data chunk ending the file without its pad byte
    Bytes oddWav = BuildWav(odd);
    Bytes padded = oddWav;
    padded.push_back(0); // the pad byte there, outside the RIFF size
    struct Case {
        const char *label;
        std::string name;
        Bytes file;
        bool wav;
        size_t padAdded; // bytes put before the chunk
    };
    const Case cases[] = {
        {"a WAV file", "tone.wav", SmallWav(), true, 0},
        {"a WAV file whose last chunk lacks its pad byte", "odd.wav", oddWav, true, 1},
        {"a WAV file whose pad byte lies outside the RIFF size", "padded.wav", padded, true, 0},
        {"an AIFF file", "tone.aif", AiffTone(3), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = Put(c.name, c.file);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        int made;
        // A fundamental 25 cents above A-4.
        ASSERT_EQ(AddRootKey(path, 69.25, &made), Patch_Done) << made;
        Bytes after = ReadFile(path);
        // The new chunk starts right behind the old end, or one byte later where a pad byte had to
        // be written first. The offsets below count from here.
        size_t chunk = c.file.size() + c.padAdded;
        // A chunk header is 8 bytes. A smpl chunk without loops has 36 bytes behind it, 44 in all,
        // and an INST chunk has 20, 28 in all.
        ASSERT_EQ(after.size(), chunk + (c.wav ? 44 : 28));
        for (size_t i = 0; i < c.file.size(); i++) {
            // Bytes 4 to 7 are the size of the RIFF or FORM, the one place where old bytes may
            // change. They are checked apart below.
            if (i < 4 || i >= 8) {
                ASSERT_EQ(after[i], c.file[i]) << "byte " << i;
            }
        }
        if (c.padAdded > 0) {
            EXPECT_EQ(after[c.file.size()], 0);
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "the mode is kept";
        if (c.wav) {
            // The RIFF size leaves out its own four bytes and the tag before them. It has to reach
            // the new end of the file, which in the padded case also takes in the pad byte that
            // lay outside it.
            EXPECT_EQ(GetLE32Of(after, 4), after.size() - 8);
            EXPECT_EQ(std::string(after.begin() + long(chunk), after.begin() + long(chunk) + 4),
                      "smpl");
            EXPECT_EQ(GetLE32Of(after, chunk + 4), 36u);
            // The period is in nanoseconds: 1000000000 / 22050 = 45351.47, stored as 45351.
            EXPECT_EQ(GetLE32Of(after, chunk + 16), 45351u) << "the sample period at 22050 Hz";
            EXPECT_EQ(GetLE32Of(after, chunk + 20), 69u);
            // The pitch fraction is a part of a semitone in units of 1/2^32. The 25 cents of note
            // 69.25 are a quarter of one, 0.25 * 2^32 = 40000000h.
            EXPECT_EQ(GetLE32Of(after, chunk + 24), 0x40000000u);
            EXPECT_EQ(GetLE32Of(after, chunk + 36), 0u) << "no loops";
        } else {
            EXPECT_EQ(GetBE32Of(after, 4), after.size() - 8);
            EXPECT_EQ(std::string(after.begin() + long(chunk), after.begin() + long(chunk) + 4),
                      "INST");
            EXPECT_EQ(GetBE32Of(after, chunk + 4), 20u);
            // An INST chunk begins with one byte each for base note, detune in cents, low note and
            // high note, so these checks look at its bytes 0, 1 and 3.
            EXPECT_EQ(after[chunk + 8], 69);
            EXPECT_EQ(int8_t(after[chunk + 9]), -25) << "playback lowers a sharp sound";
            EXPECT_EQ(after[chunk + 11], 127) << "every note";
        }
        // Read back, the file names the root key, and a second run patches it in place.
        ClearInstrument();
        ASSERT_EQ(LoadInstrument(path.c_str()), 0);
        EXPECT_TRUE(SoundInfo.HasRootKey);
        EXPECT_EQ(SoundInfo.RootKey, 69);
        EXPECT_NEAR(SoundInfo.RootCents, 25, 0.5);
        // The fields of the added chunk are now in the record made by the load, so a later root
        // key is written over these bytes and no second chunk is added.
        EXPECT_NE(SaveField(c.wav ? Holds_UnityNote : Holds_BaseNote), nullptr);
        EXPECT_EQ(Instrument.Samples[0].Length, 3u) << "the sound is read as before";
    }
    InstrumentWide = false;
}

// The chunk goes into the very file: through a link, the file it leads to; its inode, its hard
// links and its mode stay, and nothing is made beside it.
TEST_F(PatchSave, ARootKeyIsAddedInPlace) {
    std::filesystem::create_directory(Path("real"));
    std::string target = Put("real/tone.wav", SmallWav());
    ASSERT_EQ(chmod(target.c_str(), 0750), 0);
    std::string link = Path("tone.wav");
    std::string hard = Path("real/again.wav");
    // A relative target is resolved from the folder the link is in, so this one leads to
    // real/tone.wav beside the link.
    ASSERT_EQ(symlink("real/tone.wav", link.c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    int made = -1;
    ASSERT_EQ(AddRootKey(link, 60, &made), Patch_Done);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(ReadFile(target).size(), SmallWav().size() + 44) << "its file has the chunk";
    EXPECT_EQ(ReadFile(hard), ReadFile(target)) << "the hard link sees it";
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // Writing a new file and renaming it over the old one would give another inode and leave the
    // hard link with the old contents. The same inode and a link count of 2 rule that out.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(Others(dir, {"tone.wav", "real"}).empty());
    EXPECT_TRUE(Others(dir / "real", {"tone.wav", "again.wav"}).empty());
}

// Another program's write after the analysis makes the file another: it is refused and kept; and
// since nothing is copied, a write that lands between the two steps of the append stays.
TEST_F(PatchSave, AWriteByAnotherProgramIsNeverLost) {
    std::string path = Put("tone.wav", SmallWav());
    ClearInstrument();
    ASSERT_EQ(LoadInstrument(path.c_str()), 0);
    Patch_Record patch;
    // The patch is made from the file as loaded and carries that file's identity. The other
    // program's write comes between this step and Patch_Apply, which has to find it.
    ASSERT_EQ(Patch_MakeRootKeyChunk(&patch, 60), Patch_Done);
    Bytes changed = SmallWav();
    changed.back() ^= 0x40; // a point of the sound
    // The changed file has the same length as the loaded one. The pause lets its write carry a
    // later timestamp than the one seen at the load.
    usleep(2000);
    ASSERT_TRUE(WriteFile(path, changed));
    int reason;
    EXPECT_EQ(Patch_Apply(path.c_str(), &patch, nullptr, &reason), Patch_Changed);
    EXPECT_EQ(ReadFile(path), changed) << "refused, and the other write kept";

    // Killed once the chunk is on the disk; another program writes a point; recovery finishes.
    path = Put("fresh.wav", SmallWav());
    ClearInstrument();
    ASSERT_EQ(LoadInstrument(path.c_str()), 0);
    ASSERT_EQ(Patch_MakeRootKeyChunk(&patch, 60), Patch_Done);
    pid_t pid = fork();
    if (pid == 0) {
        // Kills the child after the first write, which puts the chunk at the end of the file. The
        // second write, which makes the RIFF size count the chunk, has not happened yet.
        HostWriteFaults = {0, 0, 1, 0};
        int r;
        _exit(Patch_Apply(path.c_str(), &patch, nullptr, &r));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // The last byte of the original sound, directly before the appended chunk. Neither write
        // of the append covers it, so finishing the append has no reason to touch it.
        f.seekp(long(SmallWav().size()) - 1);
        f.put(char(changed.back()));
    }
    FILE *file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    Patch_State state;
    ASSERT_EQ(Patch_Look(file, &patch, ReadFile(path).size(), &state), 0);
    // The size field still has its old bytes while the appended chunk is there in full. That
    // leaves the size for Patch_Finish to write.
    EXPECT_EQ(state.Bytes, Patch_Old);
    EXPECT_EQ(state.Tail, Patch_TailAll);
    EXPECT_EQ(Patch_Finish(file, &patch, &state), Patch_Done);
    fclose(file);
    Bytes now = ReadFile(path);
    ASSERT_EQ(now.size(), SmallWav().size() + 44);
    EXPECT_EQ(now[SmallWav().size() - 1], changed.back()) << "the other program's write stays";
    EXPECT_EQ(GetLE32Of(now, 4), now.size() - 8);
}

TEST_F(PatchSave, ARootKeyIsNotAddedWhereTheFileCannotTakeIt) {
    InstrumentWide = true;
    WavLayout lying;
    lying.data = {1, 2, 3, 4};
    Bytes longer = BuildWav(lying);
    longer[4] += 10; // the RIFF size claims more than the file holds
    Bytes trailing = BuildWav(lying);
    // A chunk appended here would lie behind the four stray bytes, and a form size stretched to
    // reach it would take them in as the start of a chunk.
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'}); // bytes behind the RIFF form
    Bytes sampler;
    for (uint32_t v : {0u, 0u, 45351u, 60u}) {
        Put32(sampler, v); // 16 of the 36 bytes of a smpl header
    }
    WavLayout cut = lying;
    cut.afterData = {MakeChunk("smpl", sampler)};
    AiffCommon common;
    common.frames = 2;
    AiffLayout cutInst;
    cutInst.chunks = {MakeCommChunk(common), MakeSsndChunk({1, 2, 3, 4}),
                      MakeChunk("INST", {60, 0, 0, 127})};
    struct Case {
        const char *label;
        std::string name;
        Bytes file;
        int result;
    };
    const Case cases[] = {
        {"a RIFF size beyond the file", "long.wav", longer, Patch_FormMismatch},
        {"bytes behind the RIFF form", "trailing.wav", trailing, Patch_FormMismatch},
        {"a smpl chunk cut short", "cut.wav", BuildWav(cut), Patch_ChunkCut},
        {"an INST chunk cut short", "cut.aif", BuildAiff(cutInst), Patch_ChunkCut},
        {"off MIDI's notes", "tone.wav", SmallWav(), Patch_TooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = Put(c.name, c.file);
        int made;
        // MIDI notes end at 127, so 128.5 is out of range whatever the file holds. The other cases
        // ask for note 60, which is valid, so their refusal comes from the file.
        double midi = c.result == Patch_TooLarge ? 128.5 : 60;
        EXPECT_EQ(AddRootKey(path, midi, &made), c.result);
        EXPECT_EQ(made, c.result);
        EXPECT_EQ(ReadFile(path), c.file) << "the file is unchanged";
        // Nor is a cut chunk patched in place.
        Patch_Record patch;
        // A root key can be written over an existing chunk or as a new one. For a chunk cut short
        // both ways are refused, the second having been tried by AddRootKey above.
        if (c.result == Patch_ChunkCut) {
            EXPECT_EQ(Patch_MakeRootKey(&patch, 60), Patch_ChunkCut);
        }
    }
    InstrumentWide = false;
}

// Each of the two writes of an append failing, or the process killed before or after it: the file
// reads as it was (the chunk, all or none of it, outside the form) or is whole, in place.
TEST_F(PatchSave, AnAppendKilledOrFailedLeavesTheFileAsItReadOrWhole) {
    // Original has none of the chunk's bytes. Outside has them all behind the end that the form
    // size gives, so a reader that goes by that size passes over them. Whole has the size counting
    // them too.
    enum { Original, Outside, Whole };
    struct Case {
        const char *label;
        Host_WriteFaults faults;
        bool killed;
        int left;
    };
    // Write 1 is the chunk and write 2 the form size. The order is what keeps a stop between them
    // harmless to a reader: written first, the size would claim bytes that the file does not hold
    // yet.
    const Case cases[] = {
        {"no fault", {}, false, Whole},
        {"the chunk's write fails", {1, 0, 0, 0}, false, Original},
        {"killed before the chunk", {0, 1, 0, 0}, true, Original},
        {"killed once the chunk is on the disk", {0, 0, 1, 0}, true, Outside},
        {"the size's write fails", {2, 0, 0, 0}, false, Outside},
        {"killed before the size", {0, 2, 0, 0}, true, Outside},
        {"killed once the size is on the disk", {0, 0, 2, 0}, true, Whole},
    };
    const Bytes original = SmallWav();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = Put("tone.wav", original);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        pid_t pid = fork();
        if (pid == 0) {
            HostWriteFaults = c.faults;
            int made;
            _exit(AddRootKey(path, 60, &made) == Patch_Done ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            // When the size's write fails, the patch reports failure although the chunk is in the
            // file, so a result other than Patch_Done does not mean that the file kept its length.
            EXPECT_EQ(WEXITSTATUS(status), c.left == Whole ? 0 : 1);
        }
        Bytes now = ReadFile(path);
        EXPECT_EQ(now.size(), c.left == Original ? original.size() : original.size() + 44);
        // Starts at byte 8 to leave out the form size, which has its own check below, and ends at
        // the old length to leave out the chunk.
        EXPECT_EQ(Bytes(now.begin() + 8, now.begin() + long(original.size())),
                  Bytes(original.begin() + 8, original.end()));
        EXPECT_EQ(GetLE32Of(now, 4), c.left == Whole ? now.size() - 8 : original.size() - 8)
            << "the form counts the chunk only once it is whole";
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(Others(dir, {"tone.wav"}).empty()) << "nothing beside the file";
    }
}

// --- The record of what a save may change ---

// A record made by hand, as a reader of another format would make it: the fields, the tuning of
// samples 0 and 1, and the edits the save must make of them.
struct FieldCase {
    const char *label;
    std::vector<Patch_Field> fields;
    // These three lists run in step, one element for each byte edited and in rising order of
    // offset, just as Patch_Record keeps its edits.
    std::vector<uint32_t> offsets;
    Bytes old;
    Bytes fresh;
};

// The width of the field is the number of old bytes given. With bits at 0 the value fills these
// bytes; otherwise it takes that many bits, starting shift bits above the lowest. The scale is the
// number of bytes a frame for the two kinds of byte rate.
Patch_Field MadeField(int holds, int coding, const Bytes &old, uint32_t at, int sample = 0,
                      int bits = 0, int shift = 0, uint32_t scale = 0) {
    Patch_Field field = Patch_NewField(holds, coding, int(old.size()), at, old.data());
    field.Sample = uint16_t(sample);
    field.Bits = uint8_t(bits);
    field.Shift = uint8_t(shift);
    field.Scale = scale;
    return field;
}

// The half hertz is dropped, so a rate is written as 30000, 7530h. In the 20-bit case 0AC442h
// holds 0AC44h above a nibble of 2; the new value 07530h gives 075302h, with the 2 kept. A
// relative note of -3 is Dh in four bits, so 3Ah becomes DAh. The 80-bit rate has exponent 400Dh,
// 14 above the bias of 3FFFh, and mantissa EA60h: 60000 / 32768 * 2^14 = 30000.
TEST_F(PatchSave, EachFieldIsWrittenAsItIsCodedAndTheRestOfItsBytesStay) {
    // Sample 0 is tuned to 30000.5 Hz, relative note -3 and finetune 5; sample 1 is rejected.
    // 30000 Hz times 30000h bytes a frame is 5F900000h in 32 bits as they wrap.
    // clang-format off
    const FieldCase cases[] = {
        {"a 32-bit rate", {MadeField(Holds_Rate, Coding_LE, {0x44, 0xAC, 0, 0}, 100)},
         {100, 101, 102, 103}, {0x44, 0xAC, 0, 0}, {0x30, 0x75, 0, 0}},
        {"a big-endian 16-bit rate", {MadeField(Holds_Rate, Coding_BE, {0xAC, 0x44}, 7)},
         {7, 8}, {0xAC, 0x44}, {0x75, 0x30}},
        {"a nibble below another", {MadeField(Holds_Finetune, Coding_LE, {0xA3}, 50, 0, 4, 0)},
         {50}, {0xA3}, {0xA5}},
        {"a nibble above another", {MadeField(Holds_RelNote, Coding_LE, {0x3A}, 50, 0, 4, 4)},
         {50}, {0x3A}, {0xDA}},
        {"20 bits across three bytes", {MadeField(Holds_Rate, Coding_BE, {0x0A, 0xC4, 0x42}, 18,
                                                  0, 20, 4)},
         {18, 19, 20}, {0x0A, 0xC4, 0x42}, {0x07, 0x53, 0x02}},
        {"a byte rate that wraps", {MadeField(Holds_ByteRateWrap, Coding_LE, {0, 0, 0, 0}, 4, 0,
                                              0, 0, 0x30000)},
         {4, 5, 6, 7}, {0, 0, 0, 0}, {0, 0, 0x90, 0x5F}},
        {"a byte rate held within 32 bits", {MadeField(Holds_ByteRate, Coding_LE, {0, 0, 0, 0},
                                                       4, 0, 0, 0, 0x30000)},
         {4, 5, 6, 7}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"an 80-bit rate", {MadeField(Holds_Rate, Coding_Extended80, Bytes(10, 0), 30)},
         {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}, Bytes(10, 0),
         {0x40, 0x0D, 0xEA, 0x60, 0, 0, 0, 0, 0, 0}},
        {"fields given out of order", {MadeField(Holds_RelNote, Coding_LE, {1}, 9),
                                       MadeField(Holds_Finetune, Coding_LE, {2}, 6)},
         {6, 9}, {2, 1}, {5, 0xFD}},
        {"a rejected sample's fields", {MadeField(Holds_RelNote, Coding_LE, {1}, 9, 1),
                                        MadeField(Holds_Rate, Coding_LE, {1}, 3, 0)},
         {3}, {1}, {0x30}},
        {"what the tuning does not decide", {MadeField(Holds_FormSize, Coding_LE, {1, 0, 0, 0}, 4),
                                             MadeField(Holds_BaseNote, Coding_LE, {60}, 20)},
         {}, {}, {}},
    };
    // clang-format on
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        Instrument.SampleCount = 2;
        for (int i = 0; i < 2; i++) {
            Instrument.Samples[i].Length = 10;
            // Both samples get the same new values, so the verdict on the tuning is the only thing
            // that can keep the fields of sample 1 out of the patch.
            Instrument.Samples[i].Tuned = i == 0 ? Tuned_Done : Tuned_Rejected;
            Instrument.Samples[i].TunedRate = 30000.5;
            Instrument.Samples[i].NewRelNote = -3;
            Instrument.Samples[i].NewFinetune = 5;
        }
        // Patch_AddField adds to what the record already holds, so the fields of the case before
        // have to go first.
        memset(&PatchSource, 0, sizeof PatchSource);
        for (const Patch_Field &field : c.fields) {
            Patch_AddField(&field);
        }
        Patch_Record patch;
        // A patch without edits is still Patch_Done, as in the last case, where neither field
        // depends on the tuning.
        ASSERT_EQ(Patch_Make(&patch), Patch_Done);
        EXPECT_EQ(std::vector<uint32_t>(patch.Offset, patch.Offset + patch.Count), c.offsets);
        EXPECT_EQ(Bytes(patch.Old, patch.Old + patch.Count), c.old);
        EXPECT_EQ(Bytes(patch.New, patch.New + patch.Count), c.fresh);
    }
}

TEST_F(PatchSave, EveryReaderLeavesItsKindAndFieldsAsTheFileHoldsThem) {
    InstrumentWide = true;
    WavLayout sampler;
    sampler.data = {1, 2, 3, 4};
    Bytes smpl(36, 0);
    // Byte 12 of a smpl chunk's data is the unity note, behind three 4-byte numbers.
    smpl[12] = 60;
    sampler.beforeFormat = {MakeChunk("smpl", smpl)}; // the root key ahead of the rates
    struct Case {
        const char *label;
        std::string name;
        Bytes file;
        int kind;
        std::vector<int> holds; // what the fields hold, in the order of the file
    };
    std::vector<int> xi;
    // In an XI sample header the finetune comes before the relative note, so the fields of the
    // sixteen samples alternate in this order.
    for (int i = 0; i < 16; i++) {
        xi.insert(xi.end(), {Holds_Finetune, Holds_RelNote});
    }
    const Case cases[] = {
        {"an XI file", "kit.xi", BuildXi(SixteenSamples()), File_XI, xi},
        {"a WAV file",
         "tone.wav",
         SmallWav(),
         File_WAV,
         {Holds_FormSize, Holds_Rate, Holds_ByteRateWrap}},
        {"a WAV file with a smpl chunk first",
         "smpl.wav",
         BuildWav(sampler),
         File_WAV,
         {Holds_FormSize, Holds_UnityNote, Holds_PitchFraction, Holds_Rate, Holds_ByteRateWrap}},
        {"an AIFF file", "tone.aif", AiffTone(3), File_AIFF, {Holds_FormSize, Holds_Rate}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        ASSERT_EQ(LoadInstrument(Put(c.name, c.file).c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(PatchSource.Kind, c.kind);
        std::vector<const Patch_Field *> fields;
        for (int i = 0; i < PatchSource.Count; i++) {
            fields.push_back(&PatchSource.Fields[i]);
        }
        // A reader may add its fields in another order than they have in the file, so they are
        // sorted by offset before the comparison. Pointers are sorted, which leaves PatchSource
        // itself as it was.
        std::sort(fields.begin(), fields.end(),
                  [](const Patch_Field *a, const Patch_Field *b) { return a->At < b->At; });
        std::vector<int> holds;
        for (const Patch_Field *field : fields) {
            holds.push_back(field->Holds);
            // Stops the test before the comparison below would read past the end of the file's
            // bytes.
            ASSERT_LE(field->At + field->Bytes, c.file.size());
            EXPECT_EQ(Bytes(field->Old, field->Old + field->Bytes),
                      Bytes(c.file.begin() + field->At, c.file.begin() + field->At + field->Bytes))
                << "the field at " << field->At;
        }
        EXPECT_EQ(holds, c.holds);
    }
    InstrumentWide = false;
}

TEST_F(PatchSave, ARecordOrAnEditListThatDoesNotFitIsTooLarge) {
    ClearInstrument();
    Instrument.SampleCount = 16;
    for (int i = 0; i < 16; i++) {
        Instrument.Samples[i].Length = 10;
        Instrument.Samples[i].Tuned = Tuned_Done;
    }
    struct Case {
        const char *label;
        int fields;    // 1-byte fields, one a sample
        int fourBytes; // and 4-byte ones
        int result;
    };
    // The first case fills the record exactly: Patch_MaxFields - 4 edits of one byte and 4 * 4 =
    // 16 more come to Patch_MaxFields + 12 edited bytes, which a patch still has room for. The
    // other two go over by one field.
    const Case cases[] = {
        {"as many fields as a record holds", Patch_MaxFields - 4, 4, Patch_Done},
        {"one field too many for the record", Patch_MaxFields + 1, 0, Patch_TooLarge},
        {"one four-byte field too many", Patch_MaxFields - 4, 5, Patch_TooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        memset(&PatchSource, 0, sizeof PatchSource);
        uint32_t at = 0;
        // The offset moves on by the width of each field, here 1 and in the next loop 4, so no two
        // fields share a byte and size is the one reason left for a refusal.
        for (int i = 0; i < c.fields; i++, at++) {
            Patch_Field field = MadeField(Holds_Finetune, Coding_LE, {0}, at, i % 16);
            Patch_AddField(&field);
        }
        for (int i = 0; i < c.fourBytes; i++, at += 4) {
            Patch_Field field = MadeField(Holds_Rate, Coding_LE, {0, 0, 0, 0}, at, i);
            Patch_AddField(&field);
        }
        EXPECT_EQ(PatchSource.Full, c.fields + c.fourBytes > Patch_MaxFields);
        Patch_Record patch;
        EXPECT_EQ(Patch_Make(&patch), c.result);
        // A refused patch has no edits at all. A list holding just the fields that fitted would
        // tune some samples and leave out others.
        EXPECT_EQ(patch.Count, c.result == Patch_Done ? c.fields + 4 * c.fourBytes : 0);
        // A root key's fields may be among those left out: none is added beside them.
        EXPECT_EQ(Patch_MakeRootKey(&patch, 60),
                  PatchSource.Full ? int(Patch_TooLarge) : int(Patch_NoChunk));
    }
    // Nor is a field that its bytes cannot hold taken.
    const Patch_Field unfit[] = {
        MadeField(Holds_Rate, Coding_LE, Bytes(9, 0), 0),
        MadeField(Holds_Rate, Coding_Extended80, Bytes(8, 0), 0),
        MadeField(Holds_Finetune, Coding_LE, {0}, 0, 0, 4, 5),
    };
    // A nine-byte integer is wider than 64 bits, an 80-bit number needs ten bytes and not eight,
    // and four bits shifted by five end at bit 9 of a one-byte field. Such a field marks the
    // record full, as one too many does, so that its absence is known.
    for (const Patch_Field &field : unfit) {
        memset(&PatchSource, 0, sizeof PatchSource);
        Patch_AddField(&field);
        EXPECT_TRUE(PatchSource.Full);
        EXPECT_EQ(PatchSource.Count, 0);
    }
}

} // namespace

// A record of edits at the offsets, old byte the offset's low byte, new its complement.
Patch_Record *EditsAt(const std::vector<uint32_t> &offsets) {
    // The caller frees the record. The offsets must be given in rising order and be no more than
    // Patch_MaxBytes, since neither is checked here. Offset 4000, FA0h, gets the old byte A0h and
    // the new byte 5Fh, so a test can work out both from the offset alone.
    Patch_Record *patch = Patch_NewRecord();
    for (uint32_t at : offsets) {
        int i = patch->Count++;
        patch->Offset[i] = at;
        patch->Old[i] = uint8_t(at);
        patch->New[i] = uint8_t(~at);
    }
    return patch;
}

// A bank's entries each bring their own patch: merged in order, wherever they lie, and never two
// edits of one byte or more edits than a record holds.
TEST_F(PatchSave, EntriesPatchesMergeInOrderButNeverEditAByteTwice) {
    struct Case {
        const char *label;
        std::vector<uint32_t> into, from;
        int result;
        std::vector<uint32_t> merged;
    };
    // The overlap case has one offset that would fit, 4, and one already taken, 5. The expected
    // list is the first record unchanged, so the 4 must not be merged before the 5 is refused.
    const Case cases[] = {
        {"behind", {1, 2}, {10, 11}, Patch_Done, {1, 2, 10, 11}},
        {"before", {10, 11}, {1, 2}, Patch_Done, {1, 2, 10, 11}},
        {"between", {1, 20}, {5, 6}, Patch_Done, {1, 5, 6, 20}},
        {"into none", {}, {3}, Patch_Done, {3}},
        {"nothing to add", {3}, {}, Patch_Done, {3}},
        {"one byte twice", {1, 5, 9}, {4, 5}, Patch_Overlap, {1, 5, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Patch_Record *into = EditsAt(c.into), *from = EditsAt(c.from);
        EXPECT_EQ(Patch_Merge(into, from), c.result);
        // Stops on a wrong count, as the loop below takes its indexes from the expected list.
        ASSERT_EQ(into->Count, int(c.merged.size()));
        for (size_t i = 0; i < c.merged.size(); i++) {
            EXPECT_EQ(into->Offset[i], c.merged[i]);
            EXPECT_EQ(into->Old[i], uint8_t(c.merged[i])) << "its old byte came with it";
            EXPECT_EQ(into->New[i], uint8_t(~c.merged[i]));
        }
        free(into);
        free(from);
    }
    // The full record holds the even offsets from 0 to 2 * Patch_MaxBytes - 2, and the extra edit
    // lies just beyond them. It overlaps nothing, so the number of edits is what has to refuse it.
    std::vector<uint32_t> full, more = {uint32_t(2 * Patch_MaxBytes)};
    for (uint32_t i = 0; i < Patch_MaxBytes; i++) {
        full.push_back(2 * i);
    }
    Patch_Record *into = EditsAt(full), *from = EditsAt(more);
    EXPECT_EQ(Patch_Merge(into, from), Patch_TooLarge);
    EXPECT_EQ(into->Count, Patch_MaxBytes) << "left as it was";
    free(into);
    free(from);
}

// What a worker sends and the journal keeps: a patch packed to its edits comes back whole, and
// bytes that are not such a patch are refused.
TEST_F(PatchSave, APatchPacksToItsEditsAndBack) {
    // The offsets go from one that fits a byte to 7FFFFFFFh, the largest of 31 bits, so an offset
    // packed into too few bytes would come back changed.
    Patch_Record *patch = EditsAt({4, 40, 4000, 400000, 0x7FFFFFFF});
    patch->File.Inode = 77;
    patch->File.Size = 123456;
    patch->AnyTime = true;
    patch->AppendCount = 3;
    memcpy(patch->Append, "abc", 3);
    size_t size = Patch_PackedSize(patch);
    EXPECT_LT(size, 200u) << "only the edits travel";
    Bytes packed(size);
    Patch_Pack(patch, packed.data());
    Patch_Record *back = Patch_NewRecord();
    ASSERT_TRUE(Patch_Unpack(packed.data(), size, back));
    EXPECT_EQ(back->File.Inode, 77u);
    EXPECT_EQ(back->File.Size, 123456u);
    EXPECT_TRUE(back->AnyTime);
    ASSERT_EQ(back->Count, patch->Count);
    EXPECT_EQ(memcmp(back->Offset, patch->Offset, sizeof(uint32_t) * size_t(patch->Count)), 0);
    EXPECT_EQ(memcmp(back->Old, patch->Old, size_t(patch->Count)), 0);
    EXPECT_EQ(memcmp(back->New, patch->New, size_t(patch->Count)), 0);
    ASSERT_EQ(back->AppendCount, 3);
    EXPECT_EQ(memcmp(back->Append, "abc", 3), 0);
    struct Damage {
        const char *label;
        size_t size;
        std::function<void(Bytes &)> make;
    };
    // An edit is packed in six bytes, four of offset and one each for the old and new byte, and
    // the three appended bytes follow the last edit. What is left in front is the head, and the
    // damages below find their places from its end.
    const size_t head = size - 5 * 6 - 3;
    // FFh in the top byte of the second edit's offset turns 40 into FF000028h, above the 4000 that
    // comes next. The flag for any time may be 0 or 1, so 2 is refused.
    const Damage damages[] = {
        {"cut short", size - 1, [](Bytes &) {}},
        {"too long", size + 1, [](Bytes &b) { b.push_back(0); }},
        {"no head", 3, [](Bytes &) {}},
        {"offsets out of order", size, [&](Bytes &b) { b[head + 6 + 3] = 0xFF; }},
        {"any time neither", size, [&](Bytes &b) { b[head - 9] = 2; }},
        {"more edits than a record", size, [&](Bytes &b) { b[head - 5] = 0xFF; }},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.label);
        Bytes bytes = packed;
        // A fresh copy is damaged for each case. The longer case also adds a byte, so that the
        // size handed to Patch_Unpack does not exceed the bytes that are there.
        d.make(bytes);
        EXPECT_FALSE(Patch_Unpack(bytes.data(), d.size, back));
    }
    free(patch);
    free(back);
}

// Edits far apart (a bank's) are written in runs of nearby bytes, a write each: a failure or a
// kill at any of them leaves every edited byte old or new, and the rest of the file as it was;
// Patch_Finish then finishes it and Patch_TakeOut takes it all out.
TEST_F(PatchSave, EditsFarApartAreWrittenInRunsThatAnyStopLeavesOldOrNew) {
    Bytes original(300000);
    for (size_t i = 0; i < original.size(); i++) {
        original[i] = uint8_t(i * 7);
    }
    // Three runs: two bytes and one a few bytes on, one far on, the last at the end of 2^18.
    const std::vector<uint32_t> offsets = {100, 101, 130, 70000, 262143};
    // The identity is taken from the file as it lies on the disk now. Since Put writes the file
    // again for each round, a patch made for an earlier round could be refused as changed.
    auto patchOf = [&](const std::string &path) {
        Patch_Record *patch = Patch_NewRecord();
        Host_FileId id;
        FILE *f = fopen(path.c_str(), "rb");
        EXPECT_EQ(Host_IdentifyFile(f, &id), 0);
        fclose(f);
        patch->File = id;
        for (uint32_t at : offsets) {
            int i = patch->Count++;
            patch->Offset[i] = at;
            patch->Old[i] = original[at];
            patch->New[i] = uint8_t(~original[at]);
        }
        return patch;
    };
    std::string path = Put("bank.bin", original);
    Patch_Record *patch = patchOf(path);
    HostWriteFaults = {};
    int reason;
    ASSERT_EQ(Patch_Apply(path.c_str(), patch, nullptr, &reason), Patch_Done);
    // Five edits in three writes: 100, 101 and 130 lie close enough to share one, while 70000 and
    // 262143 take one each.
    EXPECT_EQ(HostWriteFaults.Writes, 3);
    free(patch);
    for (int n = 1; n <= 3; n++) {
        for (int fault = 0; fault < 3; fault++) {
            SCOPED_TRACE("fault " + std::to_string(fault) + " at write " + std::to_string(n));
            path = Put("bank.bin", original);
            patch = patchOf(path);
            pid_t pid = fork();
            if (pid == 0) {
                // The conditional below yields one of the three settings itself and not a copy, so
                // the assignment puts n into that one and leaves the others at 0.
                HostWriteFaults = {};
                (fault == 0   ? HostWriteFaults.FailAt
                 : fault == 1 ? HostWriteFaults.KillBefore
                              : HostWriteFaults.KillAfter) = n;
                int why;
                _exit(Patch_Apply(path.c_str(), patch, nullptr, &why));
            }
            int status = 0;
            waitpid(pid, &status, 0);
            Bytes now = ReadFile(path);
            ASSERT_EQ(now.size(), original.size());
            int written = 0;
            for (size_t i = 0; i < now.size(); i++) {
                auto at = std::find(offsets.begin(), offsets.end(), uint32_t(i));
                if (at == offsets.end()) {
                    ASSERT_EQ(now[i], original[i]) << "byte " << i << " is no edit";
                } else {
                    ASSERT_TRUE(now[i] == original[i] || now[i] == uint8_t(~original[i]));
                    written += now[i] != original[i];
                }
            }
            // A kill after write n leaves n runs on the disk; a failure at write n, or a kill
            // before it, leaves n - 1. The table turns runs into edited bytes, 3 + 1 + 1. A kill
            // before write 3 thus leaves two runs, 4 bytes.
            int runsDone = fault == 2 ? n : n - 1;
            int bytesDone[] = {0, 3, 4, 5};
            EXPECT_EQ(written, bytesDone[runsDone]);
            // Whatever it holds, it is finished, and taken out again.
            FILE *f = fopen(path.c_str(), "r+b");
            Patch_State state;
            ASSERT_EQ(Patch_Look(f, patch, original.size(), &state), 0);
            // After a kill behind the third write the five bytes are already new, and Patch_Finish
            // must still answer Patch_Done when there is nothing left to write.
            EXPECT_EQ(state.Bytes, written == 0   ? Patch_Old
                                   : written == 5 ? Patch_New
                                                  : Patch_Mixed);
            EXPECT_EQ(Patch_Finish(f, patch, &state), Patch_Done);
            fclose(f);
            // The file is opened and looked at again because the state describes it as it was
            // before Patch_Finish. Patch_TakeOut has to work from what the file holds now.
            f = fopen(path.c_str(), "r+b");
            ASSERT_EQ(Patch_Look(f, patch, original.size(), &state), 0);
            EXPECT_TRUE(Patch_IsWritten(patch, &state));
            EXPECT_EQ(Patch_TakeOut(f, patch, &state), Patch_Done);
            fclose(f);
            // The whole file is compared, so taking the patch out must bring back the five edited
            // bytes and disturb none of those around them.
            EXPECT_EQ(ReadFile(path), original);
            free(patch);
        }
    }
}
