// XM modules read as banks: every sample of every instrument, its points, loop and tuning
// fields where the file holds them, odd layouts, and hostile files of every kind.
#include <cmath>
#include <cstring>

#include "instrument/bank.h"
#include "instrument/load_save.h"
#include "tests/instrument/fixture.h"
#include "tests/support/modules.h"

namespace {

// Builds XM modules in memory, writes them to disk, opens them as banks and compares what a load
// leaves behind with what the layout said. A test changes the XmLayout from ThreeInstruments or
// builds its own, BuildXm turns it into bytes, Put gives the path, and Bank_Open walks the
// headers. Bank_Load(k) then reads entry k into the shared globals BankEntry, Instrument,
// PatchSource and SoundInfo, whose values stand until the next load. ExpectEntries does the
// comparing for whole modules. The fixture sets InstrumentWide after the base's set-up and closes
// the bank before the base's tear-down.
class XmRead : public InstrumentFiles {
  protected:
    void SetUp() override {
        InstrumentFiles::SetUp();
        // With the switch off, Instrument_FileKind answers File_Unknown for a module's ending, as
        // the last test checks. It is set after the base's set-up, which therefore cannot undo it.
        InstrumentWide = true;
    }
    void TearDown() override {
        // Also reached after a test that closed its bank, after an open that failed and after an
        // ASSERT that left early with a bank open, so a close with nothing open has to be
        // accepted.
        Bank_Close();
        InstrumentWide = false;
        InstrumentFiles::TearDown();
    }
};

// XM keeps the difference of each point from the one before, so the points are encoded here and a
// test states plain values: 1, -2, 3 are stored as 1, -3, 5.
XmSampleLayout Sample8(const std::vector<int8_t> &points, int8_t relNote, int8_t finetune,
                       const std::string &name) {
    XmSampleLayout s;
    s.data = DeltaEncode8(points);
    s.relNote = relNote;
    s.finetune = finetune;
    s.name = name;
    return s;
}

XmSampleLayout Sample16(const std::vector<int16_t> &points, int8_t relNote, int8_t finetune,
                        const std::string &name) {
    XmSampleLayout s;
    s.data = DeltaEncode16(points);
    // The type byte is a set of bits: 10h marks 16-bit points, and the callers add 2 for a
    // ping-pong loop or 20h for stereo with |= so that this bit stays.
    s.type = 0x10;
    s.relNote = relNote;
    s.finetune = finetune;
    s.name = name;
    return s;
}

// Two instruments of samples (8- and 16-bit, one looped, one empty) around one of none.
XmLayout ThreeInstruments() {
    XmLayout layout;
    XmPatternLayout pattern;
    // A packed cell of 80h has the packing bit and none of the five field bits, so each byte is an
    // empty cell.
    pattern.packed = Bytes(64, 0x80);
    layout.patterns = {pattern, pattern};
    XmInstrumentLayout first;
    first.name = "first";
    first.samples.push_back(Sample8({1, -2, 3, -4, 5, -6}, 3, -20, "eight"));
    XmSampleLayout looped = Sample16({100, -200, 300, -400, 500}, -7, 50, "sixteen");
    looped.type |= 2; // ping-pong
    // Loop fields are bytes in the file, whatever the point size. At two bytes a point, start 2
    // and length 6 are read back as point 1 and 3 points.
    looped.loopStart = 2;
    looped.loopLength = 6;
    first.samples.push_back(looped);
    // An instrument without samples still takes one entry, numbered 1 and without a name. The four
    // sample slots of the other two and this one make five entries, indexes 0 to 4.
    XmInstrumentLayout none;
    none.name = "none";
    XmInstrumentLayout third;
    third.name = "third";
    // This slot has a sample header but no data. Its entry is Bank_Empty too, yet it keeps the
    // name from its header.
    XmSampleLayout empty;
    empty.name = "empty slot";
    third.samples.push_back(empty);
    third.samples.push_back(Sample8({7, 7, -7}, 0, 127, "last"));
    layout.instruments = {first, none, third};
    layout.name = "Module name";
    return layout;
}

// What one entry has to show after Bank_Load. Instrument and number count from 1; for an entry
// that is not Bank_Sample the points and tuning are left uncompared.
struct Expected {
    int what, instrument, number;
    const char *name;
    std::vector<int> points; // as read
    int relNote, finetune;
};

// Loads the open bank's entries in order and checks them against the list; the bank stays open
// with the last entry loaded, and the caller closes it. A failed ASSERT leaves this function only,
// so the calling test goes on after it.
void ExpectEntries(const XmLayout &layout, const std::vector<Expected> &expected) {
    ASSERT_EQ(Bank_Count(), int(expected.size()));
    int withSamples = 0;
    for (size_t k = 0; k < expected.size(); k++) {
        SCOPED_TRACE("entry " + std::to_string(k));
        const Expected &e = expected[k];
        ASSERT_EQ(Bank_Load(int(k)), 0) << (InstrumentMessage ? InstrumentMessage : "");
        EXPECT_EQ(BankEntry.What, e.what);
        EXPECT_EQ(BankEntry.Instrument, e.instrument);
        EXPECT_EQ(BankEntry.Number, e.number);
        EXPECT_STREQ(BankEntry.Name, e.name);
        EXPECT_STREQ(Instrument.Name, layout.name.c_str());
        EXPECT_EQ(PatchSource.Kind, File_XM);
        // An entry without a sample must clear what the entry before it left: no length in slot 0
        // and no fields to save. The checks below need a sample and are skipped.
        if (e.what != Bank_Sample) {
            EXPECT_EQ(Instrument.Samples[0].Length, 0u);
            EXPECT_EQ(PatchSource.Count, 0);
            continue;
        }
        const SampleInfo *s = &Instrument.Samples[0];
        // Has to stop here on a mismatch, because the loop below indexes the loaded data by the
        // expected count and would read past a shorter sample.
        ASSERT_EQ(s->Length, e.points.size());
        for (size_t i = 0; i < e.points.size(); i++) {
            // Points of a 16-bit sample are read through Data16, those of an 8-bit one through
            // Data; the wrong one would pair or split them.
            int point = s->Kind == Kind_XI16 ? s->Data16[i] : s->Data[i];
            EXPECT_EQ(point, e.points[i]) << "point " << i;
        }
        EXPECT_EQ(s->RelNote, e.relNote);
        EXPECT_EQ(s->Finetune, e.finetune);
        EXPECT_EQ(SampleFreq, 8363);
        // The tuning fields lie in this sample's own header.
        int instrument = e.instrument - 1, sample = e.number - 1;
        size_t header = XmSampleHeaderOffset(layout, instrument, sample);
        // In a sample header three 4-byte fields (length, loop start, loop length) and the volume
        // byte come first, so finetune is at 12 + 1 = 13; type and panning follow, and the
        // relative note is at 16.
        EXPECT_EQ(SaveFieldAt(Holds_Finetune), header + 13);
        EXPECT_EQ(SaveFieldAt(Holds_RelNote), header + 16);
        EXPECT_EQ(PatchSource.Count, 2);
        // The field keeps the file's byte as it was, without a sign: a relative note of -7 is
        // compared as F9h.
        EXPECT_EQ(SaveField(Holds_RelNote)->Old[0], uint8_t(e.relNote));
        withSamples++;
    }
    // A list of empty entries alone would pass without one point compared; this asks for at least
    // one real sample.
    EXPECT_GT(withSamples, 0);
}

TEST_F(XmRead, EverySampleOfEveryInstrumentIsAnEntryWithItsOwnFields) {
    XmLayout layout = ThreeInstruments();
    ASSERT_EQ(Bank_Open(Put("song.xm", BuildXm(layout)).c_str()), 0);
    ExpectEntries(layout, {
                              {Bank_Sample, 1, 1, "eight", {1, -2, 3, -4, 5, -6}, 3, -20},
                              {Bank_Sample, 1, 2, "sixteen", {100, -200, 300, -400, 500}, -7, 50},
                              {Bank_Empty, 2, 1, "", {}, 0, 0},
                              {Bank_Empty, 3, 1, "empty slot", {}, 0, 0},
                              {Bank_Sample, 3, 2, "last", {7, 7, -7}, 0, 127},
                          });
    // The 16-bit loop in points, ping-pong.
    ASSERT_EQ(Bank_Load(1), 0);
    EXPECT_EQ(Instrument.Samples[0].LoopStart, 1u);
    EXPECT_EQ(Instrument.Samples[0].LoopLength, 3u);
    EXPECT_EQ(Instrument.Samples[0].LoopType, 2);
    EXPECT_STREQ(BankEntry.Kind, "XM 16-bit sample");
    EXPECT_STREQ(BankEntry.Detail, "instrument \"first\"") << "the instrument's name";
    // Index 2 is the instrument without samples: its entry has no name of its own, but the detail
    // still gives the instrument's.
    ASSERT_EQ(Bank_Load(2), 0);
    EXPECT_STREQ(BankEntry.Detail, "instrument \"none\"");
    Bank_Close();
    // Names as rows show them: control bytes as blanks, the trailing blanks dropped.
    layout.instruments[0].samples[0].name = "a\tb   ";
    layout.instruments[0].name = "";
    ASSERT_EQ(Bank_Open(Put("names.xm", BuildXm(layout)).c_str()), 0);
    ASSERT_EQ(Bank_Load(0), 0);
    EXPECT_STREQ(BankEntry.Name, "a b");
    EXPECT_STREQ(BankEntry.Detail, "") << "an instrument of no name";
    Bank_Close();
    // Closing the bank has to give its file back, so the count returns to the one the fixture
    // holds.
    EXPECT_EQ(OpenFileCount(), openFiles);
}

// Layouts that move every offset: the header's size, a pattern's header length, the instrument's
// size, the sample headers' size, and ModPlug's 4-bit ADPCM data, whose size is not its length.
TEST_F(XmRead, OddLayoutsAreWalkedByTheirOwnSizes) {
    // A change applied to the three-instrument layout before it is built. The lambdas capture
    // nothing, which lets them stand as plain function pointers.
    struct Case {
        const char *label;
        void (*change)(XmLayout &layout);
    };
    const Case cases[] = {
        {"an extended header", [](XmLayout &l) { l.headerSize = 400; }},
        {"a long pattern header", [](XmLayout &l) { l.patterns[1].headerLength = 20; }},
        {"no patterns", [](XmLayout &l) { l.patterns.clear(); }},
        {"a long instrument header", [](XmLayout &l) { l.instruments[0].size = 300; }},
        {"long sample headers",
         [](XmLayout &l) {
             // Both sizes are above the 40 bytes a sample header needs, so the second header is
             // found only by stepping with the instrument's own size: 64 bytes on in the first
             // instrument, 41 in the third.
             l.instruments[0].sampleHeaderSize = 64;
             l.instruments[2].sampleHeaderSize = 41;
         }},
        {"an instrument of none with a long header",
         [](XmLayout &l) { l.instruments[1].size = 263; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, so that one change does not carry over into the next.
        XmLayout layout = ThreeInstruments();
        c.change(layout);
        ASSERT_EQ(Bank_Open(Put("odd.xm", BuildXm(layout)).c_str()), 0) << InstrumentMessage;
        // The list is the same for each case because the changes move offsets and not contents.
        // ExpectEntries takes the changed layout, so the tuning fields are looked for at their
        // moved places.
        ExpectEntries(layout,
                      {
                          {Bank_Sample, 1, 1, "eight", {1, -2, 3, -4, 5, -6}, 3, -20},
                          {Bank_Sample, 1, 2, "sixteen", {100, -200, 300, -400, 500}, -7, 50},
                          {Bank_Empty, 2, 1, "", {}, 0, 0},
                          {Bank_Empty, 3, 1, "empty slot", {}, 0, 0},
                          {Bank_Sample, 3, 2, "last", {7, 7, -7}, 0, 127},
                      });
        Bank_Close();
    }
    // ADPCM: 16 deltas, then a nibble a point, the low one first.
    XmLayout layout = ThreeInstruments();
    XmSampleLayout adpcm;
    // ADh in the reserved byte marks the packed data. The length counts points, so it is set by
    // hand: 5 points take 16 table bytes and 3 bytes of nibbles, 19 in the file.
    adpcm.reserved = 0xAD;
    adpcm.length = 5;
    adpcm.name = "packed";
    // The nibbles are indexes into the 16 deltas. 21h gives index 1 (+1) then 2 (+2), 43h gives 3
    // (-1) then 4 (-2), and the low nibble of 00h gives +0; summed up, the points are 1, 3, 2, 0,
    // 0. The last high nibble is not used.
    adpcm.data = {0, 1, 2, 0xFF, 0xFE, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x21, 0x43, 0x00};
    // Put in the first place on purpose: a reader that stepped on by 5 bytes instead of 19 would
    // miss the data of "sixteen" and the two instruments after it.
    layout.instruments[0].samples[0] = adpcm;
    ASSERT_EQ(Bank_Open(Put("adpcm.xm", BuildXm(layout)).c_str()), 0) << InstrumentMessage;
    ExpectEntries(layout, {
                              {Bank_Sample, 1, 1, "packed", {1, 3, 2, 0, 0}, 0, 0},
                              {Bank_Sample, 1, 2, "sixteen", {100, -200, 300, -400, 500}, -7, 50},
                              {Bank_Empty, 2, 1, "", {}, 0, 0},
                              {Bank_Empty, 3, 1, "empty slot", {}, 0, 0},
                              {Bank_Sample, 3, 2, "last", {7, 7, -7}, 0, 127},
                          });
}

// ModPlug's stereo samples hold the left channel's points, then the right's: the left is heard.
TEST_F(XmRead, AStereoSampleIsHeardByItsLeftChannel) {
    XmLayout layout = ThreeInstruments();
    // Six points are three for each channel. The right channel's 9s and 100s are there to show up
    // if the length is not halved or the wrong half is read.
    XmSampleLayout eight = Sample8({1, 2, 3, 9, 9, 9}, 0, 0, "wide8");
    eight.type |= 0x20;
    XmSampleLayout sixteen = Sample16({-5, 6, -7, 100, 100, 100}, 0, 0, "wide16");
    // With the 16-bit bit already set the type becomes 30h, and the halving must count points, not
    // bytes: 12 bytes, 6 points, 3 heard.
    sixteen.type |= 0x20;
    layout.instruments[0].samples = {eight, sixteen};
    ASSERT_EQ(Bank_Open(Put("stereo.xm", BuildXm(layout)).c_str()), 0) << InstrumentMessage;
    ExpectEntries(layout, {
                              {Bank_Sample, 1, 1, "wide8", {1, 2, 3}, 0, 0},
                              {Bank_Sample, 1, 2, "wide16", {-5, 6, -7}, 0, 0},
                              {Bank_Empty, 2, 1, "", {}, 0, 0},
                              {Bank_Empty, 3, 1, "empty slot", {}, 0, 0},
                              {Bank_Sample, 3, 2, "last", {7, 7, -7}, 0, 127},
                          });
    ASSERT_EQ(Bank_Load(1), 0);
    EXPECT_STREQ(BankEntry.Kind, "XM 16-bit stereo (left channel) sample");
    // Reading half of the stored points is not a cut: the left channel is there in full.
    EXPECT_FALSE(SoundInfo.DataCut);
}

// What a module says of itself that cannot be: its message, nothing held, the file closed.
TEST_F(XmRead, HostileHeadersGiveTheirMessage) {
    struct Case {
        const char *label;
        void (*change)(XmLayout &layout, Bytes &file);
        const char *message;
    };
    // The message often comes from the structure after the wrong one: a pattern or a middle sample
    // with too much data sends the walk past the end, where the next instrument's header is
    // missing. Limits on counts come before the walk, so 256 instruments are refused by number
    // while 4 run out of headers; likewise 17 samples are too many, and 16 are allowed but not
    // there. A size of 30 is too short for an instrument with samples, since its sample header
    // size field ends at byte 33.
    const Case cases[] = {
        {"another signature", [](XmLayout &l, Bytes &) { l.signature = "Extended Mobule: "; },
         "The file has not the XM signature!"},
        {"an older version", [](XmLayout &l, Bytes &) { l.version = 0x0103; },
         "Only XM modules of version 1.04 are read."},
        {"a header too small", [](XmLayout &l, Bytes &) { l.headerSize = 4; },
         "The XM file is damaged: its header has a wrong size."},
        {"a header past the end", [](XmLayout &l, Bytes &) { l.headerSize = 0xFFFFFFF0u; },
         "The XM file is damaged: its patterns are cut short."},
        {"more patterns than it holds", [](XmLayout &l, Bytes &) { l.patternCount = 65535; },
         "The XM file is damaged: its patterns are cut short."},
        {"a pattern header too small", [](XmLayout &l, Bytes &) { l.patterns[0].headerLength = 3; },
         "The XM file is damaged: a pattern's header has a wrong size."},
        {"a pattern's data past the end",
         [](XmLayout &l, Bytes &) { l.patterns[1].packedSize = 65535; },
         "The XM file is damaged: an instrument's header is cut short."},
        {"more instruments than it holds", [](XmLayout &l, Bytes &) { l.instrumentCount = 4; },
         "The XM file is damaged: an instrument's header is cut short."},
        {"more instruments than a module has",
         [](XmLayout &l, Bytes &) { l.instrumentCount = 256; },
         "The XM file is damaged: it has more than 255 instruments."},
        {"an instrument of 17 samples",
         [](XmLayout &l, Bytes &) { l.instruments[2].sampleCount = 17; },
         "The XM file is damaged: an instrument has more than 16 samples."},
        {"an instrument longer than the file",
         [](XmLayout &l, Bytes &) { l.instruments[0].size = 0xFFFFFFFFu; },
         "The XM file is damaged: a sample header is cut short."},
        {"an instrument of samples too short for its header size",
         [](XmLayout &l, Bytes &) { l.instruments[0].size = 30; },
         "The XM file is damaged: an instrument's header is cut short."},
        {"sample headers too small",
         [](XmLayout &l, Bytes &) { l.instruments[0].sampleHeaderSize = 39; },
         "The XM file is damaged: its sample headers have a wrong size."},
        {"sample headers of no size",
         [](XmLayout &l, Bytes &) { l.instruments[2].sampleHeaderSize = 0; },
         "The XM file is damaged: its sample headers have a wrong size."},
        {"sample headers larger than any",
         [](XmLayout &l, Bytes &) { l.instruments[2].sampleHeaderSize = 0x200000; },
         "The XM file is damaged: its sample headers have a wrong size."},
        {"more samples than the instrument holds",
         [](XmLayout &l, Bytes &) { l.instruments[2].sampleCount = 16; },
         "The XM file is damaged: a sample header is cut short."},
        {"a sample's data running into the next instrument",
         [](XmLayout &l, Bytes &) { l.instruments[0].samples[1].length = 0x7FFFFFFF; },
         "The XM file is damaged: an instrument's header is cut short."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ResetUiCalls();
        XmLayout layout = ThreeInstruments();
        Bytes unused;
        c.change(layout, unused);
        int result = Bank_Open(Put("hostile.xm", BuildXm(layout)).c_str());
        EXPECT_LOAD_FAILED(result, c.message);
        EXPECT_EQ(Bank_Count(), 0);
    }
}

// Cut at every length: the headers give their message, the samples that lie behind the end are
// cut short (their points as far as the file holds them) or say that their data is missing; no
// read goes past the file, nothing is left open or held.
TEST_F(XmRead, AModuleCutAtEveryLengthSaysWhatItHolds) {
    XmLayout layout = ThreeInstruments();
    const Bytes whole = BuildXm(layout);
    // No module can open before this offset, as the first instrument's headers end here.
    size_t firstData = XmSampleDataOffset(layout, 0, 0);
    // The whole file is left out, being the case that other tests load; the shortest cut keeps one
    // byte.
    for (size_t length = 1; length < whole.size(); length++) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        ResetUiCalls();
        Bytes cut(whole.begin(), whole.begin() + long(length));
        int opened = Bank_Open(Put("cut.xm", cut).c_str());
        if (opened != 0) {
            // Which message comes depends on where the cut falls, so the reader's own first line
            // is passed in, and the next check asks only that it names XM.
            EXPECT_LOAD_FAILED(opened, ReaderSaid().firstLine);
            EXPECT_NE(ReaderSaid().firstLine.find("XM"), std::string::npos)
                << ReaderSaid().firstLine;
            continue;
        }
        EXPECT_GE(length, firstData) << "every header is there";
        for (int k = 0; k < Bank_Count(); k++) {
            // Not an ASSERT, since a failed load is a fair outcome here, provided it has the one
            // message below and leaves no data pointer.
            int loaded = Bank_Load(k);
            const SampleInfo *s = &Instrument.Samples[0];
            if (loaded != 0) {
                EXPECT_STREQ(InstrumentMessage,
                             "The XM file is cut short before this sample's data.");
                EXPECT_EQ(s->Data, nullptr);
                continue;
            }
            // Once the module opens, the missing bytes can belong only to "last", the final three
            // bytes of the file. With two of them there, 2 points are held of 3 claimed.
            if (BankEntry.What == Bank_Sample && SoundInfo.DataCut) {
                EXPECT_LT(SoundInfo.PointsHeld, SoundInfo.PointsClaimed);
                EXPECT_EQ(SoundInfo.PointsHeld, s->Length);
            }
        }
        // Closed in each round, so that a leaked file shows at the length that caused it.
        Bank_Close();
        EXPECT_EQ(OpenFileCount(), openFiles);
    }
}

// A sample that claims more than the file holds is read as far as it goes and marked cut short.
TEST_F(XmRead, ASampleLongerThanTheFileIsCutShort) {
    XmLayout layout = ThreeInstruments();
    // This is the last sample of the file, so no header is looked for behind it and the module
    // still opens; the same excess in a middle sample is refused. The length is above what a
    // signed 32-bit number holds and must stay unsigned.
    layout.instruments[2].samples[1].length = 4000000000u;
    ASSERT_EQ(Bank_Open(Put("long.xm", BuildXm(layout)).c_str()), 0) << InstrumentMessage;
    ASSERT_EQ(Bank_Load(4), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 3u);
    EXPECT_TRUE(SoundInfo.DataCut);
    EXPECT_EQ(SoundInfo.PointsClaimed, 4000000000u);
    // The buffer must be sized by the three bytes present, not by the four billion claimed.
    EXPECT_LE(AllocLargest, 16u) << "the buffer holds what the file has";
}

// A sample whose points cannot be held says so; the entries after it load as ever.
TEST_F(XmRead, ASampleWithoutMemoryIsOneRowsMessage) {
    XmLayout layout = ThreeInstruments();
    ASSERT_EQ(Bank_Open(Put("song.xm", BuildXm(layout)).c_str()), 0);
    AllocCalls = 0;
    // Set after the open, so that the refusal meets the load: with the count back at 0, the first
    // allocation from here on is refused. -1 below turns the refusal off.
    AllocRefuseAt = 0;
    EXPECT_EQ(Bank_Load(0), 1);
    EXPECT_STREQ(InstrumentMessage, "Not enough memory for an XM sample.");
    EXPECT_EQ(Instrument.Samples[0].Data, nullptr);
    AllocRefuseAt = -1;
    // Loaded from the same open bank: one entry's failure must not close it or spoil its list.
    ASSERT_EQ(Bank_Load(1), 0);
    EXPECT_EQ(Instrument.Samples[0].Length, 5u);
    Bank_Close();
    EXPECT_EQ(OpenFileCount(), openFiles);
}

// The most a module holds: 255 instruments of 16 samples, every one an entry with its fields.
TEST_F(XmRead, TheLargestModuleIsReadEntryByEntry) {
    XmLayout layout;
    for (int i = 0; i < 255; i++) {
        XmInstrumentLayout instrument;
        for (int k = 0; k < 16; k++) {
            // The fields tell which sample was read: the relative note is the sample index less 8
            // (-8 to 7) and the finetune the instrument index less 128 (-128 to 126), both inside
            // a signed byte.
            instrument.samples.push_back(
                Sample8({int8_t(i), int8_t(k)}, int8_t(k - 8), int8_t(i - 128), "s"));
        }
        layout.instruments.push_back(instrument);
    }
    ASSERT_EQ(Bank_Open(Put("large.xm", BuildXm(layout)).c_str()), 0) << InstrumentMessage;
    ASSERT_EQ(Bank_Count(), 255 * 16);
    // First, last and two between: 17 is instrument index 1, sample 1; 2000 is 125 and 0, so
    // finetune -3 and relative note -8; 4079 is 254 and 15.
    for (int index : {0, 17, 2000, 255 * 16 - 1}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(Bank_Load(index), 0);
        int i = index / 16, k = index % 16;
        EXPECT_EQ(BankEntry.Instrument, i + 1);
        EXPECT_EQ(BankEntry.Number, k + 1);
        EXPECT_EQ(Instrument.Samples[0].RelNote, k - 8);
        EXPECT_EQ(Instrument.Samples[0].Finetune, int8_t(i - 128));
        EXPECT_EQ(SaveFieldAt(Holds_RelNote), XmSampleHeaderOffset(layout, i, k) + 16);
    }
    EXPECT_EQ(Bank_Load(255 * 16), 1) << "no entry past the last";
}

// The sample screen and LoadInstrument never read a bank; harmola-tune's endings name them.
TEST_F(XmRead, BanksAreNamedByTheirEndingsOnlyForHarmolaTune) {
    struct Case {
        const char *name;
        int kind;
    };
    // Endings are matched without regard to case and need their dot: "xm" alone has no ending.
    const Case cases[] = {
        {"a.xm", File_XM},   {"A.XM", File_XM},    {"b.it", File_IT},       {"b.iti", File_IT},
        {"b.ITS", File_IT},  {"c.s3m", File_S3M},  {"d.mod", File_MOD},     {"e.sf2", File_SF2},
        {"e.sf3", File_SF2}, {"xm", File_Unknown}, {"f.xmz", File_Unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set in each round because the round ends with the switch off.
        InstrumentWide = true;
        EXPECT_EQ(Instrument_FileKind(c.name), c.kind);
        InstrumentWide = false;
        EXPECT_EQ(Instrument_FileKind(c.name), File_Unknown);
    }
    // Switched on again so that the file is known as a module; the refusal is then about reading a
    // bank whole, and the file itself is well formed.
    InstrumentWide = true;
    std::string path = Put("whole.xm", BuildXm(ThreeInstruments()));
    EXPECT_LOAD_FAILED(LoadInstrument(path.c_str()),
                       "A module or a SoundFont is read a sample at a time.");
}

} // namespace
