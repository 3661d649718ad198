// Tests of the tuning readout: the current rate and fundamental, the note rows with their wrap,
// the correction of a tuned sample, and what an untuned panel keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/readout.h"
#include "instrument/instrument.h"
#include "tests/analysis/screen.h"

namespace {

// Checks the tuning readout by running ShowTuning on hand-made SampleInfo records, then reading
// back both the fields it fills and the text it draws. The fixture sets up the screen and the
// global SampleFreq before a test body runs, so a test that needs another rate sets it before its
// first call. ShownRow turns the pixels of a row back into text through ReadText, and ExpectRow
// compares that text with the expected cells. Readout_Split is also tested alone, with plain
// numbers and no screen.
class ReadoutTest : public AnalysisScreen {
  protected:
    void SetUp() override {
        AnalysisScreen::SetUp();
        // Colour 9 is neither the text colour 21 nor its background 0, so ReadText stops at any
        // cell that was not drawn.
        FillScreen(9);
        SampleFreq = 8363;
    }
};

SampleInfo XiSample(int8_t relNote, int8_t finetune) {
    SampleInfo s = {};
    s.Kind = Kind_XI8;
    s.Length = 10;
    s.RelNote = relNote;
    s.Finetune = finetune;
    return s;
}

// The note name and the deviation shown in the row at y.
struct Row {
    std::string note;
    std::string deviation;
};

// The cells lie 32 pixels apart, room for five 6-pixel glyphs, so a three-glyph note ends before
// the deviation begins.
Row ShownRow(int y) { return {ReadText(570, y), ReadText(602, y)}; }

void ExpectRow(int y, const char *note, const char *deviation, const char *what) {
    Row row = ShownRow(y);
    EXPECT_EQ(row.note, note) << what << ", row " << y;
    EXPECT_EQ(row.deviation, deviation) << what << ", row " << y;
}

TEST_F(ReadoutTest, WavSampleIsTunedToItsOwnRate) {
    SampleFreq = 44100;
    SampleInfo s = {};
    s.Kind = Kind_WAV16;
    ShowTuning(&s);
    EXPECT_EQ(s.BaseRate, 44100);
    EXPECT_DOUBLE_EQ(s.ExpectedFreq, 261.6255653);
    EXPECT_EQ(ReadText(570, 276), "0044100");
    // The digits are cut, not rounded: 261.6255 would round to 261.63.
    EXPECT_EQ(ReadText(570, 314), "00261.62");
    EXPECT_EQ(ReadText(570, 345), "0044100");
    // 261.6255653 Hz lies a hair below 440 Hz nine semitones down: 127/128 wraps to -1.
    ExpectRow(329, "C-4", "-001", "WAV");
    ExpectRow(359, "C-4", "+000", "WAV");
    ExpectRow(412, "", "", "WAV, untuned");
    ExpectRow(442, "", "", "WAV, untuned");
    const std::vector<std::string> want = {"pointer 0", "pointer 1"};
    EXPECT_EQ(AnalysisEvents, want);
}

TEST_F(ReadoutTest, XiSampleWithoutCorrectionPlaysAt8363Hz) {
    SampleInfo s = XiSample(0, 0);
    ShowTuning(&s);
    EXPECT_EQ(s.BaseRate, 8363.0);
    EXPECT_DOUBLE_EQ(s.ExpectedFreq, 261.6255653);
    ExpectRow(329, "C-4", "-001", "XI 0/0");
    ExpectRow(359, "C-4", "+000", "XI 0/0");
}

TEST_F(ReadoutTest, RelativeNoteMinusNineExpectsA440) {
    SampleInfo s = XiSample(-9, 0);
    ShowTuning(&s);
    // 8363 * 2^(-9/12) = 4972.67; the expected frequency moves the other way, 261.6255653 *
    // 2^(9/12), just under 440.
    EXPECT_NEAR(s.BaseRate, 4972.67, 0.005);
    EXPECT_NEAR(s.ExpectedFreq, 440.0, 1e-6);
    EXPECT_LT(s.ExpectedFreq, 440.0);
    ExpectRow(329, "A-4", "-001", "XI -9/0");
    EXPECT_EQ(ShownRow(359).note, "Eb3");
}

TEST_F(ReadoutTest, OddFinetuneUnitIsDropped) {
    // Halving in integers truncates toward zero: 5 and 4 both give 2, -5 and -4 give -2, 127 and
    // 126 give 63.
    const int8_t pairs[][2] = {{5, 4}, {-5, -4}, {127, 126}};
    for (const auto &pair : pairs) {
        SampleInfo odd = XiSample(3, pair[0]);
        SampleInfo even = XiSample(3, pair[1]);
        ShowTuning(&odd);
        // Must be read before the next ShowTuning, which draws over the same row.
        Row oddRow = ShownRow(359);
        ShowTuning(&even);
        EXPECT_EQ(std::memcmp(&odd.BaseRate, &even.BaseRate, sizeof(double)), 0)
            << int(pair[0]) << " against " << int(pair[1]);
        EXPECT_EQ(odd.ExpectedFreq, even.ExpectedFreq);
        EXPECT_EQ(oddRow.note, ShownRow(359).note);
        EXPECT_EQ(oddRow.deviation, ShownRow(359).deviation);
    }
}

TEST_F(ReadoutTest, TunedSampleGetsItsCorrection) {
    SampleInfo s = XiSample(0, 0);
    s.Tuned = Tuned_Done;
    s.MeasuredFreq = 204.1748046875;
    ShowTuning(&s);
    // 8363 * 261.6255653 / 204.1748 = 10716.18.
    EXPECT_NEAR(s.TunedRate, 10716.18, 0.005);
    EXPECT_EQ(ReadText(570, 397), "00204.17");
    EXPECT_EQ(ReadText(570, 428), "0010716");
    ExpectRow(412, "G#3", "-038", "tuned"); // v = 43.708: the fraction 90 wraps
    ExpectRow(442, "E-4", "+037", "tuned"); // v = 52.292
    // Row 442 holds note 52, and 52 - 48 = 4; the finetune is that row's deviation.
    EXPECT_EQ(s.NewRelNote, 4);
    EXPECT_EQ(s.NewFinetune, 37);
}

// The smallest frequency whose row-412 value 12 log2(f / 440) + 57 is exactly `target`.
double FrequencyForValue(double target) {
    // Inverts the formula for a first guess; rounding in pow and log2 can leave it a few doubles
    // off, so the loop walks to the exact edge.
    double f = 440.0 * std::pow(2.0, (target - 57) / 12);
    for (int step = 0; step < 4000; step++) {
        double below = std::nextafter(f, 0.0);
        double v = 12 * std::log2(f / 440.0) + 57;
        if (v < target) {
            f = std::nextafter(f, 1e9);
        } else if (12 * std::log2(below / 440.0) + 57 >= target) {
            f = below;
        } else {
            return f;
        }
    }
    // Reached only when the steps run out; the caller's ASSERT_EQ catches a value that misses the
    // target.
    return f;
}

TEST_F(ReadoutTest, HalfWayBetweenNotesStaysOnTheLowerNote) {
    SampleInfo s = XiSample(0, 0);
    s.Tuned = Tuned_Done;
    s.MeasuredFreq = FrequencyForValue(57.5);
    ASSERT_EQ(12 * std::log2(s.MeasuredFreq / 440.0) + 57, 57.5);
    ShowTuning(&s);
    // 0.5 * 128 = 64, and only a fraction above 64 wraps to the next note.
    ExpectRow(412, "A-4", "+064", "v = 57.5");
}

TEST_F(ReadoutTest, CorrectionAboveB9WrapsToNote120) {
    SampleInfo s = XiSample(0, 0);
    s.Tuned = Tuned_Done;
    s.MeasuredFreq = 4.19; // row 442: v = 119.57, the fraction 73 wraps
    ShowTuning(&s);
    ExpectRow(442, " >", "B-9", "v = 119.57");
    // 73 - 128 = -55 raises the note from 119 to 120, and 120 - 48 = 72, although the row can only
    // show that it is past B-9.
    EXPECT_EQ(s.NewRelNote, 72);
    EXPECT_EQ(s.NewFinetune, -55);
}

// For a note off the scale, the note cell holds the arrow and the deviation cell the name of the
// limit it passed.
struct Extreme {
    const char *name;
    int8_t relNote;
    int8_t finetune;
    Row row329;
    const char *note359;
};

// Row 329 shows 47.99999999996 - P / 64 and row 359 48 + P / 64, for P = 64 RelNote +
// Finetune / 2. The second lies on a whole 1/128 in theory, so that only its note is certain.
TEST_F(ReadoutTest, NotesOutsideTheScale) {
    const Extreme cases[] = {
        {"v = -0.48 truncates to C-0", 48, 62, {"C-0", "-062"}, "C-8"},
        {"v = -2 is below C-0", 50, 0, {" <", "C-0"}, "D-8"},
        {"v = 175 is above B-9", -127, 0, {" >", "B-9"}, " <"},
    };
    for (const Extreme &c : cases) {
        SampleInfo s = XiSample(c.relNote, c.finetune);
        ShowTuning(&s);
        ExpectRow(329, c.row329.note.c_str(), c.row329.deviation.c_str(), c.name);
        EXPECT_EQ(ShownRow(359).note, c.note359) << c.name;
    }
}

struct Split {
    double v;
    int note;
    int deviation;
};

// Truncation goes toward zero and negative fractions do not wrap, so -0.999 gives note 0 with
// -127. Huge values and NaN need fixed results, as converting them to int is undefined.
TEST(ReadoutSplit, TruncatesAndWrapsAbove64) {
    const Split cases[] = {
        {48.0, 48, 0},
        {47.99999999996, 48, -1}, // 127 / 128 wraps
        {57.5, 57, 64},           // the tie stays on the lower note
        {57.5078125, 58, -63},    // 65 / 128 wraps
        {43.708, 44, -38},
        {52.292, 52, 37},
        {119.6, 120, -52},
        {-0.5, 0, -64}, // between -1 and 0: note 0, negative deviation
        {-0.999, 0, -127},
        {-1.0, -1, 0},
        {1.0e300, 1000000, 0}, // beyond every note: far above
        {std::nan(""), -1000000, 0},
    };
    for (const Split &c : cases) {
        int n, d;
        Readout_Split(c.v, &n, &d);
        EXPECT_EQ(n, c.note) << "v = " << c.v;
        EXPECT_EQ(d, c.deviation) << "v = " << c.v;
    }
}

TEST_F(ReadoutTest, UntunedPanelKeepsTheLastCorrectionButShowsNone) {
    for (uint8_t tuned : {Tuned_Not, Tuned_Rejected}) {
        SampleInfo s = XiSample(0, 0);
        s.Tuned = Tuned_Done;
        s.MeasuredFreq = 204.1748046875;
        ShowTuning(&s);
        s.Tuned = tuned;
        // A different frequency exposes a recalculation: 300 Hz would give a rate near 7293 and a
        // relative note of -2.
        s.MeasuredFreq = 300.0;
        ShowTuning(&s);
        EXPECT_NEAR(s.TunedRate, 10716.18, 0.005);
        EXPECT_EQ(s.NewRelNote, 4);
        EXPECT_EQ(s.NewFinetune, 37);
        // The note cells, and the number fields as wide as their widest numbers.
        const int areas[][3] = {{568, 594, 412}, {602, 626, 412}, {568, 594, 442},
                                {602, 626, 442}, {570, 617, 397}, {570, 611, 428}};
        // Each area is first column, last column and top row; 570 to 617 spans the eight glyphs of
        // "00204.17". Every pixel must be 0, so the second call has to erase what the first drew.
        for (const auto &area : areas) {
            for (int y = area[2]; y < area[2] + 8; y++) {
                for (int x = area[0]; x <= area[1]; x++) {
                    ASSERT_EQ(ScreenPixel(x, y), 0)
                        << "Tuned " << int(tuned) << ": (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// Samples of each kind the panel meets: untuned and tuned, odd finetunes, a correction off the
// scale, a rate of 0.
struct Measured {
    const char *name;
    double rate;
    SampleInfo sample;
};

std::vector<Measured> MeasuredSamples() {
    SampleInfo wav = {};
    wav.Kind = Kind_WAV16;
    SampleInfo tunedWav = wav;
    tunedWav.Tuned = Tuned_Done;
    tunedWav.MeasuredFreq = 331.25;
    SampleInfo oddXi = XiSample(-7, -37);
    oddXi.Tuned = Tuned_Done;
    oddXi.MeasuredFreq = 204.1748046875;
    SampleInfo high = XiSample(0, 5);
    high.Tuned = Tuned_Done;
    high.MeasuredFreq = 4.19;
    SampleInfo rejected = XiSample(12, 3);
    rejected.Tuned = Tuned_Rejected;
    rejected.MeasuredFreq = 99.0;
    return {{"WAV", 44100, wav},       {"tuned WAV", 22050, tunedWav},  {"odd XI", 8363, oddXi},
            {"above B-9", 8363, high}, {"rejected XI", 8363, rejected}, {"rate 0", 0, tunedWav}};
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The derived numbers are those the drawn panel leaves in the sample, bit for bit, and deriving
// draws nothing and moves no pointer.
TEST_F(ReadoutTest, DeriveGivesWhatThePanelShowsAndDrawsNothing) {
    for (const Measured &c : MeasuredSamples()) {
        SampleFreq = c.rate;
        SampleInfo shown = c.sample;
        ShowTuning(&shown);
        FillScreen(9);
        AnalysisEvents.clear();
        Readout_Result r = Readout_Derive(&c.sample, c.rate, Readout_MiddleC);
        SampleInfo stored = c.sample;
        Readout_Update(&stored, Readout_MiddleC, false);
        EXPECT_TRUE(AnalysisEvents.empty()) << c.name;
        int touched = 0;
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                touched += ScreenPixel(x, y) != 9;
            }
        }
        EXPECT_EQ(touched, 0) << c.name;
        EXPECT_TRUE(SameBits(r.BaseRate, shown.BaseRate)) << c.name;
        EXPECT_TRUE(SameBits(r.ExpectedFreq, shown.ExpectedFreq)) << c.name;
        EXPECT_EQ(r.Tuned, c.sample.Tuned == Tuned_Done) << c.name;
        EXPECT_TRUE(SameBits(stored.BaseRate, shown.BaseRate)) << c.name;
        EXPECT_TRUE(SameBits(stored.ExpectedFreq, shown.ExpectedFreq)) << c.name;
        EXPECT_TRUE(SameBits(stored.TunedRate, shown.TunedRate)) << c.name;
        EXPECT_EQ(stored.NewRelNote, shown.NewRelNote) << c.name;
        EXPECT_EQ(stored.NewFinetune, shown.NewFinetune) << c.name;
        if (r.Tuned) {
            EXPECT_TRUE(SameBits(r.TunedRate, shown.TunedRate)) << c.name;
            EXPECT_EQ(r.NewRelNote, shown.NewRelNote) << c.name;
            EXPECT_EQ(r.NewFinetune, shown.NewFinetune) << c.name;
        }
    }
}

// Another target moves only the correction: a fifth above middle C is 7 semitones more of
// relative note; the current tuning stays.
TEST_F(ReadoutTest, TheTargetIsPassedIn) {
    SampleInfo s = XiSample(0, 0);
    s.Tuned = Tuned_Done;
    s.MeasuredFreq = 204.1748046875;
    Readout_Result c4 = Readout_Derive(&s, 8363, Readout_MiddleC);
    Readout_Result g4 = Readout_Derive(&s, 8363, Readout_MiddleC * std::pow(2.0, 7 / 12.0));
    EXPECT_EQ(c4.BaseRate, g4.BaseRate);
    EXPECT_EQ(c4.ExpectedFreq, g4.ExpectedFreq);
    EXPECT_EQ(c4.NewRelNote, 4);
    EXPECT_EQ(c4.NewFinetune, 37);
    EXPECT_EQ(g4.NewRelNote, 11);
    EXPECT_NEAR(g4.NewFinetune, 37, 1);
    EXPECT_NEAR(g4.TunedRate / c4.TunedRate, std::pow(2.0, 7 / 12.0), 1e-12);
    // Drawn at C-4, the panel shows the sample screen's correction.
    ShowTuning(&s);
    EXPECT_EQ(s.NewRelNote, 4);
    ExpectRow(442, "E-4", "+037", "C-4");
}

// An XI sample plays at one rate everywhere: the finetune in steps of 1/64 semitone, halved toward
// zero, 8363 Hz at relative note 0.
TEST(ReadoutXiRate, FinetuneIsHalvedTowardZero) {
    EXPECT_EQ(Readout_XiRate(0, 0), 8363.0);
    EXPECT_EQ(Readout_XiRate(12, 0), 2 * 8363.0);
    EXPECT_EQ(Readout_XiRate(-12, 1), 8363.0 / 2);
    EXPECT_EQ(Readout_XiRate(0, -1), 8363.0);
    EXPECT_EQ(Readout_XiRate(3, 5), Readout_XiRate(3, 4));
    EXPECT_EQ(Readout_XiRate(3, -5), Readout_XiRate(3, -4));
    EXPECT_NEAR(Readout_XiRate(0, 2), 8363.0 * std::pow(2.0, 1 / 768.0), 1e-9);
    EXPECT_LT(Readout_XiRate(3, 4), Readout_XiRate(3, 6));
}

} // namespace
