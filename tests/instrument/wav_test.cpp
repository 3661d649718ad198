// WAV files: the reader's chunk walks, messages and sample conversion, and the rate patch.
#include <cmath>
#include <cstring>
#include <functional>

#include "instrument/wav.h"
#include "tests/instrument/fixture.h"

namespace {

WavLayout Mono8(const Bytes &data) {
    WavLayout layout;
    layout.data = data;
    return layout;
}

WavLayout Mono16(const Bytes &data) {
    WavLayout layout;
    layout.bits = 16;
    layout.rate = 44100;
    layout.data = data;
    return layout;
}

Bytes Counting(size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; i++) {
        bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    }
    return bytes;
}

struct WavFailure {
    const char *label;
    std::function<Bytes()> file;
    const char *message;
};

const WavFailure WavFailures[] = {
    {"empty file", [] { return Bytes{}; }, "The WAV file has not the RIFF signature!"},
    {"three bytes",
     [] {
         return Bytes{'R', 'I', 'F'};
     },
     "The WAV file has not the RIFF signature!"},
    {"RIFX",
     [] {
         Bytes file = BuildWav(Mono8({1, 2}));
         file[3] = 'X';
         return file;
     },
     "The WAV file has not the RIFF signature!"},
    {"form type AVI",
     [] {
         Bytes head;
         PutText(head, "RIFF");
         Put32(head, 100);
         PutText(head, "AVI ");
         WavLayout layout = Mono8({1, 2});
         layout.head = head;
         return BuildWav(layout);
     },
     "Can't find the WAVE chunk in the WAV file!"},
    {"ends after RIFF size",
     [] {
         Bytes head;
         PutText(head, "RIFF");
         Put32(head, 4);
         return head;
     },
     "Can't find the WAVE chunk in the WAV file!"},
    {"form walk skips past the end",
     [] {
         Bytes head;
         PutText(head, "RIFF");
         Put32(head, 0xFFFFFFF0u);
         PutText(head, "JUNK");
         PutText(head, "WAVE");
         Put32(head, 0);
         return head;
     },
     "Can't find the WAVE chunk in the WAV file!"},
    {"chunk between WAVE and fmt",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.beforeFormat.push_back(MakeChunk("JUNK", {0, 0, 0, 0}));
         return BuildWav(layout);
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"format identifier FMT ",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.formatId = "FMT ";
         return BuildWav(layout);
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"ends inside the format chunk",
     [] {
         Bytes file = BuildWav(Mono8({}));
         file.resize(12 + 20);
         return file;
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"format tag 3 (float)",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.formatTag = 3;
         return BuildWav(layout);
     },
     "Can't process non-PCM WAV samples!"},
    {"format tag FFFEh (extensible), also stereo",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.formatTag = 0xFFFE;
         layout.channels = 2;
         return BuildWav(layout);
     },
     "Can't process non-PCM WAV samples!"},
    {"two channels",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.channels = 2;
         return BuildWav(layout);
     },
     "Can't process non-mono samples!"},
    {"no channels",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.channels = 0;
         return BuildWav(layout);
     },
     "Can't process non-mono samples!"},
    {"no data chunk",
     [] {
         WavLayout layout = Mono8({});
         layout.withData = false;
         layout.beforeData.push_back(MakeChunk("LIST", Counting(10)));
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
    {"data chunk header cut short",
     [] {
         WavLayout layout = Mono8({});
         layout.withData = false;
         Bytes file = BuildWav(layout);
         PutText(file, "data");
         Put16(file, 4);
         return file;
     },
     "Can't find the data chunk in the WAV file!"},
    {"chunk before data declares more than the file holds",
     [] {
         WavLayout layout = Mono8({1, 2, 3});
         layout.beforeData.push_back(WavChunk{"LIST", 0xFFFFFFFFu, Counting(8)});
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
    {"18-byte format chunk, then data",
     [] {
         WavLayout layout = Mono8(Counting(100));
         layout.formatSize = 18;
         layout.formatExtra = {0, 0};
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
    {"odd-sized chunk followed by its pad byte",
     [] {
         WavLayout layout = Mono8(Counting(100));
         layout.beforeData.push_back(WavChunk{"LIST", 3, {'a', 'b', 'c', 0}});
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
    {"24 bits",
     [] {
         WavLayout layout = Mono8(Counting(30));
         layout.bits = 24;
         return BuildWav(layout);
     },
     "Only 8-bits and 16-bits WAV samples can be processed!"},
    {"12 bits",
     [] {
         WavLayout layout = Mono8(Counting(30));
         layout.bits = 12;
         return BuildWav(layout);
     },
     "Only 8-bits and 16-bits WAV samples can be processed!"},
    {"0 bits",
     [] {
         WavLayout layout = Mono8(Counting(30));
         layout.bits = 0;
         return BuildWav(layout);
     },
     "Only 8-bits and 16-bits WAV samples can be processed!"},
    {"24 bits and no data chunk: the data walk comes first",
     [] {
         WavLayout layout = Mono8({});
         layout.bits = 24;
         layout.withData = false;
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
};

class WavLoad : public InstrumentFiles {};

TEST_F(WavLoad, EveryFailureShowsItsMessageClosesTheFileAndKeepsNoBuffer) {
    for (const WavFailure &failure : WavFailures) {
        SCOPED_TRACE(failure.label);
        ClearInstrument();
        ResetUiCalls();
        SampleFreq = 1234;
        std::string path = Put("case.wav", failure.file());
        EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), failure.message);
        EXPECT_EQ(SampleFreq, 1234) << "SampleFreq is set only by a successful load";
        EXPECT_TRUE(std::filesystem::remove(path));
    }
}

TEST_F(WavLoad, MissingFileCannotBeOpened) {
    std::string path = Path("absent.wav");
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "Unable to open the WAV file for reading!");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WavLoad, RefusedBufferShowsItsMessage) {
    std::string path = Put("big.wav", BuildWav(Mono8(Counting(1000))));
    AllocRefuseAt = 0;
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "Unable to allocate memory for the WAV sample!");
    EXPECT_EQ(AllocCalls, 1);
}

TEST_F(WavLoad, StandardEightBitFile) {
    WavLayout layout = Mono8({0x00, 0x80, 0xFF, 0x7F, 0x81});
    layout.rate = 11025;
    Bytes file = BuildWav(layout);
    ASSERT_EQ(file.size(), 44u + 5);
    std::string path = Put("plain.wav", file);

    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(UiCalls.messageCount, 0);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(Instrument.SampleCount, 1);
    EXPECT_STREQ(Instrument.Name, "");
    const SampleInfo &sample = Instrument.Samples[0];
    EXPECT_EQ(sample.Kind, Kind_WAV8);
    EXPECT_EQ(sample.Length, 5u);
    EXPECT_EQ(sample.WritePos, 12);
    EXPECT_EQ(sample.Tuned, Tuned_Not);
    EXPECT_EQ(sample.LoopStart, 0u);
    EXPECT_EQ(sample.LoopLength, 0u);
    EXPECT_EQ(sample.LoopType, 0);
    EXPECT_STREQ(sample.Name, "");
    ASSERT_NE(sample.Data, nullptr);
    EXPECT_EQ(static_cast<void *>(sample.Data), static_cast<void *>(sample.Data16));
    const int expected[] = {-128, 0, 127, -1, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(sample.Data[i], expected[i]) << "point " << i;
    }
    EXPECT_EQ(SampleFreq, 11025.0);
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(Instrument.Samples[i].Data, nullptr);
        EXPECT_EQ(Instrument.Samples[i].Length, 0u);
    }
}

TEST_F(WavLoad, SixteenBitPointsAreSignedLittleEndian) {
    std::string path = Put(
        "s16.wav", BuildWav(Mono16({0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12})));
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    const SampleInfo &sample = Instrument.Samples[0];
    EXPECT_EQ(sample.Kind, Kind_WAV16);
    ASSERT_EQ(sample.Length, 5u);
    const int expected[] = {1, -1, -32768, 32767, 0x1234};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(sample.Data16[i], expected[i]) << "point " << i;
    }
    EXPECT_EQ(SampleFreq, 44100.0);
}

TEST_F(WavLoad, SixteenBitOddByteCountsGiveWholePoints) {
    struct Case {
        size_t bytes;
        uint32_t length;
    };
    for (const Case &c : {Case{1001, 500}, Case{1, 0}, Case{3, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.bytes);
        ClearInstrument();
        std::string path = Put("odd.wav", BuildWav(Mono16(Counting(c.bytes))));
        ASSERT_EQ(LoadWAV(path.c_str()), 0);
        EXPECT_EQ(Instrument.Samples[0].Length, c.length);
        EXPECT_EQ(AllocLargest, c.bytes == 0 ? 1 : c.bytes) << "one buffer of the data's size";
        EXPECT_NE(Instrument.Samples[0].Data, nullptr);
        AllocLargest = 0;
    }
}

TEST_F(WavLoad, EmptyDataChunkLoadsWithAnEmptyBuffer) {
    std::string path = Put("empty.wav", BuildWav(Mono8({})));
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 0u);
    EXPECT_NE(Instrument.Samples[0].Data, nullptr);
    EXPECT_EQ(Instrument.SampleCount, 1);
}

TEST_F(WavLoad, SampleRateIsUnsigned) {
    WavLayout layout = Mono8({0x80});
    layout.rate = 0xFFFFFFFFu;
    std::string path = Put("fast.wav", BuildWav(layout));
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(SampleFreq, 4294967295.0);
}

// Chunk layouts that load, with where the data must be found.
struct WavWalk {
    const char *label;
    std::function<WavLayout()> layout;
    uint32_t length;
    int firstPoint;
};

const WavWalk WavWalks[] = {
    {"list chunk before data",
     [] {
         WavLayout layout = Mono8({0x90, 0x10});
         layout.beforeData.push_back(MakeChunk("LIST", Counting(26)));
         return layout;
     },
     2, 0x10},
    {"fact and list chunks before data, list after",
     [] {
         WavLayout layout = Mono8({0x90, 0x10});
         layout.beforeData.push_back(MakeChunk("fact", {2, 0, 0, 0}));
         layout.beforeData.push_back(MakeChunk("LIST", Counting(4)));
         layout.afterData.push_back(MakeChunk("LIST", Counting(40)));
         return layout;
     },
     2, 0x10},
    {"empty chunk before data",
     [] {
         WavLayout layout = Mono8({0x90});
         layout.beforeData.push_back(MakeChunk("JUNK", {}));
         return layout;
     },
     1, 0x10},
    {"odd-sized chunk without pad byte",
     [] {
         WavLayout layout = Mono8({0x90});
         layout.beforeData.push_back(MakeChunk("LIST", {'a', 'b', 'c'}));
         return layout;
     },
     1, 0x10},
    {"format chunk size is not used",
     [] {
         WavLayout layout = Mono8({0x90});
         layout.formatSize = 0x7FFFFFFF;
         return layout;
     },
     1, 0x10},
    {"18-byte format chunk: the walk starts 2 bytes before its end",
     [] {
         // The format body's last two bytes and the six bytes after them form the header
         // "data", size 3 that the walk finds.
         WavLayout layout = Mono8({});
         layout.formatSize = 18;
         layout.formatExtra = {'d', 'a'};
         layout.withData = false;
         layout.afterData.push_back(WavChunk{"ta\x03", 0x90A00000u, {0xB0}});
         return layout;
     },
     3, 0x20},
};

TEST_F(WavLoad, ChunkWalksFindTheData) {
    for (const WavWalk &walk : WavWalks) {
        SCOPED_TRACE(walk.label);
        ClearInstrument();
        std::string path = Put("walk.wav", BuildWav(walk.layout()));
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << UiCalls.firstLine;
        EXPECT_EQ(Instrument.Samples[0].Length, walk.length);
        EXPECT_EQ(Instrument.Samples[0].Data[0], walk.firstPoint);
        EXPECT_EQ(Instrument.Samples[0].WritePos, 12);
    }
}

TEST_F(WavLoad, FormWalkSkipsToTheWaveTag) {
    // RIFF, then value 4 with tag JUNK and 4 bytes skipped, then the RIFF size and WAVE.
    Bytes head;
    PutText(head, "RIFF");
    Put32(head, 4);
    PutText(head, "JUNK");
    Put32(head, 0xDEADBEEF);
    Put32(head, 1000);
    PutText(head, "WAVE");
    WavLayout layout = Mono8({0x81});
    layout.head = head;
    std::string path = Put("walk.wav", BuildWav(layout));
    ASSERT_EQ(LoadWAV(path.c_str()), 0) << UiCalls.firstLine;
    EXPECT_EQ(Instrument.Samples[0].WritePos, 24);
    EXPECT_EQ(Instrument.Samples[0].Data[0], 1);
}

TEST_F(WavLoad, LyingDataSizeReadsWhatTheFileHolds) {
    struct Case {
        uint16_t bits;
        uint32_t declared;
        size_t present;
        uint32_t length;
    };
    for (const Case &c : {Case{8, 1000000, 100, 100}, Case{8, 0xFFFFFFFFu, 7, 7},
                          Case{16, 0xFFFFFFFFu, 101, 50}, Case{16, 0x80000000u, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.present << " bytes");
        ClearInstrument();
        AllocLargest = 0;
        WavLayout layout = c.bits == 8 ? Mono8(Counting(c.present)) : Mono16(Counting(c.present));
        layout.dataSize = c.declared;
        std::string path = Put("lying.wav", BuildWav(layout));
        ASSERT_EQ(LoadWAV(path.c_str()), 0);
        EXPECT_EQ(UiCalls.messageCount, 0);
        EXPECT_EQ(Instrument.Samples[0].Length, c.length);
        EXPECT_LE(AllocLargest, c.present == 0 ? 1 : c.present);
        if (c.length > 0 && c.bits == 8) {
            EXPECT_EQ(Instrument.Samples[0].Data[c.length - 1],
                      static_cast<int8_t>(Counting(c.present)[c.length - 1] + 128));
        }
    }
}

// Saving: the rate and byte rate, and nothing else.
class WavSave : public InstrumentFiles {
  protected:
    // Loads the file, marks its sample tuned to `rate`, saves; the file as it was before.
    Bytes LoadTuneSave(const std::string &path, double rate, uint8_t tuned, int *result) {
        Bytes before = ReadFile(path);
        EXPECT_EQ(LoadWAV(path.c_str()), 0);
        Instrument.Samples[0].Tuned = tuned;
        Instrument.Samples[0].TunedRate = rate;
        InstrumentData kept;
        memcpy(&kept, &Instrument, sizeof kept);
        double keptFreq = SampleFreq;
        *result = SaveWAV(path.c_str());
        EXPECT_EQ(memcmp(&kept, &Instrument, sizeof kept), 0) << "the save changed Instrument";
        EXPECT_EQ(SampleFreq, keptFreq);
        return before;
    }
};

void ExpectOnlyPatched(const Bytes &before, const Bytes &after, size_t at, const Bytes &patch) {
    ASSERT_EQ(after.size(), before.size());
    Bytes expected = before;
    std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<long>(at));
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(after[i], expected[i]) << "byte " << i;
    }
}

TEST_F(WavSave, WritesTheTruncatedRateAndItsByteRate) {
    struct Case {
        uint16_t bits;
        double rate;
        uint32_t written;
        uint32_t byteRate;
    };
    const Case cases[] = {
        {8, 22050.0, 22050, 22050},
        {8, 44100.75, 44100, 44100},
        {16, 44100.75, 44100, 88200},
        {16, 8363.999999999, 8363, 16726},
        {8, std::nextafter(48000.0, 0.0), 47999, 47999},
        {16, 1.0e12, 0xFFFFFFFFu, 0xFFFFFFFEu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, rate " << c.rate);
        ClearInstrument();
        WavLayout layout = c.bits == 8 ? Mono8(Counting(64)) : Mono16(Counting(64));
        layout.afterData.push_back(MakeChunk("LIST", Counting(9)));
        std::string path = Put("tuned.wav", BuildWav(layout));
        int result = -1;
        Bytes before = LoadTuneSave(path, c.rate, Tuned_Done, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(UiCalls.messageCount, 0);
        EXPECT_TRUE(UiCalls.pointerShapes.empty());
        EXPECT_EQ(OpenFileCount(), openFiles);
        Bytes patch;
        Put32(patch, c.written);
        Put32(patch, c.byteRate);
        ExpectOnlyPatched(before, ReadFile(path), 24, patch);
    }
}

TEST_F(WavSave, PatchesBehindTheFormTypeWhereverItWasFound) {
    Bytes head;
    PutText(head, "RIFF");
    Put32(head, 4);
    PutText(head, "JUNK");
    Put32(head, 0);
    Put32(head, 1000);
    PutText(head, "WAVE");
    WavLayout layout = Mono16(Counting(10));
    layout.head = head;
    std::string path = Put("walk.wav", BuildWav(layout));
    int result = -1;
    Bytes before = LoadTuneSave(path, 32000.5, Tuned_Done, &result);
    EXPECT_EQ(result, 0);
    Bytes patch;
    Put32(patch, 32000);
    Put32(patch, 64000);
    ExpectOnlyPatched(before, ReadFile(path), 24 + 12, patch);
}

TEST_F(WavSave, RejectedTuningLeavesTheFileAsItWas) {
    std::string path = Put("rejected.wav", BuildWav(Mono8(Counting(20))));
    int result = -1;
    Bytes before = LoadTuneSave(path, 12345.0, Tuned_Rejected, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(UiCalls.messageCount, 0);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(ReadFile(path), before);
}

void ExpectOpenForWritingFailed(int result) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(UiCalls.messageCount, 1);
    EXPECT_EQ(UiCalls.firstLine, "Error opening the WAV file for writing.");
    EXPECT_EQ(UiCalls.secondLine, "Maybe the file is in use, or it is read only.");
    EXPECT_EQ(UiCalls.pointerShapes, (std::vector<int>{0, 1}));
}

TEST_F(WavSave, ReadOnlyFileGivesTheMessageAndStaysAsItWas) {
    Bytes file = BuildWav(Mono8(Counting(20)));
    std::string path = ReadOnlyCopy("locked.wav", file);
    if (path.empty()) {
        GTEST_SKIP() << "this process writes to read-only files (root)";
    }
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ExpectOpenForWritingFailed(SaveWAV(path.c_str()));
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_EQ(OpenFileCount(), openFiles);
}

TEST_F(WavSave, PathsThatCannotBeOpenedForUpdateAreNotCreated) {
    std::filesystem::create_directory(Path("folder.wav"));
    for (const char *name : {"gone.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        ResetUiCalls();
        Instrument.Samples[0].Kind = Kind_WAV8;
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = 30000;
        ExpectOpenForWritingFailed(SaveWAV(Path(name).c_str()));
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("gone.wav")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("folder.wav")));
}

TEST_F(WavSave, FailedWriteIsNotReportedAsSaved) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    Instrument.Samples[0].Kind = Kind_WAV8;
    Instrument.Samples[0].WritePos = 12;
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ExpectOpenForWritingFailed(SaveWAV("/dev/full"));
    EXPECT_EQ(OpenFileCount(), openFiles);
}

} // namespace
