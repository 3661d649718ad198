// Tests of the tuning analysis: the worked spans, the verdicts and their range, the frequency
// scale, the plot of a silent span, the pointer around every stretch, and the memory failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/fft.h"

#include "analysis/tune.h"
#include "graphics/coords.h"
#include "instrument/instrument.h"
#include "tests/analysis/levels.h"
#include "tests/analysis/screen.h"

namespace {

const double Pi = 3.14159265358979323846;
const char *const NotSaved = "The tuning of this sample won't be saved.";

// The buffers Tune asks for, and which request (counted from 1) gets no memory.
std::vector<size_t> Requests;
size_t FailingRequest = 0;
// The options of every analysis here: the sample screen's unless a case changes them.
Tune_Options Options = Tune_ScreenOptions;

void *RecordingAlloc(size_t size) {
    Requests.push_back(size);
    return Requests.size() == FailingRequest ? nullptr : std::malloc(size);
}

struct Partial {
    double bin; // cycles over `period` points
    double amplitude;
};

// Sum of cosines over `length` points, rounded to whole values.
std::vector<int16_t> Wave(uint32_t length, uint32_t period, std::vector<Partial> partials) {
    std::vector<int16_t> points(length);
    for (uint32_t t = 0; t < length; t++) {
        double v = 0;
        for (const Partial &p : partials) {
            v += p.amplitude * std::cos(2 * Pi * p.bin * t / period);
        }
        points[t] = int16_t(std::lround(v));
    }
    return points;
}

SampleInfo Sample16(std::vector<int16_t> &points, uint8_t kind = Kind_WAV16) {
    SampleInfo s = {};
    s.Data = reinterpret_cast<int8_t *>(points.data());
    s.Data16 = points.data();
    s.Length = uint32_t(points.size());
    s.Kind = kind;
    return s;
}

SampleInfo Sample8(std::vector<int8_t> &points, uint8_t kind = Kind_XI8) {
    SampleInfo s = {};
    s.Data = points.data();
    s.Data16 = reinterpret_cast<int16_t *>(points.data());
    s.Length = uint32_t(points.size());
    s.Kind = kind;
    return s;
}

class TuneTest : public AnalysisScreen {
  protected:
    void SetUp() override {
        AnalysisScreen::SetUp();
        Requests.clear();
        FailingRequest = 0;
        TuneAlloc = RecordingAlloc;
        SampleFreq = 8363;
    }
    void TearDown() override {
        TuneAlloc = std::malloc;
        Options = Tune_ScreenOptions;
        Machine_Limit = Machine_Avx512;
        Tune_ReleaseBuffers();
        AnalysisScreen::TearDown();
    }
    // Tunes the whole sample.
    void TuneAll(SampleInfo &s) { Tune(&s, 0, s.Length - 1, &Options); }
};

void ExpectColumn(int x, uint8_t colour) {
    for (int y = 226; y <= 456; y++) {
        ASSERT_EQ(ScreenPixel(x, y), colour) << "marker column " << x << ", row " << y;
    }
}

// Every status line is drawn with the pointer hidden.
void ExpectStatusWithPointerHidden() {
    int shape = -1;
    for (const std::string &event : AnalysisEvents) {
        if (event.rfind("pointer ", 0) == 0) {
            shape = std::atoi(event.c_str() + 8);
        } else {
            EXPECT_EQ(shape, 0) << "pointer shape while showing \"" << event << "\"";
        }
    }
}

TEST_F(TuneTest, TwoPartialsGiveTheLowerOneAsFundamental) {
    // The upper partial is twice as strong: the first pass takes bin 200 and fails, since bin
    // 100 competes at 6 dB; the second, with two harmonics, takes bin 100.
    std::vector<int16_t> points = Wave(4096, 4096, {{100, 8000}, {200, 16000}});
    SampleInfo s = Sample16(points);
    TuneAll(s);
    EXPECT_EQ(s.Tuned, Tuned_Done);
    EXPECT_EQ(TuneResult.Verdict, Verdict_Tuned);
    EXPECT_EQ(TuneResult.Harmonics, 2);
    EXPECT_EQ(TuneResult.Bin, 100);
    EXPECT_EQ(TuneResult.N, 4096u);
    EXPECT_EQ(s.MeasuredFreq, 204.1748046875);
    EXPECT_EQ(s.NewRelNote, 4);
    EXPECT_EQ(s.NewFinetune, 37);
    ASSERT_FALSE(StatusLines().empty());
    EXPECT_EQ(StatusLines().back(), "Sample succesfully tuned.|");
    // The marker stands at 204.17 Hz of a plot 441 columns wide for 4181.5 Hz.
    ExpectColumn(29, 67);
}

TEST_F(TuneTest, PureCosineOnABinIsAcceptedAtOnce) {
    SampleFreq = 22050;
    std::vector<int16_t> points = Wave(2048, 2048, {{37, 20000}});
    SampleInfo s = Sample16(points);
    TuneAll(s);
    EXPECT_EQ(s.Tuned, Tuned_Done);
    EXPECT_EQ(TuneResult.Verdict, Verdict_Tuned);
    EXPECT_EQ(TuneResult.Harmonics, 1);
    EXPECT_GT(TuneResult.MarginDb, 60);
    EXPECT_EQ(TuneResult.Bin, 37);
    EXPECT_EQ(TuneResult.N, 2048u);
    EXPECT_EQ(s.MeasuredFreq, 37 * 22050.0 / 2048);
}

TEST_F(TuneTest, EightBitDataGivesTheSameAsSixteenBitDataOfTheSameWave) {
    std::vector<int8_t> bytes(1500);
    std::vector<int16_t> words(1500);
    for (size_t t = 0; t < bytes.size(); t++) {
        double v =
            90 * std::cos(2 * Pi * 23 * t / 1024.0) + 30 * std::cos(2 * Pi * 46 * t / 1024.0);
        bytes[t] = int8_t(std::lround(v));
        words[t] = int16_t(bytes[t] * 256);
    }
    SampleInfo s8 = Sample8(bytes);
    TuneAll(s8);
    std::vector<uint8_t> plot8;
    for (int y = 226; y <= 456; y++) {
        for (int x = 8; x <= 448; x++) {
            plot8.push_back(ScreenPixel(x, y));
        }
    }
    FillScreen(0);
    SampleInfo s16 = Sample16(words, Kind_XI16);
    TuneAll(s16);
    std::vector<uint8_t> plot16;
    for (int y = 226; y <= 456; y++) {
        for (int x = 8; x <= 448; x++) {
            plot16.push_back(ScreenPixel(x, y));
        }
    }
    EXPECT_EQ(s8.Tuned, Tuned_Done);
    EXPECT_EQ(s16.Tuned, s8.Tuned);
    EXPECT_EQ(s16.MeasuredFreq, s8.MeasuredFreq);
    EXPECT_EQ(s8.MeasuredFreq, 46 * 8363.0 / 2048); // 23 cycles in 1024 points
    EXPECT_TRUE(plot16 == plot8) << "the two spectrum plots differ";
}

struct Flat {
    const char *name;
    int16_t value;
};

// Constant spans, silence included: after the DC removal every magnitude is 0, so the levels
// of the plot have no value; every point still lands inside the plot rectangle.
TEST_F(TuneTest, ConstantSpanHasNoFundamentalAndStaysInsideThePlot) {
    const Flat cases[] = {{"constant", 37}, {"silence", 0}};
    for (const Flat &c : cases) {
        AnalysisEvents.clear();
        FillScreen(5);
        std::vector<int16_t> points(1000, c.value);
        SampleInfo s = Sample16(points);
        s.MeasuredFreq = 123.0;
        TuneAll(s);
        EXPECT_EQ(s.Tuned, Tuned_Rejected) << c.name;
        EXPECT_EQ(TuneResult.Verdict, Verdict_NoFundamental) << c.name;
        EXPECT_EQ(TuneResult.Harmonics, 0) << c.name;
        EXPECT_EQ(TuneResult.MarginDb, 0) << c.name;
        EXPECT_EQ(TuneResult.Bin, 0) << c.name;
        EXPECT_EQ(s.MeasuredFreq, 123.0) << c.name;
        ASSERT_FALSE(StatusLines().empty());
        EXPECT_EQ(StatusLines().back(), std::string("Cannot find a fundamental.|") + NotSaved)
            << c.name;
        int inside = 0;
        for (int y = 0; y < 480; y++) {
            for (int x = 0; x < 640; x++) {
                bool plot = x >= 8 && x <= 448 && y >= 226 && y <= 456;
                if (ScreenPixel(x, y) == 64) {
                    ASSERT_TRUE(plot) << c.name << ": spectrum point at (" << x << ", " << y << ")";
                    inside++;
                }
            }
        }
        EXPECT_GT(inside, 0) << c.name << ": no spectrum point drawn";
        ExpectColumn(8, 67);
    }
}

struct Span {
    uint32_t length;
    size_t transformBytes;
    size_t spectrumBytes;
};

// N is the span's length when that is a power of two and the next power of two otherwise; the
// spectrum has N / 2 bins, and still one for N = 1.
TEST_F(TuneTest, BuffersHoldTheSpanPaddedToAPowerOfTwo) {
    const Span cases[] = {{1, 8, 8},          {2, 16, 8},         {3, 32, 16},
                          {1000, 8192, 4096}, {1024, 8192, 4096}, {1025, 16384, 8192}};
    std::vector<int16_t> points = Wave(1025, 64, {{5, 1000}});
    for (const Span &c : cases) {
        Requests.clear();
        SampleInfo s = Sample16(points);
        Tune(&s, 0, c.length - 1, &Options);
        ASSERT_EQ(Requests.size(), 2u) << "span of " << c.length;
        EXPECT_EQ(Requests[0], c.transformBytes) << "span of " << c.length;
        EXPECT_EQ(Requests[1], c.spectrumBytes) << "span of " << c.length;
    }
}

TEST_F(TuneTest, OnePointSpanHasNoFundamental) {
    std::vector<int16_t> points = {100, -2000, 3000, 7};
    SampleInfo s = Sample16(points);
    Tune(&s, 2, 2, &Options);
    EXPECT_EQ(s.Tuned, Tuned_Rejected);
    EXPECT_EQ(TuneResult.Verdict, Verdict_NoFundamental);
    EXPECT_EQ(TuneResult.N, 1u);
    ASSERT_FALSE(StatusLines().empty());
    EXPECT_EQ(StatusLines().back(), std::string("Cannot find a fundamental.|") + NotSaved);
}

struct Verdict {
    const char *name;
    double sampleFreq;
    uint32_t length;
    double bin;
    uint8_t tuned;
    double measured;
};

// The accepted range is 0 <= v < 120 for v = 12 log2(261.6255653 / f) + 48.
TEST_F(TuneTest, VerdictKeepsTheNoteBetweenC0AndB9) {
    const double middleC = 261.6255653;
    const Verdict cases[] = {
        {"44100 Hz, bin 1 of 65536: v about 151", 44100, 65536, 1, Tuned_Rejected, 44100.0 / 65536},
        {"exactly 16 times middle C: v = 0", middleC * 64, 1024, 256, Tuned_Done, middleC * 16},
        {"one bin above it", middleC * 64, 1024, 257, Tuned_Rejected, 257 * middleC * 64 / 1024},
        {"middle C: v = 48", middleC * 16, 1024, 64, Tuned_Done, middleC},
    };
    for (const Verdict &c : cases) {
        AnalysisEvents.clear();
        SampleFreq = c.sampleFreq;
        std::vector<int16_t> points = Wave(c.length, c.length, {{c.bin, 30000}});
        SampleInfo s = Sample16(points);
        TuneAll(s);
        EXPECT_EQ(s.Tuned, c.tuned) << c.name;
        EXPECT_EQ(s.MeasuredFreq, c.measured) << c.name;
        EXPECT_EQ(TuneResult.Verdict, c.tuned == Tuned_Done ? Verdict_Tuned : Verdict_OutOfRange)
            << c.name;
        // A peak out of range still stood out: its bin, pass and margin are reported.
        EXPECT_EQ(TuneResult.Bin, c.bin) << c.name;
        EXPECT_EQ(TuneResult.Harmonics, 1) << c.name;
        EXPECT_GT(TuneResult.MarginDb, 18) << c.name;
        ASSERT_FALSE(StatusLines().empty());
        EXPECT_EQ(StatusLines().back(),
                  c.tuned == Tuned_Done
                      ? std::string("Sample succesfully tuned.|")
                      : std::string("Unacceptable tuning: out of the allowed range|") + NotSaved)
            << c.name;
    }
}

TEST_F(TuneTest, MiddleCAndItsFourOctavesAboveGiveTheirRelativeNotes) {
    const double middleC = 261.6255653;
    SampleFreq = middleC * 16;
    std::vector<int16_t> points = Wave(1024, 1024, {{64, 30000}});
    SampleInfo s = Sample16(points, Kind_XI16);
    TuneAll(s);
    EXPECT_EQ(s.NewRelNote, 0);
    EXPECT_EQ(s.NewFinetune, 0);
    SampleFreq = middleC * 64;
    points = Wave(1024, 1024, {{256, 30000}});
    s = Sample16(points, Kind_XI16);
    TuneAll(s);
    EXPECT_EQ(s.NewRelNote, -48);
    EXPECT_EQ(s.NewFinetune, 0);
}

struct Scale {
    double sampleFreq;
    std::vector<int> columns; // of the labels 1, 2, ...
};

TEST_F(TuneTest, FrequencyScaleLabelsEveryKilohertzOfHalfTheRate) {
    const Scale cases[] = {
        {44100, {10,  30,  50,  70,  90,  110, 130, 150, 170, 190, 210,
                 230, 250, 270, 290, 310, 330, 350, 370, 390, 410, 430}},
        {11025, {10, 83, 156, 230, 303}},
        {8363, {10, 120, 230, 340}},
        {1999, {}},
    };
    std::vector<int16_t> points = {1};
    for (const Scale &c : cases) {
        FillScreen(9);
        SampleFreq = c.sampleFreq;
        SampleInfo s = Sample16(points);
        TuneAll(s);
        std::vector<bool> label(640, false);
        for (size_t k = 0; k < c.columns.size(); k++) {
            char want[3] = {char('0' + (k + 1) / 10), char('0' + (k + 1) % 10), 0};
            EXPECT_EQ(ReadText(c.columns[k], 460), want) << c.sampleFreq << " Hz, label " << k + 1;
            for (int x = c.columns[k]; x < c.columns[k] + 12; x++) {
                label[x] = true;
            }
        }
        for (int y = 459; y <= 467; y++) {
            for (int x = 8; x <= 448; x++) {
                if (!label[x] || y == 459) {
                    ASSERT_EQ(ScreenPixel(x, y), 0)
                        << c.sampleFreq << " Hz: scale pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
}

TEST_F(TuneTest, PointerIsHiddenForDrawingAndBusyForComputing) {
    std::vector<int16_t> points = Wave(4096, 4096, {{100, 8000}, {200, 16000}});
    SampleInfo s = Sample16(points);
    TuneAll(s);
    const std::vector<std::string> want = {
        "pointer 0", // frequency scale, plot cleared
        "pointer 1",
        "pointer 0",
        "pointer 1", // the readout, untuned
        "pointer 0",
        "status Removing possible DC bias...|",
        "pointer 2",
        "pointer 0",
        "status Computing the Fast Fourier Transform...|",
        "pointer 2",
        "pointer 0",
        "status Search for the dominant...|",
        "pointer 2",
        "pointer 0",
        "status Sample succesfully tuned.|", // the marker and the verdict
        "pointer 1",
        "pointer 0",
        "pointer 1", // the readout, tuned
    };
    EXPECT_EQ(AnalysisEvents, want);
}

struct Shortage {
    size_t failingRequest;
    const char *message;
    int verdict;
};

// A run that finds no memory reports it, frees what it holds (the leak checker of the sanitizer
// build watches that), leaves the sample untuned and the pointer normal.
TEST_F(TuneTest, MissingMemoryLeavesTheSampleUntuned) {
    const Shortage cases[] = {
        {1, "status Not enough memory for the FFT data.|Cannot tune the sample.",
         Verdict_NoMemoryFft},
        {2, "status Not enough memory for the spectrum analysis data.|Cannot tune the sample.",
         Verdict_NoMemorySpectrum},
    };
    std::vector<int16_t> points = Wave(4096, 4096, {{100, 8000}});
    for (const Shortage &c : cases) {
        AnalysisEvents.clear();
        Requests.clear();
        FailingRequest = c.failingRequest;
        SampleInfo s = Sample16(points);
        s.Tuned = Tuned_Done;
        s.MeasuredFreq = 99.5;
        TuneAll(s);
        EXPECT_EQ(s.Tuned, Tuned_Not) << c.message;
        EXPECT_EQ(TuneResult.Verdict, c.verdict) << c.message;
        EXPECT_EQ(s.MeasuredFreq, 99.5) << c.message;
        EXPECT_EQ(Requests.size(), c.failingRequest) << c.message;
        const std::vector<std::string> want = {"pointer 0", "pointer 1", "pointer 0", "pointer 1",
                                               "pointer 0", c.message,   "pointer 1"};
        EXPECT_EQ(AnalysisEvents, want);
    }
}

struct Stale {
    const char *name;
    size_t failingRequest; // 0: memory for all
    int16_t flat;          // the second sample, when it is a constant span
    int verdict;
};

// Each analysis reports only what it found: after a sample tuned in two passes, one that stops
// for lack of memory or finds no peak shows no bin, pass or margin of the one before.
TEST_F(TuneTest, ResultHoldsNothingOfTheAnalysisBefore) {
    const Stale cases[] = {
        {"no memory for the transform", 1, 0, Verdict_NoMemoryFft},
        {"no memory for the spectrum", 2, 0, Verdict_NoMemorySpectrum},
        {"no fundamental", 0, 37, Verdict_NoFundamental},
    };
    std::vector<int16_t> tuned = Wave(4096, 4096, {{100, 8000}, {200, 16000}});
    for (const Stale &c : cases) {
        Requests.clear();
        FailingRequest = 0;
        SampleInfo first = Sample16(tuned);
        TuneAll(first);
        ASSERT_EQ(TuneResult.Verdict, Verdict_Tuned) << c.name;
        ASSERT_EQ(TuneResult.Harmonics, 2) << c.name;
        ASSERT_GT(TuneResult.MarginDb, 18) << c.name;

        Requests.clear();
        FailingRequest = c.failingRequest;
        std::vector<int16_t> points = c.failingRequest != 0 ? Wave(1000, 1000, {{30, 9000}})
                                                            : std::vector<int16_t>(1000, c.flat);
        SampleInfo second = Sample16(points);
        TuneAll(second);
        EXPECT_EQ(TuneResult.Verdict, c.verdict) << c.name;
        EXPECT_EQ(TuneResult.Bin, 0) << c.name;
        EXPECT_EQ(TuneResult.Harmonics, 0) << c.name;
        EXPECT_EQ(TuneResult.MarginDb, 0) << c.name;
        EXPECT_EQ(TuneResult.N, 1024u) << c.name << ": known before any allocation";
    }
}

struct Lines {
    int verdict;
    const char *first;
    const char *second;
};

// The texts of each verdict, and that a run shows the lines of the verdict it reports.
TEST_F(TuneTest, VerdictLinesAreTheStatusTexts) {
    const Lines cases[] = {
        {Verdict_None, "", ""},
        {Verdict_Tuned, "Sample succesfully tuned.", ""},
        {Verdict_NoFundamental, "Cannot find a fundamental.", NotSaved},
        {Verdict_OutOfRange, "Unacceptable tuning: out of the allowed range", NotSaved},
        {Verdict_NoMemoryFft, "Not enough memory for the FFT data.", "Cannot tune the sample."},
        {Verdict_NoMemorySpectrum, "Not enough memory for the spectrum analysis data.",
         "Cannot tune the sample."},
    };
    for (const Lines &c : cases) {
        const char *first = nullptr;
        const char *second = nullptr;
        Tune_VerdictLines(c.verdict, &first, &second);
        ASSERT_NE(first, nullptr) << c.verdict;
        ASSERT_NE(second, nullptr) << c.verdict;
        EXPECT_STREQ(first, c.first) << c.verdict;
        EXPECT_STREQ(second, c.second) << c.verdict;
    }
    std::vector<int16_t> points = Wave(2048, 2048, {{37, 20000}});
    for (size_t failing = 0; failing <= 2; failing++) {
        AnalysisEvents.clear();
        FailingRequest = failing;
        Requests.clear();
        SampleInfo s = Sample16(points);
        TuneAll(s);
        const char *first = nullptr;
        const char *second = nullptr;
        Tune_VerdictLines(TuneResult.Verdict, &first, &second);
        ASSERT_FALSE(StatusLines().empty());
        EXPECT_EQ(StatusLines().back(), std::string(first) + "|" + second) << failing;
    }
}

TEST_F(TuneTest, StatusLinesAreDrawnWithThePointerHidden) {
    std::vector<int16_t> flat(512, 3);
    std::vector<int16_t> wave = Wave(3000, 3000, {{40, 9000}, {80, 4000}, {120, 2000}});
    for (std::vector<int16_t> *points : {&flat, &wave}) {
        AnalysisEvents.clear();
        SampleInfo s = Sample16(*points);
        TuneAll(s);
        ExpectStatusWithPointerHidden();
    }
    FailingRequest = 2;
    SampleInfo s = Sample16(wave);
    TuneAll(s);
    ExpectStatusWithPointerHidden();
}

// The analysis as its steps stand, each loop plain: the span copied and its mean taken by adding
// up the values one by one, every level of the plot put through Vesa2_yPhys, the search scanning
// every bin of every pass. The plot is the set of pixels that the bins reach; marker is the
// column of the marker line.
struct Plain {
    uint8_t tuned;
    int verdict;
    double bin;
    double measured;
    std::vector<bool> plot; // 441 x 231 from (8, 226)
    int marker;
    int32_t harmonics; // of the pass that accepted the peak, and its margin; 0 when none
    double margin;
};

Plain PlainTune(const SampleInfo &s, uint32_t first, uint32_t last, double measuredBefore) {
    uint32_t length = last - first + 1;
    float sizeN = float(std::pow(2.0, std::ceil(std::log2(double(length)))));
    uint32_t n = uint32_t(sizeN);
    std::vector<float> points(2 * size_t(n), 0.0f);
    bool eightBit = s.Kind == Kind_XI8 || s.Kind == Kind_WAV8;
    for (uint32_t p = first; p <= last; p++) {
        points[2 * size_t(p - first)] = eightBit ? float(s.Data[p] * 256) : float(s.Data16[p]);
    }
    double positive = 0, negative = 0;
    for (uint32_t i = 0; i < length; i++) {
        float v = points[2 * size_t(i)];
        if (v > 0) {
            positive += v;
        } else if (v < 0) {
            negative += v;
        }
    }
    positive /= length;
    negative /= length;
    for (uint32_t i = 0; i < length; i++) {
        points[2 * size_t(i)] = float(points[2 * size_t(i)] - (positive + negative));
    }
    FFT(points.data(), n, +1);
    std::vector<double> spectrum(n / 2 > 0 ? n / 2 : 1);
    auto magnitude = [&](uint32_t k) {
        double re = points[2 * size_t(k)], im = points[2 * size_t(k) + 1];
        return std::sqrt(re * re + im * im);
    };
    double maxMag = 0;
    for (uint32_t i = 0; i < sizeN / 2; i++) {
        spectrum[i] = magnitude(i);
        if (spectrum[i] > maxMag) {
            maxMag = spectrum[i];
        }
    }
    Plain plain = {Tuned_Rejected,
                   Verdict_NoFundamental,
                   0,
                   measuredBefore,
                   std::vector<bool>(441 * 231, false),
                   0,
                   0,
                   0};
    Vesa2_SetViewPort(8, 226, 448, 456);
    Vesa2_SetRelCoords(0, -96, SampleFreq / 2, 0);
    for (uint32_t i = 0; i < sizeN / 2; i++) {
        int x = Vesa2_xPhys(i * SampleFreq / sizeN);
        int y = Vesa2_yPhys(20 * std::log10(spectrum[i] / maxMag));
        plain.plot[(y - 226) * 441 + (x - 8)] = true;
    }
    double b = 0;
    for (int h = 1;; h++) {
        if (h > 50) {
            b = 0;
            break;
        }
        double maxVal = 0, compVal = 0;
        for (uint32_t i = 1; i < sizeN / 2; i++) {
            if (spectrum[i] > maxVal) {
                maxVal = spectrum[i];
                b = i;
            }
        }
        for (uint32_t i = 1; i < sizeN / 2; i++) {
            if (std::fabs(i - b) >= b / 2.2 && spectrum[i] > compVal) {
                compVal = spectrum[i];
            }
        }
        if (20 * std::log10(maxVal / compVal) > 18) {
            plain.harmonics = h;
            plain.margin = 20 * std::log10(maxVal / compVal);
            break;
        }
        for (uint32_t i = 0; i < sizeN / 2; i++) {
            if (2.0 * i * (h + 1) < sizeN / 2) {
                spectrum[i] *= magnitude(i * (h + 1));
            } else {
                spectrum[i] = 0;
            }
        }
    }
    plain.marker = Vesa2_xPhys(b * SampleFreq / sizeN);
    plain.bin = b;
    if (b != 0) {
        plain.measured = b * SampleFreq / sizeN;
        double v = 12 * std::log2(261.6255653 / plain.measured) + 48;
        plain.tuned = v >= 0 && v < 120 ? Tuned_Done : Tuned_Rejected;
        plain.verdict = v >= 0 && v < 120 ? Verdict_Tuned : Verdict_OutOfRange;
    }
    return plain;
}

struct Spans {
    const char *name;
    double sampleFreq;
    std::vector<int16_t> points;
    uint32_t first, last;
    bool eightBit;
};

std::vector<int16_t> Noisy(uint32_t length, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-amplitude, amplitude);
    std::vector<int16_t> points(length);
    for (int16_t &v : points) {
        v = int16_t(value(random));
    }
    return points;
}

std::vector<int16_t> Plus(std::vector<int16_t> a, const std::vector<int16_t> &b) {
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = int16_t(a[i] + b[i]);
    }
    return a;
}

// The fast paths of the analysis (the row of a level from a fast logarithm, the columns found by
// their edges, the sums of the mean in integers, the search skipping bins that are 0 for good,
// vector loops) give exactly what the plain steps give: the same verdict, frequency and plot;
// and without drawing (the first pass among squares, roots taken only where the folds read
// them) the same verdict and frequency, at every machine level.
TEST_F(TuneTest, SameAsThePlainStepsOnManySpans) {
    std::vector<int16_t> tone = Wave(20000, 20000, {{310, 9000}, {620, 4000}, {930, 2500}});
    std::vector<int8_t> bytes(5000);
    std::mt19937 random(9);
    std::uniform_int_distribution<int> byte(-128, 127);
    for (int8_t &v : bytes) {
        v = int8_t(byte(random));
    }
    const Spans cases[] = {
        {"tone with noise 60 dB down", 44100, Plus(tone, Noisy(20000, 9, 1)), 0, 19999, false},
        {"a stretch of it", 22050, Plus(tone, Noisy(20000, 9, 1)), 1234, 9876, false},
        {"quiet tone with deep bins", 8363, Wave(16384, 16384, {{77, 40}}), 0, 16383, false},
        {"white noise", 11025, Noisy(8192, 30000, 2), 0, 8191, false},
        {"8-bit noise", 8363, {}, 0, 4999, true},
        {"rate 0", 0, Plus(tone, Noisy(20000, 9, 3)), 0, 4095, false},
        {"short", 48000, Wave(37, 37, {{5, 3000}}), 0, 36, false},
        {"two partials", 8363, Wave(4096, 4096, {{100, 8000}, {200, 16000}}), 0, 4095, false},
        {"noise found in a late pass", 44100, Noisy(65536, 20000, 4), 0, 65535, false},
    };
    // At every machine level this machine runs, drawing and not.
    for (int32_t level : MachineLevels())
        for (bool drawing : {true, false})
            for (const Spans &c : cases) {
                Machine_Limit = level;
                std::string name = std::string(c.name) + ", " + MachineLevelName(level) +
                                   (drawing ? ", drawn" : ", bare");
                std::vector<int16_t> points = c.points;
                SampleFreq = c.sampleFreq;
                SampleInfo s = c.eightBit ? Sample8(bytes) : Sample16(points);
                s.MeasuredFreq = -1;
                FillScreen(0);
                Options.Drawing = drawing;
                Tune(&s, c.first, c.last, &Options);
                Options.Drawing = true;
                Machine_Limit = Machine_Avx512;
                Plain plain = PlainTune(s, c.first, c.last, -1);
                EXPECT_EQ(s.Tuned, plain.tuned) << name;
                EXPECT_EQ(TuneResult.Verdict, plain.verdict) << name;
                EXPECT_EQ(TuneResult.Bin, plain.bin) << name;
                EXPECT_EQ(s.MeasuredFreq, plain.measured) << name;
                EXPECT_EQ(TuneResult.Harmonics, plain.harmonics) << name;
                EXPECT_EQ(TuneResult.MarginDb, plain.margin) << name;
                if (!drawing) {
                    continue;
                }
                int differences = 0;
                for (int y = 226; y <= 456; y++) {
                    for (int x = 8; x <= 448; x++) {
                        uint8_t want = x == plain.marker                       ? 67
                                       : plain.plot[(y - 226) * 441 + (x - 8)] ? 64
                                                                               : 0;
                        if (ScreenPixel(x, y) != want && differences++ < 3) {
                            ADD_FAILURE()
                                << name << ": plot pixel (" << x << ", " << y << ") expected "
                                << int(want) << ", got " << int(ScreenPixel(x, y));
                        }
                    }
                }
                EXPECT_EQ(differences, 0) << name;
            }
}

TEST_F(TuneTest, LeavesTheWholeScreenAsClipWindowAndThePlotMapping) {
    std::vector<int16_t> points = Wave(256, 256, {{9, 5000}});
    SampleFreq = 11025;
    SampleInfo s = Sample16(points);
    TuneAll(s);
    EXPECT_EQ(Vesa2_ClipWindow[0], 0);
    EXPECT_EQ(Vesa2_ClipWindow[1], 0);
    EXPECT_EQ(Vesa2_ClipWindow[2], 639);
    EXPECT_EQ(Vesa2_ClipWindow[3], 479);
    EXPECT_EQ(Vesa2_ViewPort[0], 8);
    EXPECT_EQ(Vesa2_ViewPort[3], 456);
    EXPECT_EQ(Vesa2_RelCoords[1], -96);
    EXPECT_EQ(Vesa2_RelCoords[2], 11025 / 2.0);
}

// What an analysis leaves that a report reads: the record and the sample's fields.
struct Outcome {
    Tune_Result result;
    uint8_t tuned;
    double measured, baseRate, tunedRate;
    int8_t relNote, finetune;
};

Outcome Analyse(SampleInfo s, uint32_t first, uint32_t last) {
    s.MeasuredFreq = -1;
    Tune(&s, first, last, &Options);
    return {TuneResult,  s.Tuned,      s.MeasuredFreq, s.BaseRate,
            s.TunedRate, s.NewRelNote, s.NewFinetune};
}

void ExpectSame(const Outcome &a, const Outcome &b, const std::string &name) {
    EXPECT_EQ(a.result.Verdict, b.result.Verdict) << name;
    EXPECT_EQ(a.result.Bin, b.result.Bin) << name;
    EXPECT_EQ(a.result.N, b.result.N) << name;
    EXPECT_EQ(a.result.Harmonics, b.result.Harmonics) << name;
    EXPECT_EQ(a.result.MarginDb, b.result.MarginDb) << name;
    EXPECT_EQ(a.tuned, b.tuned) << name;
    EXPECT_EQ(a.measured, b.measured) << name;
    EXPECT_EQ(a.baseRate, b.baseRate) << name;
    EXPECT_EQ(a.tunedRate, b.tunedRate) << name;
    EXPECT_EQ(a.relNote, b.relNote) << name;
    EXPECT_EQ(a.finetune, b.finetune) << name;
}

// Spans of every verdict and shape: the harmony search in one pass and in several, none found,
// out of range, 8-bit points, a rate of 0, a stretch of a longer sample, one point.
struct Shape {
    const char *name;
    double sampleFreq;
    std::vector<int16_t> points;
    uint32_t first, last;
};

std::vector<Shape> Shapes() {
    std::vector<int16_t> tone = Wave(20000, 20000, {{310, 9000}, {620, 4000}, {930, 2500}});
    return {
        {"tone", 44100, Plus(tone, Noisy(20000, 9, 1)), 0, 19999},
        {"a stretch of it", 22050, Plus(tone, Noisy(20000, 9, 1)), 1234, 9876},
        {"two partials", 8363, Wave(4096, 4096, {{100, 8000}, {200, 16000}}), 0, 4095},
        {"noise", 11025, Noisy(8192, 30000, 2), 0, 8191},
        {"too high", 44100, Wave(8192, 8192, {{1700, 20000}}), 0, 8191},
        {"silence", 8363, std::vector<int16_t>(3000, 0), 0, 2999},
        {"rate 0", 0, Plus(tone, Noisy(20000, 9, 3)), 0, 4095},
        {"one point", 8363, {5, -7, 300}, 1, 1},
        {"short", 48000, Wave(37, 37, {{5, 3000}}), 0, 36},
    };
}

// Without drawing the analysis gives every number and verdict it gives with it, leaves the plot
// and its scale as they were and shows no status line.
TEST_F(TuneTest, WithoutDrawingTheNumbersAreTheSame) {
    for (const Shape &c : Shapes()) {
        for (bool eightBit : {false, true}) {
            std::vector<int16_t> words = c.points;
            std::vector<int8_t> bytes(words.size());
            for (size_t i = 0; i < words.size(); i++) {
                bytes[i] = int8_t(words[i] >> 8);
            }
            SampleInfo s = eightBit ? Sample8(bytes) : Sample16(words);
            std::string name = std::string(c.name) + (eightBit ? ", 8-bit" : "");
            SampleFreq = c.sampleFreq;
            Outcome drawn = Analyse(s, c.first, c.last);
            FillScreen(0x33);
            AnalysisEvents.clear();
            Options.Drawing = false;
            Outcome bare = Analyse(s, c.first, c.last);
            Options.Drawing = true;
            ExpectSame(drawn, bare, name);
            EXPECT_TRUE(StatusLines().empty()) << name;
            int touched = 0;
            for (int y = 226; y <= 479; y++) {
                for (int x = 0; x <= 452; x++) {
                    touched += ScreenPixel(x, y) != 0x33;
                }
            }
            EXPECT_EQ(touched, 0) << name << ": the plot and its scale";
        }
    }
}

// Kept buffers serve every later analysis of no larger N, hold nothing of the analysis before
// (a long noisy span, then shorter ones padded with zeros), and are taken anew only when a
// larger N comes, the old ones given back first; a transform beyond the kept limit is not kept.
TEST_F(TuneTest, KeptBuffersGiveWhatFreshOnesGive) {
    std::vector<Shape> shapes = Shapes();
    std::vector<Outcome> fresh;
    for (const Shape &c : shapes) {
        std::vector<int16_t> points = c.points;
        SampleFreq = c.sampleFreq;
        fresh.push_back(Analyse(Sample16(points), c.first, c.last));
    }
    Requests.clear();
    Options.KeepsBuffers = true;
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < shapes.size(); i++) {
            std::vector<int16_t> points = shapes[i].points;
            SampleFreq = shapes[i].sampleFreq;
            ExpectSame(fresh[i], Analyse(Sample16(points), shapes[i].first, shapes[i].last),
                       shapes[i].name);
        }
    }
    // N = 32768 (the tone) came first and is the largest: one transform buffer and one spectrum.
    const std::vector<size_t> once = {8 * 32768, 8 * 16384};
    EXPECT_EQ(Requests, once);
    // A larger N takes new buffers; after Tune_ReleaseBuffers the next analysis takes its own.
    std::vector<int16_t> longer = Wave(40000, 40000, {{500, 9000}});
    SampleFreq = 44100;
    Analyse(Sample16(longer), 0, 39999);
    Tune_ReleaseBuffers();
    Analyse(Sample16(longer), 0, 999);
    const std::vector<size_t> grown = {8 * 32768, 8 * 16384, 8 * 65536,
                                       8 * 32768, 8 * 1024,  8 * 512};
    EXPECT_EQ(Requests, grown);
    // Beyond the limit the buffers are freed at once (the sanitizer build's leak checker
    // watches), and the kept ones given back before.
    Requests.clear();
    EXPECT_TRUE(Tune_KeptLimit < (uint64_t(1) << 23));
    std::vector<int16_t> huge(uint32_t(Tune_KeptLimit) + 1, 0);
    huge[100] = 20000;
    Analyse(Sample16(huge), 0, uint32_t(huge.size()) - 1);
    Analyse(Sample16(longer), 0, 999);
    const std::vector<size_t> notKept = {8 * 2 * Tune_KeptLimit, 8 * Tune_KeptLimit, 8 * 1024,
                                         8 * 512};
    EXPECT_EQ(Requests, notKept);
    Tune_ReleaseBuffers();
    Options.KeepsBuffers = false;
}

} // namespace
