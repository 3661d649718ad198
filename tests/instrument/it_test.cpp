// Impulse Tracker modules, instruments and samples read as banks: headers, points, C5Speed fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "tests/instrument/fixture.h"
#include "tests/support/it_files.h"

namespace {

// Keeps one bank file open between Open and Load, the way the bank readers hold it, so a test
// opens bytes once and then loads entries by index in whatever order it likes. Results come back
// through the globals Instrument, SoundInfo, PatchSource and BankEntry, which Load resets first.
// Open may be called again and again within one test, since it closes the bank before it.
class ItFiles : public InstrumentFiles {
  protected:
    void TearDown() override {
        // The bank goes before the base fixture's teardown, which then finds neither the bank's
        // file open nor its sample held.
        Close();
        InstrumentFiles::TearDown();
    }

    // Opens the bytes as a bank reader is opened: 0, or 1 with the reader's message.
    int Open(const Bytes &bytes, const std::string &name = "test.it") {
        // Tests call Open in loops with the same file name, so the former bank is let go before
        // Put writes the new bytes under that name.
        Close();
        std::string path = Put(name, bytes);
        file = fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        // Cleared so that a message read after a failure is this opening's own, not one left by an
        // earlier case.
        InstrumentMessage = nullptr;
        InstrumentCause = Cause_None;
        SampleFile_Identify(file);
        int result = IT_Open(file, long(bytes.size()));
        // A refused bank is closed here, and the pointer nulled so that the later Close does not
        // close it a second time. HostileHeadersAreMessages counts open files right after a
        // refusal and relies on this.
        if (result != 0) {
            fclose(file);
            file = nullptr;
        }
        return result;
    }

    // Loads entry `index` as Bank_Load does.
    int Load(int index) {
        // The former entry's buffer is released before the memset below wipes the pointer to it;
        // the other way round each load would leak one.
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        memset(&SoundInfo, 0, sizeof SoundInfo);
        memset(&PatchSource, 0, sizeof PatchSource);
        memset(&BankEntry, 0, sizeof BankEntry);
        // Set after PatchSource is zeroed, or the memset would take the kind away again.
        PatchSource.Kind = File_IT;
        // A fixed starting rate, so that the rate of the entry loaded before cannot pass for this
        // one's. It is also what an entry whose header says 0 is expected to end with.
        SampleFreq = 8363;
        InstrumentMessage = nullptr;
        InstrumentCause = Cause_None;
        return IT_Load(file, index);
    }

    void Close() {
        // Works with nothing open as well, since both Open and TearDown call it without asking.
        // The reader is closed while its FILE is still valid, and the file after it.
        ReleaseInstrument();
        IT_Close();
        if (file != nullptr) {
            fclose(file);
            file = nullptr;
        }
    }

    // A null message becomes an empty string, because a std::string may not be built from a null
    // pointer. Assertions can then stream it whether or not there was an error.
    std::string Message() const { return InstrumentMessage == nullptr ? "" : InstrumentMessage; }

    // Null while no bank is open; owned by the fixture, which closes it in Close or when Open
    // fails.
    FILE *file = nullptr;
};

// Copies the loaded entry's points. Length counts points, not bytes, so this holds only for
// entries read as 16-bit ones; ModuleSamplesReadAsTheirHeadersSay checks that 8-bit samples are
// also given that kind.
std::vector<int16_t> Loaded() {
    const SampleInfo &sample = Instrument.Samples[0];
    return std::vector<int16_t>(sample.Data16, sample.Data16 + sample.Length);
}

// The 16-bit points the analysis sees for the sample's points: 8-bit ones scaled, the channels'
// mean with halves away from zero.
std::vector<int16_t> Expected(const ItSample &sample) {
    // Stereo points are laid out as the whole left channel and then the whole right one, so 1200
    // values are 600 frames and the right point of frame i is at frames + i.
    size_t frames = sample.stereo ? sample.points.size() / 2 : sample.points.size();
    // Times 256 an 8-bit point fills the 16-bit range: -128 becomes -32768 and 127 becomes 32512.
    int scale = sample.sixteen ? 1 : 256;
    std::vector<int16_t> points(frames);
    for (size_t i = 0; i < frames; i++) {
        int32_t left = sample.points[i] * scale;
        if (!sample.stereo) {
            points[i] = int16_t(left);
            continue;
        }
        int32_t sum = left + sample.points[frames + i] * scale;
        // Integer division drops the fraction towards zero, so one is first added away from zero:
        // 3 gives 4 / 2 = 2, -3 gives -4 / 2 = -2. Even sums are unharmed, as 4 gives 5 / 2 = 2.
        // The lowest sum, -65536, gives -32768 and still fits.
        points[i] = int16_t((sum + (sum > 0 ? 1 : -1)) / 2);
    }
    return points;
}

// Points that need every width: quiet stretches, steps across the sign's edges, full swings.
std::vector<int16_t> Rough(size_t count, bool sixteen, unsigned seed) {
    // The generator's sequence is fixed by the standard for a given seed, and the values are cut
    // down with a plain remainder rather than a library distribution, whose results may differ
    // between libraries. A failing case therefore fails alike everywhere.
    std::mt19937 random(seed);
    std::vector<int16_t> points(count);
    int limit = sixteen ? 32767 : 127;
    int32_t point = 0;
    for (size_t i = 0; i < count; i++) {
        // The character changes every 97 points and comes round again after 485: silence, steps up
        // to 3, up to 40, up to 700, then steps as wide as the whole range.
        int part = int(i / 97 % 5);
        int32_t span = part == 0 ? 0 : part == 1 ? 3 : part == 2 ? 40 : part == 3 ? 700 : 2 * limit;
        // The remainder runs from 0 to 2 * span, and taking span off centres it: for span 3, 0 to
        // 6 becomes -3 to 3. A span of 0 draws no number at all.
        int32_t step = span == 0 ? 0 : int32_t(random() % uint32_t(2 * span + 1)) - span;
        point += step;
        // Held within -limit - 1 to limit, which is -128 to 127 for 8 bits. The larger spans
        // overshoot often, so the points also sit on both ends of the range.
        point = point > limit ? limit : point < -limit - 1 ? -limit - 1 : point;
        points[i] = int16_t(point);
    }
    return points;
}

// Builds a 440 Hz sample in the asked form. A rate of 0 stays 0 in the header, but the tone itself
// is computed at 8363, as it cannot be drawn at no rate.
ItSample Tone(bool sixteen, bool stereo, ItPacking packing, uint32_t rate) {
    ItSample sample;
    sample.sixteen = sixteen;
    sample.stereo = stereo;
    sample.packing = packing;
    sample.c5Speed = rate;
    double amplitude = sixteen ? 20000 : 100;
    sample.points = ItTone(440, rate == 0 ? 8363 : rate, 2000, amplitude);
    if (stereo) {
        // The right channel has half the left's amplitude and follows it whole. A reader that took
        // one channel for both would give a different loudness from the mean, and the comparison
        // would catch it.
        std::vector<int16_t> right = ItTone(440, rate == 0 ? 8363 : rate, 2000, amplitude / 2);
        sample.points.insert(sample.points.end(), right.begin(), right.end());
    }
    return sample;
}

// A module of every kind of sample, headers out of order, an empty slot and one left out.
struct Kinds {
    const char *label;
    bool sixteen;
    bool stereo;
    ItPacking packing;
    // What the header holds; 0 is expected to be read as 8363.
    uint32_t rate;
    // The exact text expected in BankEntry.Kind. Both packings, 2.14 and 2.15, are told as
    // "compressed".
    const char *kind;
};
// clang-format off
const Kinds KindCases[] = {
    {"8-bit",              false, false, ItPlain,   22050, "IT 8-bit sample"},
    {"16-bit",             true,  false, ItPlain,   44100, "IT 16-bit sample"},
    {"8-bit stereo",       false, true,  ItPlain,   16000, "IT 8-bit stereo sample"},
    {"16-bit stereo",      true,  true,  ItPlain,   8000,  "IT 16-bit stereo sample"},
    {"packed 8-bit",       false, false, ItPack214, 11025, "IT compressed 8-bit sample"},
    {"packed 16-bit",      true,  false, ItPack214, 32000, "IT compressed 16-bit sample"},
    {"2.15 8-bit",         false, false, ItPack215, 9000,  "IT compressed 8-bit sample"},
    {"2.15 16-bit stereo", true,  true,  ItPack215, 48000, "IT compressed 16-bit stereo sample"},
    {"rate 0",             false, false, ItPlain,   0,     "IT 8-bit sample"},
};
// clang-format on

TEST_F(ItFiles, ModuleSamplesReadAsTheirHeadersSay) {
    ItModule module;
    for (const Kinds &c : KindCases) {
        module.samples.push_back(Tone(c.sixteen, c.stereo, c.packing, c.rate));
        // The label doubles as the sample's name, so a mix-up between entries shows in the name as
        // well as in the points.
        module.samples.back().name = c.label;
    }
    ItSample empty;
    empty.present = false;
    empty.name = "words in an empty slot";
    module.samples.push_back(empty);
    int count = int(module.samples.size());
    // The headers are written last sample first, against the order of the table. A reader that
    // walked the headers as they lie, instead of following the table's offsets, would return the
    // wrong entries.
    for (int k = count - 1; k >= 0; k--) {
        module.headerOrder.push_back(k);
    }
    Bytes bytes = BuildIt(module);
    ASSERT_EQ(Open(bytes), 0) << Message();
    ASSERT_EQ(IT_Count(), count);
    for (int k = 0; k < int(std::size(KindCases)); k++) {
        const Kinds &c = KindCases[k];
        SCOPED_TRACE(c.label);
        ASSERT_EQ(Load(k), 0) << Message();
        EXPECT_EQ(BankEntry.What, Bank_Sample);
        // 0 stands for no instrument of its own: a module's samples are numbered by their slot
        // alone, from 1.
        EXPECT_EQ(BankEntry.Instrument, 0);
        EXPECT_EQ(BankEntry.Number, k + 1);
        EXPECT_STREQ(BankEntry.Name, c.label);
        EXPECT_STREQ(BankEntry.Kind, c.kind);
        EXPECT_STREQ(Instrument.Name, "Test module");
        EXPECT_EQ(Instrument.SampleCount, 1);
        EXPECT_EQ(Instrument.Samples[0].Kind, Kind_WAV16);
        EXPECT_EQ(SampleFreq, c.rate == 0 ? 8363.0 : double(c.rate));
        EXPECT_EQ(Loaded(), Expected(module.samples[size_t(k)]));
        EXPECT_FALSE(SoundInfo.DataCut);
        EXPECT_FALSE(SoundInfo.HasLoop);
        // The one field: the header's C5Speed, as the file holds it.
        ASSERT_EQ(PatchSource.Count, 1);
        const Patch_Field &field = PatchSource.Fields[0];
        // The header is found through the file's own table, so the expected offset holds although
        // the headers were written in reverse.
        uint32_t at = ItSampleHeaderAt(bytes, k) + ItRateField;
        EXPECT_EQ(field.Holds, Holds_Rate);
        EXPECT_EQ(field.Coding, Coding_LE);
        EXPECT_EQ(field.Bytes, 4);
        // The entry is loaded as the sole sample of Instrument, so its field belongs to sample 0
        // whatever its slot in the module.
        EXPECT_EQ(field.Sample, 0);
        EXPECT_EQ(field.At, at);
        EXPECT_FALSE(field.Far);
        // The field carries the bytes as they stand in the file, not a value converted on the way.
        // The rate 0 case checks this best: four zero bytes are kept, while SampleFreq says 8363.
        EXPECT_EQ(memcmp(field.Old, bytes.data() + at, 4), 0);
        EXPECT_EQ(BankEntry.RateMin, 1u);
        EXPECT_EQ(BankEntry.RateMax, 9999999u);
    }
    // An empty slot loads without error. It keeps its name, as trackers use these for text, but
    // has no points and no field that could be patched.
    ASSERT_EQ(Load(count - 1), 0);
    EXPECT_EQ(BankEntry.What, Bank_Empty);
    EXPECT_STREQ(BankEntry.Name, "words in an empty slot");
    EXPECT_STREQ(BankEntry.Kind, "IT sample");
    EXPECT_EQ(Instrument.Samples[0].Length, 0u);
    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
    EXPECT_EQ(PatchSource.Count, 0);
}

TEST_F(ItFiles, EmptySlotsAreRowsOfNoSample) {
    ItModule module;
    module.samples.push_back(Tone(false, false, ItPlain, 8363));
    // Three ways of being empty are tried: no flag, a flag with a length of 0, and, for the last
    // slot, a sound sample whose slot is listed in emptyOffsets.
    ItSample flagged = Tone(false, false, ItPlain, 8363); // points, but no flag that they are there
    flagged.present = false;
    ItSample none = Tone(false, false, ItPlain, 8363); // the flag, but no points
    none.length = 0;
    module.samples.push_back(flagged);
    module.samples.push_back(none);
    module.samples.push_back(Tone(true, false, ItPlain, 8363));
    module.emptyOffsets = {3};
    ASSERT_EQ(Open(BuildIt(module)), 0) << Message();
    // Empty slots still count, so the samples behind them keep the numbers the tracker shows.
    ASSERT_EQ(IT_Count(), 4);
    for (int k = 1; k < 4; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(Load(k), 0) << Message();
        EXPECT_EQ(BankEntry.What, Bank_Empty);
        EXPECT_EQ(BankEntry.Number, k + 1);
        EXPECT_EQ(Instrument.Samples[0].Length, 0u);
        EXPECT_EQ(PatchSource.Count, 0);
    }
}

TEST_F(ItFiles, PlainPointsInEveryStoredForm) {
    struct Form {
        const char *label;
        bool sixteen;
        // The header's conversion bits, as the labels pair them: 1 for signed, 2 for big-endian, 4
        // for deltas. So 0x07 is signed, big-endian deltas.
        uint8_t convert;
    };
    // clang-format off
    const Form forms[] = {
        {"8-bit signed",             false, 0x01},
        {"8-bit unsigned",           false, 0x00},
        {"8-bit deltas",             false, 0x05},
        {"16-bit signed",            true,  0x01},
        {"16-bit unsigned",          true,  0x00},
        {"16-bit big-endian",        true,  0x03},
        {"16-bit big-endian deltas", true,  0x07},
    };
    // clang-format on
    for (const Form &form : forms) {
        for (bool stereo : {false, true}) {
            SCOPED_TRACE(std::string(form.label) + (stereo ? " stereo" : " mono"));
            ItSample sample;
            sample.sixteen = form.sixteen;
            sample.stereo = stereo;
            sample.convert = form.convert;
            // 600 frames either way, as stereo needs two values for each.
            sample.points = Rough(stereo ? 1200 : 600, form.sixteen, 7);
            ASSERT_EQ(Open(BuildIts(sample), "test.its"), 0) << Message();
            ASSERT_EQ(Load(0), 0) << Message();
            // Expected knows nothing of the conversion byte: however the points were stored, the
            // same ones must come back.
            EXPECT_EQ(Loaded(), Expected(sample));
        }
    }
}

TEST_F(ItFiles, PackedPointsComeBackPointForPoint) {
    struct Packing {
        const char *label;
        bool sixteen;
        ItPacking packing;
        // True packs at the full width throughout; false lets the packer change widths, so the
        // unpacker has to follow them.
        bool fixedWidth;
        // Points per channel. A block holds 0x8000 points of 8 bits or 0x4000 of 16, so 2 * 0x8000
        // + 77 makes blocks of 32768, 32768 and 77, and 2 * 0x4000 + 5 makes 16384, 16384 and 5.
        // Exactly 0x8000 checks that no further block is looked for.
        size_t count;
    };
    // clang-format off
    const Packing cases[] = {
        {"8-bit full width",          false, ItPack214, true,  5000},
        {"8-bit changing widths",     false, ItPack214, false, 5000},
        {"8-bit 2.15",                false, ItPack215, false, 5000},
        {"8-bit 2.15 full width",     false, ItPack215, true,  5000},
        {"8-bit over three blocks",   false, ItPack214, false, 2 * 0x8000 + 77},
        {"8-bit a block exactly",     false, ItPack215, false, 0x8000},
        {"16-bit full width",         true,  ItPack214, true,  5000},
        {"16-bit changing widths",    true,  ItPack214, false, 5000},
        {"16-bit 2.15",               true,  ItPack215, false, 5000},
        {"16-bit over three blocks",  true,  ItPack215, false, 2 * 0x4000 + 5},
        {"16-bit a point",            true,  ItPack214, false, 1},
    };
    // clang-format on
    for (const Packing &c : cases) {
        for (bool stereo : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (stereo ? " stereo" : " mono"));
            ItSample sample;
            sample.sixteen = c.sixteen;
            sample.stereo = stereo;
            sample.packing = c.packing;
            sample.fixedWidth = c.fixedWidth;
            // The count is also the seed, so the 8-bit cases of 5000 points pack the same sound in
            // different ways, and a failure in one of them points to its packing.
            sample.points = Rough(c.count * (stereo ? 2 : 1), c.sixteen, unsigned(c.count));
            ASSERT_EQ(Open(BuildIts(sample), "test.its"), 0) << Message();
            ASSERT_EQ(Load(0), 0) << Message();
            EXPECT_EQ(Loaded(), Expected(sample));
            EXPECT_FALSE(SoundInfo.DataCut);
        }
    }
}

// A block of the given fields, each `width` bits from the lowest bit of each byte up.
struct ItField {
    uint32_t value;
    int width;
};
// Lays the fields end to end with no gaps. {3, 9} fills the first byte with 3 and leaves its top
// bit, 0, as the lowest bit of the second; the next field starts at that byte's second bit.
Bytes HandBlock(const std::vector<ItField> &fields) {
    Bytes bits;
    int used = 0;
    for (const ItField &field : fields) {
        for (int i = 0; i < field.width; i++, used++) {
            if (used % 8 == 0) {
                bits.push_back(0);
            }
            bits.back() = uint8_t(bits.back() | ((field.value >> i) & 1u) << (used % 8));
        }
    }
    Bytes block;
    // The block opens with its size in bytes, which does not count these two bytes themselves.
    Put16(block, uint16_t(bits.size()));
    PutBytes(block, bits);
    return block;
}

TEST_F(ItFiles, HandPackedBlocksReadAsTheFormatSays) {
    struct Stream {
        const char *label;
        bool sixteen;
        // True for 2.15, where the running sum is summed once more. The same fields that give 3,
        // 4, 104, 101 then give 3, 7, 111 and 212, which wraps to -44 in 8 bits.
        bool twice;
        // The 8-bit case, step by step: 3 is a point. 0x101 has the top bit set, so the width
        // becomes 1 + 1 = 2. 1 adds one, giving 4. 2 is the lowest 2-bit value, so 3 bits follow:
        // 6 + 1 = 7, which is not below the old width and skips it, giving 8. 100 gives 104. 123 +
        // 7 picks width 7. 0x7D is -3 in 7 bits, giving 101.
        std::vector<ItField> fields;
        std::vector<int16_t> points; // as stored, before 8-bit ones are scaled
    };
    // Each change of width: from 9 or 17 bits by the top bit, from 1 to 6 by the lowest value and
    // 3 or 4 bits, from 7 to 16 by the values about the sign's edge.
    // clang-format off
    const Stream cases[] = {
        {"8-bit", false, false,
         {{3, 9}, {0x100 | 1, 9}, {1, 2}, {2, 2}, {6, 3}, {100, 8}, {123 + 7, 8}, {0x7D, 7}},
         {3, 4, 104, 101}},
        {"8-bit 2.15", false, true,
         {{3, 9}, {0x100 | 1, 9}, {1, 2}, {2, 2}, {6, 3}, {100, 8}, {123 + 7, 8}, {0x7D, 7}},
         {3, 7, 111, -44}},
        {"16-bit", true, false,
         {{5, 17}, {0x10000 | 2, 17}, {1, 3}, {7, 3}, {4, 3}, {10, 4}, {1000, 12}, {2039 + 15, 12},
          {0xF830, 16}},
         {5, 6, 5, 1005, -995}},
    };
    // clang-format on
    for (const Stream &c : cases) {
        SCOPED_TRACE(c.label);
        ItSample sample;
        sample.sixteen = c.sixteen;
        sample.packing = c.twice ? ItPack215 : ItPack214;
        // Given by hand, since the sample has no points yet when the file is built.
        sample.length = uint32_t(c.points.size());
        // The 16-bit case goes the same way: 5, then 2 + 1 = width 3, then 1 and 7, which is -1,
        // for 6 and 5. 4 is the lowest value, and 10 + 1 = 11 skips the old width to 12. 1000
        // gives 1005. 2039 + 15 picks 15, which skips 12 to become 16, and 0xF830 is -2000, giving
        // -995.
        sample.data = HandBlock(c.fields);
        ASSERT_EQ(Open(BuildIts(sample), "test.its"), 0) << Message();
        ASSERT_EQ(Load(0), 0) << Message();
        // Filled in after the build, so that Expected can scale them as it does those of other
        // samples.
        sample.points = c.points;
        EXPECT_EQ(Loaded(), Expected(sample));
    }
}

TEST_F(ItFiles, ChangingWidthsTakeFewerBytes) {
    // The packer's widths are the ones the unpacking follows: a quiet sample packs small.
    std::vector<int16_t> quiet = Rough(4000, false, 3);
    for (int16_t &point : quiet) {
        // Brings the points from -128 to 127 down to -4 to 3, so their differences need few bits.
        point = int16_t(point / 32);
    }
    // Only the last argument differs, and it asks for the full width throughout. Were the packer
    // to stay at full width by itself, the tests of changing widths would pass without testing
    // them.
    EXPECT_LT(ItPack(quiet, false, false, false).size(), ItPack(quiet, false, false, true).size());
}

TEST_F(ItFiles, LoopsAndSustainLoops) {
    struct Loop {
        const char *label;
        uint8_t flags;
        // As in the file, where an end is the first point behind the loop.
        uint32_t begin, end, sustainBegin, sustainEnd;
        bool has;
        // As SoundInfo tells it, where the end is the loop's last point: 100 to 500 in the file
        // becomes 100 to 499. An end of 2000 is still good in these samples of 2000 points, while
        // 2001 is refused.
        uint32_t start, last;
        int type;
    };
    // clang-format off
    const Loop cases[] = {
        {"forward",               0x10,        100, 500, 0,   0,   true,  100, 499, SoundLoop_Forward},
        {"ping-pong",             0x10 | 0x40, 0,   2000, 0,  0,   true,  0,   1999, SoundLoop_Alternating},
        {"sustain",               0x20,        0,   0,   10,  20,  true,  10,  19,  SoundLoop_Forward},
        {"sustain ping-pong",     0x20 | 0x80, 0,   0,   10,  20,  true,  10,  19,  SoundLoop_Alternating},
        {"loop before sustain",   0x30,        1,   9,   10,  20,  true,  1,   8,   SoundLoop_Forward},
        {"flag off",              0x00,        100, 500, 0,   0,   false, 0,   0,   0},
        {"past the end",          0x10,        100, 2001, 0,  0,   false, 0,   0,   0},
        {"backwards",             0x10,        500, 100, 0,   0,   false, 0,   0,   0},
        {"bad loop, good sustain",0x30,        5,   5,   10,  20,  true,  10,  19,  SoundLoop_Forward},
    };
    // clang-format on
    for (const Loop &c : cases) {
        SCOPED_TRACE(c.label);
        // The loop is tried first and the sustain loop only when the first is off or unusable.
        // With both flags set, 1 to 9 wins over 10 to 20, but 5 to 5 holds no points and gives way
        // to it.
        ItSample sample = Tone(false, false, ItPlain, 8363);
        sample.loopFlags = c.flags;
        sample.loopBegin = c.begin;
        sample.loopEnd = c.end;
        sample.sustainBegin = c.sustainBegin;
        sample.sustainEnd = c.sustainEnd;
        ASSERT_EQ(Open(BuildIts(sample), "test.its"), 0) << Message();
        ASSERT_EQ(Load(0), 0) << Message();
        EXPECT_EQ(SoundInfo.HasLoop, c.has);
        // Without a loop the other fields are not looked at.
        if (c.has) {
            EXPECT_EQ(SoundInfo.LoopStart, c.start);
            EXPECT_EQ(SoundInfo.LoopEnd, c.last);
            EXPECT_EQ(SoundInfo.LoopType, c.type);
        }
    }
}

TEST_F(ItFiles, InstrumentsNameTheSamplesTheyPlay) {
    ItModule module;
    for (int k = 0; k < 3; k++) {
        module.samples.push_back(Tone(false, false, ItPlain, 8363));
    }
    // The numbers in each instrument are the samples it plays, counted from 1. The third plays
    // none and must not turn up in any detail.
    module.instruments.push_back({"one", {1}});
    module.instruments.push_back({"two", {1, 2}});
    module.instruments.push_back({"none", {}});
    // With these five, sample 2 is played by six instruments, 2 and 4 to 8. The detail names four
    // and counts the other two, which keeps the text short.
    for (int i = 0; i < 5; i++) {
        module.instruments.push_back({"more", {2}});
    }
    // An instrument without a name is told by its number alone, with no empty quotes.
    module.instruments.push_back({"", {3}});
    ASSERT_EQ(Open(BuildIt(module)), 0) << Message();
    const char *details[] = {"instruments 1 \"one\", 2 \"two\"",
                             "instruments 2 \"two\", 4 \"more\", 5 \"more\", 6 \"more\" and 2 more",
                             "instrument 9"};
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(Load(k), 0) << Message();
        EXPECT_STREQ(BankEntry.Detail, details[k]) << k;
    }
}

TEST_F(ItFiles, InstrumentFilesAndSampleFiles) {
    std::vector<ItSample> samples = {Tone(true, false, ItPack215, 22050),
                                     Tone(false, true, ItPlain, 11025)};
    samples[0].name = "first";
    samples[1].name = "second";
    Bytes iti = BuildIti({"Strings", {}}, samples);
    ASSERT_EQ(Open(iti, "test.iti"), 0) << Message();
    ASSERT_EQ(IT_Count(), 2);
    const char *kinds[] = {"ITI compressed 16-bit sample", "ITI 8-bit stereo sample"};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(Load(k), 0) << Message();
        // An instrument file holds one instrument, so its samples belong to number 1, unlike those
        // of a module or a sample file, which say 0.
        EXPECT_EQ(BankEntry.Instrument, 1);
        EXPECT_EQ(BankEntry.Number, k + 1);
        EXPECT_STREQ(BankEntry.Kind, kinds[k]);
        EXPECT_STREQ(BankEntry.Name, samples[size_t(k)].name.c_str());
        // With a single instrument, the detail gives its name and leaves the number out.
        EXPECT_STREQ(BankEntry.Detail, "instrument \"Strings\"");
        EXPECT_STREQ(Instrument.Name, "Strings");
        EXPECT_EQ(SampleFreq, double(samples[size_t(k)].c5Speed));
        EXPECT_EQ(Loaded(), Expected(samples[size_t(k)]));
        ASSERT_EQ(PatchSource.Count, 1);
        EXPECT_EQ(PatchSource.Fields[0].At, ItiSampleHeaderAt(k) + ItRateField);
    }

    ItSample alone = Tone(true, false, ItPack214, 12345);
    // Opened over the two-sample instrument file; the count of 1 below shows that nothing of the
    // former bank lingers.
    ASSERT_EQ(Open(BuildIts(alone), "test.its"), 0) << Message();
    ASSERT_EQ(IT_Count(), 1);
    ASSERT_EQ(Load(0), 0) << Message();
    EXPECT_EQ(BankEntry.Instrument, 0);
    EXPECT_STREQ(BankEntry.Kind, "ITS compressed 16-bit sample");
    EXPECT_EQ(SampleFreq, 12345.0);
    // A sample file starts with the sample header itself, so the field's place in the header is
    // its place in the file.
    EXPECT_EQ(PatchSource.Fields[0].At, uint32_t(ItRateField));
    EXPECT_EQ(Loaded(), Expected(alone));
}

TEST_F(ItFiles, DataPastTheEndIsCutShort) {
    struct Cut {
        const char *label;
        bool sixteen;
        bool stereo;
        ItPacking packing;
        // Points per channel, as the header goes on claiming after the cut.
        size_t count;
        size_t keep; // bytes of data left
        // The points that can still be used. Half a point is dropped, so 401 bytes of 16-bit data
        // hold 200. Stereo needs both channels: 1300 bytes are 1000 left points and 300 right
        // ones, so 300 frames, and 700 bytes reach no right point at all. A packed block counts
        // only when it is whole.
        uint32_t held;
    };
    // clang-format off
    const Cut cases[] = {
        {"8-bit",                  false, false, ItPlain,   1000, 400,  400},
        {"16-bit, half a point",   true,  false, ItPlain,   1000, 401,  200},
        {"stereo, in the second",  false, true,  ItPlain,   1000, 1300, 300},
        {"stereo, in the first",   false, true,  ItPlain,   1000, 700,  0},
        {"packed, in a block",     false, false, ItPack214, 0x8000 + 10, 100, 0},
        {"packed, second block",   false, false, ItPack214, 0x8000 + 10, 0,   0x8000},
        {"nothing",                true,  false, ItPlain,   1000, 0,    0},
    };
    // clang-format on
    for (const Cut &c : cases) {
        SCOPED_TRACE(c.label);
        ItSample sample;
        sample.sixteen = c.sixteen;
        sample.stereo = c.stereo;
        sample.packing = c.packing;
        sample.fixedWidth = true;
        sample.points = Rough(c.count * (c.stereo ? 2 : 1), c.sixteen, 5);
        Bytes bytes = BuildIts(sample);
        // The packed cases keep their first block whole and `keep` bytes of what follows.
        size_t keep = c.keep;
        if (c.packing != ItPlain && c.held > 0) {
            // The first block's size is read from its own two bytes, low byte first, and those two
            // are added to it. Only the case that keeps a first block comes here.
            keep = 2 + size_t(bytes[0x50] | bytes[0x51] << 8) + c.keep;
        }
        // The sample header takes 0x50 bytes and the data starts right behind it, so the cut never
        // touches the header and the opening still succeeds.
        bytes.resize(0x50 + keep);
        ASSERT_EQ(Open(bytes, "test.its"), 0) << Message();
        if (c.held == 0) {
            // None of its points: the entry's message, and no points to analyse.
            EXPECT_EQ(Load(0), 1);
            EXPECT_EQ(Message(), "The IT file is cut short before this sample's data.");
            EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
            continue;
        }
        ASSERT_EQ(Load(0), 0) << Message();
        EXPECT_EQ(BankEntry.What, Bank_Sample);
        EXPECT_EQ(Instrument.Samples[0].Length, c.held);
        EXPECT_TRUE(SoundInfo.DataCut);
        // Held and claimed are both per channel, so the two can be compared for stereo as well.
        EXPECT_EQ(SoundInfo.PointsHeld, c.held);
        EXPECT_EQ(SoundInfo.PointsClaimed, uint32_t(c.count));
        std::vector<int16_t> expected = Expected(sample);
        // What is left must be the true start of the sound, not just the right number of points.
        expected.resize(c.held);
        EXPECT_EQ(Loaded(), expected);
    }
}

// A packed ITS sample of the given stored data.
Bytes PackedIts(const Bytes &data, uint32_t length, bool sixteen) {
    // The data goes into the file as given, block sizes included, which allows blocks that the
    // packer would not write.
    ItSample sample;
    sample.packing = ItPack214;
    sample.sixteen = sixteen;
    sample.length = length;
    sample.data = data;
    return BuildIts(sample);
}

TEST_F(ItFiles, PackedBlocksThatLieAreMessages) {
    struct Lie {
        const char *label;
        Bytes data;
        uint32_t length;
        bool sixteen;
        const char *message;
    };
    // Points start at 9 bits, or 17 for 16-bit samples. Two bytes therefore hold one 8-bit point
    // with 7 bits left over, too few for the second, and fall one bit short of a single 16-bit
    // point.
    const char *shortBlock = "The IT file is damaged: a compressed block ends before its points.";
    const char *badWidth =
        "The IT file is damaged: a compressed block names a width points cannot have.";
    // clang-format off
    const Lie cases[] = {
        // 9 bits of 0x1FF change the width to (0x1FF + 1) & 0xFF = 0.
        {"8-bit width 0",           {2, 0, 0xFF, 0x01},        10, false, badWidth},
        // 0x109: width 10, more than 8-bit points have.
        {"8-bit width 10",          {2, 0, 0x09, 0x01},        10, false, badWidth},
        // 17 bits of 0x10011: width 18.
        {"16-bit width 18",         {3, 0, 0x11, 0x00, 0x01},  10, true,  badWidth},
        {"8-bit block too short",   {2, 0, 0x00, 0x00},        2,  false, shortBlock},
        {"16-bit block too short",  {2, 0, 0x00, 0x00},        1,  true,  shortBlock},
        {"no bytes for its points", {0, 0},                    1,  false, shortBlock},
        // One byte cannot hold 9 points of even a bit each.
        {"more points than bits",   {1, 0, 0x00},              9,  false, shortBlock},
    };
    // clang-format on
    for (const Lie &c : cases) {
        SCOPED_TRACE(c.label);
        // The header is sound, so the bank opens; the lie comes out only when the entry is
        // unpacked.
        ASSERT_EQ(Open(PackedIts(c.data, c.length, c.sixteen), "test.its"), 0) << Message();
        EXPECT_EQ(Load(0), 1);
        EXPECT_EQ(Message(), c.message);
        // The buffer must not stay behind half filled.
        EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
        EXPECT_EQ(OpenFileCount(), openFiles + 1) << "only the bank is open";
    }
}

TEST_F(ItFiles, HostileHeadersAreMessages) {
    ItModule module;
    module.samples.push_back(Tone(false, false, ItPlain, 8363));
    module.samples.push_back(Tone(true, false, ItPack214, 8363));
    module.instruments.push_back({"lead", {1, 2}});
    Bytes good = BuildIt(module);
    uint32_t second = ItSampleHeaderAt(good, 1);
    // The header holds the file offset of its points at 0x48.
    uint32_t firstData = GetLE32(good.data() + ItSampleHeaderAt(good, 0) + 0x48);
    // Behind the 0xC0 bytes of the module's header come the orders, a byte each, then a 4-byte
    // offset for the one instrument, then those of the samples. The last 4 steps over the first
    // sample, so this is the second one's entry. Only the low byte of the order count is read,
    // which will do for fewer than 256 orders.
    size_t table = 0xC0 + size_t(good[0x20]) + 4 * 1 + 4;
    // Overwrites bytes in a copy, so each case differs from the good module in one place only.
    auto with = [&](size_t at, std::vector<uint8_t> values) {
        Bytes bytes = good;
        for (size_t i = 0; i < values.size(); i++) {
            bytes[at + i] = values[i];
        }
        return bytes;
    };
    // Low byte first, as the table stores its offsets: 0xFFFFFFF0 becomes F0 FF FF FF.
    auto offset = [](uint32_t value) {
        return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                    uint8_t(value >> 24)};
    };
    struct Hostile {
        const char *label;
        // The two offsets past the end differ in kind. Size - 10 starts inside the file but has no
        // room for a header. 0xFFFFFFF0 plus the header's 0x50 would wrap to 0x40 in 32 bits and
        // look as if it lay inside.
        Bytes bytes;
        const char *message;
    };
    const Hostile cases[] = {
        {"no signature", with(0, {'I', 'M', 'P', 'X'}),
         "Not an Impulse Tracker module, instrument or sample (no IMPM, IMPI or IMPS)."},
        {"65535 samples", with(0x24, {0xFF, 0xFF}),
         "The IT file is damaged: its table of samples is cut short."},
        {"65535 instruments", with(0x22, {0xFF, 0xFF}),
         "The IT file is damaged: its table of samples is cut short."},
        {"65535 orders", with(0x20, {0xFF, 0xFF}),
         "The IT file is damaged: its table of samples is cut short."},
        {"a header past the end", with(table, offset(uint32_t(good.size()) - 10)),
         "The IT file is damaged: a sample header lies past its end."},
        {"a header far past the end", with(table, offset(0xFFFFFFF0u)),
         "The IT file is damaged: a sample header lies past its end."},
        {"a header not there", with(table, offset(second + 1)),
         "The IT file is damaged: a sample header is not where its table says."},
        {"a header named twice", with(table, offset(ItSampleHeaderAt(good, 0))),
         "The IT file is damaged: two samples' points lie over each other."},
        {"points named twice", with(second + 0x48, offset(firstData + 100)),
         "The IT file is damaged: two samples' points lie over each other."},
    };
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Open(c.bytes), 1);
        EXPECT_EQ(Message(), c.message);
        // A refused bank offers no entries, not even those whose headers were read before the bad
        // one.
        EXPECT_EQ(IT_Count(), 0);
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
    // An instrument that lies names nothing, and the samples are read as ever.
    size_t instrumentTable = 0xC0 + size_t(good[0x20]);
    // Bytes at the start of the offsets behind the orders are the instrument's. Its offset only
    // serves the detail text, so a bad one costs that text and not the samples.
    ASSERT_EQ(Open(with(instrumentTable, offset(0xFFFFFFF0u))), 0) << Message();
    ASSERT_EQ(Load(0), 0) << Message();
    EXPECT_STREQ(BankEntry.Detail, "");
    EXPECT_EQ(BankEntry.What, Bank_Sample);
}

TEST_F(ItFiles, OpeningReadsNoPointsAndAnEntryWithoutMemoryLeavesTheOthers) {
    ItModule module;
    module.samples = {Tone(false, false, ItPlain, 8363), Tone(true, false, ItPack214, 8363),
                      Tone(true, true, ItPlain, 8363)};
    ASSERT_EQ(Open(BuildIt(module)), 0) << Message();
    EXPECT_EQ(AllocCalls, 0) << "the headers only";
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        // AllocCalls is the number of the next request, so that very request is the one refused.
        // Setting -1 afterwards refuses none.
        AllocRefuseAt = AllocCalls;
        EXPECT_EQ(Load(k), 1);
        EXPECT_EQ(Message(), "Unable to allocate memory for the IT sample!");
        EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
        AllocRefuseAt = -1;
        // The same entry loads once memory is there: a refusal must leave the bank open and its
        // headers usable.
        ASSERT_EQ(Load(k), 0) << Message();
        EXPECT_EQ(Loaded(), Expected(module.samples[size_t(k)]));
    }
}

TEST_F(ItFiles, TheMostSamplesATableCanName) {
    // 65535 slots, every one empty but the last, which lies behind all of their headers.
    ItModule module;
    module.samples.assign(65535, ItSample());
    for (int k = 0; k < 65534; k++) {
        module.samples[size_t(k)].present = false;
        module.samples[size_t(k)].points.clear();
        // Listed as empty as well as unflagged and without points.
        module.emptyOffsets.push_back(k);
    }
    // Packed and behind the longest table a 16-bit count allows, so both the last index and the
    // offsets far into the file are put to use.
    module.samples.back() = Tone(false, false, ItPack215, 8363);
    module.notes = false;
    Bytes bytes = BuildIt(module);
    ASSERT_EQ(Open(bytes), 0) << Message();
    ASSERT_EQ(IT_Count(), 65535);
    ASSERT_EQ(Load(65534), 0) << Message();
    EXPECT_EQ(BankEntry.Number, 65535);
    EXPECT_EQ(Loaded(), Expected(module.samples.back()));
    // Going back to an early slot after the last one must still work.
    ASSERT_EQ(Load(1000), 0) << Message();
    EXPECT_EQ(BankEntry.What, Bank_Empty);
}

TEST_F(ItFiles, EveryCutOfEveryKindIsAMessageOrARowCutShort) {
    ItModule module;
    module.samples.push_back(Tone(false, true, ItPlain, 8363));
    module.samples.push_back(Tone(true, false, ItPack215, 8363));
    module.instruments.push_back({"lead", {1, 2}});
    std::vector<ItSample> samples = {Tone(false, false, ItPack214, 8363),
                                     Tone(true, true, ItPlain, 8363)};
    const Bytes files[] = {BuildIt(module), BuildIti({"pad", {}}, samples), BuildIts(samples[0])};
    const char *names[] = {"cut.it", "cut.iti", "cut.its"};
    for (int f = 0; f < 3; f++) {
        const Bytes &whole = files[f];
        // Counts the entries told as cut, whether refused with the message or loaded in part.
        int cutShort = 0;
        // Tries each length below 1400, where the headers and tables lie thickest, and then steps
        // by 97 to keep the run short. An odd step also cuts 16-bit points in half. The whole file
        // is left out, since nothing is missing from it.
        for (size_t size = 1; size < whole.size(); size += size < 1400 ? 1 : 97) {
            SCOPED_TRACE(std::string(names[f]) + " cut to " + std::to_string(size));
            Bytes cut(whole.begin(), whole.begin() + long(size));
            // Refusal is a fair outcome for a cut through the headers, as long as it comes with a
            // message.
            if (Open(cut, names[f]) != 0) {
                EXPECT_FALSE(Message().empty());
                continue;
            }
            for (int k = 0; k < IT_Count(); k++) {
                int result = Load(k);
                if (result != 0) {
                    EXPECT_FALSE(Message().empty());
                    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
                    cutShort += Message() == "The IT file is cut short before this sample's data.";
                    continue;
                }
                uint32_t length = Instrument.Samples[0].Length;
                // Even packed points take at least a bit each, so a file of this many bytes cannot
                // hold more. A larger length would mean that the header's claim was believed.
                EXPECT_LE(size_t(length), 8 * size);
                if (SoundInfo.DataCut) {
                    EXPECT_EQ(SoundInfo.PointsHeld, length);
                    // Told as cut means that something is missing: equal numbers would contradict
                    // the flag.
                    EXPECT_LT(SoundInfo.PointsHeld, SoundInfo.PointsClaimed);
                }
                cutShort += SoundInfo.DataCut ? 1 : 0;
            }
        }
        // Without this the loop could pass with each cut refused at opening, and the reading of
        // partial data would go untested.
        EXPECT_GT(cutShort, 0) << names[f] << ": the cuts through the data are told";
    }
}

} // namespace
