// The SoundFont 2 and 3 reader: sample headers, zones and their roots, stereo pairs, 24-bit and
// Vorbis points, the fields a root key or rate write patches, and damaged banks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "tests/instrument/fixture.h"
#include "tests/support/sf2_files.h"

namespace {

// Fixture that takes a bank built in memory through the reader and leaves the results in the
// program's globals. Open writes the bytes to disk and hands the file to SF2_Open, Load reads one
// entry into Instrument, SoundInfo, PatchSource and BankEntry, and Shut closes reader and file. A
// test that opens several banks calls Shut after each successful Open, because the next Open
// overwrites `bank` and would lose the handle. After a failed Open the handle is already closed
// and null, so the next Open can follow directly.
class Sf2Reader : public InstrumentFiles {
  protected:
    void TearDown() override {
        // Tests that end with their own Shut reach this with `bank` null, so the file is not
        // closed twice; SF2_Close does run again.
        Shut();
        memset(&BankEntry, 0, sizeof BankEntry);
        InstrumentFiles::TearDown();
    }

    // Opens the bank as Bank_Open does: 0, or 1 with the reader's message and the file closed.
    int Open(const Bytes &bytes, const std::string &name = "bank.sf2") {
        // Both are kept for the test body: `path` is what Patch_Apply writes to, and `file` is
        // what field offsets and unpatched bytes are compared with.
        path = Put(name, bytes);
        file = bytes;
        bank = fopen(path.c_str(), "rb");
        EXPECT_NE(bank, nullptr);
        // Cleared first, so a message found after the call was set by this open and not by an
        // earlier case.
        InstrumentMessage = nullptr;
        InstrumentCause = Cause_None;
        SampleFile_Identify(bank);
        int result = SF2_Open(bank, long(bytes.size()));
        if (result != 0) {
            // A refused bank is closed here, which lets the damaged-bank test count open files
            // straight after Open and lets Shut skip fclose.
            fclose(bank);
            bank = nullptr;
        }
        return result;
    }

    // Closes the bank as Bank_Close does.
    void Shut() {
        // The reader is closed while its file is still open; the handle goes second.
        SF2_Close();
        if (bank != nullptr) {
            fclose(bank);
        }
        bank = nullptr;
    }

    // Loads entry k as Bank_Load does.
    int Load(int k) {
        // Must come before the memset, which would wipe the sample pointers that the release
        // needs.
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        memset(&SoundInfo, 0, sizeof SoundInfo);
        // The file is identified once in Open and not again for each entry, so its id has to
        // survive the clearing of PatchSource.
        Host_FileId id = PatchSource.File;
        memset(&PatchSource, 0, sizeof PatchSource);
        PatchSource.File = id;
        PatchSource.Kind = File_SF2;
        memset(&BankEntry, 0, sizeof BankEntry);
        // Reset on each load, so a rate that a test then finds, such as 32000, was set by this
        // load.
        SampleFreq = 8363;
        InstrumentMessage = nullptr;
        InstrumentCause = Cause_None;
        return SF2_Load(bank, k);
    }

    // The fields of PatchSource that hold `holds`.
    std::vector<Patch_Field> Fields(int holds) const {
        std::vector<Patch_Field> found;
        // Walks only the Count entries in use and keeps their order, so element 0 of the result is
        // the first such field the reader recorded.
        for (int i = 0; i < PatchSource.Count; i++) {
            if (PatchSource.Fields[i].Holds == holds) {
                found.push_back(PatchSource.Fields[i]);
            }
        }
        return found;
    }

    std::string path;
    // The bytes of the latest Open. Opening a patched copy replaces them too, so a comparison with
    // the unpatched bank must come before that.
    Bytes file;
    // Null whenever no bank is open; Shut and TearDown rely on it.
    FILE *bank = nullptr;
};

// A std::string, so that the tests can search it with find and rfind.
std::string Detail() { return BankEntry.Detail; }

// One sample of a tone, played by one instrument whose zone has the generators given.
Sf2Bank OneSample(std::vector<Sf2Gen> gens = {}, uint8_t key = 60, int8_t correction = 0) {
    // No presets are set here. The details expected below still name "preset 0" for the first
    // instrument and "preset 1" for a second, so a bank without presets of its own gets one for
    // each instrument when it is built.
    Sf2Bank bank;
    Sf2Sample s;
    s.points = Sf2Tone(261.63, 22050, 2000);
    s.key = key;
    s.correction = correction;
    bank.samples.push_back(s);
    Sf2Instrument inst;
    // The zone plays sample 0. Tests that insert a sample in front, or add a second one, have to
    // keep this number in mind.
    inst.zones.push_back(Sf2SampleZone(0, gens));
    bank.instruments.push_back(inst);
    return bank;
}

uint32_t ShdrAt(const Bytes &file, int sample) {
    // Sample headers are records of 46 bytes laid end to end from the start of the chunk's data,
    // so sample 1 begins 46 bytes after sample 0.
    return uint32_t(Sf2ChunkAt(file, "shdr") + 46 * size_t(sample));
}

TEST_F(Sf2Reader, ReadsTheSampleItsHeaderAndItsFields) {
    Sf2Bank bank = OneSample({}, 69, -4);
    bank.samples[0].name = "Piano C4";
    bank.samples[0].rate = 32000;
    bank.samples[0].loopStart = 100;
    bank.samples[0].loopEnd = 1100;
    // Replaces the zone made by OneSample with one that loops; without a looping zone the loop
    // points in the header would not be reported.
    bank.instruments[0].zones[0] = Sf2SampleZone(0, {{Sf2_SampleModes, 1}});
    ASSERT_EQ(Open(BuildSf2(bank)), 0);
    ASSERT_EQ(SF2_Count(), 1);
    ASSERT_EQ(Load(0), 0) << InstrumentMessage;
    EXPECT_EQ(BankEntry.What, Bank_Sample);
    EXPECT_EQ(BankEntry.Number, 1);
    EXPECT_STREQ(BankEntry.Name, "Piano C4");
    EXPECT_STREQ(BankEntry.Kind, "SF2 16-bit sample");
    EXPECT_EQ(SampleFreq, 32000);
    ASSERT_EQ(Instrument.SampleCount, 1);
    const SampleInfo &s = Instrument.Samples[0];
    ASSERT_EQ(s.Length, 2000u);
    EXPECT_EQ(s.Kind, Kind_WAV16);
    // Two bytes for each of the 2000 points: a 16-bit sample must arrive bit for bit.
    EXPECT_EQ(0, memcmp(s.Data16, bank.samples[0].points.data(), 2000 * 2));
    EXPECT_TRUE(SoundInfo.HasLoop);
    EXPECT_EQ(SoundInfo.LoopStart, 100u);
    // The header's loop end is the point after the loop and LoopEnd is the last point inside it,
    // so 1100 becomes 1099.
    EXPECT_EQ(SoundInfo.LoopEnd, 1099u);
    EXPECT_TRUE(SoundInfo.HasRootKey);
    EXPECT_EQ(SoundInfo.RootKey, 69);
    // The correction is what playback adds to the pitch, so the root moves the other way: -4 in
    // the header gives a root 4 cents above key 69.
    EXPECT_NEAR(SoundInfo.RootCents, 4, 1e-9) << "4 cents sharp is -4";
    uint32_t at = ShdrAt(file, 0);
    struct {
        int holds, bytes;
        // Offsets within the 46-byte header: the rate is four bytes at 36, the key one byte at 40,
        // the correction one signed byte at 41.
        uint32_t at;
    } expected[] = {
        {Holds_Rate, 4, at + 36}, {Holds_SF2Key, 1, at + 40}, {Holds_SF2Correction, 1, at + 41}};
    for (const auto &e : expected) {
        std::vector<Patch_Field> fields = Fields(e.holds);
        ASSERT_EQ(fields.size(), 1u) << e.holds;
        EXPECT_EQ(fields[0].At, e.at);
        EXPECT_EQ(fields[0].Bytes, e.bytes);
        EXPECT_EQ(fields[0].Sample, 0);
        // Old must equal the bytes now in the file at that offset.
        EXPECT_EQ(0, memcmp(fields[0].Old, &file[e.at], size_t(e.bytes)));
    }
    // The zone has neither a root key nor a fine tune generator, so the three header fields are
    // the whole record.
    EXPECT_EQ(PatchSource.Count, 3);
    EXPECT_NE(Detail().find("0:0 preset 0/inst 0-127 at 69 +4 c"), std::string::npos) << Detail();
}

TEST_F(Sf2Reader, NoLoopUnlessAZonePlaysItLoopedAndItLiesInside) {
    struct {
        const char *label;
        int16_t modes;
        // Loop points as the header stores them, counted from the start of the sample, with `end`
        // one past the last looped point. With 2000 points an end of 2000 is still inside and 2001
        // is not.
        uint32_t start, end;
        bool loop;
    } cases[] = {
        {"looped", 1, 10, 500, true},
        {"looped until release", 3, 10, 500, true},
        {"not looped", 0, 10, 500, false},
        {"past the end", 1, 10, 2001, false},
        {"end before start", 1, 500, 10, false},
        {"to the last point", 1, 0, 2000, true},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample({{Sf2_SampleModes, c.modes}});
        bank.samples[0].loopStart = c.start;
        bank.samples[0].loopEnd = c.end;
        ASSERT_EQ(Open(BuildSf2(bank)), 0) << c.label;
        ASSERT_EQ(Load(0), 0) << c.label;
        EXPECT_EQ(SoundInfo.HasLoop, c.loop) << c.label;
        if (c.loop) {
            EXPECT_EQ(SoundInfo.LoopStart, c.start) << c.label;
            // The case that loops to the last point has end 2000 and so expects 1999.
            EXPECT_EQ(SoundInfo.LoopEnd, c.end - 1) << c.label;
        }
        Shut();
    }
}

// The root each zone plays the sample at, and the fields that make it play the measured one.
TEST_F(Sf2Reader, ZonesRootsAndTheirGenerators) {
    struct {
        const char *label;
        std::vector<Sf2Gen> global, gens;
        uint8_t key;
        int8_t correction;
        int rootKey;
        // The root is the zone's key, or the header's if it has none, less the coarse tune in
        // semitones, less the fine tune and the correction in cents. For "root and fine" that is
        // key 48 and -(20 + -5) = -15 cents.
        double rootCents;
        // How many root key and fine tune fields are expected, and the coarse tune in effect that
        // the key field must carry: with root 50 and coarse 2 the zone sounds as root 48, so a key
        // written there has to be 2 higher than the root wanted.
        int zoneKeys, zoneFines, semitones;
        // True where the zone's tuning comes from a generator that is not its own to patch: a
        // coarse tune with no root key beside it, or a root or fine tune in the global zone only.
        bool alone;
    } cases[] = {
        {"header only", {}, {}, 64, 0, 64, 0, 0, 0, 0, false},
        {"header, correction", {}, {}, 64, 10, 64, -10, 0, 0, 0, false},
        {"overriding root", {}, {{Sf2_RootKey, 48}}, 60, 0, 48, 0, 1, 0, 0, false},
        {"root and fine",
         {},
         {{Sf2_RootKey, 48}, {Sf2_FineTune, 20}},
         60,
         -5,
         48,
         -15,
         1,
         1,
         0,
         false},
        {"root and coarse",
         {},
         {{Sf2_RootKey, 50}, {Sf2_CoarseTune, 2}},
         60,
         0,
         48,
         0,
         1,
         0,
         2,
         false},
        {"fine without root", {}, {{Sf2_FineTune, -30}}, 62, 0, 62, 30, 0, 1, 0, false},
        {"coarse without root", {}, {{Sf2_CoarseTune, -12}}, 60, 0, 72, 0, 0, 0, 0, true},
        {"root of the global zone", {{Sf2_RootKey, 55}}, {}, 60, 0, 55, 0, 0, 0, 0, true},
        {"fine of the global zone", {{Sf2_FineTune, 7}}, {}, 60, 0, 60, -7, 0, 0, 0, true},
        {"own root over the global",
         {{Sf2_RootKey, 55}},
         {{Sf2_RootKey, 57}},
         60,
         0,
         57,
         0,
         1,
         0,
         0,
         false},
        {"global coarse under own root",
         {{Sf2_CoarseTune, 1}},
         {{Sf2_RootKey, 57}},
         60,
         0,
         56,
         0,
         1,
         0,
         1,
         false},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample(c.gens, c.key, c.correction);
        if (!c.global.empty()) {
            // A global zone is recognised by standing first in its instrument and naming no
            // sample, so it has to go in front of the sample's zone.
            bank.instruments[0].zones.insert(bank.instruments[0].zones.begin(), c.global);
        }
        ASSERT_EQ(Open(BuildSf2(bank)), 0) << c.label;
        ASSERT_EQ(Load(0), 0) << c.label;
        // A zone that cannot follow the header would move with it: the sample is left alone.
        EXPECT_EQ(BankEntry.What, c.alone ? Bank_NoTuning : Bank_Sample) << c.label;
        EXPECT_EQ(SoundInfo.RootKey, c.rootKey) << c.label;
        EXPECT_NEAR(SoundInfo.RootCents, c.rootCents, 1e-9) << c.label;
        std::vector<Patch_Field> keys = Fields(Holds_SF2ZoneKey);
        EXPECT_EQ(int(keys.size()), c.zoneKeys) << c.label;
        EXPECT_EQ(int(Fields(Holds_SF2ZoneFine).size()), c.zoneFines) << c.label;
        if (!keys.empty()) {
            EXPECT_EQ(keys[0].Semitones, c.semitones) << c.label;
            EXPECT_EQ(keys[0].Bytes, 2) << c.label;
            // Relies on the table: each case that expects a key field lists Sf2_RootKey as the
            // first of its own generators.
            EXPECT_EQ(GetLE16(keys[0].Old), uint16_t(c.gens[0].amount)) << c.label;
        }
        // When the zone cannot follow, the header key is left out of the record as well, so
        // nothing is changed by halves.
        EXPECT_EQ(Fields(Holds_SF2Key).size(), c.alone ? 0u : 1u) << c.label;
        bool said =
            Detail().find("no generator to patch; adding one moves the bank") != std::string::npos;
        EXPECT_EQ(said, c.alone) << c.label << ": " << Detail();
        Shut();
    }
}

TEST_F(Sf2Reader, ASampleSharedByZonesThatDisagree) {
    // A key range packs its lowest key in the low byte and its highest in the high byte: 0 | 59 <<
    // 8 covers keys 0 to 59.
    Sf2Bank bank = OneSample({{Sf2_KeyRange, 0 | 59 << 8}, {Sf2_RootKey, 60}});
    bank.instruments[0].zones.push_back(
        Sf2SampleZone(0, {{Sf2_KeyRange, 60 | 127 << 8}, {Sf2_RootKey, 62}, {Sf2_FineTune, 5}}));
    Sf2Instrument other;
    other.name = "other";
    // A third zone, in another instrument and with the same root as the first, shows that fields
    // are gathered across instruments.
    other.zones.push_back(Sf2SampleZone(0, {{Sf2_RootKey, 60}}));
    bank.instruments.push_back(other);
    ASSERT_EQ(Open(BuildSf2(bank)), 0);
    ASSERT_EQ(Load(0), 0);
    EXPECT_EQ(SoundInfo.RootKey, 60) << "the first zone's root";
    // One root key generator in each of the three zones; only the second zone has a fine tune,
    // hence the single field below.
    EXPECT_EQ(Fields(Holds_SF2ZoneKey).size(), 3u);
    EXPECT_EQ(Fields(Holds_SF2ZoneFine).size(), 1u);
    // The second zone's fine tune of 5 raises its pitch, so its root reads 62 -5 c.
    EXPECT_NE(Detail().find("zones disagree: 60 +0 c to 62 -5 c"), std::string::npos) << Detail();
    EXPECT_NE(Detail().find("inst 0-59 at 60 +0 c, 0:0 preset 0/inst 60-127 at 62 -5 c"),
              std::string::npos)
        << Detail();
    EXPECT_NE(Detail().find("0:1 preset 1/other"), std::string::npos) << Detail();
}

// Patch_MakeRootKey over the reader's fields, written into the bank and read again: every zone
// plays the measured root as its root.
TEST_F(Sf2Reader, ARootKeyWrittenIsTheRootEveryZonePlays) {
    // The two zones start far apart. The first plays root 50 - 2 less 30 + 8 cents, or 47.62; the
    // second has no root of its own and plays 60 less -12 + 8 cents, or 60.04. One patch has to
    // bring both to the same root.
    Sf2Bank bank = OneSample({{Sf2_RootKey, 50}, {Sf2_CoarseTune, 2}, {Sf2_FineTune, 30}}, 60, 8);
    bank.instruments[0].zones.push_back(Sf2SampleZone(0, {{Sf2_FineTune, -12}}));
    // A whole key, fractions on either side of a half, and the half itself, where the split into
    // key and cents is easiest to get wrong.
    const double midis[] = {57.0, 57.37, 61.5, 70.62, 69.499};
    for (double midi : midis) {
        ASSERT_EQ(Open(BuildSf2(bank)), 0);
        ASSERT_EQ(Load(0), 0);
        Patch_Record patch;
        // Works from the PatchSource that Load has just filled, so Load must come first.
        ASSERT_EQ(Patch_MakeRootKey(&patch, midi), Patch_Done) << midi;
        int reason = 0;
        ASSERT_EQ(Patch_Apply(path.c_str(), &patch, nullptr, &reason), Patch_Done) << midi;
        // Closed before the file is read back and before Open writes to the same place again.
        Shut();
        FILE *f = fopen(path.c_str(), "rb");
        Bytes patched(file.size());
        ASSERT_EQ(fread(patched.data(), 1, patched.size(), f), patched.size());
        fclose(f);
        for (size_t i = 0; i < file.size(); i++) {
            bool field = false;
            for (int k = 0; k < patch.Count; k++) {
                // Offset holds one position in the file for each byte the patch writes, so a byte
                // not listed there must be unchanged.
                field = field || patch.Offset[k] == i;
            }
            if (!field) {
                ASSERT_EQ(patched[i], file[i]) << "byte " << i << " at " << midi;
            }
        }
        // Reopening the patched bytes makes `file` the patched bank; the next round starts over
        // from a fresh build.
        ASSERT_EQ(Open(patched), 0);
        ASSERT_EQ(Load(0), 0);
        EXPECT_EQ(Detail().find("disagree"), std::string::npos) << Detail();
        double root = SoundInfo.RootKey + SoundInfo.RootCents / 100;
        // Tunings are stored in whole cents, so half a cent is the largest error that rounding can
        // leave.
        EXPECT_NEAR(root, midi, 0.005) << midi << ": " << Detail();
        Shut();
    }
}

TEST_F(Sf2Reader, StereoPairsAreTunedByTheirLeftChannel) {
    struct {
        const char *label;
        // Type 4 is a left channel, 2 a right one and 1 mono. A link is the number of the other
        // sample; the unlinked cases leave the first sample's link at 0, which is its own number.
        uint16_t firstType, secondType, firstLink, secondLink;
        // Without a link, neighbours count as a pair only when their lengths match: 2000 beside
        // 2000 does, 2000 beside 1500 does not.
        uint32_t secondLength;
        bool pair;
        // Given only by the last case, where 255 marks the right channel as unpitched and so keeps
        // the two from being a pair.
        uint8_t secondKey = 60;
    } cases[] = {
        {"linked left, right", 4, 2, 1, 0, 2000, true},
        {"linked right, left", 2, 4, 1, 0, 2000, true},
        {"unlinked, next to each other", 4, 2, 0, 0, 2000, true},
        {"unlinked, other lengths", 4, 2, 0, 0, 1500, false},
        {"two left channels", 4, 4, 1, 0, 2000, false},
        {"mono", 1, 1, 0, 0, 2000, false},
        {"an unpitched right channel", 4, 2, 1, 0, 2000, false, 255},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample({{Sf2_RootKey, 57}});
        Sf2Sample second = bank.samples[0];
        second.points.resize(c.secondLength);
        bank.samples[0].type = c.firstType;
        bank.samples[0].link = c.firstLink;
        second.type = c.secondType;
        second.link = c.secondLink;
        second.key = c.secondKey;
        bank.samples.push_back(second);
        bank.instruments[0].zones.push_back(Sf2SampleZone(1, {{Sf2_RootKey, 57}}));
        ASSERT_EQ(Open(BuildSf2(bank)), 0) << c.label;
        // Which entry is the left channel. For the mono case it has no meaning, but c.pair is
        // false there and no entry is expected to name it.
        int left = c.firstType == 4 ? 0 : 1;
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(Load(k), 0) << c.label;
            bool tunesBoth = c.pair && k == left;
            bool byLeft = c.pair && k != left;
            int what = k == 1 && c.secondKey == 255 ? Bank_Unpitched : Bank_Sample;
            EXPECT_EQ(BankEntry.What, byLeft ? Bank_NoTuning : what) << c.label << k;
            // The left channel of a pair carries the fields of both samples, the right one carries
            // none, and a pitched sample on its own carries one of each sort.
            size_t fields = byLeft || what == Bank_Unpitched ? 0 : tunesBoth ? 2 : 1;
            EXPECT_EQ(Fields(Holds_Rate).size(), fields) << c.label;
            EXPECT_EQ(Fields(Holds_SF2ZoneKey).size(), fields) << c.label;
            bool said = Detail().find("tuned with its left channel, sample " +
                                      std::to_string(left + 1)) != std::string::npos;
            EXPECT_EQ(said, byLeft) << c.label << ": " << Detail();
            EXPECT_GT(Instrument.Samples[0].Length, 0u) << "the right channel is still analysed";
        }
        Shut();
    }
}

TEST_F(Sf2Reader, UnpitchedAndRomSamplesAreNeverWritten) {
    struct {
        const char *label;
        uint8_t key;
        uint16_t type;
        // One unscaled zone is not enough to make a sample unpitched: {0, 100} is still tuned, {0,
        // 0} is not.
        std::vector<int16_t> scales; // of each zone
        int what;
    } cases[] = {
        {"key 255", 255, 1, {100}, Bank_Unpitched},
        {"every zone scale tuning 0", 60, 1, {0, 0}, Bank_Unpitched},
        {"one zone scale tuning 0", 60, 1, {0, 100}, Bank_Sample},
        {"scale tuning 50", 60, 1, {50}, Bank_Sample},
        {"ROM", 60, 0x8001, {100}, Bank_Skipped},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample({{Sf2_ScaleTuning, c.scales[0]}}, c.key);
        bank.samples[0].type = c.type;
        for (size_t z = 1; z < c.scales.size(); z++) {
            bank.instruments[0].zones.push_back(Sf2SampleZone(0, {{Sf2_ScaleTuning, c.scales[z]}}));
        }
        ASSERT_EQ(Open(BuildSf2(bank)), 0) << c.label;
        ASSERT_EQ(Load(0), 0) << c.label;
        EXPECT_EQ(BankEntry.What, c.what) << c.label;
        // The record is empty exactly when the entry is not one to tune, so no patch can be made
        // from it.
        EXPECT_EQ(PatchSource.Count == 0, c.what != Bank_Sample) << c.label;
        // An unpitched sample still has its points loaded; only the ROM one, whose points are not
        // in the file, comes back empty.
        EXPECT_EQ(Instrument.Samples[0].Length == 0, c.what == Bank_Skipped) << c.label;
        if (c.what == Bank_Skipped) {
            EXPECT_STREQ(BankEntry.Detail, "ROM sample: not read");
            EXPECT_STREQ(BankEntry.Kind, "SF2 ROM sample");
        }
        Shut();
    }
}

TEST_F(Sf2Reader, TwentyFourBitPointsWhenTheirLowBytesAreThere) {
    struct {
        const char *label;
        uint16_t minor;
        // Added to the size that sm24 should have, which is one low byte for each 16-bit point.
        int sizeChange; // of sm24
        bool wide;
    } cases[] = {
        {"2.04", 4, 0, true},
        {"2.01: sm24 not read", 1, 0, false},
        {"sm24 a byte short", 4, -1, false},
        {"sm24 padded", 4, 1, true}, // 2046 points: an odd count's pad byte is counted
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample();
        bank.sm24 = true;
        bank.minor = c.minor;
        bank.samples[0].points.resize(1000);
        if (c.sizeChange > 0) {
            // An even count needs no pad byte, so this case drops to 999 points; with the 46 that
            // follow them sm24 has 1045 bytes, and the size given counts the pad as 1046.
            bank.samples[0].points.resize(999); // 999 + 46 points: an odd count
        }
        for (size_t i = 0; i < bank.samples[0].points.size(); i++) {
            // Steps of 7 modulo 256 pass through all 256 low bytes within the first 256 points, so
            // rounding is tried on both sides of one half and at it.
            bank.samples[0].low.push_back(uint8_t(i * 7));
        }
        // The 46 points that follow the sample in the chunk count as well, so 1000 points make
        // 1046.
        uint32_t points = uint32_t(bank.samples[0].points.size() + 46);
        bank.sizes["sm24"] = uint32_t(int(points) + c.sizeChange);
        if (c.sizeChange < 0) {
            // The list stays whole: the lie is the size alone, one byte short of the points.
            bank.sizes.erase("sm24");
        }
        Bytes bytes = BuildSf2(bank);
        if (c.sizeChange < 0) {
            size_t at = Sf2ChunkAt(bytes, "sm24");
            uint32_t size = points - 1;
            // The chunk's four-byte size stands directly before its data. Writing it after the
            // build leaves every other size and offset as it was.
            memcpy(&bytes[at - 4], &size, 4);
        }
        ASSERT_EQ(Open(bytes), 0) << c.label;
        ASSERT_EQ(Load(0), 0) << c.label;
        EXPECT_STREQ(BankEntry.Kind, c.wide ? "SF2 24-bit sample" : "SF2 16-bit sample") << c.label;
        const SampleInfo &s = Instrument.Samples[0];
        for (uint32_t i = 0; i < s.Length; i++) {
            // The 16-bit point is the high part and the low byte is unsigned, even under a
            // negative point. Point 3 with low byte 128 is 896, or 3.5, and rounds to 4; point -3
            // with 128 is -640, or -2.5, and rounds to -3.
            int32_t wide = int32_t(bank.samples[0].points[i]) * 256 + bank.samples[0].low[i];
            // Halves away from zero, as a 24-bit WAV's points are taken to 16 bits.
            int32_t expected =
                c.wide ? int32_t(std::lround(wide / 256.0)) : bank.samples[0].points[i];
            // Point 32767 with a low byte of 128 or more would round to 32768, which 16 bits
            // cannot hold. The negative end needs no limit, since a low byte only moves a point
            // up.
            expected = expected > 32767 ? 32767 : expected;
            ASSERT_EQ(s.Data16[i], expected) << c.label << " point " << i;
        }
        Shut();
    }
}

TEST_F(Sf2Reader, Sf3VorbisSamplesAreDecodedWithTheirLoop) {
    Sf2Bank bank = OneSample({{Sf2_SampleModes, 1}});
    bank.major = 3;
    bank.minor = 1;
    std::vector<int16_t> tone = Sf2Tone(440, 22050, 8000);
    bank.samples[0].vorbis = Sf2Vorbis(tone, 22050);
    ASSERT_FALSE(bank.samples[0].vorbis.empty());
    // 0x10 in the type marks the points as a Vorbis stream; the 1 is the plain mono type.
    bank.samples[0].type = 1 | 0x10;
    bank.samples[0].loopStart = 4000;
    bank.samples[0].loopEnd = 7000;
    Sf2Sample plain;
    plain.points = tone;
    bank.samples.push_back(plain); // a 16-bit sample beside it
    Sf2Sample lying;
    // Flagged as Vorbis, but 300 equal bytes form no stream. Only the load of this entry may fail,
    // not the opening of the bank.
    lying.vorbis = Bytes(300, 0x4F);
    lying.type = 1 | 0x10;
    bank.samples.push_back(lying);
    ASSERT_EQ(Open(BuildSf2(bank), "bank.sf3"), 0);
    ASSERT_EQ(SF2_Count(), 3);
    ASSERT_EQ(Load(0), 0) << InstrumentMessage;
    EXPECT_STREQ(BankEntry.Kind, "SF3 Vorbis sample");
    const SampleInfo &s = Instrument.Samples[0];
    ASSERT_EQ(s.Length, tone.size());
    double error = 0, power = 0;
    for (size_t i = 0; i < tone.size(); i++) {
        error += std::pow(s.Data16[i] - tone[i], 2);
        power += std::pow(tone[i], 2);
    }
    // Vorbis is lossy, so the points are not compared one by one: the energy of the difference
    // must stay under 1% of the tone's own.
    EXPECT_LT(error / power, 0.01) << "the decoded tone is the tone";
    EXPECT_TRUE(SoundInfo.HasLoop);
    EXPECT_EQ(SoundInfo.LoopStart, 4000u);
    EXPECT_EQ(SoundInfo.LoopEnd, 6999u);
    ASSERT_EQ(Load(1), 0);
    EXPECT_STREQ(BankEntry.Kind, "SF2 16-bit sample");
    EXPECT_EQ(Instrument.Samples[0].Length, tone.size());
    EXPECT_EQ(Load(2), 1);
    EXPECT_STREQ(InstrumentMessage,
                 "The SoundFont is damaged: a sample's Vorbis stream is not one.");
    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
    // Loaded again after the failure, to show that a bad entry leaves the reader fit for use.
    ASSERT_EQ(Load(0), 0) << "the others go on";
}

TEST_F(Sf2Reader, AVorbisStreamThatLies) {
    std::vector<int16_t> tone = Sf2Tone(440, 22050, 8000);
    Bytes stream = Sf2Vorbis(tone, 22050);
    struct {
        const char *label;
        // 0 stands for half of the stream and is replaced in the loop, which is why the loop takes
        // each case by copy.
        size_t cut;       // bytes kept of the stream
        size_t corruptAt; // a byte spoilt (0: none)
    } cases[] = {
        {"cut after its headers", 200, 0},
        {"cut in half", 0, 0},
        {"a byte of audio spoilt", stream.size(), stream.size() - 100},
        {"the granule position of its last page spoilt", stream.size(), 0},
    };
    for (auto c : cases) {
        Bytes bytes = stream;
        if (c.cut == 0) {
            c.cut = stream.size() / 2;
        }
        bytes.resize(c.cut);
        if (c.corruptAt != 0) {
            bytes[c.corruptAt] ^= 0x5A;
        }
        if (std::string(c.label).find("granule") != std::string::npos) {
            // The last page's header: "OggS", version, type, then its granule position.
            for (size_t at = bytes.size() - 27; at > 0; at--) {
                if (memcmp(&bytes[at], "OggS", 4) == 0) {
                    // The granule position is the eight bytes after the four of "OggS", the
                    // version and the type, so bytes 6 to 13. Filled with 0x7F it claims an
                    // enormous number of points.
                    for (int k = 6; k < 14; k++) {
                        bytes[at + size_t(k)] = 0x7F;
                    }
                    break;
                }
            }
        }
        Sf2Bank bank = OneSample();
        bank.major = 3;
        bank.samples[0].vorbis = bytes;
        bank.samples[0].type = 0x11;
        ASSERT_EQ(Open(BuildSf2(bank), "bank.sf3"), 0) << c.label;
        int result = Load(0);
        if (result == 0) {
            // Either outcome is accepted, but a stream that loads must be bounded by its real size
            // and not by the length it claims: 200 bytes may give at most 819200 points.
            EXPECT_LE(Instrument.Samples[0].Length, 4096 * bytes.size()) << c.label;
        } else {
            EXPECT_NE(InstrumentMessage, nullptr) << c.label;
            EXPECT_EQ(Instrument.Samples[0].Data, nullptr) << c.label;
        }
        Shut();
    }
}

TEST_F(Sf2Reader, SamplesOutsideTheirDataFailAloneAndTheOthersGoOn) {
    struct {
        const char *label;
        // Set values replace the sample's place in its header; left unset, as in the rate case,
        // the place is the one the builder gives it. The pair near the top of 32 bits is only 15
        // points long, so it is the position and not the length that must be refused, with sums
        // that would wrap in 32 bits.
        std::optional<uint32_t> start, end;
        uint32_t rate;
        const char *message;
    } cases[] = {
        {"ends before it starts", 500, 100, 22050,
         "The SoundFont is damaged: a sample lies outside its data."},
        {"empty", 100, 100, 22050, "The SoundFont is damaged: a sample lies outside its data."},
        {"ends past the data", 0, 1u << 30, 22050,
         "The SoundFont is damaged: a sample lies outside its data."},
        {"at the end of 32 bits", 0xFFFFFFF0u, 0xFFFFFFFFu, 22050,
         "The SoundFont is damaged: a sample lies outside its data."},
        {"rate 0", {}, {}, 0, "The SoundFont is damaged: a sample's rate is 0."},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample();
        Sf2Sample bad = bank.samples[0];
        bad.start = c.start;
        bad.end = c.end;
        bad.rate = c.rate;
        // The bad sample goes first, so the good one becomes entry 1 and has to load after the
        // failure.
        bank.samples.insert(bank.samples.begin(), bad);
        ASSERT_EQ(Open(BuildSf2(bank)), 0) << c.label;
        EXPECT_EQ(Load(0), 1) << c.label;
        EXPECT_STREQ(InstrumentMessage, c.message) << c.label;
        // The name is filled in even when the load fails, so the user can be told which entry it
        // was.
        EXPECT_STREQ(BankEntry.Name, "tone") << c.label;
        EXPECT_EQ(Instrument.Samples[0].Data, nullptr) << c.label;
        EXPECT_EQ(Load(1), 0) << c.label;
        EXPECT_EQ(Instrument.Samples[0].Length, 2000u) << c.label;
        Shut();
    }
}

TEST_F(Sf2Reader, DamagedBanksAreRefusedWithTheirMessage) {
    const char *notBank = "Not a SoundFont: it has no RIFF sfbk header.";
    const char *lists =
        "The SoundFont is damaged: a list of its preset data is missing or not whole records.";
    const char *index = "The SoundFont is damaged: an index lies outside its list.";
    const char *noData = "The SoundFont is damaged: its sample data is missing or cut short.";
    const char *noPresets = "The SoundFont is damaged: its preset data is missing or cut short.";
    struct {
        const char *label;
        // Each case changes one thing in an otherwise good bank. The bank has one sample and so
        // two header records, 92 bytes with the closing one; a size of 91 is no longer a multiple
        // of 46.
        void (*spoil)(Sf2Bank &bank);
        const char *message;
    } cases[] = {
        {"shdr not whole records", [](Sf2Bank &b) { b.sizes["shdr"] = 46 * 2 - 1; }, lists},
        {"shdr past the list", [](Sf2Bank &b) { b.sizes["shdr"] = 46 * 200; }, lists},
        {"no igen", [](Sf2Bank &b) { b.leaveOut.push_back("igen"); }, lists},
        {"no shdr", [](Sf2Bank &b) { b.leaveOut.push_back("shdr"); }, lists},
        {"a sample number past the headers",
         [](Sf2Bank &b) { b.instruments[0].zones[0].back().amount = 5; }, index},
        {"an instrument number past the instruments",
         [](Sf2Bank &b) {
             Sf2Preset p;
             // The bank has only instrument 0, so 3 points past the list.
             p.zones.push_back({{Sf2_Instrument, 3}});
             b.presets.push_back(p);
         },
         index},
        {"version 1", [](Sf2Bank &b) { b.major = 1; }, "The SoundFont's version is not 2 or 3."},
        {"smpl past its list", [](Sf2Bank &b) { b.sizes["smpl"] = 1u << 30; }, noData},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample();
        c.spoil(bank);
        EXPECT_EQ(Open(BuildSf2(bank)), 1) << c.label;
        EXPECT_STREQ(InstrumentMessage, c.message) << c.label;
        // Open has already closed the file on refusal, so the count must be back to where the test
        // began.
        EXPECT_EQ(OpenFileCount(), openFiles) << c.label;
    }
    Bytes good = BuildSf2(OneSample());
    Bytes wave = good;
    // Bytes 8 to 11 of a RIFF file name its form, so this stays a well-formed RIFF but is no
    // longer a sound bank.
    memcpy(&wave[8], "WAVE", 4);
    EXPECT_EQ(Open(wave), 1);
    EXPECT_STREQ(InstrumentMessage, notBank);
    // Index lists that run backwards or past the list they index.
    Sf2Bank two = OneSample();
    // With two instruments of one zone each, the second one's first bag is 1, which gives the
    // first a neighbour it can be made to run past.
    two.instruments.push_back(two.instruments[0]);
    Bytes twice = BuildSf2(two);
    // An ibag record is 4 bytes and begins with its generator index; an inst record is 22 bytes
    // with its bag index at 20. So ibag + 4 and inst + 22 + 20 are in the second, closing records,
    // which mark where the first ones end. In `twice` the first instrument is made to start at bag
    // 2 while the next starts at 1.
    size_t ibag = Sf2ChunkAt(good, "ibag"), inst = Sf2ChunkAt(good, "inst");
    struct {
        const char *label;
        const Bytes *bytes;
        size_t at;
        uint16_t value;
    } indices[] = {
        {"a bag's generators past the list", &good, ibag + 4, 40},
        {"an instrument's bags past the list", &good, inst + 22 + 20, 9},
        {"an instrument's bags running back", &twice, Sf2ChunkAt(twice, "inst") + 20, 2},
    };
    for (const auto &i : indices) {
        Bytes bytes = *i.bytes;
        // Little-endian 16-bit index; the values used are all under 256, so the high byte is 0.
        bytes[i.at] = uint8_t(i.value);
        bytes[i.at + 1] = 0;
        EXPECT_EQ(Open(bytes), 1) << i.label;
        EXPECT_STREQ(InstrumentMessage, index) << i.label;
    }
    // Cut short at every length: refused with a message, or, once pdta is whole, read.
    size_t pdtaEnd = good.size();
    for (size_t length = 1; length < good.size(); length++) {
        Bytes cut(good.begin(), good.begin() + long(length));
        int result = Open(cut);
        // No shorter length may be read as a whole bank; the bank is then closed so that the
        // remaining lengths can still be tried.
        if (result == 0) {
            ADD_FAILURE() << "read when cut to " << length << " of " << pdtaEnd;
            Shut();
            continue;
        }
        ASSERT_NE(InstrumentMessage, nullptr) << length;
        // A cut may be reported only as a missing header, list or data. The messages about
        // versions and indices are not accepted here, since every byte that is present is good.
        bool known =
            strcmp(InstrumentMessage, notBank) == 0 || strcmp(InstrumentMessage, noData) == 0 ||
            strcmp(InstrumentMessage, noPresets) == 0 || strcmp(InstrumentMessage, lists) == 0 ||
            strcmp(InstrumentMessage, "The SoundFont is damaged: its header is cut short.") == 0;
        EXPECT_TRUE(known) << length << ": " << InstrumentMessage;
    }
}

// The points' buffer refused, of a 16-bit sample and of a Vorbis one: that entry says so, holds
// nothing, and the next loads.
TEST_F(Sf2Reader, NoMemoryForTheSampleFailsThatEntryAlone) {
    for (bool vorbis : {false, true}) {
        Sf2Bank bank = OneSample();
        if (vorbis) {
            bank.major = 3;
            bank.samples[0].vorbis = Sf2Vorbis(bank.samples[0].points, 22050);
            bank.samples[0].type = 0x11;
        }
        // Copied once the first sample has its final form, so entry 1 is of the same kind and
        // shows that the next load succeeds.
        bank.samples.push_back(bank.samples[0]);
        ASSERT_EQ(Open(BuildSf2(bank), vorbis ? "bank.sf3" : "bank.sf2"), 0);
        // Set after Open, so that its allocations are not counted and the first one made by Load
        // is the one refused.
        AllocCalls = 0;
        AllocRefuseAt = 0;
        EXPECT_EQ(Load(0), 1) << vorbis;
        EXPECT_STREQ(InstrumentMessage, "Not enough memory for the sample.") << vorbis;
        EXPECT_EQ(Instrument.Samples[0].Data, nullptr) << vorbis;
        // -1 refuses nothing; it has to be back before the second load.
        AllocRefuseAt = -1;
        ASSERT_EQ(Load(1), 0) << vorbis;
        EXPECT_EQ(Instrument.Samples[0].Length, 2000u) << vorbis;
        Shut();
    }
}

// Lists at their limits: no samples, no instruments or presets, a sample played by no zone,
// an instrument of a global zone alone, a zone naming the last sample number there is.
TEST_F(Sf2Reader, ListsAtTheirLimits) {
    struct {
        const char *label;
        void (*shape)(Sf2Bank &bank);
        int count;
        const char *detail; // of the first entry
    } cases[] = {
        {"no samples",
         [](Sf2Bank &b) {
             b.samples.clear();
             // The instrument's zone names sample 0, which no longer exists; left in place, it
             // would be an index outside its list.
             b.instruments.clear();
         },
         0, ""},
        {"no instruments or presets", [](Sf2Bank &b) { b.instruments.clear(); }, 1,
         "played by no zone"},
        {"a global zone alone",
         [](Sf2Bank &b) {
             // The only zone left names no sample, so the sample is in the bank but nothing plays
             // it.
             b.instruments[0].zones = {{{Sf2_FineTune, 10}}};
         },
         1, "played by no zone"},
        {"an instrument no preset plays",
         [](Sf2Bank &b) {
             Sf2Preset p;
             // An explicit preset with no zones: nothing reaches the instrument, so the detail
             // gives the instrument's name with no preset in front.
             b.presets.push_back(p);
         },
         1, "inst 0-127 at 60 +0 c"},
        {"the last sample",
         [](Sf2Bank &b) {
             b.samples.push_back(b.samples[0]);
             // The last generator of a sample zone is its sample number. Moving it to 1, the
             // highest valid one, leaves sample 0 without a zone.
             b.instruments[0].zones[0].back().amount = 1;
         },
         2, "played by no zone"},
    };
    for (const auto &c : cases) {
        Sf2Bank bank = OneSample();
        c.shape(bank);
        ASSERT_EQ(Open(BuildSf2(bank)), 0) << c.label;
        ASSERT_EQ(SF2_Count(), c.count) << c.label;
        if (c.count > 0) {
            ASSERT_EQ(Load(0), 0) << c.label;
            // Compared whole and not searched, so extra text in the detail fails as well.
            EXPECT_EQ(Detail(), c.detail) << c.label;
            EXPECT_EQ(BankEntry.What, Bank_Sample) << c.label;
            EXPECT_EQ(SoundInfo.RootKey, 60) << c.label;
            // Also loads the last entry, which differs from the first only in the case with two
            // samples.
            ASSERT_EQ(Load(c.count - 1), 0) << c.label;
        }
        Shut();
    }
}

// FluidR3 (Debian fluid-soundfont-gm), read only: every sample loads, each left channel with
// its right one's fields, every field in the record.
TEST_F(Sf2Reader, EverySampleOfFluidR3) {
    FILE *f = fopen("/usr/share/sounds/sf2/FluidR3_GM.sf2", "rb");
    if (f == nullptr) {
        GTEST_SKIP() << "no FluidR3 (bench/setup-accuracy installs it)";
    }
    // Handed to the fixture so that TearDown closes it. Open is not used, so `path` and `file`
    // stay empty and nothing here may rely on them.
    bank = f;
    SampleFile_Identify(bank);
    ASSERT_EQ(SF2_Open(bank, SampleFile_Size(bank)), 0) << InstrumentMessage;
    ASSERT_EQ(SF2_Count(), 1418);
    // Indexed by BankEntry.What, so Bank_Skipped has to be the highest of those values.
    int what[Bank_Skipped + 1] = {}, paired = 0, right = 0, alone = 0;
    for (int k = 0; k < SF2_Count(); k++) {
        ASSERT_EQ(Load(k), 0) << k << ": " << InstrumentMessage;
        what[BankEntry.What]++;
        // Full would mean that the record had no room for some of the entry's fields.
        EXPECT_FALSE(PatchSource.Full) << k;
        EXPECT_GT(Instrument.Samples[0].Length, 0u) << k;
        EXPECT_TRUE(SoundInfo.HasRootKey) << k;
        // Two rate fields mark a left channel that also carries those of its right one.
        paired += Fields(Holds_Rate).size() == 2 ? 1 : 0;
        // rfind from position 0 matches only at the start of the detail.
        right += Detail().rfind("tuned with its left channel, sample ", 0) == 0 ? 1 : 0;
        alone += Detail().rfind("no generator to patch", 0) == 0 ? 1 : 0;
    }
    // Some samples (Fret Noise's, Trumpet's) have zones whose root comes from a coarse tune
    // without a root key of their own, or from their instrument's global zone.
    EXPECT_EQ(right, 485);
    EXPECT_EQ(alone, 14);
    EXPECT_EQ(what[Bank_NoTuning], right + alone);
    // Together with the line above this accounts for all 1418 entries, 499 without tuning and 919
    // with it, so none may come out as unpitched or skipped.
    EXPECT_EQ(what[Bank_Sample], 1418 - right - alone);
    EXPECT_EQ(paired, 479);
}

} // namespace
