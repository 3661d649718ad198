// WAV files: the reader's chunk walks, messages and sample conversion, and the rate patch.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "instrument/patch.h"
#include "instrument/wav.h"
#include "tests/instrument/fixture.h"

namespace {

// Builds an 8-bit layout that leaves the other fields at WavLayout's defaults, so a case changes
// just the field it is about. The bytes are unsigned as the file stores them: 0x80 is the middle
// and loads as 0.
WavLayout Mono8(const Bytes &data) {
    WavLayout layout;
    layout.data = data;
    return layout;
}

// Takes raw file bytes, low byte of each point first, not points, so an odd count can be given to
// leave half a point at the end. The rate is set here because the tests of far offsets expect
// 44100 and its byte rate 88200 in an unpatched file.
WavLayout Mono16(const Bytes &data) {
    WavLayout layout;
    layout.bits = 16;
    layout.rate = 44100;
    layout.data = data;
    return layout;
}

// Gives 1, 14, 27 and so on, modulo 256 (byte 20 is 261, stored as 5). As 13 is odd, a value comes
// back only after 256 bytes, so data read from a place slightly off does not match by chance.
Bytes Counting(size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; i++) {
        bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    }
    return bytes;
}

// One file that must be refused. The file is a function, so it is built when its case runs and may
// be edited byte by byte first.
struct WavFailure {
    const char *label;
    std::function<Bytes()> file;
    const char *message;
};

// Several causes share one message, because a walk that runs out of file reports the chunk it was
// looking for. Cases with two faults at once pin the order of the reader's checks: format tag
// before channels, data chunk before bit depth.
const WavFailure WavFailures[] = {
    {"empty file", [] { return Bytes{}; }, "The WAV file has not the RIFF signature!"},
    {"three bytes",
     [] {
         // One byte short of the signature, so a short read must count as a mismatch.
         return Bytes{'R', 'I', 'F'};
     },
     "The WAV file has not the RIFF signature!"},
    {"RIFX",
     [] {
         // The file is valid apart from the fourth byte, so all four letters have to be compared.
         Bytes file = BuildWav(Mono8({1, 2}));
         file[3] = 'X';
         return file;
     },
     "The WAV file has not the RIFF signature!"},
    {"form type AVI",
     [] {
         // A tag other than WAVE makes the walk skip the number of bytes given before it. Here
         // that is 100, more than the whole file holds, so the walk ends without its tag.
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
         // The value 4 is there but no tag follows it, so the file ends in the middle of a pair.
         Bytes head;
         PutText(head, "RIFF");
         Put32(head, 4);
         return head;
     },
     "Can't find the WAVE chunk in the WAV file!"},
    {"form walk skips past the end",
     [] {
         // 0xFFFFFFF0 would be -16 as a signed number. The walk has to end here, neither stepping
         // back nor accepting the WAVE tag that directly follows JUNK.
         Bytes head;
         PutText(head, "RIFF");
         Put32(head, 0xFFFFFFF0u);
         PutText(head, "JUNK");
         PutText(head, "WAVE");
         Put32(head, 0);
         return head;
     },
     "Can't find the WAVE chunk in the WAV file!"},
    {"format identifier FMT ",
     [] {
         // Chunk identifiers are compared with their case; "FMT " is just another chunk to step
         // over.
         WavLayout layout = Mono8({1, 2});
         layout.formatId = "FMT ";
         return BuildWav(layout);
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"ends inside the format chunk",
     [] {
         // 12 bytes of RIFF head and 20 more leave the 8-byte chunk header and 12 of the 16 format
         // bytes. A format chunk cut short is reported as one not found.
         Bytes file = BuildWav(Mono8({}));
         file.resize(12 + 20);
         return file;
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"chunk before fmt declares more than the file holds",
     [] {
         // The format chunk does follow the four bytes present, but the declared size leads past
         // the end, and before the format chunk the declared size decides.
         WavLayout layout = Mono8({1, 2});
         layout.beforeFormat.push_back(WavChunk{"JUNK", 0x7FFFFFF0u, {0, 0, 0, 0}});
         return BuildWav(layout);
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"odd chunk before fmt without its pad byte",
     [] {
         // The walk skips 3 bytes and the pad that an odd size calls for, which lands on the "m"
         // of "fmt ". Before the data chunk the same omission is tolerated, as the case of the
         // odd-sized chunk in WavWalks shows.
         WavLayout layout = Mono8({1, 2});
         layout.beforeFormat.push_back(MakeChunk("bext", {7, 7, 7}));
         return BuildWav(layout);
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"only chunks other than fmt",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.formatId = "fmt_";
         layout.beforeFormat.push_back(MakeChunk("LIST", Counting(6)));
         return BuildWav(layout);
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"extensible header cut inside its sub-format",
     [] {
         // With no data chunk the format chunk is the last thing in the file, so dropping 10 bytes
         // takes the tail of the 16-byte sub-format GUID.
         WavLayout layout = Mono8({});
         MakeExtensible(layout, 1);
         layout.withData = false;
         Bytes file = BuildWav(layout);
         file.resize(file.size() - 10);
         return file;
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
    {"extensible float",
     [] {
         WavLayout layout = Mono16(Counting(8));
         MakeExtensible(layout, 3);
         return BuildWav(layout);
     },
     "Can't process non-PCM WAV samples!"},
    {"extensible with a GUID that is not PCM's",
     [] {
         // The sub-format code is still 1, as in the extensible files that load, so the rest of
         // the GUID must be compared too.
         WavLayout layout = Mono16(Counting(8));
         MakeExtensible(layout, 1, {}, 0, false);
         return BuildWav(layout);
     },
     "Can't process non-PCM WAV samples!"},
    {"extensible with cbSize 0",
     [] {
         // The first extra byte is the low byte of cbSize, the size of the extension. At 0 the
         // header declares no extension, so the sub-format behind it must not be used.
         WavLayout layout = Mono16(Counting(8));
         MakeExtensible(layout, 1);
         layout.formatExtra[0] = 0;
         return BuildWav(layout);
     },
     "Can't process non-PCM WAV samples!"},
    {"extensible PCM in stereo",
     [] {
         // Getting the message about channels, not the one about PCM, proves that the extensible
         // header itself was accepted.
         WavLayout layout = Mono16(Counting(8));
         layout.channels = 2;
         MakeExtensible(layout, 1);
         return BuildWav(layout);
     },
     "Can't process non-mono samples!"},
    {"extensible PCM of 24 bits",
     [] {
         // Nine bytes are three whole 24-bit points, so the depth is the one thing wrong with this
         // file.
         WavLayout layout = Mono16(Counting(9));
         layout.bits = 24;
         MakeExtensible(layout, 1);
         return BuildWav(layout);
     },
     "Only 8-bits and 16-bits WAV samples can be processed!"},
    {"18-byte format chunk, then a chunk passing the end",
     [] {
         // The data is looked for from the declared end of the format chunk and also from behind
         // its first 16 bytes. From the declared end, LIST claims 0x1000 bytes where 30 exist.
         // From 2 bytes earlier the header reads 0, 0, 'L', 'I' with size 0x10005453, which passes
         // the end as well.
         WavLayout layout = Mono8({});
         layout.formatSize = 18;
         layout.formatExtra = {0, 0};
         layout.withData = false;
         layout.afterData.push_back(WavChunk{"LIST", 0x1000, Counting(30)});
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
    {"format chunk declaring more than the file holds",
     [] {
         // Nor can its data be found behind 16 bytes: the first header there passes the end.
         WavLayout layout = Mono8({});
         layout.formatSize = 0x100;
         layout.withData = false;
         layout.afterData.push_back(WavChunk{"LIST", 0x1000, Counting(30)});
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
    {"format tag 3 (float)",
     [] {
         WavLayout layout = Mono8({1, 2});
         layout.formatTag = 3;
         return BuildWav(layout);
     },
     "Can't process non-PCM WAV samples!"},
    {"format tag FFFEh (extensible), also stereo",
     [] {
         // Both the tag and the channel count are unacceptable; the message shows that the tag is
         // checked first. The tag alone does not make the file extensible, since the 16-byte
         // format chunk has no sub-format.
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
         // Zero has to be refused too, so the check is for exactly one channel and not for more
         // than one.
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
         // A chunk header takes 8 bytes and only 6 are left, so the matching identifier alone must
         // not count as a data chunk.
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
         // Rounding the odd size 0xFFFFFFFF up for a pad byte would give 0 in 32 bits, and the
         // walk would go on inside the chunk. It has to stop, although a real data chunk follows.
         WavLayout layout = Mono8({1, 2, 3});
         layout.beforeData.push_back(WavChunk{"LIST", 0xFFFFFFFFu, Counting(8)});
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
         // Two faults again: the missing data chunk is reported and not the depth, so the depth is
         // judged only after the walk.
         WavLayout layout = Mono8({});
         layout.bits = 24;
         layout.withData = false;
         return BuildWav(layout);
     },
     "Can't find the data chunk in the WAV file!"},
};

// Tests of LoadWAV. Some of them switch the global InstrumentWide on and may leave early through
// an ASSERT, so the switch is put back in TearDown and not at the end of each test.
class WavLoad : public InstrumentFiles {
  protected:
    void TearDown() override {
        InstrumentWide = false;
        InstrumentFiles::TearDown();
    }
};

// Runs the whole table in one test, so the instrument and the message are cleared for each case;
// otherwise the message of the case before could satisfy the check.
TEST_F(WavLoad, EveryFailureShowsItsMessageClosesTheFileAndKeepsNoBuffer) {
    for (const WavFailure &failure : WavFailures) {
        SCOPED_TRACE(failure.label);
        ClearInstrument();
        ResetUiCalls();
        // A marker that no case's file carries as its rate, so a reader that stored the rate
        // before it had finished would be noticed.
        SampleFreq = 1234;
        std::string path = Put("case.wav", failure.file());
        EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), failure.message);
        EXPECT_EQ(SampleFreq, 1234) << "SampleFreq is set only by a successful load";
        // True only if the file was still there, so a failed load must not delete it.
        EXPECT_TRUE(std::filesystem::remove(path));
    }
}

// Opening for reading must not create the file, hence the second check.
TEST_F(WavLoad, MissingFileCannotBeOpened) {
    std::string path = Path("absent.wav");
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "Unable to open the WAV file for reading!");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WavLoad, RefusedBufferShowsItsMessage) {
    std::string path = Put("big.wav", BuildWav(Mono8(Counting(1000))));
    // Calls are counted from 0, so this refuses the very first request. The count of 1 afterwards
    // shows that the reader asks once and does not try again with a smaller size.
    AllocRefuseAt = 0;
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "Unable to allocate memory for the WAV sample!");
    EXPECT_EQ(AllocCalls, 1);
}

// The plain case that the others vary: a 44-byte header (12 for RIFF, 8 + 16 for the format chunk,
// 8 for the data header) and the points. It also checks what a load leaves in the fields that a
// WAV file does not fill.
TEST_F(WavLoad, StandardEightBitFile) {
    WavLayout layout = Mono8({0x00, 0x80, 0xFF, 0x7F, 0x81});
    layout.rate = 11025;
    Bytes file = BuildWav(layout);
    ASSERT_EQ(file.size(), 44u + 5);
    std::string path = Put("plain.wav", file);

    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(ReaderSaid().messageCount, 0);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(Instrument.SampleCount, 1);
    EXPECT_STREQ(Instrument.Name, "");
    const SampleInfo &sample = Instrument.Samples[0];
    EXPECT_EQ(sample.Kind, Kind_WAV8);
    EXPECT_EQ(sample.Length, 5u);
    // The format chunk starts at 12 and the rate lies 12 bytes into it, behind the 8-byte header,
    // the tag and the channel count. This is the offset SaveWAV patches later.
    EXPECT_EQ(SaveFieldAt(Holds_Rate), 12u + 12);
    EXPECT_EQ(sample.Tuned, Tuned_Not);
    EXPECT_EQ(sample.LoopStart, 0u);
    EXPECT_EQ(sample.LoopLength, 0u);
    EXPECT_EQ(sample.LoopType, 0);
    EXPECT_STREQ(sample.Name, "");
    ASSERT_NE(sample.Data, nullptr);
    // Both pointers lead to the same buffer; Kind tells which of the two element sizes applies.
    EXPECT_EQ(static_cast<void *>(sample.Data), static_cast<void *>(sample.Data16));
    // The reader subtracts 128 from each byte: 0x00 gives -128, 0x80 gives 0, 0xFF gives 127, 0x7F
    // gives -1.
    const int expected[] = {-128, 0, 127, -1, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(sample.Data[i], expected[i]) << "point " << i;
    }
    EXPECT_EQ(SampleFreq, 11025.0);
    // A load fills slot 0 and has to leave the other fifteen empty.
    for (int i = 1; i < 16; i++) {
        EXPECT_EQ(Instrument.Samples[i].Data, nullptr);
        EXPECT_EQ(Instrument.Samples[i].Length, 0u);
    }
}

// The points cover both ends of the range and the byte order: 00 80 is -32768, FF 7F is 32767, and
// 34 12 must become 0x1234, not 0x3412.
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

// Half a point at the end is dropped: 1001 bytes give 500 points, and a single byte gives none but
// still loads.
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
        // The buffer is as large as the data in bytes, the odd one included. Empty data still asks
        // for 1 byte, so the pointer is not null.
        EXPECT_EQ(AllocLargest, c.bytes == 0 ? 1 : c.bytes) << "one buffer of the data's size";
        EXPECT_NE(Instrument.Samples[0].Data, nullptr);
        // The largest request is kept across loads, so without this the 1001 bytes of the first
        // round would hide the smaller ones.
        AllocLargest = 0;
    }
}

// Length 0 with a buffer is a loaded sample, unlike the unused slots, whose Data is null.
TEST_F(WavLoad, EmptyDataChunkLoadsWithAnEmptyBuffer) {
    std::string path = Put("empty.wav", BuildWav(Mono8({})));
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 0u);
    EXPECT_NE(Instrument.Samples[0].Data, nullptr);
    EXPECT_EQ(Instrument.SampleCount, 1);
}

// Taken as a signed number this rate would be -1. A double holds 4294967295 exactly, so the
// comparison needs no tolerance.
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
    // The value after conversion, so a data byte of 0x90 is expected as 0x10.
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
         // The chunk behind the data must not add to the sample: the length stays 2.
         layout.afterData.push_back(MakeChunk("LIST", Counting(40)));
         return layout;
     },
     2, 0x10},
    {"empty chunk before data",
     [] {
         // With size 0 the walk must still move on by the 8 bytes of the header, or it would stay
         // at the same chunk.
         WavLayout layout = Mono8({0x90});
         layout.beforeData.push_back(MakeChunk("JUNK", {}));
         return layout;
     },
     1, 0x10},
    {"odd-sized chunk without pad byte",
     [] {
         // By the padded size the walk would land one byte inside the "data" header; by the exact
         // size it finds it. The reader has to cope with both, as WavMendedFiles holds the same
         // chunk with its pad byte.
         WavLayout layout = Mono8({0x90});
         layout.beforeData.push_back(MakeChunk("LIST", {'a', 'b', 'c'}));
         return layout;
     },
     1, 0x10},
    {"format chunk size is not used",
     [] {
         // The declared size leads far past the end, yet the data is found directly behind the 16
         // format bytes, at offset 36.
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
         // From offset 36 the bytes are 'd' 'a' 't' 'a', then 03 00 00 00, then A0 90 B0: a data
         // chunk of three points, the first 0xA0 - 0x80 = 0x20. From the declared end, 2 bytes
         // later, the header would be "ta", 3, 0 with size 0x90A00000, which passes the end, so
         // only the walk from 36 gives a result.
         layout.formatSize = 18;
         layout.formatExtra = {'d', 'a'};
         layout.withData = false;
         layout.afterData.push_back(WavChunk{"ta\x03", 0x90A00000u, {0xB0}});
         return layout;
     },
     3, 0x20},
};

// The format chunk comes first in all these files, so the rate is expected at 24 whatever lies
// between it and the data.
TEST_F(WavLoad, ChunkWalksFindTheData) {
    for (const WavWalk &walk : WavWalks) {
        SCOPED_TRACE(walk.label);
        ClearInstrument();
        std::string path = Put("walk.wav", BuildWav(walk.layout()));
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(Instrument.Samples[0].Length, walk.length);
        EXPECT_EQ(Instrument.Samples[0].Data[0], walk.firstPoint);
        EXPECT_EQ(SaveFieldAt(Holds_Rate), 12u + 12);
    }
}

TEST_F(WavLoad, FormWalkSkipsToTheWaveTag) {
    // RIFF, then value 4 with tag JUNK and 4 bytes skipped, then the RIFF size and WAVE.
    Bytes head;
    PutText(head, "RIFF");
    Put32(head, 4);
    PutText(head, "JUNK");
    Put32(head, 0xDEADBEEF);
    // The RIFF size claims 1000 bytes while the file holds 57; the load must not depend on it.
    Put32(head, 1000);
    PutText(head, "WAVE");
    WavLayout layout = Mono8({0x81});
    layout.head = head;
    std::string path = Put("walk.wav", BuildWav(layout));
    ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
    // The form type ends at 24 here, not at 12, so the rate lies at 36. An offset fixed at 24
    // would make a later save overwrite the format chunk's identifier.
    EXPECT_EQ(SaveFieldAt(Holds_Rate), 24u + 12);
    EXPECT_EQ(Instrument.Samples[0].Data[0], 1);
}

// The declared size is only an upper limit: the length comes from the bytes that are there, 101 of
// them giving 50 points of 16 bits.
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
        EXPECT_EQ(ReaderSaid().messageCount, 0);
        EXPECT_EQ(Instrument.Samples[0].Length, c.length);
        // The buffer must be sized by what the file holds; otherwise a few bytes declaring
        // 0xFFFFFFFF would ask for 4 GB.
        EXPECT_LE(AllocLargest, c.present == 0 ? 1 : c.present);
        if (c.length > 0 && c.bits == 8) {
            // Checks the last point, where a short read would show. For 100 bytes it is (99 * 13 +
            // 1) modulo 256 = 8, and 8 + 128 = 136 becomes -120 as a signed byte.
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
        // Read before the load, so the comparison with the saved file covers changes made by the
        // load as well.
        Bytes before = ReadFile(path);
        // An ASSERT needs a function that returns void, so a failed load is only recorded here and
        // the save is still tried.
        EXPECT_EQ(LoadWAV(path.c_str()), 0);
        Instrument.Samples[0].Tuned = tuned;
        Instrument.Samples[0].TunedRate = rate;
        InstrumentData kept;
        // Copied as raw bytes because the comparison below is by raw bytes too; a plain assignment
        // need not carry the padding between the fields along.
        memcpy(&kept, &Instrument, sizeof kept);
        double keptFreq = SampleFreq;
        *result = SaveWAV(path.c_str());
        EXPECT_EQ(memcmp(&kept, &Instrument, sizeof kept), 0) << "the save changed Instrument";
        EXPECT_EQ(SampleFreq, keptFreq);
        return before;
    }
};

// Compares the whole file with the old one after laying the patch over it at the given offset, so
// a stray write elsewhere shows as well. The patch must fit inside the old file, as the copy does
// not check its end.
void ExpectOnlyPatched(const Bytes &before, const Bytes &after, size_t at, const Bytes &patch) {
    // A different size ends the helper here, because the loop below indexes both files by the old
    // size.
    ASSERT_EQ(after.size(), before.size());
    Bytes expected = before;
    std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<long>(at));
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(after[i], expected[i]) << "byte " << i;
    }
}

// The fraction is cut, not rounded: 48000 less the smallest step is written as 47999. The byte
// rate comes from the cut rate, so 44100.75 at 16 bits gives 88200 and not 88201. A rate beyond 32
// bits is held at 0xFFFFFFFF, and twice that keeps its low 32 bits, 0xFFFFFFFE.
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
        // Gives the file something behind the data that the save has to leave alone.
        layout.afterData.push_back(MakeChunk("LIST", Counting(9)));
        std::string path = Put("tuned.wav", BuildWav(layout));
        int result = -1;
        Bytes before = LoadTuneSave(path, c.rate, Tuned_Done, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReaderSaid().messageCount, 0);
        EXPECT_TRUE(UiCalls.pointerShapes.empty());
        EXPECT_EQ(OpenFileCount(), openFiles);
        Bytes patch;
        Put32(patch, c.written);
        Put32(patch, c.byteRate);
        // The rate at 24 and the byte rate at 28 are neighbours, so the two are checked as one
        // patch of 8 bytes.
        ExpectOnlyPatched(before, ReadFile(path), 24, patch);
    }
}

// The save has to use the offset found by the load: with a 24-byte head the rate lies at 36. At
// the usual 24 it would destroy the format chunk's header.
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

// The tuned rate is filled in, but the flag decides: a rejected tuning is no error, returns 0
// without a message and writes nothing.
TEST_F(WavSave, RejectedTuningLeavesTheFileAsItWas) {
    std::string path = Put("rejected.wav", BuildWav(Mono8(Counting(20))));
    int result = -1;
    Bytes before = LoadTuneSave(path, 12345.0, Tuned_Rejected, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReaderSaid().messageCount, 0);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(ReadFile(path), before);
}

// The failure shared by files that cannot be opened and by writes that fail: result 1 and two
// lines left for the program to show.
void ExpectOpenForWritingFailed(int result) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReaderSaid().messageCount, 1);
    EXPECT_EQ(ReaderSaid().firstLine, "Error opening the WAV file for writing.");
    EXPECT_EQ(ReaderSaid().secondLine, "Maybe the file is in use, or it is read only.");
    // The write-back shows nothing itself: the sample screen does.
    EXPECT_EQ(UiCalls.messageCount, 0);
    EXPECT_TRUE(UiCalls.pointerShapes.empty());
}

TEST_F(WavSave, ReadOnlyFileGivesTheMessageAndStaysAsItWas) {
    Bytes file = BuildWav(Mono8(Counting(20)));
    std::string path = ReadOnlyCopy("locked.wav", file);
    // An empty path means that permissions do not hold this process back, so the failure cannot be
    // brought about.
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

// No file is loaded here, so the sample is marked by hand as a tuned WAV. An update must open an
// existing file; a mode that creates one would leave gone.wav behind.
TEST_F(WavSave, PathsThatCannotBeOpenedForUpdateAreNotCreated) {
    std::filesystem::create_directory(Path("folder.wav"));
    for (const char *name : {"gone.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        // Without this the message left by the first name would satisfy the checks for the second.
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

// On Linux /dev/full can be opened, but writing to it fails for lack of space. With buffered
// output that may appear only when the buffer is flushed or the file closed, so the save has to
// check that far before it returns 0.
TEST_F(WavSave, FailedWriteIsNotReportedAsSaved) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    Instrument.Samples[0].Kind = Kind_WAV8;
    Instrument.Samples[0].Length = 1;
    // A load from the device cannot supply what SaveWAV patches from, so the source and its rate
    // field are put together by hand.
    memset(&PatchSource, 0, sizeof PatchSource);
    PatchSource.Kind = File_WAV;
    // 0x2B11 is 11025, low byte first to match Coding_LE, and 12 + 12 is where a plain WAV file
    // has its rate.
    const uint8_t rate[4] = {0x11, 0x2B, 0, 0};
    Patch_Field field = Patch_NewField(Holds_Rate, Coding_LE, 4, 12 + 12, rate);
    Patch_AddField(&field);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ExpectOpenForWritingFailed(SaveWAV("/dev/full"));
    EXPECT_EQ(OpenFileCount(), openFiles);
}

// Files laid out as RIFF lays them out, which the reader used to refuse: each loads in both
// modes, and its save patches exactly the rate and byte rate of its "fmt " chunk.
struct WavMended {
    const char *label;
    std::function<WavLayout()> layout;
};

// Changes a copy of the layout and returns it, so a case can be written as one expression. The
// change is a plain function pointer, which allows only lambdas that capture nothing.
WavLayout Tagged(WavLayout layout, void (*change)(WavLayout &)) {
    change(layout);
    return layout;
}

const WavMended WavMendedFiles[] = {
    {"18-byte format chunk",
     [] {
         // The data header starts at 12 + 8 + 18 = 38. A reader that assumed 16 format bytes would
         // look at 36 and take the two zeros for the start of an identifier.
         return Tagged(Mono16(Counting(40)), [](WavLayout &l) {
             l.formatSize = 18;
             l.formatExtra = {0, 0};
         });
     }},
    {"40-byte format chunk of tag 1",
     [] {
         // Tag 1 is plain PCM, so the 24 extra bytes are only skipped and their content must not
         // matter.
         return Tagged(Mono8(Counting(33)), [](WavLayout &l) {
             l.formatSize = 40;
             l.formatExtra = Counting(24);
         });
     }},
    {"17-byte format chunk and its pad byte",
     [] {
         // An odd format chunk is padded like any other: 16 bytes, 0xEE and the pad make 18, and
         // the walk has to go on behind the pad.
         return Tagged(Mono8(Counting(9)), [](WavLayout &l) {
             l.formatSize = 17;
             l.formatExtra = {0xEE, 0};
         });
     }},
    {"format chunk declaring 14 bytes, then an odd chunk",
     [] {
         // The bit depth lies 14 bytes into the format body, just behind the declared end, but
         // still has to be read as 16. The walk for the data must start behind all 16 bytes, not
         // behind 14.
         return Tagged(Mono16(Counting(12)), [](WavLayout &l) {
             l.formatSize = 14;
             l.beforeData.push_back(WavChunk{"LIST", 3, {'a', 'b', 'c', 0}});
         });
     }},
    {"JUNK before fmt",
     [] {
         // The format chunk moves to 12 + 8 + 28 = 48, so the save must patch at 60.
         return Tagged(Mono16(Counting(20)), [](WavLayout &l) {
             l.beforeFormat.push_back(MakeChunk("JUNK", Bytes(28, 0)));
         });
     }},
    {"bext of odd size with its pad, and LIST, before fmt",
     [] {
         // The body holds 604 bytes, the last being the pad that the size 603 does not count. The
         // format chunk then starts at 12 + 612 + 22 = 646.
         return Tagged(Mono8(Counting(20)), [](WavLayout &l) {
             Bytes bext = Counting(603);
             bext.push_back(0);
             l.beforeFormat.push_back(WavChunk{"bext", 603, bext});
             l.beforeFormat.push_back(MakeChunk("LIST", Counting(14)));
         });
     }},
    {"odd chunk with its pad byte before data",
     [] {
         return Tagged(Mono8(Counting(100)), [](WavLayout &l) {
             l.beforeData.push_back(WavChunk{"LIST", 3, {'a', 'b', 'c', 0}});
         });
     }},
    {"everything at once",
     [] {
         // The 101 data bytes make 50 points and a spare byte. With 5 bytes and a pad in JUNK, the
         // format chunk starts at 12 + 8 + 6 = 26.
         return Tagged(Mono16(Counting(101)), [](WavLayout &l) {
             l.beforeFormat.push_back(WavChunk{"JUNK", 5, {1, 2, 3, 4, 5, 0}});
             l.formatSize = 18;
             l.formatExtra = {0, 0};
             l.beforeData.push_back(WavChunk{"fact", 1, {9, 0}});
             l.afterData.push_back(WavChunk{"LIST", 7, Counting(8)});
         });
     }},
    {"extensible 16-bit mono",
     [] {
         return Tagged(Mono16(Counting(64)), [](WavLayout &l) { MakeExtensible(l, 1, {}, 4); });
     }},
    {"extensible 8-bit mono behind JUNK",
     [] {
         return Tagged(Mono8(Counting(7)), [](WavLayout &l) {
             MakeExtensible(l, 1);
             l.beforeFormat.push_back(MakeChunk("JUNK", Counting(4)));
         });
     }},
};

// The wide mode must not change what is loaded or patched, so both modes go through the same
// checks; it only adds the description in SoundInfo.Kind.
TEST_F(WavSave, FilesAsRiffLaysThemOutLoadAndPatchTheirOwnRates) {
    for (bool wide : {false, true}) {
        for (const WavMended &mended : WavMendedFiles) {
            SCOPED_TRACE(testing::Message() << mended.label << (wide ? ", wide" : ""));
            ClearInstrument();
            ResetUiCalls();
            InstrumentWide = wide;
            WavLayout layout = mended.layout();
            std::string path = Put("mended.wav", BuildWav(layout));
            int result = -1;
            Bytes before = LoadTuneSave(path, 30000.5, Tuned_Done, &result);
            // Only the load and save need the mode; switching it off here keeps a failing ASSERT
            // below from carrying it into later tests.
            InstrumentWide = false;
            EXPECT_EQ(result, 0) << ReaderSaid().firstLine;
            const SampleInfo &sample = Instrument.Samples[0];
            EXPECT_EQ(SaveFieldAt(Holds_Rate), WavFormatOffset(layout) + 12);
            EXPECT_EQ(SampleFreq, layout.rate);
            EXPECT_EQ(SaveField(Holds_ByteRate), nullptr) << "the sample screen's byte rate";
            if (layout.bits == 16) {
                EXPECT_EQ(sample.Kind, Kind_WAV16);
                ASSERT_EQ(sample.Length, layout.data.size() / 2);
                for (uint32_t i = 0; i < sample.Length; i++) {
                    // The cast drops the sign so that a negative point can be compared with the
                    // two bytes put together; the shift binds tighter than the "|".
                    ASSERT_EQ(static_cast<uint16_t>(sample.Data16[i]),
                              layout.data[2 * i] | layout.data[2 * i + 1] << 8)
                        << "point " << i;
                }
            } else {
                EXPECT_EQ(sample.Kind, Kind_WAV8);
                ASSERT_EQ(sample.Length, layout.data.size());
                for (uint32_t i = 0; i < sample.Length; i++) {
                    ASSERT_EQ(sample.Data[i], static_cast<int8_t>(layout.data[i] + 128))
                        << "point " << i;
                }
            }
            EXPECT_STREQ(SoundInfo.Kind, !wide               ? ""
                                         : layout.bits == 16 ? "WAV, 16-bits mono"
                                                             : "WAV, 8-bits mono");
            Bytes patch;
            Put32(patch, 30000);
            Put32(patch, layout.bits == 16 ? 60000 : 30000);
            ExpectOnlyPatched(before, ReadFile(path), WavFormatOffset(layout) + 12, patch);
        }
    }
}

// Writes a sparse file whose "fmt " chunk lies behind a JUNK chunk of `junk` bytes (and its
// pad); false when the file system keeps no sparse files.
bool PutFarWav(const std::string &path, uint32_t junk, const WavLayout &layout) {
    // Only these 20 bytes are written at the front; the body of JUNK becomes a hole in the file.
    Bytes head;
    PutText(head, "RIFF");
    Put32(head, 0);
    PutText(head, "WAVE");
    PutText(head, "JUNK");
    Put32(head, junk);
    WriteFile(path, head);
    Bytes wav = BuildWav(layout);
    // Drops the 12-byte RIFF head that BuildWav puts in front, as this file has its own already.
    Bytes tail(wav.begin() + 12, wav.end());
    {
        // Opening for reading and writing keeps the 20 bytes; opening for output alone would empty
        // the file. The block closes the stream, so the tail is written out before the size on
        // disk is asked for.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(20) + junk + (junk & 1));
        f.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
        EXPECT_TRUE(f.good());
    }
    struct stat st;
    // Blocks are counted in units of 512 bytes. Up to 1 MB passes as sparse, while a file with its
    // hole filled in would take about 2 GB.
    return stat(path.c_str(), &st) == 0 && st.st_blocks * 512 <= (1 << 20);
}

TEST_F(WavSave, FormatChunksBehindOtherChunksPast31BitsAreTooLarge) {
    struct Case {
        // One more byte of junk moves the chunk by two, because the odd size gets a pad: 7FFFFFD6h
        // puts it at 7FFFFFEAh, 7FFFFFD7h at 7FFFFFECh. In the second case the position just
        // behind the byte rate is 80000000h, which no longer fits a signed 32-bit offset.
        uint32_t junk;
        int32_t writePos; // as an offset of the file
        bool tooLarge;
    };
    // The rates end 19 bytes into the chunk, the last offset that fits is 7FFFFFFFh.
    const Case cases[] = {
        {0x7FFFFFD6u, 0x7FFFFFEA, false},
        {0x7FFFFFD7u, 0x7FFFFFEC, true},
        {0x80000000u, static_cast<int32_t>(0x80000014u), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.junk);
        ClearInstrument();
        ResetUiCalls();
        std::string path = Path("far.wav");
        if (!PutFarWav(path, c.junk, Mono16(Counting(10)))) {
            // The skip leaves the test at once, so a file that may really take 2 GB is removed
            // first.
            std::filesystem::remove(path);
            GTEST_SKIP() << "this file system keeps no sparse files";
        }
        // A chunk too far out to be patched does not stop the load; only the save refuses it.
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        ASSERT_NE(SaveField(Holds_Rate), nullptr);
        EXPECT_EQ(SaveField(Holds_Rate)->At, uint32_t(c.writePos) + 12);
        EXPECT_EQ(SaveField(Holds_Rate)->Far, c.tooLarge);
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = 30000;
        EXPECT_EQ(SaveWAV(path.c_str()), c.tooLarge ? 1 : 0);
        std::ifstream in(path, std::ios::binary);
        // The offset is widened before the addition, as the place of the rates may lie beyond 31
        // bits.
        in.seekg(std::streamoff(c.junk) + 20 + (c.junk & 1) + 12);
        Bytes rates(8);
        in.read(reinterpret_cast<char *>(rates.data()), 8);
        Bytes expected;
        // A refused save must leave the 44100 and 88200 that Mono16 and its 16 bits put there.
        Put32(expected, c.tooLarge ? 44100 : 30000);
        Put32(expected, c.tooLarge ? 88200 : 60000);
        EXPECT_EQ(rates, expected);
        if (c.tooLarge) {
            EXPECT_EQ(ReaderSaid().secondLine, "The file is too large to be patched.");
        }
        std::filesystem::remove(path);
    }
}

// The smpl chunk: its root key and first loop, in both modes, ignored where it lies.
struct WavSmplCase {
    const char *label;
    std::function<void(WavLayout &)> add; // puts the chunks into a 16-bit file of 50 points
    bool hasRootKey;
    int rootKey;
    // The pitch fraction as part of a semitone: fraction / 2^32 * 100, so 0x80000000 is 50 cents.
    double cents;
    bool hasLoop;
    uint32_t loopStart;
    // The last point played, not the one behind it: with 50 points 49 is accepted and 50 is
    // refused.
    uint32_t loopEnd;
    int loopType;
};

// Leaves loopCount alone, so a case can overwrite it to declare more loops than the chunk holds.
WavSampler Sampler(uint32_t note, uint32_t fraction, std::vector<WavLoop> loops) {
    WavSampler sampler;
    sampler.unityNote = note;
    sampler.pitchFraction = fraction;
    sampler.loops = std::move(loops);
    return sampler;
}

WavLoop Loop(uint32_t type, uint32_t start, uint32_t end) {
    WavLoop loop;
    loop.cue = 7;
    loop.type = type;
    loop.start = start;
    loop.end = end;
    return loop;
}

const WavSmplCase WavSmplCases[] = {
    {"no smpl chunk", [](WavLayout &) {}, false, 0, 0, false, 0, 0, 0},
    {"forward loop after the data, half a semitone up",
     [](WavLayout &l) {
         l.afterData.push_back(MakeSmplChunk(Sampler(69, 0x80000000u, {Loop(0, 10, 49)})));
     },
     true, 69, 50.0, true, 10, 49, SoundLoop_Forward},
    {"alternating loop before the data",
     [](WavLayout &l) {
         // The largest fraction stays just under 100 cents and must not round up to the next key.
         // A loop from 0 to 0 is a valid loop of one point.
         l.beforeData.push_back(MakeSmplChunk(Sampler(0, 0xFFFFFFFFu, {Loop(1, 0, 0)})));
     },
     true, 0, 4294967295.0 / 4294967296.0 * 100.0, true, 0, 0, SoundLoop_Alternating},
    {"backward loop behind an odd chunk, second loop ignored",
     [](WavLayout &l) {
         // The pad byte has to be skipped to reach the smpl chunk. Its second loop lies outside
         // the 50 points, which must not matter, as only the first is used.
         l.afterData.push_back(WavChunk{"LIST", 3, {1, 2, 3, 0}});
         l.afterData.push_back(
             MakeSmplChunk(Sampler(127, 1 << 30, {Loop(2, 5, 6), Loop(0, 60, 70)})));
     },
     true, 127, 25.0, true, 5, 6, SoundLoop_Backward},
    {"the first smpl chunk counts",
     [](WavLayout &l) {
         l.afterData.push_back(MakeSmplChunk(Sampler(50, 0, {Loop(0, 1, 2)})));
         l.afterData.push_back(MakeSmplChunk(Sampler(60, 0, {Loop(0, 3, 4)})));
     },
     true, 50, 0, true, 1, 2, SoundLoop_Forward},
    {"no loops", [](WavLayout &l) { l.afterData.push_back(MakeSmplChunk(Sampler(61, 0, {}))); },
     true, 61, 0, false, 0, 0, 0},
    {"note beyond MIDI's, loop kept",
     [](WavLayout &l) {
         // 128 is one past the highest MIDI note, so the key is dropped and its 25 cents with it,
         // while the loop is judged on its own.
         l.afterData.push_back(MakeSmplChunk(Sampler(128, 0x40000000u, {Loop(0, 0, 49)})));
     },
     false, 0, 0, true, 0, 49, SoundLoop_Forward},
    {"loop type 3",
     [](WavLayout &l) { l.afterData.push_back(MakeSmplChunk(Sampler(60, 0, {Loop(3, 0, 10)}))); },
     true, 60, 0, false, 0, 0, 0},
    {"loop ending at the length",
     [](WavLayout &l) { l.afterData.push_back(MakeSmplChunk(Sampler(60, 0, {Loop(0, 10, 50)}))); },
     true, 60, 0, false, 0, 0, 0},
    {"loop starting after its end",
     [](WavLayout &l) { l.afterData.push_back(MakeSmplChunk(Sampler(60, 0, {Loop(0, 11, 10)}))); },
     true, 60, 0, false, 0, 0, 0},
    {"loop far outside the data",
     [](WavLayout &l) {
         // The end plus 1 would be 0 in 32 bits and seem to lie inside the sample, so the bounds
         // have to be compared without that sum.
         l.afterData.push_back(MakeSmplChunk(Sampler(60, 0, {Loop(0, 0xFFFFFFF0u, 0xFFFFFFFFu)})));
     },
     true, 60, 0, false, 0, 0, 0},
    {"two loops declared, one held",
     [](WavLayout &l) {
         // The first loop is complete, but the declared count does not fit the chunk, so no loop
         // is taken. The root key still counts.
         WavSampler sampler = Sampler(60, 0, {Loop(0, 1, 2)});
         sampler.loopCount = 2;
         l.afterData.push_back(MakeSmplChunk(sampler));
     },
     true, 60, 0, false, 0, 0, 0},
    {"a loop count whose bytes wrap 32 bits",
     [](WavLayout &l) {
         // A 32-bit product would be 8, which fits in the 24 loop bytes present, so the size has
         // to be worked out in a wider type or by dividing.
         WavSampler sampler = Sampler(60, 0, {Loop(0, 1, 2)});
         sampler.loopCount = 0x0AAAAAABu; // x 24 = 1 0000 0008h
         l.afterData.push_back(MakeSmplChunk(sampler));
     },
     true, 60, 0, false, 0, 0, 0},
    {"a loop in the sampler data's place, not in the declared size",
     [](WavLayout &l) {
         // The loop's 24 bytes are all in the file, but the declared size covers only 23 of them,
         // and the size decides.
         WavChunk chunk = MakeSmplChunk(Sampler(60, 0, {Loop(0, 1, 2)}));
         chunk.size = 36 + 23;
         chunk.body.push_back(0);
         l.afterData.push_back(chunk);
     },
     true, 60, 0, false, 0, 0, 0},
    {"chunk shorter than its header",
     [](WavLayout &l) {
         // The fixed part of the chunk takes 36 bytes. With 35 declared neither key nor loop is
         // taken, although the 36th byte is there.
         WavChunk chunk = MakeSmplChunk(Sampler(60, 0, {}));
         chunk.size = 35;
         chunk.body.resize(36);
         l.afterData.push_back(chunk);
     },
     false, 0, 0, false, 0, 0, 0},
    {"chunk cut by the end of the file inside its loop",
     [](WavLayout &l) {
         // The declared size still covers the whole loop, but the file ends after 20 of its 24
         // bytes. The complete header gives the root key and the loop is dropped.
         WavChunk chunk = MakeSmplChunk(Sampler(64, 0, {Loop(0, 1, 2)}));
         chunk.body.resize(36 + 20);
         l.afterData.push_back(chunk);
     },
     true, 64, 0, false, 0, 0, 0},
    {"chunk cut inside its header",
     [](WavLayout &l) {
         // The note lies within the 30 bytes left, but an incomplete header gives nothing at all.
         WavChunk chunk = MakeSmplChunk(Sampler(64, 0, {Loop(0, 1, 2)}));
         chunk.body.resize(30);
         l.afterData.push_back(chunk);
     },
     false, 0, 0, false, 0, 0, 0},
    {"behind a chunk passing the end",
     [](WavLayout &l) {
         // The search for smpl ends at a chunk that passes the end of the file. The sample was
         // found before it, so the load still succeeds.
         l.afterData.push_back(WavChunk{"LIST", 0xFFFFFFF0u, {}});
         l.afterData.push_back(MakeSmplChunk(Sampler(60, 0, {Loop(0, 1, 2)})));
     },
     false, 0, 0, false, 0, 0, 0},
};

// Loads a file without a smpl chunk first and holds each variant against it, so the new chunk may
// show in SoundInfo and nowhere in the sample.
TEST_F(WavLoad, SmplChunkGivesRootKeyAndFirstLoopAndChangesNothingElse) {
    WavLayout plain = Mono16(Counting(100));
    std::string path = Put("plain.wav", BuildWav(plain));
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    const SampleInfo kept = Instrument.Samples[0];
    const uint32_t keptRateAt = SaveFieldAt(Holds_Rate);
    // Data points to bytes, so 100 of them are the 50 points. They are copied because the loads
    // below replace the buffer; of the kept sample itself only Length and Kind are used later.
    Bytes keptPoints(Instrument.Samples[0].Data, Instrument.Samples[0].Data + 100);
    for (bool wide : {false, true}) {
        for (const WavSmplCase &c : WavSmplCases) {
            SCOPED_TRACE(testing::Message() << c.label << (wide ? ", wide" : ""));
            ClearInstrument();
            ResetUiCalls();
            // What the last file left is cleared by the read itself.
            SoundInfo.HasLoop = true;
            SoundInfo.HasRootKey = true;
            SoundInfo.RootKey = 99;
            SoundInfo.LoopEnd = 99;
            InstrumentWide = wide;
            WavLayout layout = plain;
            c.add(layout);
            path = Put("smpl.wav", BuildWav(layout));
            ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
            const SampleInfo &sample = Instrument.Samples[0];
            EXPECT_EQ(sample.Length, kept.Length);
            EXPECT_EQ(sample.Kind, kept.Kind);
            EXPECT_EQ(SaveFieldAt(Holds_Rate), keptRateAt);
            // The loop found goes to SoundInfo alone; the sample's own loop fields stay 0.
            EXPECT_EQ(sample.LoopStart, 0u);
            EXPECT_EQ(sample.LoopLength, 0u);
            EXPECT_EQ(sample.LoopType, 0);
            EXPECT_EQ(Bytes(sample.Data, sample.Data + 100), keptPoints);
            EXPECT_EQ(SoundInfo.HasRootKey, c.hasRootKey);
            EXPECT_EQ(SoundInfo.RootKey, c.rootKey);
            EXPECT_DOUBLE_EQ(SoundInfo.RootCents, c.cents);
            EXPECT_EQ(SoundInfo.HasLoop, c.hasLoop);
            EXPECT_EQ(SoundInfo.LoopStart, c.loopStart);
            EXPECT_EQ(SoundInfo.LoopEnd, c.loopEnd);
            EXPECT_EQ(SoundInfo.LoopType, c.loopType);
        }
    }
}

// The stale values must be gone even though the load fails before it has a sample, so the clearing
// cannot wait until the file has proved good.
TEST_F(WavLoad, AFailedReadLeavesNoSoundInfo) {
    SoundInfo.HasLoop = true;
    SoundInfo.Kind[0] = 'x';
    InstrumentWide = true;
    WavLayout layout = Mono16({});
    layout.withData = false;
    std::string path = Put("nodata.wav", BuildWav(layout));
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "Can't find the data chunk in the WAV file!");
    EXPECT_FALSE(SoundInfo.HasLoop);
    EXPECT_STREQ(SoundInfo.Kind, "");
}

} // namespace
