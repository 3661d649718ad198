// XI files: header checks, sample headers, delta decoding, and the relative-note patch.
#include <cstring>
#include <functional>

#include "instrument/xi.h"
#include "tests/instrument/fixture.h"

namespace {

XiSampleLayout Sample8(const std::vector<int8_t> &points) {
    // The points are stored as deltas, so {1, 2, 3} becomes the bytes 1, 1, 1. The type stays at
    // its default, which the loader takes as 8-bit without a loop.
    XiSampleLayout sample;
    sample.data = DeltaEncode8(points);
    return sample;
}

// Bit 4 of the type byte marks 16-bit data. A test that wants a loop overwrites the whole type
// afterwards, so it has to keep that bit: 0x12, not 0x02.
XiSampleLayout Sample16(const std::vector<int16_t> &points) {
    XiSampleLayout sample;
    sample.type = 0x10;
    sample.data = DeltaEncode16(points);
    return sample;
}

// Both sample widths, with 3, 4 and 1 bytes of data. The failure cases start from this good file
// and spoil one thing, so the message can have only that one cause.
XiLayout ThreeSamples() {
    XiLayout layout;
    layout.samples = {Sample8({1, 2, 3}), Sample16({-1, 1000}), Sample8({-5})};
    return layout;
}

// One bad file and the message it must give. The file is a function, so it is built when its row
// runs, inside the SCOPED_TRACE that names the row.
struct XiFailure {
    const char *label;
    std::function<Bytes()> file;
    const char *message;
};

const XiFailure XiFailures[] = {
    {"empty file", [] { return Bytes{}; }, "The file has not the XI signature!"},
    {"signature cut short", [] { return Bytes{'E', 'x', 't', 'e', 'n', 'd', 'e', 'd'}; },
     "The file has not the XI signature!"},
    {"signature in lower case",
     [] {
         XiLayout layout = ThreeSamples();
         layout.signature = "extended Instrument: ";
         return BuildXi(layout);
     },
     "The file has not the XI signature!"},
    {"signature without its space",
     [] {
         XiLayout layout = ThreeSamples();
         // Only the last of the 21 signature bytes differs, so a comparison that stops one byte
         // short would let this file through.
         layout.signature = "Extended Instrument:_";
         return BuildXi(layout);
     },
     "The file has not the XI signature!"},
    {"marker 1Bh",
     [] {
         XiLayout layout = ThreeSamples();
         // One above the 1Ah that the format puts behind the name. The signature before it is
         // intact, so the load gets past the first check.
         layout.marker = 0x1B;
         return BuildXi(layout);
     },
     "File is corrupted!"},
    {"ends inside the name",
     [] {
         Bytes file = BuildXi(ThreeSamples());
         // The whole signature and 10 of the 22 name bytes. The signature passes, and the failure
         // comes from the marker, which is no longer in the file.
         file.resize(21 + 10);
         return file;
     },
     "File is corrupted!"},
    {"version 0101h",
     [] {
         XiLayout layout = ThreeSamples();
         layout.version = 0x0101;
         return BuildXi(layout);
     },
     "Unknown XI version!"},
    {"version 0201h (bytes swapped)",
     [] {
         XiLayout layout = ThreeSamples();
         // The accepted version is 0102h, stored low byte first. This file holds the same two
         // bytes in the other order, so a reader with the wrong byte order would accept it.
         layout.version = 0x0201;
         return BuildXi(layout);
     },
     "Unknown XI version!"},
    {"ends before the version",
     [] {
         Bytes file = BuildXi(ThreeSamples());
         // The version is the word at 0x40, so the cut leaves the marker in place and takes both
         // version bytes. With 0x42 bytes the file loads; see
         // FileEndingAfterTheVersionHasNoSamples.
         file.resize(0x40);
         return file;
     },
     "Unknown XI version!"},
    {"17 samples",
     [] {
         XiLayout layout;
         // One more than the 16 slots of Instrument.Samples. The 17 headers and their data really
         // are in the file, so it is the count that is refused and not a short file.
         layout.sampleCount = 17;
         for (int i = 0; i < 17; i++) {
             layout.samples.push_back(Sample8({1, 2}));
         }
         return BuildXi(layout);
     },
     "File is corrupted!"},
    {"count 0111h: low byte 17",
     [] {
         XiLayout layout = ThreeSamples();
         // The limit applies to the low byte, 0x11 = 17. A high byte alone does no harm:
         // SampleHeadersAndPositions loads 0x0103 as 3 samples.
         layout.sampleCount = 0x0111;
         return BuildXi(layout);
     },
     "File is corrupted!"},
    {"255 samples and no headers",
     [] {
         XiLayout layout;
         layout.sampleCount = 255;
         return BuildXi(layout);
     },
     "File is corrupted!"},
};

class XiLoad : public InstrumentFiles {};

// The rows share one fixture, so the instrument, the recorded messages and the allocation count
// are reset by hand for each row; otherwise a row could pass or fail on what the previous one
// left.
TEST_F(XiLoad, EveryFailureShowsItsMessageClosesTheFileAndKeepsNoBuffer) {
    for (const XiFailure &failure : XiFailures) {
        SCOPED_TRACE(failure.label);
        ClearInstrument();
        ResetUiCalls();
        AllocCalls = 0;
        // A value no load sets: success stores 8363, so 1234 afterwards proves that the failed
        // load did not touch it.
        SampleFreq = 1234;
        std::string path = Put("case.xi", failure.file());
        EXPECT_LOAD_FAILED(LoadXI(path.c_str()), failure.message);
        EXPECT_EQ(AllocCalls, 0) << "nothing is allocated before the headers are read";
        EXPECT_EQ(Instrument.SampleCount, 0);
        EXPECT_EQ(SampleFreq, 1234) << "SampleFreq is set only by a successful load";
        // remove() returns true only if there was a file to delete, so this also checks that the
        // failed load left it on disk.
        EXPECT_TRUE(std::filesystem::remove(path));
    }
}

TEST_F(XiLoad, MissingFileCannotBeOpened) {
    std::string path = Path("absent.xi");
    EXPECT_LOAD_FAILED(LoadXI(path.c_str()), "Unable to open the XI file for reading!");
    // Opening for reading must not create the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The name comes before the marker in the file and goes straight into Instrument, so a failed load
// can leave a new name behind. Callers cannot count on the old name surviving.
TEST_F(XiLoad, CorruptMarkerKeepsTheNameAlreadyRead) {
    XiLayout layout = ThreeSamples();
    layout.name = "Marimba";
    layout.marker = 0;
    std::string path = Put("marker.xi", BuildXi(layout));
    EXPECT_LOAD_FAILED(LoadXI(path.c_str()), "File is corrupted!");
    EXPECT_STREQ(Instrument.Name, "Marimba");
}

// Refuses the buffer of each sample in turn. The third sample is empty and still takes an
// allocation, which is why four samples give four rounds. In the last round three buffers are
// already held when the refusal comes.
TEST_F(XiLoad, RefusedBufferReleasesTheOnesBefore) {
    XiLayout layout;
    layout.samples = {Sample8({1, 2, 3}), Sample16({4, 5}), XiSampleLayout{}, Sample8({6})};
    std::string path = Put("four.xi", BuildXi(layout));
    for (int refused = 0; refused < 4; refused++) {
        SCOPED_TRACE(testing::Message() << "allocation " << refused << " refused");
        ClearInstrument();
        ResetUiCalls();
        AllocCalls = 0;
        // Counted from 0 and compared with AllocCalls, which therefore has to be back at 0 before
        // the load. Refusing number 2 means two allocations succeed and the third fails, leaving
        // AllocCalls at 3.
        AllocRefuseAt = refused;
        EXPECT_LOAD_FAILED(LoadXI(path.c_str()), "Unable to allocate memory for an XI sample!");
        EXPECT_EQ(AllocCalls, refused + 1) << "no allocation after the refused one";
    }
}

// A count of 0 is a valid file, not a corrupt one: the load succeeds and still sets SampleFreq.
TEST_F(XiLoad, NoSamplesLoads) {
    XiLayout layout;
    layout.name = "Nothing here";
    std::string path = Put("none.xi", BuildXi(layout));
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    EXPECT_EQ(Instrument.SampleCount, 0);
    EXPECT_STREQ(Instrument.Name, "Nothing here");
    EXPECT_EQ(SampleFreq, 8363.0);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(ReaderSaid().messageCount, 0);
}

TEST_F(XiLoad, SampleHeadersAndPositions) {
    XiLayout layout;
    layout.name = "0123456789012345678901"; // all 22 bytes, no NUL in the file
    XiSampleLayout a = Sample8({1, 2, 3, 4, 5, 6, 7, 8});
    a.loopStart = 2;
    a.loopLength = 4;
    a.type = 0x01;
    a.finetune = -5;
    a.relNote = 12;
    a.name = "Attack";
    XiSampleLayout b = Sample16({100, 200, 300, 400});
    // Loop fields are in bytes in the file. For this 16-bit sample, start 2 and length 4 become
    // point 1 and 2 points.
    b.loopStart = 2;
    b.loopLength = 4;
    b.type = 0x12;
    b.finetune = 127;
    b.relNote = -48;
    b.name = "ABCDEFGHIJKLMNOPQRSTUV";
    XiSampleLayout c = Sample8({9});
    // Asks for loop type 2 but has no loop length, so the loader must report loop type 0.
    c.type = 0x02;
    c.finetune = -128;
    c.relNote = 1;
    layout.samples = {a, b, c};
    layout.sampleCount = 0x0103; // the high byte is ignored
    Bytes file = BuildXi(layout);
    file[XiSampleHeaderOffset(2) + 17] = 0xEE; // the reserved byte is not read
    std::string path = Put("three.xi", file);

    ASSERT_EQ(LoadXI(path.c_str()), 0) << ReaderSaid().firstLine;
    EXPECT_EQ(ReaderSaid().messageCount, 0);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(Instrument.SampleCount, 3);
    // The name fills its field in the file, so the terminator that STREQ needs has to come from
    // the loader.
    EXPECT_STREQ(Instrument.Name, "0123456789012345678901");
    EXPECT_EQ(SampleFreq, 8363.0);

    // Length and loop values are in points, not bytes: the second sample has 8 bytes of data and a
    // length of 4.
    struct Expected {
        uint8_t kind;
        uint32_t length, loopStart, loopLength;
        uint8_t loopType;
        int8_t finetune, relNote;
        const char *name;
    };
    const Expected expected[] = {
        {Kind_XI8, 8, 2, 4, 1, -5, 12, "Attack"},
        {Kind_XI16, 4, 1, 2, 2, 127, -48, "ABCDEFGHIJKLMNOPQRSTUV"},
        {Kind_XI8, 1, 0, 0, 0, -128, 1, ""},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(testing::Message() << "sample " << i);
        const SampleInfo &sample = Instrument.Samples[i];
        EXPECT_EQ(sample.Kind, expected[i].kind);
        EXPECT_EQ(sample.Length, expected[i].length);
        EXPECT_EQ(sample.LoopStart, expected[i].loopStart);
        EXPECT_EQ(sample.LoopLength, expected[i].loopLength);
        EXPECT_EQ(sample.LoopType, expected[i].loopType);
        EXPECT_EQ(sample.Finetune, expected[i].finetune);
        EXPECT_EQ(sample.RelNote, expected[i].relNote);
        EXPECT_STREQ(sample.Name, expected[i].name);
        EXPECT_EQ(sample.Tuned, Tuned_Not);
        // The load records where each byte to be patched lies in the file, and SaveXI depends on
        // these positions. Relative note and finetune are at 16 and 13 in the sample header, which
        // puts them at 0x13A and 0x137 for sample 0.
        EXPECT_EQ(SaveFieldAt(Holds_RelNote, i), XiSampleHeaderOffset(i) + 16);
        EXPECT_EQ(SaveFieldAt(Holds_Finetune, i), XiSampleHeaderOffset(i) + 13);
        // Data and Data16 are two views of one buffer, so it must be released once only.
        EXPECT_EQ(static_cast<void *>(sample.Data), static_cast<void *>(sample.Data16));
    }
    // Slots behind the last sample stay empty, up to the sixteenth.
    for (int i = 3; i < 16; i++) {
        EXPECT_EQ(Instrument.Samples[i].Data, nullptr);
        EXPECT_EQ(Instrument.Samples[i].Length, 0u);
    }
}

// The first two samples are written as raw deltas, so a mistake shared by the DeltaEncode helpers
// and the loader would still show. The other two make a round trip through the helpers and include
// the largest jumps of each width.
TEST_F(XiLoad, DeltaCodedPointsAreDecoded) {
    XiSampleLayout bytes;
    // The sum wraps at 8 bits: 10, then 10 + 246 = 256, which is 0, then 5.
    bytes.data = {10, 246, 5};
    XiSampleLayout words;
    words.type = 0x10;
    Put16(words.data, 0x7FFF);
    // 0x7FFF + 1 wraps to 0x8000, which is -32768 as a signed point.
    Put16(words.data, 0x0001);
    std::vector<int8_t> points8 = {0, 127, -128, -1, 1, 50, -50};
    std::vector<int16_t> points16 = {-32768, 32767, 0, -1, 12345, -23456};
    XiLayout layout;
    layout.samples = {bytes, words, Sample8(points8), Sample16(points16)};
    std::string path = Put("delta.xi", BuildXi(layout));

    ASSERT_EQ(LoadXI(path.c_str()), 0);
    const SampleInfo *samples = Instrument.Samples;
    // ASSERT rather than EXPECT, because the lines below index the buffer and must not run if it
    // is shorter.
    ASSERT_EQ(samples[0].Length, 3u);
    EXPECT_EQ(samples[0].Data[0], 10);
    EXPECT_EQ(samples[0].Data[1], 0);
    EXPECT_EQ(samples[0].Data[2], 5);
    ASSERT_EQ(samples[1].Length, 2u);
    EXPECT_EQ(samples[1].Data16[0], 32767);
    EXPECT_EQ(samples[1].Data16[1], -32768);
    ASSERT_EQ(samples[2].Length, points8.size());
    for (size_t i = 0; i < points8.size(); i++) {
        EXPECT_EQ(samples[2].Data[i], points8[i]) << "8-bit point " << i;
    }
    ASSERT_EQ(samples[3].Length, points16.size());
    for (size_t i = 0; i < points16.size(); i++) {
        EXPECT_EQ(samples[3].Data16[i], points16[i]) << "16-bit point " << i;
    }
}

// Halving rounds down: 1001 bytes give 500 points, and a loop length of 51 bytes gives 25.
TEST_F(XiLoad, SixteenBitLengthAndLoopAreHalved) {
    XiSampleLayout sample;
    sample.type = 0x11;
    sample.data = Bytes(1001, 0);
    sample.loopStart = 100;
    sample.loopLength = 51;
    XiLayout layout;
    layout.samples = {sample, Sample8({3})};
    std::string path = Put("odd16.xi", BuildXi(layout));

    ASSERT_EQ(LoadXI(path.c_str()), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 500u);
    EXPECT_EQ(Instrument.Samples[0].LoopStart, 50u);
    EXPECT_EQ(Instrument.Samples[0].LoopLength, 25u);
    EXPECT_EQ(Instrument.Samples[0].LoopType, 1);
    EXPECT_EQ(AllocLargest, 1001u) << "the buffer has the file's byte count";
    // The odd byte belongs to the first sample: the next one starts behind it.
    EXPECT_EQ(Instrument.Samples[1].Length, 1u);
    // If the loader read only the 1000 bytes that make whole points, this sample would begin at
    // the left-over zero byte and its point would be 0 instead of 3.
    EXPECT_EQ(Instrument.Samples[1].Data[0], 3);
}

// Bit 4 of the type selects 16-bit, bits 0 and 1 are the loop type, and the other bits are
// ignored. 0xFE has bit 4 set and ends in binary 10, so it is 16-bit with loop type 2; 0xEF has
// bit 4 clear and ends in 11, so it is 8-bit with loop type 3. A loop length of 0 forces loop type
// 0.
TEST_F(XiLoad, TypeByteGivesKindAndLoopType) {
    struct Case {
        uint8_t type;
        uint32_t loopLength;
        uint8_t kind;
        uint8_t loopType;
    };
    const Case cases[] = {
        {0x00, 10, Kind_XI8, 0},  {0x01, 10, Kind_XI8, 1},  {0x02, 10, Kind_XI8, 2},
        {0x03, 10, Kind_XI8, 3},  {0x0D, 10, Kind_XI8, 1},  {0x10, 10, Kind_XI16, 0},
        {0x12, 10, Kind_XI16, 2}, {0xFE, 10, Kind_XI16, 2}, {0xEF, 10, Kind_XI8, 3},
        {0x01, 0, Kind_XI8, 0},   {0x12, 0, Kind_XI16, 0},
    };
    XiLayout layout;
    // Each row becomes a sample of one file, so the table cannot grow beyond 16 rows without the
    // load being refused.
    for (const Case &c : cases) {
        XiSampleLayout sample;
        sample.type = c.type;
        sample.loopLength = c.loopLength;
        sample.data = Bytes(20, 1);
        layout.samples.push_back(sample);
    }
    std::string path = Put("types.xi", BuildXi(layout));
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int(cases[i].type) << ", loop length " << cases[i].loopLength);
        EXPECT_EQ(Instrument.Samples[i].Kind, cases[i].kind);
        EXPECT_EQ(Instrument.Samples[i].LoopType, cases[i].loopType);
    }
}

// Whether a sample is available shows in its Length, not in its Data pointer, which is set here
// too. The empty sample uses up no file data, so the second one still decodes to 7, 8.
TEST_F(XiLoad, ZeroLengthSampleStaysUnavailable) {
    XiSampleLayout empty;
    empty.loopLength = 5;
    empty.type = 1;
    XiLayout layout;
    layout.samples = {empty, Sample8({7, 8})};
    std::string path = Put("gap.xi", BuildXi(layout));
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    EXPECT_EQ(Instrument.SampleCount, 2);
    EXPECT_EQ(Instrument.Samples[0].Length, 0u);
    EXPECT_NE(Instrument.Samples[0].Data, nullptr) << "an empty sample has a buffer of no bytes";
    EXPECT_EQ(Instrument.Samples[1].Length, 2u);
    EXPECT_EQ(Instrument.Samples[1].Data[1], 8);
}

// The lengths in the headers are not believed: reads and buffers are limited by what is left of
// the file. The data area holds 5 + 1 = 6 bytes, so the claim of 1000000 yields 6 points, the last
// being the delta of the second sample, 5 + 9 = 14.
TEST_F(XiLoad, LyingLengthsReadWhatTheFileHolds) {
    XiSampleLayout a = Sample8({1, 2, 3, 4, 5});
    a.length = 1000000;
    XiSampleLayout b = Sample8({9});
    b.length = 0xFFFFFFFFu;
    XiLayout layout;
    layout.samples = {a, b};
    // Brings the count to 16, the most a file may have, with 16-bit samples that claim nearly 4 GB
    // each.
    for (int i = 0; i < 14; i++) {
        XiSampleLayout huge;
        huge.length = 0xFFFFFFFFu;
        huge.type = 0x10;
        layout.samples.push_back(huge);
    }
    Bytes file = BuildXi(layout);
    std::string path = Put("lying.xi", file);

    ASSERT_EQ(LoadXI(path.c_str()), 0);
    EXPECT_EQ(ReaderSaid().messageCount, 0);
    EXPECT_EQ(Instrument.SampleCount, 16);
    // The first sample takes the rest of the file; the others come after its end.
    EXPECT_EQ(Instrument.Samples[0].Length, 6u);
    EXPECT_EQ(Instrument.Samples[0].Data[4], 5);
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(Instrument.Samples[i].Length, 0u) << "sample " << i;
        EXPECT_NE(Instrument.Samples[i].Data, nullptr) << "sample " << i;
    }
    EXPECT_LE(AllocLargest, 6u);
}

// A file cut anywhere behind the version still loads and keeps its sample count; only the lengths
// shrink. The first sample has 8 bytes of data, so a cut after 5 leaves 2 whole points and nothing
// for the second.
TEST_F(XiLoad, TruncatedFilesLoadWhatIsThere) {
    XiLayout layout;
    XiSampleLayout a = Sample16({1, 2, 3, 4});
    a.loopLength = 8;
    a.type = 0x11;
    layout.samples = {a, Sample8({5, 6, 7})};
    Bytes whole = BuildXi(layout);
    struct Case {
        const char *label;
        size_t size;
        uint32_t lengths[2];
    };
    const Case cases[] = {
        {"in the second sample's data", XiSampleDataOffset(layout, 1) + 2, {4, 2}},
        {"in the first sample's data, odd", XiSampleDataOffset(layout, 0) + 5, {2, 0}},
        {"before the data", XiSampleDataOffset(layout, 0), {0, 0}},
        {"in the second sample header", XiSampleHeaderOffset(1) + 20, {0, 0}},
        {"in the first sample header", XiSampleHeaderOffset(0) + 3, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, the lengths of the previous, longer file could hide a field that the load
        // failed to set.
        ClearInstrument();
        ResetUiCalls();
        std::string path = Put("cut.xi", Bytes(whole.begin(), whole.begin() + long(c.size)));
        ASSERT_EQ(LoadXI(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(ReaderSaid().messageCount, 0);
        EXPECT_EQ(OpenFileCount(), openFiles);
        EXPECT_EQ(Instrument.SampleCount, 2);
        EXPECT_EQ(Instrument.Samples[0].Length, c.lengths[0]);
        EXPECT_EQ(Instrument.Samples[1].Length, c.lengths[1]);
    }
    // Looks at the result of the last row, cut 3 bytes into the first header. The full file has a
    // loop length of 8 bytes there, so that row has to stay last for this check to mean anything.
    EXPECT_EQ(Instrument.Samples[0].LoopLength, 0u) << "missing header bytes read as zero";
}

TEST_F(XiLoad, FileEndingAfterTheVersionHasNoSamples) {
    Bytes file = BuildXi(ThreeSamples());
    // Ends right behind the version word. The sample count lies further on and reads as 0, which
    // makes this a valid instrument without samples.
    file.resize(0x42);
    std::string path = Put("header.xi", file);
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    EXPECT_EQ(Instrument.SampleCount, 0);
}

// Saving: relative note and finetune bytes of the written samples, and nothing else.
class XiSave : public InstrumentFiles {};

// Sets what a save would write. RelNote and Finetune keep the values read from the file; SaveXI
// takes the New fields, and only for samples marked Tuned_Done that have a length.
void Tune(SampleInfo &sample, uint8_t tuned, int8_t relNote, int8_t finetune) {
    sample.Tuned = tuned;
    sample.NewRelNote = relNote;
    sample.NewFinetune = finetune;
}

TEST_F(XiSave, PatchesOnlyTheWrittenSamples) {
    XiLayout layout;
    XiSampleLayout rejected = Sample8({1, 2});
    // Values other than zero, so that clearing these bytes would show up as well as writing the
    // 40s.
    rejected.relNote = 7;
    rejected.finetune = 9;
    layout.samples = {Sample8({1, 2}), rejected, XiSampleLayout{}, Sample16({3, 4}), Sample8({5})};
    std::string path = Put("save.xi", BuildXi(layout));
    Bytes before = ReadFile(path);
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    Tune(Instrument.Samples[0], Tuned_Done, -3, 17);
    Tune(Instrument.Samples[1], Tuned_Rejected, 40, 40);
    Tune(Instrument.Samples[2], Tuned_Done, 41, 41); // not available: never written
    Tune(Instrument.Samples[3], Tuned_Done, 24, -63);
    Tune(Instrument.Samples[4], Tuned_Done, -48, 64);
    InstrumentData kept;
    // A byte copy, because memcmp below also compares padding, which plain assignment need not
    // preserve. It shares the sample buffers with Instrument and does not own them.
    memcpy(&kept, &Instrument, sizeof kept);

    EXPECT_EQ(SaveXI(path.c_str()), 0);
    EXPECT_EQ(ReaderSaid().messageCount, 0);
    EXPECT_TRUE(UiCalls.pointerShapes.empty());
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(memcmp(&kept, &Instrument, sizeof kept), 0) << "the save changed Instrument";

    Bytes expected = before;
    // Negative values are stored as two's complement bytes: -3 is 0xFD here, and below -63 is 0xC1
    // and -48 is 0xD0.
    expected[XiSampleHeaderOffset(0) + 16] = 0xFD;
    expected[XiSampleHeaderOffset(0) + 13] = 17;
    expected[XiSampleHeaderOffset(3) + 16] = 24;
    expected[XiSampleHeaderOffset(3) + 13] = 0xC1;
    expected[XiSampleHeaderOffset(4) + 16] = 0xD0;
    expected[XiSampleHeaderOffset(4) + 13] = 64;
    Bytes after = ReadFile(path);
    // Stops before the loop if the size changed, since the loop indexes both vectors by the new
    // size.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_EQ(after[i], expected[i]) << "byte " << i;
    }
}

// Covers both reasons to skip a sample: the first is rejected, the second is marked done but has
// no data. Having nothing to write counts as success.
TEST_F(XiSave, NothingToWriteLeavesTheFileAsItWas) {
    XiLayout layout;
    layout.samples = {Sample8({1}), XiSampleLayout{}};
    std::string path = Put("rejected.xi", BuildXi(layout));
    Bytes before = ReadFile(path);
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    Tune(Instrument.Samples[0], Tuned_Rejected, 5, 5);
    Tune(Instrument.Samples[1], Tuned_Done, 5, 5);
    EXPECT_EQ(SaveXI(path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(OpenFileCount(), openFiles);
}

// The same return value and message serve for a file that cannot be opened and for a write that
// fails after opening.
void ExpectOpenForWritingFailed(int result) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReaderSaid().messageCount, 1);
    EXPECT_EQ(ReaderSaid().firstLine, "Error opening the XI file for writing.");
    EXPECT_EQ(ReaderSaid().secondLine, "Maybe the file is in use, or it is read only.");
    // The write-back shows nothing itself: the sample screen does.
    EXPECT_EQ(UiCalls.messageCount, 0);
    EXPECT_TRUE(UiCalls.pointerShapes.empty());
}

TEST_F(XiSave, ReadOnlyFileGivesTheMessageAndStaysAsItWas) {
    Bytes file = BuildXi(ThreeSamples());
    std::string path = ReadOnlyCopy("locked.xi", file);
    // An empty path means that the read-only mode does not stop this process, so the save would
    // succeed and the test would prove nothing.
    if (path.empty()) {
        GTEST_SKIP() << "this process writes to read-only files (root)";
    }
    ASSERT_EQ(LoadXI(path.c_str()), 0);
    // One sample has to be marked done, or there would be nothing to write.
    Tune(Instrument.Samples[0], Tuned_Done, 1, 1);
    ExpectOpenForWritingFailed(SaveXI(path.c_str()));
    EXPECT_EQ(ReadFile(path), file);
    EXPECT_EQ(OpenFileCount(), openFiles);
}

TEST_F(XiSave, PathsThatCannotBeOpenedForUpdateAreNotCreated) {
    std::filesystem::create_directory(Path("folder.xi"));
    for (const char *name : {"gone.xi", "folder.xi"}) {
        SCOPED_TRACE(name);
        ResetUiCalls();
        // There is no file to load from, so the least state that counts as a writable sample is
        // set by hand: one sample with a length, marked done.
        Instrument.SampleCount = 1;
        Instrument.Samples[0].Length = 1;
        Tune(Instrument.Samples[0], Tuned_Done, 1, 1);
        ExpectOpenForWritingFailed(SaveXI(Path(name).c_str()));
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
    // The open must be for update of an existing file. A mode that creates files would leave an
    // empty gone.xi here.
    EXPECT_FALSE(std::filesystem::exists(Path("gone.xi")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("folder.xi")));
}

// On Linux, /dev/full opens normally and fails on writing with "no space left". With buffered
// output the error may appear only at the flush or close, so SaveXI has to check those results
// too.
TEST_F(XiSave, FailedWriteIsNotReportedAsSaved) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    Instrument.SampleCount = 1;
    Instrument.Samples[0].Length = 1;
    // LoadXI cannot accept this device as an XI file, so the positions it would have recorded are
    // entered by hand. The clearing comes first because it would wipe out the kind and the fields
    // added below.
    memset(&PatchSource, 0, sizeof PatchSource);
    PatchSource.Kind = File_XI;
    const uint8_t zero = 0;
    // The finetune and relative note positions of sample 0, one byte each: its header starts at
    // 0x12A, plus 13 and plus 16.
    Patch_Field finetune = Patch_NewField(Holds_Finetune, Coding_LE, 1, 0x137, &zero);
    Patch_Field relNote = Patch_NewField(Holds_RelNote, Coding_LE, 1, 0x13A, &zero);
    Patch_AddField(&finetune);
    Patch_AddField(&relNote);
    Tune(Instrument.Samples[0], Tuned_Done, 1, 1);
    ExpectOpenForWritingFailed(SaveXI("/dev/full"));
    EXPECT_EQ(OpenFileCount(), openFiles);
}

} // namespace
