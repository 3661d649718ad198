// WAV files as harmola-tune reads them: every width, float and channel count as 16-bit mono
// points, the kind, the patch by block align, and the formats it names as unsupported.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "instrument/patch.h"
#include "instrument/wav.h"
#include "tests/instrument/fixture.h"

namespace {

class WideWav : public InstrumentFiles {
  protected:
    void SetUp() override {
        InstrumentFiles::SetUp();
        InstrumentWide = true;
    }
    void TearDown() override {
        InstrumentWide = false;
        InstrumentFiles::TearDown();
    }
};

WavLayout Format(uint16_t tag, uint16_t bits, uint16_t channels, const Bytes &data) {
    WavLayout layout;
    layout.formatTag = tag;
    layout.bits = bits;
    layout.channels = channels;
    layout.rate = 48000;
    layout.data = data;
    if (tag == 3) {
        layout.formatSize = 18;
        layout.formatExtra = {0, 0};
        layout.beforeData.push_back(MakeChunk("fact", {1, 0, 0, 0}));
    }
    return layout;
}

Bytes Ints24(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        Put24(out, static_cast<uint32_t>(v));
    }
    return out;
}

Bytes Ints32(std::initializer_list<int64_t> values) {
    Bytes out;
    for (int64_t v : values) {
        Put32(out, static_cast<uint32_t>(v));
    }
    return out;
}

Bytes Ints16(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        Put16(out, static_cast<uint16_t>(v));
    }
    return out;
}

Bytes Floats(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        PutFloat32(out, static_cast<float>(v));
    }
    return out;
}

Bytes Doubles(std::initializer_list<double> values) {
    Bytes out;
    for (double v : values) {
        PutFloat64(out, v);
    }
    return out;
}

WavLayout Extensible(WavLayout layout, uint16_t subFormat) {
    layout.formatExtra.clear();
    layout.beforeData.clear();
    MakeExtensible(layout, subFormat, {}, layout.channels == 2 ? 3u : 0u);
    return layout;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

// MS ADPCM's seven usual predictor pairs.
const int16_t MsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                      {240, 0}, {460, -208}, {392, -232}};

// An ADPCM format chunk: tag 17 (IMA) or 2 (MS), 4 bits, `perBlock` points a block, and for MS
// the first `coefficients` of the usual pairs (the count told as `told`).
WavLayout Adpcm(uint16_t tag, uint16_t channels, uint16_t align, uint16_t perBlock,
                const Bytes &data, uint16_t coefficients = 7, int told = -1) {
    WavLayout layout = Format(1, 4, channels, data);
    layout.formatTag = tag;
    layout.blockAlign = align;
    Bytes extra;
    Put16(extra, uint16_t(tag == 0x11 ? 2 : 4 + 4 * coefficients));
    Put16(extra, perBlock);
    if (tag == 2) {
        Put16(extra, uint16_t(told < 0 ? coefficients : told));
        for (int i = 0; i < coefficients; i++) {
            Put16(extra, uint16_t(MsCoefficients[i % 7][0]));
            Put16(extra, uint16_t(MsCoefficients[i % 7][1]));
        }
    }
    layout.formatSize = uint32_t(16 + extra.size());
    layout.formatExtra = extra;
    return layout;
}

// Each point is the channels' mean on the 16-bit scale, rounded half away from zero, clipped.
struct WideCase {
    const char *label;
    std::function<WavLayout()> layout;
    const char *kind;
    std::vector<int16_t> points;
};

const WideCase WideCases[] = {
    {"24-bit mono",
     [] {
         return Format(1, 24, 1,
                       Ints24({0, 0x7FFFFF, -0x800000, 128, -128, 127, 0x123456, -0x123456, 383}));
     },
     "WAV, 24-bits mono",
     {0, 32767, -32768, 1, -1, 0, 0x1234, -0x1234, 1}},
    {"32-bit mono",
     [] {
         return Format(1, 32, 1,
                       Ints32({0x7FFFFFFF, -0x80000000LL, 0x8000, -0x8000, 0x7FFF, 0x12345678}));
     },
     "WAV, 32-bits mono",
     {32767, -32768, 1, -1, 0, 0x1234}},
    {"float 32 mono",
     [] {
         return Format(3, 32, 1,
                       Floats({0.5, -1.0, 1.0, 2.0, -3.0, NaN, 1.0 / 65536, -1.0 / 65536, 0.25}));
     },
     "WAV, 32-bits float mono",
     {16384, -32768, 32767, 32767, -32768, 0, 1, -1, 8192}},
    {"float 64 mono",
     [] {
         return Format(3, 64, 1,
                       Doubles({0.5, -1.0, 1.0, NaN, 3.0 / 65536, -0.999999, 1e300, -INFINITY}));
     },
     "WAV, 64-bits float mono",
     {16384, -32768, 32767, 0, 2, -32768, 32767, -32768}},
    {"float 32 stereo, infinities that cancel",
     [] {
         return Format(3, 32, 2, Floats({INFINITY, -INFINITY, INFINITY, 1.0, -0.5, -INFINITY}));
     },
     "WAV, 32-bits float stereo",
     {0, 32767, -32768}},
    {"16-bit stereo",
     [] {
         return Format(1, 16, 2,
                       Ints16({100, 201, -100, -201, 32767, 32767, -32768, 32767, -32768, -32768}));
     },
     "WAV, 16-bits stereo",
     {151, -151, 32767, -1, -32768}},
    {"8-bit stereo, unsigned",
     [] {
         return Format(1, 8, 2, {0, 255, 128, 128, 0, 0, 255, 255, 129, 130});
     },
     "WAV, 8-bits stereo",
     {-128, 0, -32768, 32512, 384}},
    {"24-bit in 6 channels",
     [] {
         return Format(1, 24, 6,
                       Ints24({256, 512, 768, 1024, 1280, 1536, -0x800000, -0x800000, -0x800000,
                               -0x800000, -0x800000, 0x7FFFFF, 0, 0, 0, 0, 0, 1}));
     },
     "WAV, 24-bits 6 channels",
     {4, -21845, 0}},
    {"32-bit in 8 channels",
     [] {
         return Format(
             1, 32, 8,
             Ints32({0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x80000}));
     },
     "WAV, 32-bits 8 channels",
     {5}},
    {"extensible 24-bit stereo",
     [] {
         return Extensible(Format(1, 24, 2, Ints24({0x100, 0x300, -0x100, -0x500})), 1);
     },
     "WAV, 24-bits stereo",
     {2, -3}},
    {"extensible float 32 stereo",
     [] {
         return Extensible(Format(3, 32, 2, Floats({0.5, 0.25, -0.5, -1.0})), 3);
     },
     "WAV, 32-bits float stereo",
     {12288, -24576}},
    {"extensible float 64 mono",
     [] { return Extensible(Format(3, 64, 1, Doubles({-0.125})), 3); },
     "WAV, 64-bits float mono",
     {-4096}},
    {"extensible 24-bit in 20 valid bits",
     [] {
         WavLayout layout = Format(1, 24, 1, Ints24({0x123450, -0x10}));
         MakeExtensible(layout, 1, 20);
         return layout;
     },
     "WAV, 24-bits mono",
     {0x1234, 0}},
    {"24-bit mono with a frame cut short and a lying size",
     [] {
         WavLayout layout = Format(1, 24, 1, Ints24({0x7F00, 0x8000}));
         layout.data.push_back(0x55);
         layout.dataSize = 0xFFFFFFF0u;
         return layout;
     },
     "WAV, 24-bits mono",
     {127, 128}},
    {"float 32 stereo, no points",
     [] {
         return Format(3, 32, 2, {1, 2, 3, 4, 5, 6, 7});
     },
     "WAV, 32-bits float stereo",
     {}},
};

TEST_F(WideWav, EveryFormatGivesTheChannelsMeanAsSixteenBitPoints) {
    for (const WideCase &c : WideCases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        ResetUiCalls();
        AllocLargest = 0;
        WavLayout layout = c.layout();
        Bytes file = BuildWav(layout);
        std::string path = Put("wide.wav", file);
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(ReaderSaid().messageCount, 0);
        EXPECT_EQ(OpenFileCount(), openFiles);
        const SampleInfo &sample = Instrument.Samples[0];
        EXPECT_EQ(Instrument.SampleCount, 1);
        EXPECT_EQ(sample.Kind, Kind_WAV16);
        EXPECT_EQ(static_cast<void *>(sample.Data), static_cast<void *>(sample.Data16));
        EXPECT_EQ(SaveFieldAt(Holds_Rate), WavFormatOffset(layout) + 12);
        EXPECT_EQ(SampleFreq, 48000.0);
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        ASSERT_NE(SaveField(Holds_ByteRate), nullptr);
        EXPECT_EQ(SaveField(Holds_ByteRate)->Scale, layout.channels * layout.bits / 8u);
        EXPECT_LE(AllocLargest, std::max<size_t>(layout.data.size(), 1)) << "only the points";
        ASSERT_EQ(sample.Length, c.points.size());
        for (size_t i = 0; i < c.points.size(); i++) {
            EXPECT_EQ(sample.Data16[i], c.points[i]) << "point " << i;
        }
    }
}

// Files the sample screen reads are read by harmola-tune exactly as the sample screen reads
// them, block align and all; only the kind is told.
TEST_F(WideWav, FilesOfTheSampleScreenReadAsItReadsThem) {
    struct Case {
        const char *label;
        std::function<WavLayout()> layout;
        const char *kind;
    };
    Bytes ramp;
    for (int i = 0; i < 301; i++) {
        ramp.push_back(static_cast<uint8_t>(i * 29 + 5));
    }
    const Case cases[] = {
        {"8-bit", [&] { return Format(1, 8, 1, ramp); }, "WAV, 8-bits mono"},
        {"16-bit", [&] { return Format(1, 16, 1, ramp); }, "WAV, 16-bits mono"},
        {"16-bit, block align 3",
         [&] {
             WavLayout layout = Format(1, 16, 1, ramp);
             layout.blockAlign = 3;
             layout.byteRate = 12345;
             return layout;
         },
         "WAV, 16-bits mono"},
        {"8-bit, odd chunk without pad",
         [&] {
             WavLayout layout = Format(1, 8, 1, ramp);
             layout.beforeData.push_back(MakeChunk("LIST", {'a', 'b', 'c'}));
             return layout;
         },
         "WAV, 8-bits mono"},
        {"extensible 16-bit", [&] { return Extensible(Format(1, 16, 1, ramp), 1); },
         "WAV, 16-bits mono"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = Put("screen.wav", BuildWav(c.layout()));
        Patch_Record patches[2];
        SampleInfo samples[2];
        uint32_t rateAt[2];
        Bytes points[2];
        for (int wide = 0; wide < 2; wide++) {
            ClearInstrument();
            InstrumentWide = wide == 1;
            ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
            EXPECT_STREQ(SoundInfo.Kind, wide == 1 ? c.kind : "");
            EXPECT_EQ(SaveField(Holds_ByteRate), nullptr) << "the sample screen's byte rate";
            samples[wide] = Instrument.Samples[0];
            rateAt[wide] = SaveFieldAt(Holds_Rate);
            size_t bytes =
                Instrument.Samples[0].Length * (Instrument.Samples[0].Kind == Kind_WAV16 ? 2u : 1u);
            const uint8_t *data = reinterpret_cast<const uint8_t *>(Instrument.Samples[0].Data);
            points[wide].assign(data, data + bytes);
            Instrument.Samples[0].Tuned = Tuned_Done;
            Instrument.Samples[0].TunedRate = 23456.9;
            ASSERT_EQ(Patch_Make(&patches[wide]), Patch_Done);
        }
        EXPECT_EQ(samples[1].Length, samples[0].Length);
        EXPECT_EQ(samples[1].Kind, samples[0].Kind);
        EXPECT_EQ(rateAt[1], rateAt[0]);
        EXPECT_EQ(points[1], points[0]);
        EXPECT_EQ(memcmp(&patches[1], &patches[0], sizeof patches[0]), 0);
    }
}

TEST_F(WideWav, TheByteRateIsTheRateTimesTheBlockAlign) {
    struct Case {
        uint16_t tag;
        uint16_t bits;
        uint16_t channels;
        double tuned;
        uint32_t rate;
        uint32_t byteRate;
    };
    const Case cases[] = {
        {1, 24, 1, 44100.9, 44100, 132300}, {1, 24, 2, 22050.0, 22050, 132300},
        {3, 32, 2, 48000.5, 48000, 384000}, {3, 64, 8, 96000.0, 96000, 6144000},
        {1, 8, 2, 11025.0, 11025, 22050},   {1, 32, 8, 1.0e12, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {1, 16, 2, 50000.0, 50000, 200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << "/" << c.bits << "/" << c.channels);
        ClearInstrument();
        WavLayout layout = Format(c.tag, c.bits, c.channels, Bytes(64, 0));
        layout.beforeFormat.push_back(MakeChunk("JUNK", Bytes(6, 0)));
        std::string path = Put("rate.wav", BuildWav(layout));
        Bytes before = ReadFile(path);
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = c.tuned;
        ASSERT_EQ(SaveWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        Bytes expected = before;
        Bytes rates;
        Put32(rates, c.rate);
        Put32(rates, c.byteRate);
        std::copy(rates.begin(), rates.end(),
                  expected.begin() + static_cast<long>(WavFormatOffset(layout) + 12));
        EXPECT_EQ(ReadFile(path), expected);
    }
}

struct WideRefusal {
    const char *label;
    std::function<WavLayout()> layout;
    const char *message;
};

WavLayout Retagged(uint16_t tag) {
    WavLayout layout = Format(1, 16, 1, Bytes(8, 0));
    layout.formatTag = tag;
    return layout;
}

const WideRefusal WideRefusals[] = {
    {"16-bit ADPCM", [] { return Retagged(2); }, "16-bits ADPCM WAV is not supported"},
    {"16-bit A-law", [] { return Retagged(6); }, "16-bits A-law WAV is not supported"},
    {"16-bit mu-law", [] { return Retagged(7); }, "16-bits mu-law WAV is not supported"},
    {"16-bit IMA ADPCM", [] { return Retagged(0x11); }, "16-bits IMA ADPCM WAV is not supported"},
    {"mu-law of 2 bytes a frame",
     [] {
         WavLayout layout = Format(7, 8, 1, Bytes(8, 0));
         layout.blockAlign = 2;
         return layout;
     },
     "WAV block align 2 does not match 1 channel of 8 bits"},
    {"A-law in 9 channels", [] { return Format(6, 8, 9, Bytes(18, 0)); },
     "WAV with 9 channels is not supported"},
    {"IMA ADPCM in 3 channels", [] { return Adpcm(0x11, 3, 12 * 4, 9, Bytes(48, 0)); },
     "WAV IMA ADPCM with 3 channels is not supported"},
    {"MS ADPCM of no channels", [] { return Adpcm(2, 0, 256, 500, Bytes(256, 0)); },
     "WAV ADPCM with 0 channels is not supported"},
    {"IMA ADPCM of 3 bits",
     [] {
         WavLayout layout = Adpcm(0x11, 1, 256, 505, Bytes(256, 0));
         layout.bits = 3;
         return layout;
     },
     "3-bits IMA ADPCM WAV is not supported"},
    {"IMA ADPCM, block of a header only", [] { return Adpcm(0x11, 1, 4, 1, Bytes(8, 0)); },
     "WAV IMA ADPCM block align 4 does not hold 1 channel"},
    {"IMA ADPCM, block align 0", [] { return Adpcm(0x11, 2, 0, 1, Bytes(8, 0)); },
     "WAV IMA ADPCM block align 0 does not hold 2 channels"},
    {"IMA ADPCM, a group cut", [] { return Adpcm(0x11, 1, 30, 49, Bytes(30, 0)); },
     "WAV IMA ADPCM block align 30 does not hold 1 channel"},
    {"IMA ADPCM stereo, a group cut", [] { return Adpcm(0x11, 2, 20, 9, Bytes(20, 0)); },
     "WAV IMA ADPCM block align 20 does not hold 2 channels"},
    {"IMA ADPCM, points a block", [] { return Adpcm(0x11, 1, 256, 500, Bytes(256, 0)); },
     "WAV IMA ADPCM block align 256 does not hold 500 points a block"},
    {"MS ADPCM, a block shorter than its header", [] { return Adpcm(2, 2, 13, 2, Bytes(26, 0)); },
     "WAV ADPCM block align 13 does not hold 2 channels"},
    {"MS ADPCM, points a block", [] { return Adpcm(2, 1, 256, 505, Bytes(256, 0)); },
     "WAV ADPCM block align 256 does not hold 505 points a block"},
    {"MS ADPCM of 16 bytes of format",
     [] {
         WavLayout layout = Adpcm(2, 1, 256, 500, Bytes(256, 0));
         layout.formatSize = 16;
         layout.formatExtra.clear();
         return layout;
     },
     "WAV ADPCM format chunk without its coefficients"},
    {"MS ADPCM without the count of its pairs",
     [] {
         WavLayout layout = Adpcm(2, 1, 256, 500, Bytes(256, 0));
         layout.formatSize = 20;
         layout.formatExtra.resize(4);
         return layout;
     },
     "WAV ADPCM format chunk without its coefficients"},
    {"MS ADPCM of no pairs", [] { return Adpcm(2, 1, 256, 500, Bytes(256, 0), 0); },
     "WAV ADPCM format chunk without its coefficients"},
    {"MS ADPCM of 257 pairs", [] { return Adpcm(2, 1, 256, 500, Bytes(256, 0), 257); },
     "WAV ADPCM format chunk without its coefficients"},
    {"MS ADPCM that tells more pairs than it holds",
     [] { return Adpcm(2, 1, 256, 500, Bytes(256, 0), 7, 8); },
     "WAV ADPCM format chunk without its coefficients"},
    {"extensible MS ADPCM", [] { return Extensible(Adpcm(2, 1, 256, 500, Bytes(256, 0)), 2); },
     "WAV ADPCM format chunk without its coefficients"},
    {"MP3", [] { return Retagged(0x55); }, "WAV format 85 (MPEG Layer 3) is not supported"},
    {"tag 0", [] { return Retagged(0); }, "WAV format 0 is not supported"},
    {"GSM", [] { return Retagged(0x31); }, "WAV format 49 is not supported"},
    {"extensible 16-bit A-law", [] { return Extensible(Format(1, 16, 1, Bytes(8, 0)), 6); },
     "16-bits A-law WAV is not supported"},
    {"extensible of an unknown GUID",
     [] {
         WavLayout layout = Format(1, 16, 1, Bytes(8, 0));
         MakeExtensible(layout, 1, {}, 0, false);
         return layout;
     },
     "WAV extensible format with an unknown sub-format is not supported"},
    {"extensible of 16 bytes", [] { return Retagged(0xFFFE); },
     "WAV extensible format without its sub-format is not supported"},
    {"extensible, cbSize 20",
     [] {
         WavLayout layout = Extensible(Format(1, 24, 2, Bytes(12, 0)), 1);
         layout.formatExtra[0] = 20;
         return layout;
     },
     "WAV extensible format without its sub-format is not supported"},
    {"no channels", [] { return Format(1, 16, 0, Bytes(8, 0)); },
     "WAV with 0 channels is not supported"},
    {"9 channels", [] { return Format(1, 16, 9, Bytes(18, 0)); },
     "WAV with 9 channels is not supported"},
    {"65535 float channels", [] { return Format(3, 32, 65535, Bytes(8, 0)); },
     "WAV with 65535 channels is not supported"},
    {"24-bit float", [] { return Format(3, 24, 1, Bytes(9, 0)); },
     "24-bits float WAV is not supported"},
    {"16-bit float in stereo", [] { return Format(3, 16, 2, Bytes(8, 0)); },
     "16-bits float WAV is not supported"},
    {"extensible 0-bit float", [] { return Extensible(Format(3, 0, 1, {}), 3); },
     "0-bits float WAV is not supported"},
    {"12-bit", [] { return Format(1, 12, 1, Bytes(8, 0)); }, "12-bits WAV is not supported"},
    {"0-bit", [] { return Format(1, 0, 1, Bytes(8, 0)); }, "0-bits WAV is not supported"},
    {"64-bit integers", [] { return Format(1, 64, 1, Bytes(16, 0)); },
     "64-bits WAV is not supported"},
    {"extensible 20-bit stereo", [] { return Extensible(Format(1, 20, 2, Bytes(8, 0)), 1); },
     "20-bits WAV is not supported"},
    {"block align of 16-bit stereo",
     [] {
         WavLayout layout = Format(1, 24, 2, Bytes(12, 0));
         layout.blockAlign = 4;
         return layout;
     },
     "WAV block align 4 does not match 2 channels of 24 bits"},
    {"block align 0 of float 32 mono",
     [] {
         WavLayout layout = Format(3, 32, 1, Bytes(12, 0));
         layout.blockAlign = 0;
         return layout;
     },
     "WAV block align 0 does not match 1 channel of 32 bits"},
    {"block align of a padded 24-bit frame",
     [] {
         WavLayout layout = Extensible(Format(1, 24, 1, Bytes(12, 0)), 1);
         layout.blockAlign = 4;
         return layout;
     },
     "WAV block align 4 does not match 1 channel of 24 bits"},
    {"no data chunk",
     [] {
         WavLayout layout = Format(1, 24, 2, {});
         layout.withData = false;
         layout.afterData.push_back(MakeChunk("LIST", Bytes(4, 0)));
         return layout;
     },
     "Can't find the data chunk in the WAV file!"},
    {"the format comes first: 9 channels and no data chunk",
     [] {
         WavLayout layout = Format(1, 16, 9, {});
         layout.withData = false;
         return layout;
     },
     "WAV with 9 channels is not supported"},
    {"a chunk before data passing the end",
     [] {
         WavLayout layout = Format(3, 32, 2, Bytes(16, 0));
         layout.beforeData.push_back(WavChunk{"LIST", 0xFFFFFFF1u, Bytes(4, 0)});
         return layout;
     },
     "Can't find the data chunk in the WAV file!"},
    {"no fmt chunk",
     [] {
         WavLayout layout = Format(1, 24, 2, Bytes(12, 0));
         layout.formatId = "fmt\t";
         return layout;
     },
     "Can't find the fmt (format) chunk in the WAV file!"},
};

TEST_F(WideWav, FormatsItCannotReadAreNamed) {
    for (const WideRefusal &refusal : WideRefusals) {
        SCOPED_TRACE(refusal.label);
        ClearInstrument();
        ResetUiCalls();
        AllocCalls = 0;
        SampleFreq = 1234;
        Bytes file = BuildWav(refusal.layout());
        std::string path = Put("refused.wav", file);
        EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), refusal.message);
        EXPECT_STREQ(InstrumentMessage, refusal.message);
        EXPECT_EQ(AllocCalls, 0);
        EXPECT_EQ(SampleFreq, 1234);
        EXPECT_STREQ(SoundInfo.Kind, "");
        EXPECT_EQ(ReadFile(path), file);
    }
}

TEST_F(WideWav, RefusedBufferShowsItsMessage) {
    std::string path = Put("big.wav", BuildWav(Format(1, 24, 2, Bytes(600, 1))));
    AllocRefuseAt = 0;
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "Unable to allocate memory for the WAV sample!");
    EXPECT_EQ(AllocCalls, 1);
    EXPECT_EQ(AllocLargest, 200u);
}

TEST_F(WideWav, ManyBlocksOfFramesDecodeInOrder) {
    // More frames than one read of the decoder holds, in 8 channels of 8 bytes.
    std::vector<double> values;
    Bytes data;
    for (int f = 0; f < 1000; f++) {
        for (int c = 0; c < 8; c++) {
            PutFloat64(data, (f % 200 - 100) / 128.0 + (c - 3.5) / 65536.0);
        }
    }
    std::string path = Put("long.wav", BuildWav(Format(3, 64, 8, data)));
    ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
    ASSERT_EQ(Instrument.Samples[0].Length, 1000u);
    for (int f = 0; f < 1000; f++) {
        ASSERT_EQ(Instrument.Samples[0].Data16[f], (f % 200 - 100) * 256) << "frame " << f;
    }
}

// A data chunk that claims more than the file holds is read as far as it goes and told, in
// frames, whichever reading takes it; a whole one, or one short of only a pad byte, is not.
TEST_F(WideWav, DataCutShortIsToldInPoints) {
    struct Case {
        const char *label;
        bool wide;
        uint16_t bits, channels;
        uint32_t claimed; // bytes the data chunk says it holds
        size_t held;      // bytes the file holds
        bool cut;
        uint32_t points, of;
    };
    // clang-format off
    const Case cases[] = {
        {"16-bit",              false, 16, 1, 200, 80, true,  40, 100},
        {"8-bit",               false, 8,  1, 100, 40, true,  40, 100},
        {"16-bit, harmola-tune", true, 16, 1, 200, 80, true,  40, 100},
        {"24-bit stereo",       true,  24, 2, 600, 243, true, 40, 100},
        {"whole",               true,  16, 1, 80,  80, false, 40, 40},
        {"odd size",            true,  16, 1, 81,  80, false, 40, 40},
        {"odd size, 8-bit",     false, 8,  1, 81,  80, true,  80, 81},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        InstrumentWide = c.wide;
        WavLayout layout = Format(1, c.bits, c.channels, Bytes(c.held, 0x40));
        layout.dataSize = c.claimed;
        std::string path = Put("cut.wav", BuildWav(layout));
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(Instrument.Samples[0].Length, c.points);
        EXPECT_EQ(SoundInfo.DataCut, c.cut);
        if (c.cut) {
            EXPECT_EQ(SoundInfo.PointsHeld, c.points);
            EXPECT_EQ(SoundInfo.PointsClaimed, c.of);
        }
    }
    // The next load forgets it.
    ClearInstrument();
    std::string path = Put("whole.wav", BuildWav(Format(1, 16, 1, Bytes(80, 0x40))));
    ASSERT_EQ(LoadWAV(path.c_str()), 0);
    EXPECT_FALSE(SoundInfo.DataCut);
}

// Hand-made ADPCM blocks: their points in order, the nibbles in the order each format keeps
// them, and a last block cut short giving the points its bytes hold.
TEST_F(WideWav, AdpcmBlocksDecodeInTheirOrder) {
    const uint8_t imaMono[] = {0xE8, 0x03, 0, 0, 0x87, 0, 0, 0,     // 1000, then nibbles 7, 8, 0...
                               0xFB, 0xFF, 0, 0, 0x77};             // -5, and half a group
    const uint8_t imaStereo[] = {100,  0, 0, 0, 0x9C, 0xFF, 0, 0,   // left 100, right -100
                                 0x07, 0, 0, 0, 0,    0,    0, 0};  // left's group, then right's
    const uint8_t msMono[] = {0, 16, 0, 200, 0, 100, 0, 0x10, 0xF0, // predictor 0, delta 16
                              1, 16, 0, 8,   0};                    // cut within its header
    struct Case {
        const char *label;
        WavLayout layout;
        const char *kind;
        std::vector<int16_t> points;
    };
    const Case cases[] = {
        {"IMA mono",
         Adpcm(0x11, 1, 8, 9, Bytes(std::begin(imaMono), std::end(imaMono))),
         "WAV, IMA ADPCM mono",
         {1000, 1011, 1009, 1010, 1011, 1012, 1013, 1014, 1015, -5}},
        {"IMA stereo",
         Adpcm(0x11, 2, 16, 9, Bytes(std::begin(imaStereo), std::end(imaStereo))),
         "WAV, IMA ADPCM stereo",
         {0, 6, 7, 7, 8, 8, 9, 9, 10}},
        {"MS mono",
         Adpcm(2, 1, 9, 6, Bytes(std::begin(msMono), std::end(msMono))),
         "WAV, MS ADPCM mono",
         {100, 200, 216, 216, 200, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        std::string path = Put("adpcm.wav", BuildWav(c.layout));
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_FALSE(SoundInfo.DataCut);
        const SampleInfo &sample = Instrument.Samples[0];
        EXPECT_EQ(std::vector<int16_t>(sample.Data16, sample.Data16 + sample.Length), c.points);
    }
}

// A block that names a predictor pair the format chunk lacks is refused, its buffer freed.
TEST_F(WideWav, AdpcmBlockOfAnUnknownPredictorIsRefused) {
    Bytes data = {0, 16, 0, 200, 0, 100, 0, 0x10, 0xF0, 7, 16, 0, 8, 0, 0, 0, 0, 0};
    Bytes file = BuildWav(Adpcm(2, 1, 9, 6, data));
    std::string path = Put("predictor.wav", file);
    EXPECT_LOAD_FAILED(LoadWAV(path.c_str()), "WAV ADPCM block names a predictor its format lacks");
    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
    EXPECT_EQ(ReadFile(path), file);
}

// MS ADPCM whose steps grow at every nibble, from the largest points and predictor pairs a file
// can hold: decoded, clipped, with no arithmetic that overflows (the sanitized build checks).
TEST_F(WideWav, MsAdpcmStepsThatGrowWithoutEndStayWithinRange) {
    // Pair 0, the step, the last two points, then the nibble of the largest growth.
    Bytes data(7 + 200, 0x88);
    const uint8_t head[7] = {0, 0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80};
    for (size_t i = 0; i < 7; i++) {
        data[i] = head[i];
    }
    WavLayout layout = Adpcm(2, 1, 207, 402, data, 1);
    layout.formatExtra[6] = 0xFF; // the pair (-32768 + 255, -32768 + 255)
    layout.formatExtra[7] = 0x80;
    layout.formatExtra[8] = 0xFF;
    layout.formatExtra[9] = 0x80;
    std::string path = Put("growing.wav", BuildWav(layout));
    ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
    EXPECT_EQ(Instrument.Samples[0].Length, 402u);
}

// The inst chunk's unshifted note and fine tune: told as the note at or below the sound and the
// cents above it, unless smpl told a root key; its two bytes are fields for --root-key whenever
// the chunk is whole, and a chunk too short to hold them is cut short.
TEST_F(WideWav, InstChunksTellTheirRootTheWavWay) {
    Bytes sampler;
    for (uint32_t v : {0u, 0u, 45351u, 62u, 0x40000000u, 0u, 0u, 0u, 0u}) {
        Put32(sampler, v);
    }
    auto inst = [](uint8_t note, int fine) {
        return MakeChunk("inst", {note, uint8_t(fine), 0, 0, 127, 1, 127, 0});
    };
    struct Case {
        const char *label;
        std::vector<WavChunk> chunks;
        bool has;
        int key;
        double cents;
        bool fields, cut;
    };
    const Case cases[] = {
        {"on its note", {inst(60, 0)}, true, 60, 0, true, false},
        {"sharp: a fine tune down", {inst(60, -50)}, true, 60, 50, true, false},
        {"flat: the note below", {inst(60, 1)}, true, 59, 99, true, false},
        {"note 0, flat", {inst(0, 10)}, false, 0, 0, true, false},
        {"note 128", {inst(128, 0)}, false, 0, 0, true, false},
        {"fine tune 51", {inst(60, 51)}, false, 0, 0, true, false},
        {"smpl first", {inst(40, 0), MakeChunk("smpl", sampler)}, true, 62, 25, true, false},
        {"cut short", {WavChunk{"inst", 6, {60, 0, 0, 0, 127, 1}}}, false, 0, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ClearInstrument();
        WavLayout layout = Format(1, 24, 1, Bytes(30, 0));
        layout.afterData = c.chunks;
        std::string path = Put("inst.wav", BuildWav(layout));
        ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_EQ(SoundInfo.HasRootKey, c.has);
        if (c.has) {
            EXPECT_EQ(SoundInfo.RootKey, c.key);
            EXPECT_DOUBLE_EQ(SoundInfo.RootCents, c.cents);
        }
        EXPECT_EQ(SaveField(Holds_InstNote) != nullptr, c.fields);
        EXPECT_EQ(SaveField(Holds_InstFineTune) != nullptr, c.fields);
        EXPECT_EQ(PatchSource.RootKeyCut, c.cut);
    }
}

// A data chunk of ADPCM that claims more blocks than the file holds is told in points.
TEST_F(WideWav, AdpcmCutShortIsToldInPoints) {
    Bytes file = BuildWav(Adpcm(0x11, 1, 8, 9, Bytes(24, 0)));
    file.resize(file.size() - 10); // a block and a half are left
    std::string path = Put("cut.wav", file);
    ASSERT_EQ(LoadWAV(path.c_str()), 0) << ReaderSaid().firstLine;
    EXPECT_TRUE(SoundInfo.DataCut);
    EXPECT_EQ(SoundInfo.PointsHeld, 9u + 1u);
    EXPECT_EQ(SoundInfo.PointsClaimed, 27u);
}

// Files sox writes companded and in ADPCM: the points sox decodes them to (the channels' mean,
// as its 16-bit decoding reads here), and a save of the rate that sox reads and that changes
// nothing else, the byte rate as each format defines it.
TEST_F(WideWav, SoxCompandedAndAdpcmFilesDecodeAndSaveAsSoxReadsThem) {
    if (system("sox --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    struct Case {
        const char *encoding; // sox's -e
        int channels;
        const char *kind;
    };
    const Case cases[] = {
        {"u-law", 1, "WAV, mu-law mono"},        {"u-law", 2, "WAV, mu-law stereo"},
        {"a-law", 1, "WAV, A-law mono"},         {"a-law", 2, "WAV, A-law stereo"},
        {"ima-adpcm", 1, "WAV, IMA ADPCM mono"}, {"ima-adpcm", 2, "WAV, IMA ADPCM stereo"},
        {"ms-adpcm", 1, "WAV, MS ADPCM mono"},   {"ms-adpcm", 2, "WAV, MS ADPCM stereo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " " << c.channels);
        std::string coded = Path("coded.wav");
        std::string plain = Path("plain.wav");
        // Two tones, one to a channel in stereo.
        std::string make = "sox -D -R -n -r 22050 -c " + std::to_string(c.channels);
        make += " -e " + std::string(c.encoding) + " '" + coded;
        make += "' synth 0.5 sine 440 sine 660 gain -3 2>/dev/null";
        ASSERT_EQ(system(make.c_str()), 0) << make;
        std::string decode = "sox -D -R '" + coded + "' -b 16 -e signed-integer '" + plain + "'";
        ASSERT_EQ(system(decode.c_str()), 0) << decode;

        ClearInstrument();
        ASSERT_EQ(LoadWAV(plain.c_str()), 0) << ReaderSaid().firstLine;
        const SampleInfo &sample = Instrument.Samples[0];
        std::vector<int16_t> expected(sample.Data16, sample.Data16 + sample.Length);
        ClearInstrument();
        ASSERT_EQ(LoadWAV(coded.c_str()), 0) << ReaderSaid().firstLine;
        EXPECT_STREQ(SoundInfo.Kind, c.kind);
        EXPECT_EQ(SampleFreq, 22050.0);
        // sox stops at the points the fact chunk counts; the last block's padding follows them.
        ASSERT_GE(sample.Length, expected.size());
        EXPECT_LT(sample.Length - expected.size(), 2100u);
        std::vector<int16_t> points(sample.Data16, sample.Data16 + expected.size());
        EXPECT_EQ(points, expected);

        Bytes before = ReadFile(coded);
        uint32_t align = before[32] | before[33] << 8;
        uint32_t perBlock = before[38] | before[39] << 8; // ADPCM's, behind cbSize
        bool adpcm = strstr(c.encoding, "adpcm") != nullptr;
        Instrument.Samples[0].Tuned = Tuned_Done;
        Instrument.Samples[0].TunedRate = 21987.6;
        ASSERT_EQ(SaveWAV(coded.c_str()), 0) << ReaderSaid().firstLine;
        Bytes expectedFile = before;
        Bytes rates;
        Put32(rates, 21987);
        Put32(rates, adpcm ? 21987 * align / perBlock : 21987 * align);
        std::copy(rates.begin(), rates.end(), expectedFile.begin() + 24);
        EXPECT_EQ(ReadFile(coded), expectedFile);
        std::string soxRate = "test \"$(sox --i -r '" + coded + "')\" = 21987";
        EXPECT_EQ(system(soxRate.c_str()), 0) << "sox reads the saved rate";
    }
}

} // namespace
