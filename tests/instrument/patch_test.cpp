// Saves as patches: only into the file that was read, in one write, all or nothing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "instrument/files.h"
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
        sample.relNote = int8_t(i - 8);
        sample.finetune = int8_t(3 * i);
        sample.data = DeltaEncode8({int8_t(i), int8_t(-i), 1});
        layout.samples.push_back(sample);
    }
    return layout;
}

// The tuning every sample is given before a save, and the file that saving it must give.
int8_t NewRelNote(int i) { return int8_t(20 - i); }
int8_t NewFinetune(int i) { return int8_t(-60 + 7 * i); }

Bytes SixteenPatched() {
    XiLayout layout = SixteenSamples();
    for (int i = 0; i < 16; i++) {
        layout.samples[size_t(i)].relNote = NewRelNote(i);
        layout.samples[size_t(i)].finetune = NewFinetune(i);
    }
    return BuildXi(layout);
}

void TuneAll() {
    for (int i = 0; i < Instrument.SampleCount; i++) {
        SampleInfo &s = Instrument.Samples[i];
        s.Tuned = Tuned_Done;
        s.NewRelNote = NewRelNote(i);
        s.NewFinetune = NewFinetune(i);
        s.TunedRate = 30000.5;
    }
}

Bytes SmallWav() {
    WavLayout layout;
    layout.rate = 22050;
    layout.bits = 16;
    layout.data = {1, 0, 2, 0, 3, 0};
    return BuildWav(layout);
}

uint32_t GetLE32Of(const Bytes &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

class PatchSave : public InstrumentFiles {};

TEST_F(PatchSave, AFileChangedSinceItsLoadIsRefusedAndKept) {
    struct Kind {
        const char *name;
        Bytes bytes;
        size_t patchOffset; // a byte the save would write
        const char *message;
    };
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
            Bytes changed = ReadFile(path);
            ResetUiCalls();
            EXPECT_EQ(SaveInstrument(path.c_str()), 1);
            EXPECT_EQ(UiCalls.firstLine, k.message);
            EXPECT_EQ(UiCalls.secondLine, "The file changed since it was loaded.");
            EXPECT_EQ(InstrumentCause, Cause_Changed);
            EXPECT_EQ(ReadFile(path), changed) << "the refused save wrote";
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
    ASSERT_EQ(patch.Count, 32);
    HostWriteFaults = {};
    EXPECT_EQ(SaveXI(path.c_str()), 0);
    EXPECT_EQ(HostWriteFaults.Writes, 1);
    EXPECT_EQ(ReadFile(path), SixteenPatched());
}

// A save in a child process with one fault knob set; the child's exit status or signal.
int SaveInChild(const std::string &path, const Host_WriteFaults &faults) {
    pid_t pid = fork();
    if (pid == 0) {
        ClearInstrument();
        int result = LoadXI(path.c_str());
        if (result == 0) {
            TuneAll();
            HostWriteFaults = faults;
            result = SaveXI(path.c_str());
        }
        _exit(result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(PatchSave, AFailedOrKilledWriteLeavesTheFileOriginalOrWhole) {
    struct Case {
        const char *label;
        Host_WriteFaults faults;
        bool killed;
        bool patched;
    };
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
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.patched ? 0 : 1);
        }
        EXPECT_EQ(ReadFile(path), c.patched ? patched : original);
    }
}

TEST_F(PatchSave, AnOffsetBeyond31BitsIsTooLarge) {
    // A sparse file whose format chunk lies past 2 GiB, behind a chunk the header walk skips.
    std::string path = Path("far.wav");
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
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(12) + skip);
        f.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
        ASSERT_TRUE(f.good());
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (st.st_blocks * 512 > (1 << 20)) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "this file system keeps no sparse files";
    }
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(SampleFreq, 22050.0);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ResetUiCalls();
    EXPECT_EQ(SaveWAV(path.c_str()), 1);
    EXPECT_EQ(UiCalls.secondLine, "The file is too large to be patched.");
    EXPECT_EQ(InstrumentCause, Cause_TooLarge);
    // The bytes a wrapped offset would have hit, and the real ones, are as they were.
    Bytes head(32);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(head.data()), 32);
    EXPECT_EQ(GetLE32Of(head, 4), skip);
    EXPECT_EQ(Bytes(head.begin() + 8, head.begin() + 12), (Bytes{'J', 'U', 'N', 'K'}));
    EXPECT_EQ(Bytes(head.begin() + 12, head.end()), Bytes(20, 0));
    in.seekg(std::streamoff(12) + skip);
    Bytes far(tail.size());
    in.read(reinterpret_cast<char *>(far.data()), std::streamsize(far.size()));
    EXPECT_EQ(far, tail);
    std::filesystem::remove(path);
}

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
    EXPECT_EQ(SaveInstrument(fifo.c_str()), 1);
    EXPECT_EQ(UiCalls.firstLine, "Error opening the WAV file for writing.");
}

} // namespace
