// AIFF and AIFF-C files as harmola-tune reads them: points of every width, compression and
// channel count, the rate as an 80-bit number, the sustain loop and base note, the refusals,
// and the save that patches the rate.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "instrument/aiff.h"
#include "instrument/bytes.h"
#include "instrument/load_save.h"
#include "instrument/patch.h"
#include "instrument/wav.h"
#include "tests/instrument/fixture.h"

namespace {

// Each Aiff test runs with InstrumentWide set. AIFF files are taken while it is true and refused
// while it is false, so a test that turns it off, as OnlyHarmolaTuneReadsThem does, must set it
// again before it expects a load to work.
class Aiff : public InstrumentFiles {
  protected:
    void SetUp() override {
        InstrumentFiles::SetUp();
        InstrumentWide = true;
    }
    // InstrumentWide is a global that outlives the fixture, so it goes back to false here. Tests
    // of other fixtures in the same program would otherwise inherit the wide set of file kinds.
    void TearDown() override {
        InstrumentWide = false;
        InstrumentFiles::TearDown();
    }
};

// Used both as sound data and, in the Extended80 table, as the mark of an expected NaN. It
// compares unequal to itself, so results have to be checked with std::isnan and not with
// EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A COMM and an SSND chunk of `frames` frames; AIFF-C when `compression` is given.
AiffLayout Sound(uint16_t bits, uint16_t channels, uint32_t frames, const Bytes &data,
                 std::optional<std::string> compression = {}) {
    // The frame count goes into COMM as given and is not compared with the data. Cases can
    // therefore make the two disagree, for instance 900 frames claimed over the 5 that are held.
    AiffCommon common;
    common.bits = bits;
    common.channels = channels;
    common.frames = frames;
    common.compression = compression;
    AiffLayout layout;
    // The extra FVER chunk shifts the others: COMM is chunks[0] and SSND chunks[1] in an AIFF
    // layout, but chunks[1] and chunks[2] in an AIFF-C one. Cases that replace a chunk by index
    // depend on this.
    if (compression) {
        layout.formType = "AIFC";
        Bytes version;
        PutBE32(version, 0xA2805140u);
        layout.chunks.push_back(MakeChunk("FVER", version));
    }
    layout.chunks.push_back(MakeCommChunk(common));
    layout.chunks.push_back(MakeSsndChunk(data));
    return layout;
}

// A sound whose frame count is what the data holds.
AiffLayout Whole(uint16_t bits, uint16_t channels, const Bytes &data,
                 std::optional<std::string> compression = {}, uint32_t frameBytes = 0) {
    // Sample widths are rounded up to whole bytes: 12 bits mono take (12 + 7) / 8 = 2 bytes a
    // frame, 24 bits in 6 channels take 18. Bits and channels must both be above 0 here, since the
    // result is the divisor below.
    if (frameBytes == 0) {
        frameBytes = channels * ((bits + 7u) / 8u);
    }
    // The division drops an incomplete last frame from the count, while its bytes stay in the
    // data.
    return Sound(bits, channels, uint32_t(data.size() / frameBytes), data, compression);
}

// The values are ints so that a table can mix signed points and hex patterns. The cast keeps the
// low 16 bits: -2 becomes FF FE.
Bytes BE16(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        PutBE16(out, uint16_t(v));
    }
    return out;
}

// Little-endian points serve the sowt cases, where AIFF-C stores its samples in that order, and
// the WAV file of TheLastLoadChoosesTheWriteBack.
Bytes LE16(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        Put16(out, uint16_t(v));
    }
    return out;
}

// Negative values go in as two's complement cut to three bytes, so -0x800000 becomes 80 00 00, the
// lowest 24-bit sample.
Bytes BE24(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        PutBE24(out, uint32_t(v));
    }
    return out;
}

Bytes LE24(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        Put24(out, uint32_t(v));
    }
    return out;
}

// The 64-bit parameter takes the whole signed and unsigned 32-bit range without narrowing. The
// cast wraps modulo 2^32, so -0x8000 is stored as FF FF 80 00.
Bytes BE32(std::initializer_list<int64_t> values) {
    Bytes out;
    for (int64_t v : values) {
        PutBE32(out, uint32_t(v));
    }
    return out;
}

Bytes Floats(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        PutBEFloat32(out, float(v));
    }
    return out;
}

Bytes Doubles(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        PutBEFloat64(out, v);
    }
    return out;
}

// Builds rate bytes with the test support's own encoder and not with PutExtended80, so a mistake
// in the program's encoder can't hide in the expected bytes. KnownNumbersHaveKnownBytes checks
// this builder against literal bytes too.
Bytes Extended(double value) {
    Bytes out;
    PutAiffExtended(out, value);
    return out;
}

// The file's 10 rate bytes: 16 bytes into the first COMM chunk.
size_t RateOffset(const AiffLayout &layout) { return AiffChunkOffset(layout, "COMM") + 16; }

// Loads the file with LoadAIFF, expecting it to load; the fixture's checks of a load.
void ExpectLoads(const std::string &path, int openFiles) {
    // The calls are reset first so that the message count below belongs to this load alone. A
    // failed ASSERT ends this helper and not the test that called it, which goes on with its next
    // line.
    ResetUiCalls();
    ASSERT_EQ(LoadAIFF(path.c_str()), 0) << ReaderSaid().firstLine;
    EXPECT_EQ(ReaderSaid().messageCount, 0);
    // The reader has to close its file again: the number of open files must be back at the count
    // the caller passes in.
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(Instrument.SampleCount, 1);
    EXPECT_EQ(Instrument.Samples[0].Kind, Kind_WAV16);
    // Data and Data16 must name the same memory, because Points() reads the sample through Data16.
    EXPECT_EQ(static_cast<void *>(Instrument.Samples[0].Data),
              static_cast<void *>(Instrument.Samples[0].Data16));
    EXPECT_EQ(PatchSource.Kind, File_AIFF);
}

// Copies the points of the first sample, so the result stays valid after ClearInstrument; the sox
// tests keep their reference that way. Length counts 16-bit points and not bytes, and a length of
// 0 gives an empty vector.
std::vector<int16_t> Points() {
    const SampleInfo &sample = Instrument.Samples[0];
    return std::vector<int16_t>(sample.Data16, sample.Data16 + sample.Length);
}

// A case holds a function that builds its layout, so nothing is encoded until the test reaches the
// case. The kind is the exact text expected in SoundInfo.Kind.
struct DecodeCase {
    const char *label;
    std::function<AiffLayout()> layout;
    const char *kind;
    std::vector<int16_t> points;
};

// Each point is the channels' mean on the 16-bit scale, rounded half away from zero, clipped.
const DecodeCase DecodeCases[] = {
    {"8-bit, signed",
     [] {
         // A signed byte is scaled by 256: 0x7F gives 127 * 256 = 32512, and 0xFF is -1 and gives
         // -256. Unlike 8-bit WAV samples, these have no offset of 128.
         return Whole(8, 1, {0x00, 0x7F, 0x80, 0xFF, 0x01});
     },
     "AIFF, 8-bits mono",
     {0, 32512, -32768, -256, 256}},
    {"16-bit",
     [] {
         return Whole(16, 1, BE16({0, 32767, -32768, 0x1234, -2}));
     },
     "AIFF, 16-bits mono",
     {0, 32767, -32768, 0x1234, -2}},
    {"24-bit",
     [] {
         // Samples are divided by 256. 128 is exactly half a step and goes to 1, -128 to -1, while
         // 127 goes to 0 and 383 (1.496) to 1. 0x7FFFFF would round up to 32768 and is clipped to
         // 32767.
         return Whole(24, 1, BE24({0, 0x7FFFFF, -0x800000, 128, -128, 127, 0x123456, 383}));
     },
     "AIFF, 24-bits mono",
     {0, 32767, -32768, 1, -1, 0, 0x1234, 1}},
    {"32-bit",
     [] {
         // Here the divisor is 65536: 0x8000 is half a step and gives 1, 0x7FFF lies just below it
         // and gives 0. 0x7FFFFFFF rounds to 32768 and is clipped.
         return Whole(32, 1,
                      BE32({0x7FFFFFFF, -0x80000000LL, 0x8000, -0x8000, 0x7FFF, 0x12345678}));
     },
     "AIFF, 32-bits mono",
     {32767, -32768, 1, -1, 0, 0x1234}},
    {"12-bit, left-justified in 2 bytes",
     [] {
         // The 12 bits sit at the top of the 2 bytes, so the pair is read as a 16-bit sample:
         // 0x7FF0 gives 32752 and the smallest step, 0x0010, gives 16.
         return Whole(12, 1, BE16({0x7FF0, -0x8000, 0x0010, -0x0010}));
     },
     "AIFF, 12-bits mono",
     {32752, -32768, 16, -16}},
    {"20-bit, left-justified in 3 bytes",
     [] {
         // Read as 24 bits and divided by 256: 0x123450 gives 0x1234, -0x10 is a sixteenth of a
         // step and gives 0, and 0x80 is half a step and gives 1.
         return Whole(20, 1, BE24({0x123450, -0x10, 0x000080}));
     },
     "AIFF, 20-bits mono",
     {0x1234, 0, 1}},
    {"16-bit stereo",
     [] {
         // The mean keeps its half until the rounding: (100 + 201) / 2 = 150.5 gives 151, the
         // negative pair -151, and (-32768 + 32767) / 2 = -0.5 gives -1.
         return Whole(16, 2, BE16({100, 201, -100, -201, 32767, 32767, -32768, 32767}));
     },
     "AIFF, 16-bits stereo",
     {151, -151, 32767, -1}},
    {"24-bit in 6 channels",
     [] {
         // Rounding comes after the sum of all channels. The first frame is (1 + 2 + 3 + 4 + 5 +
         // 6) / 6 = 3.5 steps and gives 4. The second is five times -32768 and once almost 32768,
         // about -131072 / 6 = -21845.3.
         return Whole(24, 6,
                      BE24({256, 512, 768, 1024, 1280, 1536, -0x800000, -0x800000, -0x800000,
                            -0x800000, -0x800000, 0x7FFFFF}));
     },
     "AIFF, 24-bits 6 channels",
     {4, -21845}},
    {"32-bit in 8 channels",
     [] {
         // The channels are 1 to 8 steps of 65536; their mean 36 / 8 = 4.5 is rounded to 5.
         return Whole(
             32, 8, BE32({0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000}));
     },
     "AIFF, 32-bits 8 channels",
     {5}},
    {"AIFF-C NONE, 16-bit",
     [] {
         return Whole(16, 1, BE16({1, -1, 0x4000}), "NONE");
     },
     "AIFF-C, 16-bits mono",
     {1, -1, 0x4000}},
    {"AIFF-C twos, 8-bit stereo",
     [] {
         return Whole(8, 2, {0x10, 0x20, 0xF0, 0xE0}, "twos");
     },
     "AIFF-C, 8-bits stereo",
     {0x1800, -0x1800}},
    {"AIFF-C sowt, 16-bit",
     [] {
         return Whole(16, 1, LE16({0x1234, -0x1234, 32767, -32768}), "sowt");
     },
     "AIFF-C, 16-bits mono",
     {0x1234, -0x1234, 32767, -32768}},
    {"AIFF-C sowt, 24-bit stereo",
     [] {
         // In steps of 256 the frames are (1, 3) and (-1, -5), with the means 2 and -3. Bytes
         // taken in the wrong order would give quite different points.
         return Whole(24, 2, LE24({0x100, 0x300, -0x100, -0x500}), "sowt");
     },
     "AIFF-C, 24-bits stereo",
     {2, -3}},
    {"AIFF-C fl32",
     [] {
         // Full scale is 32768: 0.5 gives 16384, and 1.0 gives 32768, clipped to 32767. 2.0 and
         // -3.0 are clipped as well, NaN becomes 0, and 1 / 65536 is half a step and rounds away
         // from zero to 1.
         return Whole(32, 1,
                      Floats({0.5, -1.0, 1.0, 2.0, -3.0, NaN, 1.0 / 65536, -1.0 / 65536, 0.25}),
                      "fl32");
     },
     "AIFF-C, 32-bits float mono",
     {16384, -32768, 32767, 32767, -32768, 0, 1, -1, 8192}},
    {"AIFF-C FL32 stereo, the width the type's and not the COMM's",
     [] {
         // Whole still needs the real 32 bits to count frames (16 bytes / 8 = 2). The COMM chunk
         // is then replaced by one that says 0 bits, so the reader has to take the width from the
         // compression type FL32.
         AiffLayout layout = Whole(32, 2, Floats({0.5, 0.25, -0.5, -1.0}), "FL32");
         layout.chunks[1] = MakeCommChunk([] {
             AiffCommon common;
             common.channels = 2;
             common.frames = 2;
             common.bits = 0;
             common.compression = "FL32";
             return common;
         }());
         return layout;
     },
     "AIFF-C, 32-bits float stereo",
     {12288, -24576}},
    {"AIFF-C fl64",
     [] {
         // 3.0 / 65536 is 1.5 steps and gives 2. 1e300 doesn't fit an int or a float, so the
         // clipping has to come before the conversion to 16 bits.
         return Whole(64, 1, Doubles({0.5, -1.0, NaN, 3.0 / 65536, 1e300, -INFINITY}), "fl64");
     },
     "AIFF-C, 64-bits float mono",
     {16384, -32768, 0, 2, 32767, -32768}},
    {"AIFF-C fl64 stereo",
     [] {
         return Whole(64, 2, Doubles({0.5, 0.25, -0.5, -1.0}), "fl64");
     },
     "AIFF-C, 64-bits float stereo",
     {12288, -24576}},
};

TEST_F(Aiff, EveryFormatGivesTheChannelsMeanAsSixteenBitPoints) {
    for (const DecodeCase &c : DecodeCases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        // Reset for each case, since it keeps the largest allocation seen and a bigger earlier
        // case would hide a change in a later one.
        AllocLargest = 0;
        AiffLayout layout = c.layout();
        std::string path = Put("sound.aiff", BuildAiff(layout));
        ExpectLoads(path, openFiles);
        EXPECT_EQ(SampleFreq, 22050.0);
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_FALSE(SoundInfo.HasLoop);
        EXPECT_FALSE(SoundInfo.HasRootKey);
        EXPECT_EQ(Points(), c.points);
        // The points take 2 bytes each, and no single allocation may be larger: the 6-channel case
        // holds 36 bytes of sound but may ask for just 4. A reader that first loads the whole SSND
        // chunk into memory fails here.
        EXPECT_LE(AllocLargest, std::max<size_t>(c.points.size() * 2, 1)) << "only the points";
    }
}

// Chunks as writers lay them out: 16-bit points 1, -2, 3, -4, 5 unless the case says otherwise.
struct LayoutCase {
    const char *label;
    std::function<AiffLayout()> layout;
    std::vector<int16_t> points;
};

const Bytes FivePoints = BE16({1, -2, 3, -4, 5});

// COMM is chunks[0] and SSND is chunks[1]; the cases below swap, replace and insert by these
// indices.
AiffLayout Five() { return Whole(16, 1, FivePoints); }

const LayoutCase LayoutCases[] = {
    {"COMM then SSND", Five, {1, -2, 3, -4, 5}},
    {"SSND before COMM",
     [] {
         // The format isn't known yet when the sound is met, so the reader has to find both chunks
         // before it decodes either.
         AiffLayout layout = Five();
         std::swap(layout.chunks[0], layout.chunks[1]);
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"odd chunks with their pad bytes before and between",
     [] {
         // The order becomes NAME, COMM, ANNO, (c), SSND. The three added bodies have 3, 1 and 3
         // bytes, and each is followed by a pad byte that its size doesn't count; a reader that
         // forgets it misses the next header.
         AiffLayout layout = Five();
         layout.chunks.insert(layout.chunks.begin(), MakeChunk("NAME", {'a', 'b', 'c'}));
         layout.chunks.insert(layout.chunks.begin() + 2, MakeChunk("ANNO", {'x'}));
         layout.chunks.insert(layout.chunks.begin() + 3, MakeChunk("(c) ", {'y', 'z', 0}));
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"an SSND offset and block size",
     [] {
         // Six bytes lie between the SSND chunk's own 8-byte head and the first sample. They must
         // be skipped and must not count as frames.
         AiffLayout layout = Five();
         layout.chunks[1] = MakeSsndChunk(FivePoints, 6, 8);
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"an odd SSND offset, its pad byte, then COMM",
     [] {
         // The body is 8 + 3 + 10 = 21 bytes. With COMM behind it, the pad byte must be stepped
         // over although it follows the sound itself.
         AiffLayout layout = Five();
         layout.chunks[1] = MakeSsndChunk(FivePoints, 3);
         std::swap(layout.chunks[0], layout.chunks[1]);
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"an odd SSND at the end without its pad byte",
     [] {
         // The body is 8 + 1 + 10 = 19 bytes and the file ends with it. All the samples are there,
         // so the absent pad byte must not make the load fail.
         AiffLayout layout = Five();
         layout.chunks[1] = MakeSsndChunk(FivePoints, 1);
         layout.pad = false;
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"FVER, COMT and APPL chunks in an AIFF-C file",
     [] {
         AiffLayout layout = Whole(16, 1, FivePoints, "NONE");
         layout.chunks.insert(layout.chunks.begin() + 1, MakeChunk("COMT", Bytes(26, 7)));
         layout.chunks.push_back(MakeChunk("APPL", Bytes(9, 1)));
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"fewer frames than the data holds", [] { return Sound(16, 1, 3, FivePoints); }, {1, -2, 3}},
    {"more frames than the data holds",
     [] { return Sound(16, 1, 900, FivePoints); },
     {1, -2, 3, -4, 5}},
    {"an SSND size passing the end",
     [] {
         // Both counts are far beyond the 10 bytes held. The frame count times 2 bytes doesn't fit
         // in 32 bits, so it has to be limited to the file without wrapping.
         AiffLayout layout = Sound(16, 1, 0xFFFFFFFFu, FivePoints);
         layout.chunks[1].size = 0xFFFFFFF0u;
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"an SSND size shorter than its data",
     [] {
         // The chunk now claims its 8-byte head and 4 bytes of sound, which is 2 points. The bytes
         // behind it are still in the file, so this shows that the chunk's size limits the sound,
         // too, and not just the file's end.
         AiffLayout layout = Sound(16, 1, 5, FivePoints);
         layout.chunks[1].size = 8 + 4;
         layout.chunks.push_back(MakeChunk("junk", {}));
         return layout;
     },
     {1, -2}},
    {"a frame cut short by the end of the file",
     [] {
         // Seven bytes hold two whole frames of 3 bytes; the single byte left over is dropped
         // although COMM asks for a third frame. The points are 0x7F00 / 256 = 127 and 0x8000 /
         // 256 = 128.
         Bytes data = BE24({0x7F00, 0x8000});
         data.push_back(0x55);
         return Sound(24, 1, 3, data);
     },
     {127, 128}},
    {"a FORM size that lies",
     [] {
         // A size of 4 covers no more than the form type. The chunks are found all the same, so
         // the reader goes by the file and not by this number.
         AiffLayout layout = Five();
         layout.formSize = 4;
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"a second COMM and SSND are not looked at",
     [] {
         AiffLayout layout = Five();
         layout.chunks.push_back(MakeCommChunk(AiffCommon{}));
         layout.chunks.push_back(MakeSsndChunk(BE16({9, 9})));
         return layout;
     },
     {1, -2, 3, -4, 5}},
    {"an offset passing the SSND chunk",
     [] {
         // The offset of 11 is one more than the 10 bytes behind the chunk's head. That leaves no
         // sound, and the load succeeds with an empty sample; the subtraction must not wrap below
         // 0.
         AiffLayout layout = Five();
         Bytes body;
         PutBE32(body, 11);
         PutBE32(body, 0);
         PutBytes(body, FivePoints);
         layout.chunks[1] = MakeChunk("SSND", body);
         return layout;
     },
     {}},
    {"no frames and no SSND",
     [] {
         // A missing SSND chunk is accepted when COMM claims 0 frames. With frames claimed it is
         // refused, as the table of refusals shows.
         AiffLayout layout = Sound(16, 1, 0, {});
         layout.chunks.pop_back();
         return layout;
     },
     {}},
    {"no frames in COMM, with data in SSND", [] { return Sound(16, 1, 0, FivePoints); }, {}},
    {"a short SSND when there are no frames",
     [] {
         // Two bytes can't hold the chunk's 8-byte head, yet without frames there is nothing to
         // read from it. The same kind of short chunk is refused when COMM claims 5 frames.
         AiffLayout layout = Sound(16, 1, 0, {});
         layout.chunks[1] = MakeChunk("SSND", {0, 0});
         return layout;
     },
     {}},
};

TEST_F(Aiff, ChunksAreFoundInAnyOrderAndTheFramesClippedToTheData) {
    for (const LayoutCase &c : LayoutCases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        AiffLayout layout = c.layout();
        Bytes file = BuildAiff(layout);
        std::string path = Put("layout.aif", file);
        ExpectLoads(path, openFiles);
        EXPECT_EQ(Points(), c.points);
        // The load leaves a record of where the rate lies and which bytes it had. The save needs
        // both: the place to patch, and the old bytes to notice a change of the file.
        const Patch_Field *rate = SaveField(Holds_Rate);
        ASSERT_NE(rate, nullptr);
        // The offset is 16 since the 8-byte chunk header is followed by 2 bytes of channels, 4 of
        // frames and 2 of bits. It must hold for every layout, also with COMM behind SSND or other
        // chunks.
        EXPECT_EQ(rate->At, RateOffset(layout));
        EXPECT_EQ(memcmp(rate->Old, &file[RateOffset(layout)], 10), 0);
        EXPECT_FALSE(rate->Far);
        EXPECT_EQ(ReadFile(path), file);
    }
}

TEST_F(Aiff, TheRateIsTheCommChunksExtendedNumber) {
    struct Case {
        const char *label;
        Bytes bytes;
        double rate;
    };
    const Case cases[] = {
        {"44100", Extended(44100), 44100},
        {"22050.5", Extended(22050.5), 22050.5},
        {"8363", Extended(8363), 8363},
        {"11025.25", Extended(11025.25), 11025.25},
        {"1, the lowest", Extended(1), 1},
        {"10 MHz, the highest", Extended(10000000), 10000000},
        {"44100 without its leading bit", {0x40, 0x0F, 0x56, 0x22, 0, 0, 0, 0, 0, 0}, 44100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        AiffLayout layout = Five();
        AiffCommon common;
        common.frames = 5;
        // Raw bytes are set in place of a number, so a case can hold an encoding the builder
        // wouldn't write. 40 0F 56 22 has its top mantissa bit clear: 0x5622 is 22050 and the
        // exponent, one higher than usual, doubles it to 44100.
        common.rateBytes = c.bytes;
        layout.chunks[0] = MakeCommChunk(common);
        std::string path = Put("rate.aiff", BuildAiff(layout));
        ExpectLoads(path, openFiles);
        EXPECT_EQ(SampleFreq, c.rate);
        EXPECT_EQ(SampleFreq, GetExtended80(c.bytes.data()));
        ASSERT_NE(SaveField(Holds_Rate), nullptr);
        // The kept bytes must be those of the file and not a new encoding of the number. For 44100
        // without its leading bit the two differ, and a comparison with the file before the save
        // would fail.
        EXPECT_EQ(Bytes(SaveField(Holds_Rate)->Old, SaveField(Holds_Rate)->Old + 10), c.bytes);
    }
}

// A case gives the finished bytes and not a layout, since some files are cut off or aren't AIFF at
// all. The message is compared in full.
struct Refusal {
    const char *label;
    std::function<Bytes()> file;
    const char *message;
};

// The change is applied after the defaults, so it can replace any of them, the compression
// included. An AIFC form made here has no FVER chunk, and its COMM chunk stays at index 0.
Bytes WithCommon(const std::function<void(AiffCommon &)> &change, const char *form = "AIFF") {
    AiffCommon common;
    common.frames = 5;
    if (std::strcmp(form, "AIFC") == 0) {
        common.compression = "NONE";
    }
    change(common);
    AiffLayout layout = Five();
    layout.formType = form;
    layout.chunks[0] = MakeCommChunk(common);
    return BuildAiff(layout);
}

Bytes WithRate(const Bytes &rate) {
    return WithCommon([&](AiffCommon &common) { common.rateBytes = rate; });
}

// The type is four characters, and a trailing space is part of it. The expected messages leave
// that space out and show unprintable bytes as '?', so "GSM " is told as GSM.
Bytes Compressed(const char *type) {
    return WithCommon([&](AiffCommon &common) { common.compression = type; }, "AIFC");
}

Bytes Laid(const std::function<void(AiffLayout &)> &change) {
    AiffLayout layout = Five();
    change(layout);
    return BuildAiff(layout);
}

const Refusal Refusals[] = {
    {"a RIFF file", [] { return BuildWav(WavLayout{}); },
     "The AIFF file has not the FORM signature!"},
    {"an empty file", [] { return Bytes{}; }, "The AIFF file has not the FORM signature!"},
    {"FORM only",
     [] {
         // The signature is complete and the form type is absent, so the first check passes and
         // the second one refuses the file.
         return Bytes{'F', 'O', 'R', 'M'};
     },
     "The FORM file is neither AIFF nor AIFF-C!"},
    {"a FORM of 8SVX", [] { return Laid([](AiffLayout &l) { l.formType = "8SVX"; }); },
     "The FORM file is neither AIFF nor AIFF-C!"},
    {"lower-case aiff", [] { return Laid([](AiffLayout &l) { l.formType = "aiff"; }); },
     "The FORM file is neither AIFF nor AIFF-C!"},
    {"no COMM chunk", [] { return Laid([](AiffLayout &l) { l.chunks.erase(l.chunks.begin()); }); },
     "Can't find the COMM chunk in the AIFF file!"},
    {"no chunks", [] { return Laid([](AiffLayout &l) { l.chunks.clear(); }); },
     "Can't find the COMM chunk in the AIFF file!"},
    {"COMM behind a chunk passing the end",
     [] {
         // The ANNO chunk claims 0x7FFFFFF0 bytes but holds 4. The COMM chunk behind it lies
         // inside the claimed range, so the walk over the chunks ends without it.
         return Laid([](AiffLayout &l) {
             l.chunks.insert(l.chunks.begin(), WavChunk{"ANNO", 0x7FFFFFF0u, Bytes(4, 0)});
         });
     },
     "Can't find the COMM chunk in the AIFF file!"},
    {"COMM behind an odd chunk without its pad byte",
     [] {
         // The reader steps over a pad byte after the one-byte NAME chunk. As none was written, it
         // lands one byte into the COMM header and doesn't recognise the id.
         return Laid([](AiffLayout &l) {
             l.chunks.insert(l.chunks.begin(), MakeChunk("NAME", {'a'}));
             l.pad = false;
         });
     },
     "Can't find the COMM chunk in the AIFF file!"},
    {"a COMM chunk of 16 bytes",
     [] {
         // COMM needs 18 bytes: 2 for channels, 4 for frames, 2 for bits and 10 for the rate. With
         // 16 the rate lacks its last two.
         return Laid([](AiffLayout &l) {
             l.chunks[0].body.resize(16);
             l.chunks[0].size = 16;
         });
     },
     "The COMM chunk of the AIFF file is too short!"},
    {"an AIFF-C COMM chunk of 18 bytes",
     [] { return Laid([](AiffLayout &l) { l.formType = "AIFC"; }); },
     "The COMM chunk of the AIFF file is too short!"},
    {"a COMM chunk cut by the end of the file",
     [] {
         // The cut keeps the 12-byte FORM header, the 8-byte chunk header and 12 of the 18 COMM
         // bytes. The size field still says 18, so the check has to look at what the file holds.
         Bytes file = BuildAiff(Five());
         Bytes cut(file.begin(), file.begin() + 12 + 8 + 12);
         return cut;
     },
     "The COMM chunk of the AIFF file is too short!"},
    {"GSM", [] { return Compressed("GSM "); }, "AIFF-C compression GSM is not supported"},
    {"ima4", [] { return Compressed("ima4"); }, "AIFF-C compression ima4 is not supported"},
    {"MAC3", [] { return Compressed("MAC3"); }, "AIFF-C compression MAC3 is not supported"},
    {"raw with its space", [] { return Compressed("raw "); },
     "AIFF-C compression raw is not supported"},
    {"lower-case none", [] { return Compressed("none"); },
     "AIFF-C compression none is not supported"},
    {"unprintable bytes", [] { return Compressed("\x01q\xE9 "); },
     "AIFF-C compression ?q? is not supported"},
    {"no channels", [] { return WithCommon([](AiffCommon &c) { c.channels = 0; }); },
     "AIFF with 0 channels is not supported"},
    {"9 channels", [] { return WithCommon([](AiffCommon &c) { c.channels = 9; }); },
     "AIFF with 9 channels is not supported"},
    {"-1 channels", [] { return WithCommon([](AiffCommon &c) { c.channels = 0xFFFF; }); },
     "AIFF with 65535 channels is not supported"},
    {"7 bits", [] { return WithCommon([](AiffCommon &c) { c.bits = 7; }); },
     "7-bits AIFF is not supported"},
    {"0 bits", [] { return WithCommon([](AiffCommon &c) { c.bits = 0; }); },
     "0-bits AIFF is not supported"},
    {"33 bits", [] { return WithCommon([](AiffCommon &c) { c.bits = 33; }); },
     "33-bits AIFF is not supported"},
    {"64-bit integers in AIFF-C",
     [] { return WithCommon([](AiffCommon &c) { c.bits = 64; }, "AIFC"); },
     "64-bits AIFF is not supported"},
    {"rate 0", [] { return WithRate(Extended(0)); }, "AIFF sample rate 0 Hz is not supported"},
    {"rate -0",
     [] {
         // Only the sign bit is set. The value equals 0 and is refused like it, but the message
         // keeps the sign.
         return WithRate({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0});
     },
     "AIFF sample rate -0 Hz is not supported"},
    {"rate -44100", [] { return WithRate(Extended(-44100)); },
     "AIFF sample rate -44100 Hz is not supported"},
    {"rate 0.5", [] { return WithRate(Extended(0.5)); },
     "AIFF sample rate 0.5 Hz is not supported"},
    {"rate 10 MHz and a half", [] { return WithRate(Extended(10000000.5)); },
     "AIFF sample rate 10000000.5 Hz is not supported"},
    {"rate 96 MHz", [] { return WithRate(Extended(96e6)); },
     "AIFF sample rate 96000000 Hz is not supported"},
    {"rate infinite",
     [] {
         return WithRate({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0});
     },
     "AIFF sample rate infinity is not supported"},
    {"rate minus infinity",
     [] {
         return WithRate({0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0});
     },
     "AIFF sample rate -infinity is not supported"},
    {"rate NaN",
     [] {
         // With all exponent bits set, a mantissa bit below the leading one makes the number a NaN
         // and not an infinity.
         return WithRate({0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0});
     },
     "AIFF sample rate NaN is not supported"},
    {"rate NaN, signalling and negative",
     [] {
         // The lowest mantissa bit alone is enough for a NaN, so the last byte has to be looked at
         // as well. The sign isn't told.
         return WithRate({0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1});
     },
     "AIFF sample rate NaN is not supported"},
    {"rate beyond a double",
     [] {
         // This is a finite number, 2^16383, that GetExtended80 returns as infinity because a
         // double ends near 1.8e308. The message must still differ from the one for a true
         // infinity, so the value alone can't decide it.
         return WithRate({0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0});
     },
     "AIFF sample rate beyond 1e+308 Hz is not supported"},
    {"rate 1e300", [] { return WithRate(Extended(1e300)); },
     "AIFF sample rate 1e+300 Hz is not supported"},
    {"no SSND chunk", [] { return Laid([](AiffLayout &l) { l.chunks.pop_back(); }); },
     "Can't find the SSND chunk in the AIFF file!"},
    {"SSND behind a chunk passing the end",
     [] {
         // COMM stands in front of the oversized APPL chunk and is found; SSND stands behind it
         // and is not. The refusal therefore names SSND.
         return Laid([](AiffLayout &l) {
             l.chunks.insert(l.chunks.begin() + 1, WavChunk{"APPL", 0xFFFFFFFFu, Bytes(40, 0)});
         });
     },
     "Can't find the SSND chunk in the AIFF file!"},
    {"an SSND chunk of 4 bytes",
     [] { return Laid([](AiffLayout &l) {
              l.chunks[1] = MakeChunk("SSND", {0, 0, 0, 0});
          }); },
     "The SSND chunk of the AIFF file is too short!"},
    {"an SSND chunk cut by the end of the file",
     [] {
         // What is left of the SSND chunk is its 8-byte header and 4 of the 8 bytes for offset and
         // block size.
         Bytes file = BuildAiff(Five());
         return Bytes(file.begin(), file.begin() + long(AiffChunkOffset(Five(), "SSND")) + 12);
     },
     "The SSND chunk of the AIFF file is too short!"},
    {"the format comes before the sound: 9 channels and no SSND",
     [] {
         // Two refusals apply at once. The unsupported format has to be told before the missing
         // SSND chunk.
         AiffCommon common;
         common.frames = 5;
         common.channels = 9;
         AiffLayout layout;
         layout.chunks = {MakeCommChunk(common)};
         return BuildAiff(layout);
     },
     "AIFF with 9 channels is not supported"},
};

TEST_F(Aiff, WhatItCannotReadIsNamed) {
    for (const Refusal &refusal : Refusals) {
        SCOPED_TRACE(refusal.label);
        ClearInstrument();
        ResetUiCalls();
        AllocCalls = 0;
        // An arbitrary rate that a refused load must leave alone; the check below would notice
        // even a value stored and then rejected.
        SampleFreq = 1234;
        Bytes file = refusal.file();
        std::string path = Put("refused.aiff", file);
        EXPECT_LOAD_FAILED(LoadAIFF(path.c_str()), refusal.message);
        EXPECT_STREQ(InstrumentMessage, refusal.message);
        EXPECT_EQ(InstrumentCause, Cause_Content);
        // A file has to be judged before memory is asked for, so none of these refusals may
        // allocate.
        EXPECT_EQ(AllocCalls, 0);
        EXPECT_EQ(SampleFreq, 1234);
        EXPECT_EQ(Instrument.SampleCount, 0);
        EXPECT_STREQ(SoundInfo.Kind, "");
        // A refused file must not become the source of a later save.
        EXPECT_NE(PatchSource.Kind, File_AIFF);
        EXPECT_EQ(ReadFile(path), file);
    }
}

TEST_F(Aiff, AFileThatCannotBeOpenedOrHeldIsRefused) {
    ResetUiCalls();
    EXPECT_LOAD_FAILED(LoadAIFF(Path("missing.aiff").c_str()),
                       "Unable to open the AIFF file for reading!");
    EXPECT_EQ(InstrumentCause, Cause_System);

    // The cause is cleared between the parts, so a value left by the previous failure can't
    // satisfy the next check.
    InstrumentCause = Cause_None;
    // A folder gives the same message as a missing file; the cause is what tells the two apart.
    std::filesystem::create_directory(Path("folder.aiff"));
    ResetUiCalls();
    EXPECT_LOAD_FAILED(LoadAIFF(Path("folder.aiff").c_str()),
                       "Unable to open the AIFF file for reading!");
    EXPECT_EQ(InstrumentCause, Cause_NotRegular);

    InstrumentCause = Cause_None;
    std::string path = Put("big.aiff", BuildAiff(Whole(24, 2, Bytes(600, 1))));
    ResetUiCalls();
    AllocCalls = 0;
    // Counting starts at 0, so the first allocation is refused. The 600 bytes are 100 frames of 2
    // channels with 3 bytes each, which need 100 points of 2 bytes: the 200 expected below.
    AllocRefuseAt = 0;
    EXPECT_LOAD_FAILED(LoadAIFF(path.c_str()), "Unable to allocate memory for the AIFF sample!");
    EXPECT_EQ(AllocCalls, 1);
    EXPECT_EQ(AllocLargest, 200u);
}

// The sample screen reads no AIFF: its file selector does not list them, and no load takes one.
TEST_F(Aiff, OnlyHarmolaTuneReadsThem) {
    struct Case {
        const char *name;
        int wide;  // the kind for harmola-tune
        int plain; // and for the sample screen
    };
    const Case cases[] = {
        {"a.aif", File_AIFF, File_Unknown},
        {"A.AIFF", File_AIFF, File_Unknown},
        {"b.AiFc", File_AIFF, File_Unknown},
        {".aif", File_AIFF, File_Unknown},
        {"c.aiff.wav", File_WAV, File_WAV},
        {"c.wav.aifc", File_AIFF, File_Unknown},
        {"a.aiffc", File_Unknown, File_Unknown},
        {"aif", File_Unknown, File_Unknown},
        {"a.af", File_Unknown, File_Unknown},
        {"a.aifx", File_Unknown, File_Unknown},
        {"x.xi", File_XI, File_XI},
    };
    // The last extension decides, in any case of letters: c.aiff.wav is a WAV file and c.wav.aifc
    // an AIFF file. The dot is needed, so ".aif" counts and "aif" doesn't.
    for (const Case &c : cases) {
        InstrumentWide = true;
        EXPECT_EQ(Instrument_FileKind(c.name), c.wide) << c.name;
        InstrumentWide = false;
        EXPECT_EQ(Instrument_FileKind(c.name), c.plain) << c.name;
    }

    Bytes file = BuildAiff(Five());
    std::string path = Put("tone.aiff", file);
    // InstrumentWide is still false from the end of the loop above. Both ways in have to refuse
    // the file: the direct reader, and LoadInstrument, which picks a reader by the file's kind.
    for (int byName = 0; byName < 2; byName++) {
        SCOPED_TRACE(byName == 1 ? "LoadInstrument" : "LoadAIFF");
        ClearInstrument();
        ResetUiCalls();
        AllocCalls = 0;
        int result = byName == 1 ? LoadInstrument(path.c_str()) : LoadAIFF(path.c_str());
        EXPECT_LOAD_FAILED(result, "Harmola can load only XI or WAV files!");
        EXPECT_EQ(AllocCalls, 0);
    }

    // The same file loads once the switch is on, so the refusals above came from the switch and
    // not from the contents.
    InstrumentWide = true;
    ClearInstrument();
    ResetUiCalls();
    ASSERT_EQ(LoadInstrument(path.c_str()), 0) << ReaderSaid().firstLine;
    EXPECT_EQ(Points(), (std::vector<int16_t>{1, -2, 3, -4, 5}));
    EXPECT_STREQ(SoundInfo.Kind, "AIFF, 16-bits mono");
}

// The sustain loop of INST, its markers looked up in MARK, and the base note and detune.
using Markers = std::vector<AiffMarker>;

// 100 frames of 16 bits, then INST and MARK.
AiffLayout Looped(const AiffInstrument &instrument, const Markers &markers) {
    // The chunks end up as COMM, SSND, INST and MARK at the indices 0 to 3, which the loop cases
    // use. The highest point is 99 * 300 = 29700 and fits in 16 bits.
    Bytes data;
    for (int i = 0; i < 100; i++) {
        PutBE16(data, uint16_t(i * 300));
    }
    AiffLayout layout = Whole(16, 1, data);
    layout.chunks.push_back(MakeInstChunk(instrument));
    layout.chunks.push_back(MakeMarkChunk(markers));
    return layout;
}

// The loop end is the last point played. A marker lies in front of the point with its number, so
// an end marker at 50 gives a loopEnd of 49. When hasLoop or hasRootKey is false, the fields that
// go with it are expected to be 0.
struct LoopCase {
    const char *label;
    // Makes the file from the default instrument (base note 69, a forward sustain loop from
    // marker 1 to marker 2) and markers (1 at 10, 2 at 50).
    std::function<AiffLayout(AiffInstrument, Markers)> layout;
    bool hasLoop;
    uint32_t loopStart;
    uint32_t loopEnd;
    int loopType;
    bool hasRootKey;
    int rootKey;
    double rootCents;
};

AiffLayout Asis(AiffInstrument i, Markers m) { return Looped(i, m); }

const LoopCase LoopCases[] = {
    {"forward", Asis, true, 10, 49, SoundLoop_Forward, true, 69, 0},
    {"forward/backward",
     [](AiffInstrument i, Markers m) {
         i.sustainMode = 2;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Alternating, true, 69, 0},
    {"markers in another order, named",
     [](AiffInstrument i, Markers) {
         // Markers are found by id and not by position in the list. Their records vary in length,
         // since each holds its name, and a name that makes a record odd, such as the 10 letters
         // here with their length byte, is padded.
         return Looped(i, {{7, 3, "odd"}, {2, 50, "end"}, {9, 1, ""}, {1, 10, "loop start"}});
     },
     true, 10, 49, SoundLoop_Forward, true, 69, 0},
    {"chunks in another order",
     [](AiffInstrument i, Markers m) {
         // The order becomes MARK, INST, SSND, COMM. The loop can be checked once all four are
         // known, so nothing may be decided while the chunks are still being walked.
         AiffLayout l = Looped(i, m);
         std::swap(l.chunks[0], l.chunks[3]);
         std::swap(l.chunks[1], l.chunks[2]);
         return l;
     },
     true, 10, 49, SoundLoop_Forward, true, 69, 0},
    {"the whole sound",
     [](AiffInstrument i, Markers) {
         // A marker at 100 in a sound of 100 frames lies behind the last point and is allowed; the
         // loop then ends at point 99. The next case but one, with 101, is the first to be too
         // far.
         return Looped(i, {{1, 0, ""}, {2, 100, ""}});
     },
     true, 0, 99, SoundLoop_Forward, true, 69, 0},
    {"one point",
     [](AiffInstrument i, Markers) {
         // The shortest loop: from 42 to 43 is one point, so start and end are both 42.
         return Looped(i, {{1, 42, ""}, {2, 43, ""}});
     },
     true, 42, 42, SoundLoop_Forward, true, 69, 0},
    {"the end past the frames",
     [](AiffInstrument i, Markers) {
         return Looped(i, {{1, 0, ""}, {2, 101, ""}});
     },
     false, 0, 0, 0, true, 69, 0},
    {"the end past the frames the data holds",
     [](AiffInstrument i, Markers m) {
         // COMM still claims 100 frames but the chunk holds 40. The end marker at 50 fits the
         // claim and not the sound, and the loop is dropped, as it would run past the points in
         // memory.
         AiffLayout l = Looped(i, m);
         l.chunks[1].body.resize(8 + 2 * 40);
         l.chunks[1].size = 8 + 2 * 40;
         return l;
     },
     false, 0, 0, 0, true, 69, 0},
    {"begin at end",
     [](AiffInstrument i, Markers) {
         // An empty loop is dropped, and not turned into an end one below its start.
         return Looped(i, {{1, 50, ""}, {2, 50, ""}});
     },
     false, 0, 0, 0, true, 69, 0},
    {"begin after end",
     [](AiffInstrument i, Markers) {
         return Looped(i, {{1, 60, ""}, {2, 50, ""}});
     },
     false, 0, 0, 0, true, 69, 0},
    {"no loop",
     [](AiffInstrument i, Markers m) {
         i.sustainMode = 0;
         return Looped(i, m);
     },
     false, 0, 0, 0, true, 69, 0},
    {"play mode 3",
     [](AiffInstrument i, Markers m) {
         i.sustainMode = 3;
         return Looped(i, m);
     },
     false, 0, 0, 0, true, 69, 0},
    {"only the release loop",
     [](AiffInstrument i, Markers m) {
         // The release loop is complete and valid, yet it must not take the place of the sustain
         // loop.
         i.sustainMode = 0;
         i.releaseMode = 1;
         i.releaseBegin = 1;
         i.releaseEnd = 2;
         return Looped(i, m);
     },
     false, 0, 0, 0, true, 69, 0},
    {"an end marker that is not there",
     [](AiffInstrument i, Markers m) {
         i.sustainEnd = 3;
         return Looped(i, m);
     },
     false, 0, 0, 0, true, 69, 0},
    {"no MARK chunk",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         l.chunks.pop_back();
         return l;
     },
     false, 0, 0, 0, true, 69, 0},
    {"a marker count beyond the markers held",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         // The count claims 65535 markers where 2 exist. Reading has to stop with the chunk, and
         // the markers found until then still count.
         l.chunks[3] = MakeMarkChunk(m, 0xFFFF);
         return l;
     },
     true, 10, 49, SoundLoop_Forward, true, 69, 0},
    {"a marker count short of the end marker",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         // The end marker is in the chunk, but the count says 1, so it isn't looked at. The
         // smaller of count and contents is the limit.
         l.chunks[3] = MakeMarkChunk(m, 1);
         return l;
     },
     false, 0, 0, 0, true, 69, 0},
    {"a MARK size short of the end marker",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         // The first marker takes 2 bytes of id, 4 of position and 6 for "begin" with its length.
         // The second keeps its id and position but no name, and such an incomplete marker isn't
         // used.
         l.chunks[3].size = 2 + 12 + 6; // the first marker and a part of the second
         return l;
     },
     false, 0, 0, 0, true, 69, 0},
    {"a MARK chunk passing the end of the file",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         // MARK is the last chunk, so its size can be cut to the end of the file without losing
         // anything, and the loop is found.
         l.chunks[3].size = 0xFFFFFFFFu;
         return l;
     },
     true, 10, 49, SoundLoop_Forward, true, 69, 0},
    {"a MARK chunk cut in its end marker by the end of the file",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         // The size field still claims both markers, but the file ends 4 bytes into the second
         // one, in the middle of its position.
         l.chunks[3].body.resize(2 + 12 + 4);
         return l;
     },
     false, 0, 0, 0, true, 69, 0},
    {"a marker id twice: the first counts",
     [](AiffInstrument i, Markers) {
         return Looped(i, {{1, 10, ""}, {2, 50, ""}, {2, 90, ""}});
     },
     true, 10, 49, SoundLoop_Forward, true, 69, 0},
    {"negative marker ids",
     [](AiffInstrument i, Markers) {
         // Marker ids are signed 16-bit numbers on both sides. -300 needs both of its bytes, so a
         // reader that looks at one of them or mixes signed with unsigned finds no match.
         i.sustainBegin = -5;
         i.sustainEnd = -300;
         return Looped(i, {{-300, 80, "x"}, {-5, 20, ""}});
     },
     true, 20, 79, SoundLoop_Forward, true, 69, 0},
    {"detune -50: the sound lies 50 cents above the base note",
     [](AiffInstrument i, Markers m) {
         // The sign turns round: a detune of -50 in the file is expected as +50 in RootCents.
         i.detune = -50;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Forward, true, 69, 50},
    {"detune 50, base note 0",
     [](AiffInstrument i, Markers m) {
         i.detune = 50;
         i.baseNote = 0;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Forward, true, 0, -50},
    {"base note 127, detune 7",
     [](AiffInstrument i, Markers m) {
         i.detune = 7;
         i.baseNote = 127;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Forward, true, 127, -7},
    {"detune 51",
     [](AiffInstrument i, Markers m) {
         // Detune runs from -50 to 50. One step beyond, the base note is ignored together with the
         // detune, while the loop of the same chunk stays.
         i.detune = 51;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Forward, false, 0, 0},
    {"detune -51",
     [](AiffInstrument i, Markers m) {
         i.detune = -51;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Forward, false, 0, 0},
    {"base note 128",
     [](AiffInstrument i, Markers m) {
         // Base notes end at 127. As with the detune, a wrong note costs the root key and not the
         // loop.
         i.baseNote = 128;
         return Looped(i, m);
     },
     true, 10, 49, SoundLoop_Forward, false, 0, 0},
    {"an INST chunk of 18 bytes",
     [](AiffInstrument i, Markers m) {
         // An INST chunk has 20 bytes. A shorter one is ignored as a whole, base note included,
         // but the file still loads, as the sound doesn't depend on it.
         AiffLayout l = Looped(i, m);
         l.chunks[2].body.resize(18);
         l.chunks[2].size = 18;
         return l;
     },
     false, 0, 0, 0, false, 0, 0},
    {"an INST chunk cut by the end of the file",
     [](AiffInstrument i, Markers m) {
         AiffLayout l = Looped(i, m);
         // INST has to be the last chunk for the end of the file to cut it, so it changes places
         // with MARK. After the swap chunks[3] is INST.
         std::swap(l.chunks[2], l.chunks[3]);
         l.chunks[3].body.resize(12);
         return l;
     },
     false, 0, 0, 0, false, 0, 0},
};

TEST_F(Aiff, TheSustainLoopAndBaseNoteOfInstAndMark) {
    AiffInstrument instrument;
    instrument.baseNote = 69;
    instrument.sustainMode = 1;
    instrument.sustainBegin = 1;
    instrument.sustainEnd = 2;
    const Markers markers = {{1, 10, "begin"}, {2, 50, "end"}};
    for (const LoopCase &c : LoopCases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        // The instrument and the markers are handed over by value, so what one case changes
        // doesn't reach the next.
        std::string path = Put("looped.aiff", BuildAiff(c.layout(instrument, markers)));
        ExpectLoads(path, openFiles);
        EXPECT_EQ(SoundInfo.HasLoop, c.hasLoop);
        EXPECT_EQ(SoundInfo.LoopStart, c.loopStart);
        EXPECT_EQ(SoundInfo.LoopEnd, c.loopEnd);
        EXPECT_EQ(SoundInfo.LoopType, c.loopType);
        EXPECT_EQ(SoundInfo.HasRootKey, c.hasRootKey);
        EXPECT_EQ(SoundInfo.RootKey, c.rootKey);
        EXPECT_EQ(SoundInfo.RootCents, c.rootCents);
    }
}

// The save writes the tuned rate, cut to whole hertz, as an 80-bit number over the 10 bytes read.
TEST_F(Aiff, TheSavePatchesExactlyTheRateBytes) {
    struct Case {
        const char *label;
        std::function<AiffLayout()> layout;
        double tuned;
    };
    const Case cases[] = {
        {"AIFF", Five, 44099.7},
        {"COMM behind SSND and odd chunks",
         [] {
             AiffLayout layout = Five();
             std::swap(layout.chunks[0], layout.chunks[1]);
             layout.chunks.insert(layout.chunks.begin(), MakeChunk("NAME", {'a', 'b', 'c'}));
             return layout;
         },
         22050.5},
        {"AIFF-C fl32",
         [] {
             return Whole(32, 1, Floats({0.5, -0.5}), "fl32");
         },
         8363.0},
        {"a rate without its leading bit",
         [] {
             AiffLayout layout = Five();
             AiffCommon common;
             common.frames = 5;
             // The old bytes are an unusual form of 44100. Tuned to the same 44100, the save still
             // writes the usual form, so the bytes change although the rate doesn't.
             common.rateBytes = Bytes{0x40, 0x0F, 0x56, 0x22, 0, 0, 0, 0, 0, 0};
             layout.chunks[0] = MakeCommChunk(common);
             return layout;
         },
         44100.0},
        {"10 MHz", Five, 10000000.0},
        {"beyond 32 bits", Five, 1e12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        AiffLayout layout = c.layout();
        Bytes before = BuildAiff(layout);
        std::string path = Put("save.aiff", before);
        ExpectLoads(path, openFiles);
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = c.tuned;
        // Clears the counter of host writes, so the single write expected below is that of this
        // save.
        HostWriteFaults = {};
        ResetUiCalls();
        ASSERT_EQ(SaveInstrument(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(ReaderSaid().messageCount, 0);
        EXPECT_EQ(HostWriteFaults.Writes, 1);
        Bytes expected = before;
        // The fraction is cut and not rounded: 44099.7 is saved as 44099. Rates beyond 32 bits are
        // held at 4294967295, which is what 1e12 becomes.
        Bytes rate = Extended(c.tuned >= 4294967295.0 ? 4294967295.0 : std::floor(c.tuned));
        std::copy(rate.begin(), rate.end(), expected.begin() + long(RateOffset(layout)));
        // The whole file is compared, so a save that touched the FORM size, a chunk size or a pad
        // byte would fail too.
        EXPECT_EQ(ReadFile(path), expected);
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
}

TEST_F(Aiff, TheSaveOfKnownRatesWritesTheirBytes) {
    struct Case {
        double tuned;
        Bytes bytes;
    };
    const Case cases[] = {
        {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050.9, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {8363.0, {0x40, 0x0C, 0x82, 0xAC, 0, 0, 0, 0, 0, 0}},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tuned);
        ClearInstrument();
        AiffLayout layout = Five();
        Bytes before = BuildAiff(layout);
        std::string path = Put("known.aiff", before);
        // The file starts with a rate of 22050. In the case of 22050.9 the bytes written are
        // therefore the same as those that were there.
        ExpectLoads(path, openFiles);
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = c.tuned;
        ASSERT_EQ(SaveAIFF(path.c_str()), 0) << ReaderSaid().firstLine;
        Bytes after = ReadFile(path);
        ASSERT_EQ(after.size(), before.size());
        size_t at = RateOffset(layout);
        EXPECT_EQ(Bytes(after.begin() + long(at), after.begin() + long(at) + 10), c.bytes);
        std::copy(c.bytes.begin(), c.bytes.end(), before.begin() + long(at));
        EXPECT_EQ(after, before);
    }
}

TEST_F(Aiff, ARejectedTuningWritesNothing) {
    Bytes file = BuildAiff(Five());
    std::string path = Put("rejected.aiff", file);
    ExpectLoads(path, openFiles);
    Instrument.Samples[0].Tuned = Tuned_Rejected;
    Instrument.Samples[0].TunedRate = 30000;
    HostWriteFaults = {};
    // A rejected tuning isn't an error: the save returns 0 and leaves the file alone, although a
    // rate of 30000 is set.
    EXPECT_EQ(SaveInstrument(path.c_str()), 0);
    EXPECT_EQ(HostWriteFaults.Writes, 0);
    EXPECT_EQ(ReadFile(path), file);
}

TEST_F(Aiff, AFileChangedSinceItsLoadIsRefusedAndKept) {
    AiffLayout layout = Five();
    for (const FileChange &c : FileChanges) {
        SCOPED_TRACE(c.label);
        std::string path = Put("changed.aiff", BuildAiff(layout));
        ClearInstrument();
        ASSERT_EQ(LoadInstrument(path.c_str()), 0) << ReaderSaid().firstLine;
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = 23456.0;
        // The fixture's changes are given a place inside the rate, its fourth byte, where a
        // comparison with the bytes kept at the load can notice them.
        c.make(path, RateOffset(layout) + 3);
        // Read after the change and before the save, so the last check compares with the changed
        // file and not with the one first written.
        Bytes changed = ReadFile(path);
        ResetUiCalls();
        EXPECT_EQ(SaveInstrument(path.c_str()), 1);
        EXPECT_EQ(ReaderSaid().firstLine, "Error opening the AIFF file for writing.");
        EXPECT_EQ(ReaderSaid().secondLine, "The file changed since it was loaded.");
        EXPECT_STREQ(InstrumentMessage, "Error opening the AIFF file for writing.");
        EXPECT_EQ(InstrumentCause, Cause_Changed);
        EXPECT_EQ(ReadFile(path), changed) << "the refused save wrote";
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
}

// Writes a sparse file whose COMM chunk lies behind an ANNO chunk of `skipped` bytes (and its
// pad); false when the file system keeps no sparse files.
bool PutFarAiff(const std::string &path, uint32_t skipped) {
    Bytes head;
    PutText(head, "FORM");
    PutBE32(head, 0);
    PutText(head, "AIFF");
    PutText(head, "ANNO");
    PutBE32(head, skipped);
    WriteFile(path, head);
    Bytes aiff = BuildAiff(Five());
    // The ready file loses its 12-byte FORM header, because the head written above already has
    // one; COMM and SSND remain.
    Bytes tail(aiff.begin() + 12, aiff.end());
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // The ANNO body starts at 20, behind the 12-byte FORM header and the 8-byte chunk header.
        // Seeking past the end leaves a hole in place of about 2 GB of zeros. The odd bit of the
        // size adds the pad byte.
        f.seekp(std::streamoff(20) + skipped + (skipped & 1));
        f.write(reinterpret_cast<const char *>(tail.data()), std::streamsize(tail.size()));
        EXPECT_TRUE(f.good());
    }
    struct stat st;
    // st_blocks counts units of 512 bytes, so this asks whether the file takes at most 1 MB on
    // disk. The stream above has its own block so that it is closed, and its data handed over,
    // before this look.
    return stat(path.c_str(), &st) == 0 && st.st_blocks * 512 <= (1 << 20);
}

TEST_F(Aiff, ARateBeyond31BitsIsTooLargeToPatch) {
    struct Case {
        uint32_t skipped;
        uint32_t rateAt;
        bool tooLarge;
    };
    // The rate's last byte lies 25 bytes into the COMM chunk; the last offset that fits is
    // 7FFFFFFFh.
    const Case cases[] = {
        {0x7FFFFFD2u, 0x7FFFFFF6u, false},
        {0x7FFFFFD3u, 0x7FFFFFF8u, true},
        {0x80000000u, 0x80000024u, true},
    };
    // For the first case COMM lies at 20 + 7FFFFFD2h = 7FFFFFE6h and the rate 16 further, at
    // 7FFFFFF6h, which puts its last byte at 7FFFFFFFh. One skipped byte more also brings a pad
    // byte, so the rate moves by 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skipped);
        ClearInstrument();
        ResetUiCalls();
        std::string path = Path("far.aiff");
        if (!PutFarAiff(path, c.skipped)) {
            std::filesystem::remove(path);
            GTEST_SKIP() << "this file system keeps no sparse files";
        }
        // The load must work on either side of the limit; it is the save alone that is refused.
        ExpectLoads(path, openFiles);
        ASSERT_NE(SaveField(Holds_Rate), nullptr);
        EXPECT_EQ(SaveField(Holds_Rate)->At, c.rateAt);
        EXPECT_EQ(SaveField(Holds_Rate)->Far, c.tooLarge);
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = 30000;
        EXPECT_EQ(SaveAIFF(path.c_str()), c.tooLarge ? 1 : 0);
        std::ifstream in(path, std::ios::binary);
        in.seekg(std::streamoff(c.rateAt));
        Bytes rate(10);
        in.read(reinterpret_cast<char *>(rate.data()), 10);
        // Read back from the file itself: a refused save must leave the 22050 that was there, an
        // accepted one must have reached the far offset.
        EXPECT_EQ(rate, Extended(c.tooLarge ? 22050 : 30000));
        if (c.tooLarge) {
            EXPECT_EQ(ReaderSaid().firstLine, "Error opening the AIFF file for writing.");
            EXPECT_EQ(ReaderSaid().secondLine, "The file is too large to be patched.");
            EXPECT_EQ(InstrumentCause, Cause_TooLarge);
        }
        std::filesystem::remove(path);
    }
}

// A WAV file loaded after an AIFF file is saved as a WAV file.
TEST_F(Aiff, TheLastLoadChoosesTheWriteBack) {
    std::string aiff = Put("first.aiff", BuildAiff(Five()));
    WavLayout wav;
    wav.bits = 16;
    wav.data = LE16({1, 2, 3});
    Bytes wavBytes = BuildWav(wav);
    std::string wavPath = Put("second.wav", wavBytes);
    ASSERT_EQ(LoadInstrument(aiff.c_str()), 0);
    // The first load set up a save as AIFF. The second has to replace that completely, or the rate
    // would be written in the wrong form and place.
    ClearInstrument();
    ASSERT_EQ(LoadInstrument(wavPath.c_str()), 0);
    EXPECT_EQ(PatchSource.Kind, File_WAV);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 30000;
    ASSERT_EQ(SaveInstrument(wavPath.c_str()), 0) << ReaderSaid().firstLine;
    wav.rate = 30000;
    EXPECT_EQ(ReadFile(wavPath), BuildWav(wav));
}

// The 80-bit extended numbers of the COMM chunk's rate.
// An SSND chunk that claims more than the file holds is read as far as it goes and told in
// frames, as many as COMM and the chunk both claim; an SSND chunk that holds all it claims is
// whole, whatever COMM says.
TEST_F(Aiff, AnSsndChunkCutShortIsToldInFrames) {
    struct Case {
        const char *label;
        uint32_t frames;   // COMM's
        uint32_t claimed;  // bytes of sound the SSND chunk says it holds
        size_t held;       // bytes of sound the file holds
        uint16_t channels; // of 16 bits
        bool cut;
        uint32_t points, of;
    };
    // clang-format off
    const Case cases[] = {
        {"mono",                 100, 200, 80,  1, true,  40, 100},
        {"stereo",               100, 400, 161, 2, true,  40, 100},
        {"COMM claims fewer",    50,  200, 80,  1, true,  40, 50},
        {"COMM's frames all held", 30, 200, 80, 1, false, 30, 30},
        {"SSND whole, COMM more", 100, 80, 80,  1, false, 40, 40},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        AiffLayout layout = Sound(16, c.channels, c.frames, Bytes(c.held, 0x10));
        // The size claims more or less than the body holds, independent of it. In the stereo case
        // 400 claimed bytes are 100 frames of 4 bytes, while the 161 held are 40 frames and a byte
        // that is dropped.
        layout.chunks.back().size = 8 + c.claimed;
        std::string path = Put("cut.aif", BuildAiff(layout));
        ExpectLoads(path, openFiles);
        EXPECT_EQ(Instrument.Samples[0].Length, c.points);
        // A sound counts as cut when fewer frames are held than both COMM and the chunk claim.
        // With 50 in COMM and 100 in the chunk, 50 are claimed and 40 held. With 30 in COMM, the
        // 40 held are enough and nothing is cut.
        EXPECT_EQ(SoundInfo.DataCut, c.cut);
        if (c.cut) {
            EXPECT_EQ(SoundInfo.PointsHeld, c.points);
            EXPECT_EQ(SoundInfo.PointsClaimed, c.of);
        }
    }
}

TEST(Extended80, KnownNumbersHaveKnownBytes) {
    struct Case {
        double value;
        Bytes bytes;
    };
    // clang-format off
    const Case cases[] = {
        {44100.0,    {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050.0,    {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050.5,    {0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0}},
        {8363.0,     {0x40, 0x0C, 0x82, 0xAC, 0, 0, 0, 0, 0, 0}},
        {48000.0,    {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {96000.0,    {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {10000000.0, {0x40, 0x16, 0x98, 0x96, 0x80, 0, 0, 0, 0, 0}},
        {1.0,        {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0.5,        {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-2.0,       {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {1.0 / 3.0,  {0x3F, 0xFD, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xA8, 0x00}},
        {0.0,        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t bytes[10];
        // The bytes are 15 bits of exponent with a bias of 16383 behind the sign, then 64 bits of
        // mantissa whose leading 1 is written out. For 44100 the exponent is 400Eh, 15 above the
        // bias, and the mantissa starts with 44100 = AC44h.
        PutExtended80(bytes, c.value);
        EXPECT_EQ(Bytes(bytes, bytes + 10), c.bytes);
        EXPECT_EQ(GetExtended80(c.bytes.data()), c.value);
        // The tables above take their rates from this builder, so it is held to the same literal
        // bytes as the program's encoder.
        EXPECT_EQ(Extended(c.value), c.bytes) << "the test builder";
    }
}

TEST(Extended80, ReadsTheFormsAWriterMayLeave) {
    struct Case {
        const char *label;
        Bytes bytes;
        double value; // NaN for a NaN
    };
    const Case cases[] = {
        {"44100 without its leading bit", {0x40, 0x0F, 0x56, 0x22, 0, 0, 0, 0, 0, 0}, 44100.0},
        {"a mantissa of 0 with an exponent", {0x40, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, INFINITY},
        {"infinity without its leading bit", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, INFINITY},
        {"minus infinity", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -INFINITY},
        {"a quiet NaN", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, NaN},
        {"a signalling NaN", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, NaN},
        {"beyond a double", {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, INFINITY},
        {"below a double", {0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {"the largest double",
         {0x43, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 0},
         std::numeric_limits<double>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Numbers outside a double's range aren't errors here: those too large come back as
        // infinity and those too small as 0. Refusing such a rate is left to the loader.
        double value = GetExtended80(c.bytes.data());
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value)) << value;
        } else {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Extended80, EveryDoubleMakesTheRoundTrip) {
    const double values[] = {44100.0,
                             22050.5,
                             8363.0,
                             11025.25,
                             1.0 / 3.0,
                             M_PI,
                             -0.001,
                             1e-300,
                             1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             0.0,
                             -0.0,
                             INFINITY,
                             -INFINITY,
                             4294967295.0,
                             9007199254740993.0};
    for (double value : values) {
        SCOPED_TRACE(value);
        uint8_t bytes[10];
        PutExtended80(bytes, value);
        double back = GetExtended80(bytes);
        // Equality is exact, since 64 bits of mantissa hold the 53 of a double. The smallest
        // denormals also fit, as the exponent range is much wider.
        EXPECT_EQ(back, value);
        // -0.0 equals 0.0, so a lost sign would pass the comparison above.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
    }
    uint8_t bytes[10];
    // Checked apart from the list, because a NaN would fail its EXPECT_EQ even when it comes back
    // right.
    PutExtended80(bytes, NaN);
    EXPECT_TRUE(std::isnan(GetExtended80(bytes)));
}

// Files that sox writes of one tone: each decodes to the points of the same tone written as
// 16-bit mono WAV, exactly where the width is 16 bits, else within a rounding.
class AiffFromSox : public Aiff {
  protected:
    // sox takes the file format from the extension of the name. -D turns its dither off, which
    // would otherwise add noise and make files of different widths differ by more than a rounding.
    // False when sox returns an error.
    bool Sox(const std::string &options, const std::string &name) {
        std::string command = "sox -D -R -n -r 22050 " + options + " '" + Path(name) +
                              "' synth 1 sine 440 2>/dev/null";
        return system(command.c_str()) == 0;
    }
};

TEST_F(AiffFromSox, EachDecodesAsTheSameToneInSixteenBitMono) {
    if (system("sox --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    ASSERT_TRUE(Sox("-b 16", "ref.wav"));
    ASSERT_EQ(LoadWAV(Path("ref.wav").c_str()), 0) << ReaderSaid().firstLine;
    ASSERT_EQ(Instrument.Samples[0].Kind, Kind_WAV16);
    // A copy is needed: the sample is cleared before each file below is loaded.
    std::vector<int16_t> reference = Points();
    // One second at 22050 Hz. The check also keeps an empty reference from matching empty results.
    ASSERT_EQ(reference.size(), 22050u);

    struct Case {
        const char *name;
        const char *options;
        const char *kind;
        int tolerance; // in 16-bit steps
    };
    const Case cases[] = {
        {"t.aiff", "-b 16", "AIFF, 16-bits mono", 0},
        {"t24.aiff", "-b 24", "AIFF, 24-bits mono", 1},
        {"t32.aiff", "-b 32", "AIFF, 32-bits mono", 1},
        {"stereo.aiff", "-b 16 -c 2", "AIFF, 16-bits stereo", 0},
        {"stereo24.aiff", "-b 24 -c 2", "AIFF, 24-bits stereo", 1},
        {"t8.aiff", "-b 8", "AIFF, 8-bits mono", 256}, // one step of 8 bits, at the clipped peak
        {"f32.aifc", "-e floating-point -b 32", "AIFF-C, 32-bits float mono", 1},
        {"f64.aifc", "-e floating-point -b 64", "AIFF-C, 64-bits float mono", 1},
        {"none.aifc", "-b 16", "AIFF-C, 16-bits mono", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Sox(c.options, c.name));
        ClearInstrument();
        ExpectLoads(Path(c.name), openFiles);
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_EQ(SampleFreq, 22050.0);
        std::vector<int16_t> points = Points();
        ASSERT_EQ(points.size(), reference.size());
        int worst = 0;
        for (size_t i = 0; i < points.size(); i++) {
            // The points are promoted to int before the subtraction, so even the largest
            // difference, 65535, doesn't overflow.
            worst = std::max(worst, std::abs(points[i] - reference[i]));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// AIFF-C of companded bytes, as libsndfile writes them (sox cannot): the points libsndfile
// decodes them to, and a save of the rate alone.
TEST_F(AiffFromSox, CompandedAiffcDecodesAsLibsndfileDecodesIt) {
    if (system("sox --version >/dev/null 2>&1") != 0 ||
        system("command -v sndfile-convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox or sndfile-convert is not installed";
    }
    ASSERT_TRUE(Sox("-b 16 -c 2", "ref.wav"));
    struct Case {
        const char *option; // sndfile-convert's encoding
        const char *kind;
    };
    const Case cases[] = {{"-ulaw", "AIFF-C, mu-law stereo"}, {"-alaw", "AIFF-C, A-law stereo"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        // The library writes the companded file and then decodes it to 16-bit WAV. Both files are
        // stereo, so the expected points are the channels' mean as LoadWAV makes it, and the two
        // readers have to round alike.
        std::string coded = Path("coded.aifc"), plain = Path("plain.wav");
        std::string make = std::string("sndfile-convert ") + c.option + " '" + Path("ref.wav") +
                           "' '" + coded + "' >/dev/null";
        ASSERT_EQ(system(make.c_str()), 0) << make;
        std::string decode = "sndfile-convert -pcm16 '" + coded + "' '" + plain + "' >/dev/null";
        ASSERT_EQ(system(decode.c_str()), 0) << decode;
        ClearInstrument();
        ASSERT_EQ(LoadWAV(plain.c_str()), 0) << ReaderSaid().firstLine;
        std::vector<int16_t> expected = Points();
        ClearInstrument();
        ExpectLoads(coded, openFiles);
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_EQ(Points(), expected);
        Bytes before = ReadFile(coded);
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = 21987.6;
        ASSERT_EQ(SaveAIFF(coded.c_str()), 0) << ReaderSaid().firstLine;
        Bytes after = ReadFile(coded);
        ASSERT_EQ(after.size(), before.size());
        // The new rate may differ from the old one in any of its 10 bytes, but each differing byte
        // has to lie within them, so the companded sound is untouched.
        for (size_t i = 0; i < after.size(); i++) {
            if (after[i] != before[i]) {
                EXPECT_GE(i, SaveFieldAt(Holds_Rate));
                EXPECT_LT(i, SaveFieldAt(Holds_Rate) + 10u);
            }
        }
    }
}

// sox's own reading of a file this reader takes: the same points, and a save that only
// changes the rate sox reads.
TEST_F(AiffFromSox, SoxReadsTheSavedRate) {
    if (system("sox --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    ASSERT_TRUE(Sox("-b 16", "tone.aiff"));
    Bytes before = ReadFile(Path("tone.aiff"));
    ExpectLoads(Path("tone.aiff"), openFiles);
    Instrument.Samples[0].Tuned = Tuned_Done;
    Instrument.Samples[0].TunedRate = 21987.6;
    ASSERT_EQ(SaveAIFF(Path("tone.aiff").c_str()), 0) << ReaderSaid().firstLine;
    Bytes after = ReadFile(Path("tone.aiff"));
    ASSERT_EQ(after.size(), before.size());
    size_t differing = 0;
    for (size_t i = 0; i < after.size(); i++) {
        differing += after[i] != before[i] ? 1 : 0;
        if (after[i] != before[i]) {
            EXPECT_GE(i, SaveFieldAt(Holds_Rate));
            EXPECT_LT(i, SaveFieldAt(Holds_Rate) + 10u);
        }
    }
    // Without this check a save that wrote nothing would pass the loop above.
    EXPECT_GT(differing, 0u);
    std::string command = "sox --i -r '" + Path("tone.aiff") + "' > '" + Path("rate.txt") + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    Bytes text = ReadFile(Path("rate.txt"));
    // 21987.6 is cut to whole hertz. The line break is part of what sox prints.
    EXPECT_EQ(std::string(text.begin(), text.end()), "21987\n");
}

} // namespace
