// S3M modules: instrument slots of every type, the sample formats, C2Spd as ScreamTracker plays it
// and as a save writes it, and damaged files.
#include <algorithm>
#include <cstring>

#include "instrument/bank.h"
#include "tests/instrument/fixture.h"
#include "tests/instrument/module_reader.h"
#include "tests/support/s3m_files.h"

namespace {

std::vector<int16_t> Ramp(int count, int start, int step) {
    std::vector<int16_t> points;
    for (int i = 0; i < count; i++) {
        points.push_back(int16_t(start + step * i));
    }
    return points;
}

S3mSample Sample(const std::string &name, std::vector<int16_t> points, bool wide) {
    S3mSample sample;
    sample.name = name;
    sample.points = std::move(points);
    sample.wide = wide;
    return sample;
}

S3mSample Slot(uint8_t type, const std::string &name) {
    S3mSample sample;
    sample.type = type;
    sample.name = name;
    return sample;
}

// An 8-bit sample, an empty slot, an AdLib instrument, a 16-bit sample.
S3mLayout FourSlots(uint16_t format) {
    S3mLayout layout;
    layout.format = format;
    layout.samples = {Sample("piano", Ramp(50, -25600, 1024), false), Slot(0, "nothing here"),
                      Slot(2, "organ"), Sample("bass", Ramp(70, -30000, 777), true)};
    layout.samples[3].c2spd = 22050;
    layout.samples[3].loop = true;
    layout.samples[3].loopStart = 10;
    layout.samples[3].loopEnd = 60;
    return layout;
}

class S3mFiles : public InstrumentFiles {
  protected:
    ModuleRead Read(const Bytes &bytes) { return ReadModule(S3mReader, Path("test.s3m"), bytes); }
};

// Each slot is an entry: a sample as the format word says its points are stored, an empty slot,
// an AdLib instrument that holds no points; each sample with its one field, C2Spd.
TEST_F(S3mFiles, EachSlotIsAnEntryOfItsType) {
    for (uint16_t format : {1, 2}) {
        for (bool backwards : {false, true}) {
            SCOPED_TRACE(format);
            SCOPED_TRACE(backwards);
            S3mLayout layout = FourSlots(format);
            layout.headersBackwards = backwards;
            ModuleRead read = Read(BuildS3m(layout));
            ASSERT_EQ(read.opened, 0) << read.message;
            ASSERT_EQ(read.entries.size(), 4u);
            const int what[] = {Bank_Sample, Bank_Empty, Bank_NotSample, Bank_Sample};
            const char *names[] = {"piano", "nothing here", "organ", "bass"};
            for (int k = 0; k < 4; k++) {
                SCOPED_TRACE(k);
                const LoadedEntry &e = read.entries[size_t(k)];
                EXPECT_EQ(e.result, 0);
                EXPECT_EQ(e.entry.What, what[k]);
                EXPECT_EQ(e.entry.Number, k + 1);
                EXPECT_STREQ(e.entry.Name, names[k]);
                EXPECT_EQ(e.sampleCount, 1);
                if (what[k] != Bank_Sample) {
                    EXPECT_TRUE(e.points.empty());
                    EXPECT_EQ(e.source.Count, 0);
                    continue;
                }
                EXPECT_EQ(e.points, layout.samples[size_t(k)].points);
                EXPECT_EQ(e.kind, Kind_WAV16);
                ASSERT_EQ(e.source.Count, 1);
                const Patch_Field &field = e.source.Fields[0];
                EXPECT_EQ(field.Holds, Holds_Rate);
                EXPECT_EQ(field.At, S3mC2SpdOffset(layout, k));
                EXPECT_EQ(field.Bytes, 4);
                EXPECT_EQ(field.Bits, 0) << "the whole field is written";
                EXPECT_EQ(e.entry.RateMin, 1024u);
                EXPECT_EQ(e.entry.RateMax, 65535u);
                EXPECT_EQ(e.outOfRange, "");
            }
            EXPECT_STREQ(read.entries[0].entry.Kind, "S3M 8-bit sample");
            EXPECT_STREQ(read.entries[2].entry.Kind, "S3M AdLib instrument");
            EXPECT_STREQ(read.entries[3].entry.Kind, "S3M 16-bit sample");
            EXPECT_DOUBLE_EQ(read.entries[0].rate, 8363);
            EXPECT_DOUBLE_EQ(read.entries[3].rate, 22050);
            EXPECT_FALSE(read.entries[0].info.HasLoop);
            EXPECT_TRUE(read.entries[3].info.HasLoop);
            EXPECT_EQ(read.entries[3].info.LoopStart, 10u);
            EXPECT_EQ(read.entries[3].info.LoopEnd, 59u);
        }
    }
}

// A stereo sample's left points come first, then its right: it is analysed as their mean.
TEST_F(S3mFiles, AStereoSampleIsTheMeanOfItsTwoChannels) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        S3mLayout layout;
        S3mSample sample = Sample("wide", {1000, -1001, 3, 30000, -32768}, wide);
        sample.right = {1002, -1000, 4, 30001, -32768};
        if (!wide) {
            sample.points = {256, -512, 0, 32512, -32768};
            sample.right = {768, -256, 256, 32512, -32768};
        }
        layout.samples = {sample};
        ModuleRead read = Read(BuildS3m(layout));
        ASSERT_EQ(read.opened, 0) << read.message;
        std::vector<int16_t> mean = wide ? std::vector<int16_t>{1001, -1001, 4, 30001, -32768}
                                         : std::vector<int16_t>{512, -384, 128, 32512, -32768};
        EXPECT_EQ(read.entries[0].points, mean);
        EXPECT_STREQ(read.entries[0].entry.Kind,
                     wide ? "S3M 16-bit stereo sample" : "S3M 8-bit stereo sample");
    }
}

// ScreamTracker plays the low 16 bits of C2Spd, 8363 for none and at least 1024; a save writes
// the whole field, its high bits cleared.
TEST_F(S3mFiles, C2SpdReadsAsScreamTrackerPlaysItAndIsWrittenWhole) {
    struct Case {
        uint32_t c2spd;
        double plays;
    };
    const Case cases[] = {{8363, 8363},      {0, 8363},      {500, 1024},     {1023, 1024},
                          {1024, 1024},      {65535, 65535}, {0x10000, 8363}, {0x12345678, 0x5678},
                          {0xFFFF0400, 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.c2spd);
        S3mLayout layout = FourSlots(2);
        layout.samples[3].c2spd = c.c2spd;
        std::string path = Put("rate.s3m", BuildS3m(layout));
        ASSERT_EQ(LoadModuleEntry(S3mReader, path, 3), 0);
        EXPECT_DOUBLE_EQ(SampleFreq, c.plays);
        Instrument.Samples[0].TunedRate = 30000.7;
        Instrument.Samples[0].Tuned = Tuned_Done;
        Patch_Record patch;
        ASSERT_EQ(Patch_Make(&patch), Patch_Done);
        ASSERT_EQ(patch.Count, 4);
        size_t at = S3mC2SpdOffset(layout, 3);
        const uint8_t written[4] = {0x30, 0x75, 0, 0};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(patch.Offset[i], at + size_t(i));
            EXPECT_EQ(patch.Old[i], uint8_t(c.c2spd >> (8 * i)));
            EXPECT_EQ(patch.New[i], written[i]);
        }
        ClearInstrument();
    }
}

// A slot whose header lies past the end fails alone, with the reader's message; a slot that
// points at the file's header is empty; packed points are not read.
TEST_F(S3mFiles, ABadSlotFailsAloneAndTheOthersRead) {
    S3mLayout layout = FourSlots(2);
    layout.samples[1].type = 1;
    layout.samples[2].type = 1;
    layout.samples[2].points = Ramp(20, 0, 256);
    layout.samples[2].pack = 1;
    Bytes file = BuildS3m(layout);
    size_t table = S3mPointerTableOffset(layout);
    file[table + 2] = 0xFF; // the second slot's header at 0xFFFF0, past the end
    file[table + 3] = 0xFF;
    ModuleRead read = Read(file);
    ASSERT_EQ(read.opened, 0) << read.message;
    EXPECT_EQ(read.entries[1].result, 1);
    EXPECT_EQ(read.entries[1].message,
              "The S3M file is damaged: a sample's header lies past its end.");
    EXPECT_TRUE(read.entries[1].points.empty());
    EXPECT_EQ(read.entries[2].entry.What, Bank_Skipped);
    EXPECT_STREQ(read.entries[2].entry.Detail,
                 "its points are packed, which ScreamTracker 3 does not play");
    EXPECT_EQ(read.entries[2].source.Count, 0);
    EXPECT_EQ(read.entries[0].points, layout.samples[0].points);
    EXPECT_EQ(read.entries[3].points, layout.samples[3].points);

    file[table + 2] = 0;
    file[table + 3] = 0;
    read = Read(file);
    EXPECT_EQ(read.entries[1].result, 0);
    EXPECT_EQ(read.entries[1].entry.What, Bank_Empty);
}

TEST_F(S3mFiles, AFileThatIsNoModuleOrIsCutInItsTablesIsRefused) {
    Bytes file = BuildS3m(FourSlots(2));
    struct Case {
        const char *label;
        Bytes bytes;
        const char *message;
    };
    Bytes untagged = file;
    untagged[0x2C] = 'X';
    Bytes many = file;
    many[0x22] = 0xFF; // 65535 instruments, whose table the file does not hold
    many[0x23] = 0xFF;
    Bytes orders = file;
    orders[0x20] = 0xF0; // orders that run past the end
    orders[0x21] = 0xFF;
    const Case cases[] = {
        {"a header cut short", Bytes(file.begin(), file.begin() + 0x5F),
         "The S3M file is damaged: its header is cut short."},
        {"no SCRM", untagged, "The file is not a ScreamTracker 3 module."},
        {"a table past the end", many, "The S3M file is damaged: its tables are cut short."},
        {"orders past the end", orders, "The S3M file is damaged: its tables are cut short."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ModuleRead read = Read(c.bytes);
        EXPECT_EQ(read.opened, 1);
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
}

// Cut at any length: the reader's message, or entries whose points are a prefix of the sample's,
// cut short when not whole; a length that lies claims no memory the file does not hold.
TEST_F(S3mFiles, CutAtAnyLengthTheEntriesHoldWhatTheFileHolds) {
    S3mLayout layout = FourSlots(1);
    Bytes whole = BuildS3m(layout);
    for (size_t size = 0; size <= whole.size(); size++) {
        SCOPED_TRACE(size);
        ModuleRead read = Read(Bytes(whole.begin(), whole.begin() + long(size)));
        if (read.opened != 0) {
            EXPECT_FALSE(read.message.empty());
            continue;
        }
        for (const LoadedEntry &e : read.entries) {
            if (e.result != 0) {
                EXPECT_EQ(e.message,
                          "The S3M file is damaged: a sample's header lies past its end.");
                continue;
            }
            if (e.entry.What != Bank_Sample) {
                continue;
            }
            const std::vector<int16_t> &all = layout.samples[size_t(e.entry.Number - 1)].points;
            ASSERT_LE(e.points.size(), all.size());
            EXPECT_TRUE(std::equal(e.points.begin(), e.points.end(), all.begin()));
            EXPECT_EQ(e.info.DataCut, e.points.size() < all.size());
        }
    }
    layout.samples[3].length = 0xFFFFFFFF;
    AllocLargest = 0;
    ModuleRead read = Read(BuildS3m(layout));
    EXPECT_TRUE(read.entries[3].info.DataCut);
    EXPECT_EQ(read.entries[3].info.PointsClaimed, 0xFFFFFFFFu);
    const std::vector<int16_t> &held = read.entries[3].points;
    ASSERT_GE(held.size(), layout.samples[3].points.size()) << "the file's last bytes are read";
    EXPECT_TRUE(
        std::equal(layout.samples[3].points.begin(), layout.samples[3].points.end(), held.begin()));
    EXPECT_LE(AllocLargest, 2 * layout.samples[3].points.size() + 16);
}

// The most instruments a header can count, every slot read: those it points at as they are, the
// rest (pointing at the header) empty.
TEST_F(S3mFiles, TheMostSlotsAHeaderCountsAreEachAnEntry) {
    S3mLayout layout = FourSlots(2);
    layout.instrumentCount = 65535;
    std::vector<int> kinds = ModuleEntryKinds(S3mReader, Put("many.s3m", BuildS3m(layout)));
    ASSERT_EQ(kinds.size(), 65535u);
    EXPECT_EQ(kinds[0], Bank_Sample);
    EXPECT_EQ(kinds[2], Bank_NotSample);
    EXPECT_EQ(kinds[3], Bank_Sample);
    EXPECT_EQ(std::count(kinds.begin() + 4, kinds.end(), int(Bank_Empty)), 65535 - 4);
}

TEST_F(S3mFiles, MemoryRefusedForOneSampleLeavesTheOthers) {
    std::string path = Put("memory.s3m", BuildS3m(FourSlots(2)));
    AllocRefuseAt = 0;
    EXPECT_EQ(LoadModuleEntry(S3mReader, path, 0), 1);
    EXPECT_STREQ(InstrumentMessage, "Unable to allocate memory for an S3M sample!");
    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
    EXPECT_EQ(OpenFileCount(), openFiles);
    EXPECT_EQ(LoadModuleEntry(S3mReader, path, 3), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 70u);
}

} // namespace
