// MOD modules: the signatures and the patterns they size, the sample records, Soundtracker's
// 15-sample files, the finetune that a save writes, and damaged files.
#include <cmath>
#include <cstring>

#include "instrument/bank.h"
#include "tests/instrument/fixture.h"
#include "tests/instrument/module_reader.h"
#include "tests/support/mod_files.h"

namespace {

std::vector<int8_t> Ramp(int count, int start, int step) {
    std::vector<int8_t> points;
    for (int i = 0; i < count; i++) {
        points.push_back(int8_t(uint8_t(start + step * i)));
    }
    return points;
}

std::vector<int16_t> Wide(const std::vector<int8_t> &points) {
    std::vector<int16_t> wide;
    for (int8_t point : points) {
        wide.push_back(int16_t(point * 256));
    }
    return wide;
}

double PalRate(int period) { return 7093789.2 / (2.0 * period); }

// Three records: a sample, an empty slot, a looped sample with a negative finetune.
ModLayout ThreeSamples(const std::string &tag, int channels) {
    ModLayout layout;
    layout.tag = tag;
    layout.channels = channels;
    ModSample bass;
    bass.name = "bass";
    bass.points = Ramp(64, -100, 3);
    ModSample empty;
    empty.name = "just a comment";
    ModSample lead;
    lead.name = "lead";
    lead.points = Ramp(100, 7, -5);
    lead.finetune = 0x0F;
    lead.loopStart = 10;
    lead.loopLength = 20;
    layout.samples = {bass, empty, lead};
    return layout;
}

const char NotModule[] = "The file is not a ProTracker or Soundtracker module.";

class ModFiles : public InstrumentFiles {
  protected:
    ModuleRead Read(const Bytes &bytes) { return ReadModule(ModReader, Path("test.mod"), bytes); }
};

// The signature says how many channels each pattern row holds, and so where the points start.
TEST_F(ModFiles, EachSignatureSizesThePatternsBeforeThePoints) {
    struct Case {
        const char *tag;
        int channels;
        std::vector<uint8_t> orders;
        size_t dataAt; // 1084 and the patterns' bytes
    };
    const Case cases[] = {
        {"M.K.", 4, {0, 3, 1}, 1084 + 4 * 1024},     {"M!K!", 4, {2, 0}, 1084 + 3 * 1024},
        {"FLT4", 4, {1}, 1084 + 2 * 1024},           {"FLT8", 8, {0, 4, 2}, 1084 + 6 * 1024},
        {"2CHN", 2, {0, 3}, 1084 + 4 * 512},         {"6CHN", 6, {0, 3}, 1084 + 4 * 1536},
        {"12CH", 12, {3, 3}, 1084 + 4 * 3072},       {"32CH", 32, {0, 1, 2, 3}, 1084 + 4 * 8192},
        {"M.K.", 4, {0, 0, 0, 9}, 1084 + 10 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        ModLayout layout = ThreeSamples(c.tag, c.channels);
        layout.orders = c.orders;
        EXPECT_EQ(ModDataOffset(layout, 0), c.dataAt);
        ModuleRead read = Read(BuildMod(layout));
        ASSERT_EQ(read.opened, 0) << read.message;
        ASSERT_EQ(read.entries.size(), 31u);
        EXPECT_EQ(read.entries[0].points, Wide(layout.samples[0].points));
        EXPECT_EQ(read.entries[2].points, Wide(layout.samples[2].points));
        EXPECT_FALSE(read.entries[2].info.DataCut);
    }
}

// Every order counts, the ones past the song's length too, as ProTracker counts them.
TEST_F(ModFiles, OrdersPastTheSongStillCountPatterns) {
    ModLayout layout = ThreeSamples("M.K.", 4);
    std::vector<uint8_t> orders(128, 0);
    orders[0] = 1;
    orders[100] = 5; // past the song's length of 1
    layout.orders = orders;
    Bytes file = BuildMod(layout);
    file[950] = 1;
    EXPECT_EQ(ModDataOffset(layout, 0), 1084u + 6 * 1024);
    ModuleRead read = Read(file);
    ASSERT_EQ(read.opened, 0) << read.message;
    EXPECT_EQ(read.entries[0].points, Wide(layout.samples[0].points));
}

TEST_F(ModFiles, EachRecordIsAnEntryWithItsOwnFieldsOnly) {
    ModLayout layout = ThreeSamples("M.K.", 4);
    layout.title = "my song";
    layout.samples[0].name = "bass \x01 drum   ";
    ModuleRead read = Read(BuildMod(layout));
    ASSERT_EQ(read.opened, 0) << read.message;
    ASSERT_EQ(read.entries.size(), 31u);
    for (int k = 0; k < 31; k++) {
        SCOPED_TRACE(k);
        const LoadedEntry &e = read.entries[size_t(k)];
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.entry.Number, k + 1);
        EXPECT_EQ(e.entry.Instrument, 0);
        EXPECT_STREQ(e.entry.Kind, "MOD 8-bit sample");
        EXPECT_EQ(e.sampleCount, 1);
        EXPECT_EQ(e.kind, Kind_WAV16);
        bool sample = k == 0 || k == 2;
        EXPECT_EQ(e.entry.What, sample ? Bank_Sample : Bank_Empty);
        if (!sample) {
            EXPECT_TRUE(e.points.empty());
            EXPECT_EQ(e.source.Count, 0);
            continue;
        }
        // One field, the finetune's nibble, with the record's byte as read.
        ASSERT_EQ(e.source.Count, 1);
        const Patch_Field &field = e.source.Fields[0];
        EXPECT_EQ(field.Holds, Holds_ModFinetune);
        EXPECT_EQ(field.At, ModFinetuneOffset(k));
        EXPECT_EQ(field.Bytes, 1);
        EXPECT_EQ(field.Bits, 4);
        EXPECT_EQ(field.Shift, 0);
        EXPECT_EQ(field.Sample, 0);
        EXPECT_EQ(field.Old[0], layout.samples[size_t(k)].finetune);
        EXPECT_EQ(e.outOfRange, "out of range for MOD finetune");
        // A semitone down and 7/8 of one up from finetune 0: 7822.0 and 8716.8 Hz.
        EXPECT_EQ(e.entry.RateMin, 7822u);
        EXPECT_EQ(e.entry.RateMax, 8717u);
        EXPECT_LT(e.entry.RateMin, PalRate(453));
        EXPECT_GT(e.entry.RateMax, PalRate(407));
    }
    EXPECT_STREQ(read.entries[0].entry.Name, "bass . drum");
    EXPECT_STREQ(read.entries[1].entry.Name, "just a comment");
    EXPECT_STREQ(read.entries[2].entry.Name, "lead");
    EXPECT_FALSE(read.entries[0].info.HasLoop) << "a loop of one word is none";
    const Sound_Info &loop = read.entries[2].info;
    EXPECT_TRUE(loop.HasLoop);
    EXPECT_EQ(loop.LoopStart, 20u);
    EXPECT_EQ(loop.LoopEnd, 59u);
}

// The nibble is a finetune of -8 to 7, whatever the high bits hold; the sample plays C-2 at that
// finetune's period.
TEST_F(ModFiles, TheFinetuneNibbleGivesTheRateOfItsC2Period) {
    struct Case {
        uint8_t byte;
        int period;
    };
    const Case cases[] = {{0x00, 428}, {0x01, 425}, {0x04, 416}, {0x07, 407}, {0x08, 453},
                          {0x0B, 444}, {0x0D, 437}, {0x0F, 431}, {0xF3, 419}, {0x18, 453}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.byte));
        ModLayout layout = ThreeSamples("M.K.", 4);
        layout.samples[0].finetune = c.byte;
        ModuleRead read = Read(BuildMod(layout));
        ASSERT_EQ(read.opened, 0) << read.message;
        EXPECT_DOUBLE_EQ(read.entries[0].rate, PalRate(c.period));
    }
    EXPECT_NEAR(PalRate(428), 8287.14, 0.01);
}

// A finetune's C-2 rate gives it back; between two, the nearer; beyond the ends, the end one.
// Each step is near 1/8 semitone.
TEST(ModFinetunes, TheNearestFinetuneToARate) {
    for (int f = -8; f <= 7; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(Patch_ModFinetune(Patch_ModRate(f)), f);
        EXPECT_NEAR(1200 * std::log2(Patch_ModRate(f) / Patch_ModRate(0)), 12.5 * f, 2.0);
        if (f < 7) {
            double low = Patch_ModRate(f), high = Patch_ModRate(f + 1);
            EXPECT_EQ(Patch_ModFinetune(low * std::pow(high / low, 0.45)), f);
            EXPECT_EQ(Patch_ModFinetune(low * std::pow(high / low, 0.55)), f + 1);
        }
    }
    EXPECT_EQ(Patch_ModFinetune(1000), -8);
    EXPECT_EQ(Patch_ModFinetune(20000), 7);
}

// A save writes the nibble of the finetune nearest the tuned rate, the byte's high bits kept.
TEST_F(ModFiles, ASaveWritesTheNearestFinetuneIntoTheNibble) {
    struct Case {
        uint8_t byte;
        double rate;
        uint8_t written;
    };
    const Case cases[] = {
        {0x00, PalRate(419), 0x03},          {0x00, PalRate(453), 0x08},
        {0x0F, PalRate(428) * 1.0001, 0x00}, {0xA2, PalRate(407), 0xA7},
        {0x05, PalRate(431) * 0.9999, 0x0F}, {0x70, PalRate(441), 0x7C},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        ModLayout layout = ThreeSamples("M.K.", 4);
        layout.samples[2].finetune = c.byte;
        std::string path = Put("save.mod", BuildMod(layout));
        ASSERT_EQ(LoadModuleEntry(ModReader, path, 2), 0);
        Instrument.Samples[0].TunedRate = c.rate;
        Instrument.Samples[0].Tuned = Tuned_Done;
        Patch_Record patch;
        ASSERT_EQ(Patch_Make(&patch), Patch_Done);
        ASSERT_EQ(patch.Count, 1);
        EXPECT_EQ(patch.Offset[0], ModFinetuneOffset(2));
        EXPECT_EQ(patch.Old[0], c.byte);
        EXPECT_EQ(patch.New[0], c.written);
        Instrument.Samples[0].Tuned = Tuned_Rejected;
        ASSERT_EQ(Patch_Make(&patch), Patch_Done);
        EXPECT_EQ(patch.Count, 0) << "a rejected tuning writes nothing";
        ClearInstrument();
    }
}

// Soundtracker's 15 records: read and reported, with no field a save could change.
TEST_F(ModFiles, SoundtrackerModulesAreReadButHaveNoFinetune) {
    ModLayout layout = ThreeSamples("", 4);
    layout.samples[2].finetune = 0;
    layout.samples[2].loopStart = 20; // in bytes
    Bytes file = BuildMod(layout);
    EXPECT_EQ(ModDataOffset(layout, 0), 600u + 1024);
    ModuleRead read = Read(file);
    ASSERT_EQ(read.opened, 0) << read.message;
    ASSERT_EQ(read.entries.size(), 15u);
    for (const LoadedEntry &e : read.entries) {
        EXPECT_EQ(e.source.Count, 0);
        EXPECT_STREQ(e.entry.Kind, "Soundtracker 8-bit sample");
    }
    for (int k : {0, 2}) {
        const LoadedEntry &e = read.entries[size_t(k)];
        EXPECT_EQ(e.entry.What, Bank_NoTuning);
        EXPECT_STREQ(e.entry.Detail, "a 15-sample Soundtracker module has no finetune");
        EXPECT_EQ(e.points, Wide(layout.samples[size_t(k)].points));
        EXPECT_DOUBLE_EQ(e.rate, PalRate(428));
    }
    EXPECT_EQ(read.entries[1].entry.What, Bank_Empty);
    EXPECT_TRUE(read.entries[2].info.HasLoop);
    EXPECT_EQ(read.entries[2].info.LoopStart, 20u);
    EXPECT_EQ(read.entries[2].info.LoopEnd, 59u);
}

// A file with no signature is a Soundtracker module only where every field could be one's.
TEST_F(ModFiles, BytesThatNoSoundtrackerWroteAreNoModule) {
    struct Case {
        const char *label;
        void (*spoil)(Bytes &file);
    };
    const Case cases[] = {
        {"a name with a control character", [](Bytes &f) { f[20 + 2] = 7; }},
        {"a title with a control character", [](Bytes &f) { f[3] = 0x1B; }},
        {"a volume above 64", [](Bytes &f) { f[20 + 30 * 4 + 25] = 65; }},
        {"a length above 32768 words",
         [](Bytes &f) {
             f[20 + 30 * 5 + 22] = 0x80;
             f[20 + 30 * 5 + 23] = 1;
         }},
        {"a song of no patterns", [](Bytes &f) { f[470] = 0; }},
        {"a song longer than 128", [](Bytes &f) { f[470] = 129; }},
        {"an order above 63", [](Bytes &f) { f[472 + 127] = 64; }},
        {"patterns past the end", [](Bytes &f) { f[472 + 5] = 40; }},
        {"text", [](Bytes &f) { std::fill(f.begin(), f.end(), '\n'); }},
    };
    ModLayout layout = ThreeSamples("", 4);
    layout.samples[2].finetune = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes file = BuildMod(layout);
        c.spoil(file);
        ModuleRead read = Read(file);
        EXPECT_EQ(read.opened, 1);
        EXPECT_EQ(read.message, NotModule);
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
    ModLayout tagged = ThreeSamples("M.K.", 4);
    Bytes unknown = BuildMod(tagged);
    memcpy(&unknown[1080], "XYZW", 4);
    EXPECT_EQ(Read(unknown).message, NotModule) << "an unknown signature";
    memcpy(&unknown[1080], "0CHN", 4);
    EXPECT_EQ(Read(unknown).message, NotModule) << "no channels";
}

// Cut at any length, the file gives the reader's message or its entries, the points it holds a
// prefix of the sample's, and a sample it does not hold whole cut short.
TEST_F(ModFiles, CutAtAnyLengthTheEntriesHoldWhatTheFileHolds) {
    for (const char *tag : {"M.K.", ""}) {
        SCOPED_TRACE(tag);
        ModLayout layout = ThreeSamples(tag, 4);
        layout.samples[2].finetune = 0;
        Bytes whole = BuildMod(layout);
        for (size_t size = 0; size <= whole.size(); size += size < 1200 ? 1 : 7) {
            SCOPED_TRACE(size);
            Bytes file(whole.begin(), whole.begin() + long(size));
            ModuleRead read = Read(file);
            if (read.opened != 0) {
                EXPECT_TRUE(read.message == NotModule ||
                            read.message == "The MOD file is damaged: its header is cut short.")
                    << read.message;
                continue;
            }
            for (int k : {0, 2}) {
                const LoadedEntry &e = read.entries[size_t(k)];
                std::vector<int16_t> all = Wide(layout.samples[size_t(k)].points);
                ASSERT_LE(e.points.size(), all.size());
                EXPECT_TRUE(std::equal(e.points.begin(), e.points.end(), all.begin()));
                EXPECT_EQ(e.info.DataCut, e.points.size() < all.size());
                if (e.info.DataCut) {
                    EXPECT_EQ(e.info.PointsHeld, e.points.size());
                    EXPECT_EQ(e.info.PointsClaimed, all.size());
                }
            }
        }
    }
}

// Lengths and orders that claim more than the file holds: the samples are cut short, no more is
// allocated than the file holds.
TEST_F(ModFiles, LyingLengthsAndOrdersLeaveSamplesCutShort) {
    ModLayout layout = ThreeSamples("M.K.", 4);
    layout.samples[0].lengthWords = 65535;
    ModuleRead read = Read(BuildMod(layout));
    ASSERT_EQ(read.opened, 0);
    EXPECT_TRUE(read.entries[0].info.DataCut);
    EXPECT_EQ(read.entries[0].info.PointsClaimed, 131070u);
    EXPECT_EQ(read.entries[0].points.size(), 64u + 100u);
    EXPECT_TRUE(read.entries[2].info.DataCut);
    EXPECT_TRUE(read.entries[2].points.empty()) << "its points lie past the end";
    EXPECT_EQ(read.entries[2].result, 0);
    EXPECT_LE(AllocLargest, 2 * (64u + 100u));

    Bytes file = BuildMod(ThreeSamples("32CH", 32));
    file[952] = 255; // 256 patterns of 8 KiB, which the file does not hold
    read = Read(file);
    ASSERT_EQ(read.opened, 0);
    for (int k : {0, 2}) {
        EXPECT_TRUE(read.entries[size_t(k)].info.DataCut);
        EXPECT_TRUE(read.entries[size_t(k)].points.empty());
    }
}

// Memory refused for one sample's points: its load says so and holds nothing; the next loads.
TEST_F(ModFiles, MemoryRefusedForOneSampleLeavesTheOthers) {
    std::string path = Put("memory.mod", BuildMod(ThreeSamples("M.K.", 4)));
    AllocRefuseAt = 0;
    EXPECT_EQ(LoadModuleEntry(ModReader, path, 0), 1);
    EXPECT_STREQ(InstrumentMessage, "Unable to allocate memory for a MOD sample!");
    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(LoadModuleEntry(ModReader, path, 2), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 100u);
}

} // namespace
