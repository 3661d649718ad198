// The precise estimate on tones made here, against their true pitch and our Python model's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "analysis/precise.h"
#include "tests/analysis/levels.h"

namespace {

struct Tone {
    double Rate;
    double Freq;         // ignored when Period is set: then Periods * Rate / Period
    double Seconds;      // length
    double Amps[16];     // harmonic amplitudes, the fundamental first
    double VibratoCents; // depth, at 5.5 Hz
    double Decay;        // seconds to fall by 1/e, 0 for none
    uint32_t Period;     // an exactly periodic tone of Periods periods in Period points, looped
    uint32_t Periods;    // at [LoopStart, LoopStart + Period)
    uint32_t LoopStart;
    double Detune;     // cents by which the points before the loop play sharp
    double Hiss = 0.0; // noise under the partials beyond the usual 0.001
    uint32_t Length() const { return (uint32_t)(Seconds * Rate); }
    double Fundamental() const { return Period ? Periods * Rate / Period : Freq; }
};

// A deterministic uniform noise in [-1, 1).
double Noise(uint64_t *state) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    return (double)(*state >> 11) / 4503599627370496.0 - 1.0;
}

// The tone on the 16-bit scale, peak 30000, whole points: a 10 ms swell with a burst of noise,
// then the partials with a little noise under them.
std::vector<double> Synthesize(const Tone &tone) {
    uint32_t length = tone.Length();
    std::vector<double> y(length);
    uint64_t state = 88172645463325252ull;
    double phase = 0.0, peak = 0.0;
    uint32_t swell = (uint32_t)(0.010 * tone.Rate);
    for (uint32_t j = 0; j < length; j++) {
        double t = j / tone.Rate;
        if (tone.Period && j < tone.LoopStart && tone.Detune != 0.0) {
            phase = 2.0 * M_PI * tone.Fundamental() * std::exp2(tone.Detune / 1200.0) * t;
        } else if (tone.Period) {
            phase = 2.0 * M_PI * (double)((uint64_t)tone.Periods * j % tone.Period) / tone.Period;
        } else if (j > 0) {
            double dev =
                tone.VibratoCents / 1200.0 * std::log(2.0) * std::sin(2.0 * M_PI * 5.5 * t);
            phase += 2.0 * M_PI * tone.Freq * std::exp(dev) / tone.Rate;
        }
        double v = 0.0;
        for (int k = 1; k <= 16; k++) {
            if (tone.Amps[k - 1] != 0.0 && k * tone.Fundamental() < 0.45 * tone.Rate) {
                v += tone.Amps[k - 1] * std::sin(k * phase + 0.7 * k);
            }
        }
        if (tone.Decay > 0.0) {
            v *= std::exp(-t / tone.Decay);
        }
        if (j < swell) {
            v = v * j / swell + 0.3 * Noise(&state) * (swell - j) / swell;
        } else {
            v += (0.001 + tone.Hiss) * Noise(&state);
        }
        y[j] = v;
        peak = std::fmax(peak, std::fabs(v));
    }
    for (double &v : y) {
        v = std::nearbyint(v / peak * 30000.0);
    }
    if (tone.Period) {
        // The loop plays the same points over and over.
        for (uint32_t j = tone.LoopStart + tone.Period; j < length; j++) {
            y[j] = y[j - tone.Period];
        }
    }
    return y;
}

// The exact analysis's answer when it takes the given harmonic: its transform spans the sample.
void BinOf(const Tone &tone, int harmonic, double *bin, uint64_t *n) {
    uint64_t size = 1;
    while (size < tone.Length()) {
        size <<= 1;
    }
    *n = size;
    *bin = std::nearbyint(harmonic * tone.Fundamental() * size / tone.Rate);
}

Precise_Result Estimate(const Tone &tone, int harmonic) {
    std::vector<double> points = Synthesize(tone);
    Precise_Input input = {};
    input.Points = points.data();
    input.Length = (uint32_t)points.size();
    input.Rate = tone.Rate;
    if (tone.Period) {
        input.HasLoop = true;
        input.LoopStart = tone.LoopStart;
        input.LoopEnd = tone.LoopStart + tone.Period;
    }
    if (harmonic > 0) {
        BinOf(tone, harmonic, &input.Bin, &input.N);
    }
    Precise_Result result;
    EXPECT_EQ(Precise_Estimate(&input, &result), 0);
    return result;
}

double Cents(double f, double g) { return 1200.0 * std::log2(f / g); }

// clang-format off
const Tone LowLoop      = {44100, 0, 0.5, {1, 0.5, 0.3, 0.2}, 0, 0, 1000, 4, 9000, 0};
const Tone HighLoop     = {32000, 0, 0.4, {1, 0.3, 0.1}, 0, 0, 45, 4, 5000, 0};
const Tone ShortLoop    = {22050, 0, 0.3, {1, 0.6, 0.2}, 0, 0, 75, 2, 3000, 0};
const Tone LongLoop     = {44100, 0, 0.6, {1, 0.4, 0.3}, 0, 0, 3000, 9, 12000, 0};
const Tone SecondLoop   = {44100, 0, 0.5, {0.5, 1, 0.3}, 0, 0, 2000, 5, 8000, 0};
const Tone SharpSustain = {44100, 0, 1.0, {1, 0.5, 0.3, 0.2}, 0, 0, 1000, 4, 30000, 12};
const Tone Decaying     = {44100, 220, 1.0, {1, 0.5, 0.25, 0.1}, 0, 0.8, 0, 0, 0, 0};
const Tone Vibrato      = {32000, 330, 1.2, {1, 0.4, 0.2}, 15, 0, 0, 0, 0, 0};
const Tone SecondOneShot = {44100, 146.83, 1.0, {0.5, 1, 0.3, 0.2}, 0, 0, 0, 0, 0, 0};
const Tone ThirdOneShot = {22050, 98, 1.0, {0.5, 0.4, 1, 0.2}, 0, 0, 0, 0, 0, 0};
const Tone HighOneShot  = {44100, 2093, 0.5, {1, 0.2}, 0, 0.5, 0, 0, 0, 0};
const Tone LowOneShot   = {22050, 41.2, 1.5, {1, 0.7, 0.5, 0.3, 0.2}, 0, 1.0, 0, 0, 0, 0};
const Tone Brief        = {44100, 261.63, 0.05, {1, 0.5}, 0, 0, 0, 0, 0, 0};
const Tone Plain        = {44100, 440, 0.7, {1, 0.5, 0.2}, 0, 0, 0, 0, 0, 0};
// clang-format on

struct LoopCase {
    const char *Name;
    const Tone *Sound;
};

class PreciseLoop : public testing::TestWithParam<LoopCase> {};

// A sampler plays the loop at its own length: whole periods in it are its exact pitch.
TEST_P(PreciseLoop, WholePeriodsGiveTheLoopsExactPitch) {
    const Tone &tone = *GetParam().Sound;
    Precise_Result result = Estimate(tone, 1);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.Unsure);
    EXPECT_FALSE(result.OctaveChanged);
    EXPECT_NEAR(result.Freq, tone.Fundamental(), 1e-9 * tone.Fundamental());
}

INSTANTIATE_TEST_SUITE_P(Loops, PreciseLoop,
                         testing::Values(LoopCase{"Low", &LowLoop}, LoopCase{"High", &HighLoop},
                                         LoopCase{"Short", &ShortLoop}),
                         [](const testing::TestParamInfo<LoopCase> &info) {
                             return std::string(info.param.Name);
                         });

// The loop keeps its own pitch, but the sustain before it, which is what one hears, widens the
// uncertainty.
TEST(PreciseLoopSustain, PlayingSharperThanTheLoopWidensTheUncertainty) {
    Precise_Result result = Estimate(SharpSustain, 1);
    EXPECT_TRUE(result.Accepted);
    EXPECT_NEAR(result.Freq, SharpSustain.Fundamental(), 1e-9 * SharpSustain.Fundamental());
    EXPECT_GT(result.UncertaintyCents, 0.5 * SharpSustain.Detune);
}

struct HarmonicCase {
    const char *Name;
    const Tone *Sound;
    int Harmonic; // the one the exact analysis took
};

class PreciseHarmonic : public testing::TestWithParam<HarmonicCase> {};

TEST_P(PreciseHarmonic, TheFundamentalReplacesTheHarmonic) {
    const HarmonicCase &c = GetParam();
    Precise_Result result = Estimate(*c.Sound, c.Harmonic);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.Unsure);
    EXPECT_TRUE(result.OctaveChanged);
    EXPECT_LT(std::fabs(Cents(result.Freq, c.Sound->Fundamental())), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Harmonics, PreciseHarmonic,
                         testing::Values(HarmonicCase{"SecondLooped", &SecondLoop, 2},
                                         HarmonicCase{"SecondOneShot", &SecondOneShot, 2},
                                         HarmonicCase{"ThirdOneShot", &ThirdOneShot, 3}),
                         [](const testing::TestParamInfo<HarmonicCase> &info) {
                             return std::string(info.param.Name);
                         });

TEST(PreciseVibrato, LandsWithinItsUncertainty) {
    Precise_Result result = Estimate(Vibrato, 1);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.OctaveChanged);
    EXPECT_GT(result.UncertaintyCents, 0.5);
    EXPECT_LE(std::fabs(Cents(result.Freq, Vibrato.Freq)), result.UncertaintyCents);
}

struct DegenerateCase {
    const char *Name;
    std::vector<double> Points;
    double Bin;
};

std::vector<double> WhiteNoise(size_t n) {
    std::vector<double> points(n);
    uint64_t state = 2463534242ull;
    for (double &v : points) {
        v = std::nearbyint(20000.0 * Noise(&state));
    }
    return points;
}

class PreciseDegenerate : public testing::TestWithParam<DegenerateCase> {};

// No pitch to find: a clear verdict and numbers a report can print.
TEST_P(PreciseDegenerate, IsRejectedOrUnsureWithFiniteNumbers) {
    const DegenerateCase &c = GetParam();
    for (double bin : {0.0, c.Bin}) {
        Precise_Input input = {};
        input.Points = c.Points.data();
        input.Length = (uint32_t)c.Points.size();
        input.Rate = 44100;
        input.Bin = bin;
        input.N = 65536;
        Precise_Result result;
        ASSERT_EQ(Precise_Estimate(&input, &result), 0);
        EXPECT_TRUE(!result.Accepted || result.Unsure) << result.Freq << " Hz";
        EXPECT_TRUE(std::isfinite(result.Freq));
        EXPECT_TRUE(std::isfinite(result.UncertaintyCents));
        EXPECT_TRUE(std::isfinite(result.DPrime));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Degenerate, PreciseDegenerate,
    testing::Values(DegenerateCase{"Silence", std::vector<double>(30000, 0.0), 653},
                    DegenerateCase{"OnePoint", {12000.0}, 1},
                    DegenerateCase{"DcOnly", std::vector<double>(30000, 8192.0), 653},
                    DegenerateCase{"WhiteNoise", WhiteNoise(30000), 653},
                    DegenerateCase{"ShortNoise", WhiteNoise(12), 1}),
    [](const testing::TestParamInfo<DegenerateCase> &info) {
        return std::string(info.param.Name);
    });

struct ModelCase {
    const char *Name;
    const Tone *Sound;
    int Harmonic;      // the one the exact analysis took, 0 for none found
    double ModelFreq;  // what the model gives (reference.py --freq, that bin's frequency)
    double ModelCents; // its uncertainty
    bool ModelOctave;  // its candidate is not the exact analysis's
};

class PreciseModel : public testing::TestWithParam<ModelCase> {};

// Within a tenth of a cent of our Python model on the same points.
TEST_P(PreciseModel, AgreesWithTheModel) {
    const ModelCase &c = GetParam();
    Precise_Result result = Estimate(*c.Sound, c.Harmonic);
    EXPECT_LT(std::fabs(Cents(result.Freq, c.ModelFreq)), 0.1) << result.Freq << " Hz";
    EXPECT_NEAR(result.UncertaintyCents, c.ModelCents, 0.01);
    EXPECT_EQ(result.OctaveChanged, c.ModelOctave);
}

// Every machine level gives the bits of the portable kernel (the plain loops).
void ExpectSameBits(const Tone &tone, int harmonic) {
    Precise_Result portable;
    {
        AtMachineLevel level(Machine_Portable);
        portable = Estimate(tone, harmonic);
    }
    for (int32_t level : MachineLevels()) {
        AtMachineLevel at(level);
        Precise_Result got = Estimate(tone, harmonic);
        const char *name = MachineLevelName(level);
        EXPECT_EQ(std::memcmp(&got.Freq, &portable.Freq, sizeof got.Freq), 0)
            << name << ": " << got.Freq << " against " << portable.Freq;
        EXPECT_EQ(std::memcmp(&got.UncertaintyCents, &portable.UncertaintyCents,
                              sizeof got.UncertaintyCents),
                  0)
            << name << ": " << got.UncertaintyCents << " against " << portable.UncertaintyCents;
        EXPECT_EQ(std::memcmp(&got.DPrime, &portable.DPrime, sizeof got.DPrime), 0) << name;
        EXPECT_EQ(got.Accepted, portable.Accepted) << name;
        EXPECT_EQ(got.Unsure, portable.Unsure) << name;
        EXPECT_EQ(got.OctaveChanged, portable.OctaveChanged) << name;
    }
}

TEST_P(PreciseModel, PortableVectorsGiveTheSameBits) {
    ExpectSameBits(*GetParam().Sound, GetParam().Harmonic);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Model, PreciseModel, testing::Values(
    ModelCase{"LowLoop",       &LowLoop,       1, 176.4, 0.5002285172394971, false},
    ModelCase{"HighLoop",      &HighLoop,      1, 2844.4444444444443, 0.7316880208008746, false},
    ModelCase{"ShortLoop",     &ShortLoop,     1, 588.0, 0.5259280673154543, false},
    ModelCase{"LongLoop",      &LongLoop,      1, 132.3000006286278, 0.5000455169964712, false},
    ModelCase{"SecondLoop",    &SecondLoop,    2, 110.25, 0.5000354323623147, true},
    ModelCase{"Decaying",      &Decaying,      1, 220.0000006761926, 0.5004861017984041, false},
    ModelCase{"Vibrato",       &Vibrato,       1, 329.8740718605475, 11.978060839487247, false},
    ModelCase{"SecondOneShot", &SecondOneShot, 2, 146.83000673202073, 0.5000378867266232, true},
    ModelCase{"ThirdOneShot",  &ThirdOneShot,  3, 97.99999976974662, 0.5002957499730751, true},
    ModelCase{"HighOneShot",   &HighOneShot,   1, 2093.000505641908, 0.6911899252582232, false},
    ModelCase{"LowOneShot",    &LowOneShot,    1, 41.199999261121654, 0.5036492588243421, false},
    ModelCase{"Brief",         &Brief,         1, 261.6295204970966, 5.024971732323609, false},
    ModelCase{"SharpSustain",  &SharpSustain,  1, 176.4, 13.968330808241426, false},
    ModelCase{"NoAnchor",      &Plain,         0, 440.00001266481235, 0.5001196763275975, true}),
    [](const testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.Name); });
// clang-format on

// Sounds at the edges of the wide paths: loops shorter than the upsampling filter, which wraps
// round them; loops so short that their transforms are of 8 and 16 points; a region that is the
// whole sample; a period of two points and a bit (the long-lag step's first lags cut off); frame
// counts that are not a multiple of eight; a loop of one 10 ms frame from the second frame on,
// whose frames are equally loud to the bit (so the first of them is the loudest).
// clang-format off
const Tone LoopOfFour    = {44100, 0, 0.3, {1}, 0, 0, 4, 1, 5000, 0};
const Tone FourAt96k     = {96000, 0, 0.2, {1}, 0, 0, 4, 1, 5000, 0};
const Tone FiveAt96k     = {96000, 0, 0.2, {1, 0.2}, 0, 0, 5, 1, 7000, 0};
const Tone LoopOfTwenty  = {44100, 0, 0.3, {1, 0.5, 0.3}, 0, 0, 20, 1, 6000, 0};
const Tone LoopOfThirty  = {22050, 0, 0.4, {1, 0.5, 0.3}, 0, 0, 30, 2, 4001, 0};
const Tone FrameLoop     = {44100, 0, 0.3, {1, 0.5, 0.3}, 0, 0, 441, 2, 441, 0};
const Tone TwoHundred    = {44100, 6300, 200.0 / 44100, {1, 0.3}, 0, 0, 0, 0, 0, 0};
const Tone FiftyPoints   = {44100, 2000, 50.0 / 44100, {1}, 0, 0, 0, 0, 0, 0};
const Tone NearNyquist   = {8000, 3400, 0.37, {1}, 0, 0.3, 0, 0, 0, 0};
const Tone HighLowRate   = {11025, 4000, 0.61, {1}, 0, 0, 0, 0, 0, 0};
const Tone OddFrames     = {32000, 523.25, 0.4537, {1, 0.6, 0.3, 0.2}, 8, 0.6, 0, 0, 0, 0};
// clang-format on

struct EdgeCase {
    const char *Name;
    const Tone *Sound;
};

class PreciseWidePaths : public testing::TestWithParam<EdgeCase> {};

TEST_P(PreciseWidePaths, GiveThePortableBits) {
    for (int harmonic : {0, 1, 2}) {
        SCOPED_TRACE(harmonic);
        ExpectSameBits(*GetParam().Sound, harmonic);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PreciseWidePaths,
    testing::Values(EdgeCase{"LoopOfFour", &LoopOfFour}, EdgeCase{"FourAt96k", &FourAt96k},
                    EdgeCase{"FiveAt96k", &FiveAt96k}, EdgeCase{"LoopOfTwenty", &LoopOfTwenty},
                    EdgeCase{"LoopOfThirty", &LoopOfThirty}, EdgeCase{"FrameLoop", &FrameLoop},
                    EdgeCase{"TwoHundred", &TwoHundred}, EdgeCase{"FiftyPoints", &FiftyPoints},
                    EdgeCase{"NearNyquist", &NearNyquist}, EdgeCase{"HighLowRate", &HighLowRate},
                    EdgeCase{"OddFrames", &OddFrames}, EdgeCase{"Vibrato", &Vibrato},
                    EdgeCase{"Brief", &Brief}),
    [](const testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.Name); });

// The twiddle tables that the estimates keep are made by whichever estimate first needs one:
// estimates in several threads at once, two of each sound, so that two threads race to make
// every table (a fresh process has none), give the bits of each estimate run alone afterwards.
// scripts/test runs this under ThreadSanitizer.
TEST(PreciseThreads, EstimatesAtOnceGiveTheBitsOfEachAlone) {
    const Tone *sounds[] = {&LowLoop, &HighLoop, &ShortLoop,  &LongLoop, &Decaying,
                            &Vibrato, &Brief,    &LowOneShot, &Plain,    &LoopOfFour};
    const size_t count = 2 * (sizeof sounds / sizeof sounds[0]);
    std::vector<Precise_Result> together(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; i++) {
        threads.emplace_back(
            [&together, &sounds, i] { together[i] = Estimate(*sounds[i / 2], 1); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < count; i++) {
        Precise_Result alone = Estimate(*sounds[i / 2], 1);
        EXPECT_EQ(std::memcmp(&together[i].Freq, &alone.Freq, sizeof alone.Freq), 0)
            << "sound " << i / 2 << ": " << together[i].Freq << " against " << alone.Freq;
        EXPECT_EQ(std::memcmp(&together[i].UncertaintyCents, &alone.UncertaintyCents,
                              sizeof alone.UncertaintyCents),
                  0)
            << "sound " << i / 2;
        EXPECT_EQ(std::memcmp(&together[i].DPrime, &alone.DPrime, sizeof alone.DPrime), 0)
            << "sound " << i / 2;
        EXPECT_EQ(together[i].Accepted, alone.Accepted) << "sound " << i / 2;
    }
}

// F#7 on a piano: a weak partial an octave below under loud noise, and the exact analysis on the
// second partial, above the range, so that no candidate about it is periodic enough. Measured
// again as with no anchor, YIN settles on a far multiple of the period; the decision about it
// comes back to the fundamental (unsure, for the noise), where it used to stay an octave below.
const Tone WeakF7 = {44100, 1479.98, 0.5, {0.15, 1, 0, 0.3, 0, 0.1}, 0, 0.4, 0, 0, 0, 0, 0.5};

TEST(PreciseFallBack, AWeakFundamentalUnderNoiseIsNotTakenAnOctaveLow) {
    Precise_Result result = Estimate(WeakF7, 4);
    EXPECT_LT(std::fabs(Cents(result.Freq, 2 * WeakF7.Freq)), 10.0) << result.Freq << " Hz";
    EXPECT_TRUE(result.Accepted);
    EXPECT_TRUE(result.Unsure);
    EXPECT_TRUE(result.OctaveChanged);
}

struct VerdictCase {
    const char *Name;
    const Tone *Sound;
    bool Accepted;
    bool Unsure;
};

// A loop of 43 periods at 4.3 kHz, above the range, that the estimate is sure of; 25 c of vibrato,
// periodic from one period to the next but not over the sustain; and a tone it is sure of.
// clang-format off
const Tone AboveRange  = {44100, 0, 0.3, {1, 0.3}, 0, 0, 441, 43, 5000, 0};
const Tone WideVibrato = {32000, 330, 1.2, {1, 0.4, 0.2}, 25, 0, 0, 0, 0, 0};
// clang-format on

class PreciseVerdict : public testing::TestWithParam<VerdictCase> {};

// Unsure is doubt of the period; out of range is the range's verdict, apart from it.
TEST_P(PreciseVerdict, UnsureIsDoubtAndTheRangeApart) {
    const VerdictCase &c = GetParam();
    Precise_Result result = Estimate(*c.Sound, 1);
    EXPECT_EQ(result.Accepted, c.Accepted) << result.Freq << " Hz";
    EXPECT_EQ(result.Unsure, c.Unsure)
        << result.DPrime << " d', " << result.UncertaintyCents << " c";
    EXPECT_LT(std::fabs(Cents(result.Freq, c.Sound->Fundamental())), 50.0) << result.Freq << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, PreciseVerdict,
    testing::Values(VerdictCase{"SureAboveTheRange", &AboveRange, false, false},
                    VerdictCase{"WideVibrato", &WideVibrato, true, true},
                    VerdictCase{"Plain", &Plain, true, false}),
    [](const testing::TestParamInfo<VerdictCase> &info) { return std::string(info.param.Name); });

// A struck tone of 16 partials at k f0 sqrt(1 + B k^2), falling off as 1 / k and dying away,
// on the 16-bit scale; the exact analysis heard its fundamental.
Precise_Result Struck(double rate, double f0, double stretch, double seconds) {
    uint32_t length = (uint32_t)(seconds * rate);
    std::vector<double> y(length);
    uint64_t state = 88172645463325252ull;
    for (uint32_t j = 0; j < length; j++) {
        double t = j / rate, v = 0.0;
        for (int k = 1; k <= 16; k++) {
            double fk = k * f0 * std::sqrt(1.0 + stretch * k * k);
            if (fk < 0.45 * rate) {
                v += std::sin(2.0 * M_PI * fk * t + 0.7 * k) * std::exp(-t * (1.0 + 0.3 * k)) / k;
            }
        }
        y[j] =
            std::nearbyint(12000.0 * v * std::fmin(1.0, j / (0.005 * rate)) + 3.0 * Noise(&state));
    }
    Precise_Input input = {};
    input.Points = y.data();
    input.Length = length;
    input.Rate = rate;
    input.N = 1;
    while (input.N < length) {
        input.N <<= 1;
    }
    input.Bin = std::nearbyint(f0 * std::sqrt(1.0 + stretch) * input.N / rate);
    Precise_Result result;
    EXPECT_EQ(Precise_Estimate(&input, &result), 0);
    return result;
}

struct StretchCase {
    const char *Name;
    double Rate, F0, Stretch;
    double Cents; // the most the first partial may be missed by
};

class PreciseStretch : public testing::TestWithParam<StretchCase> {};

// The first partial of stretched partials, sure, and their B; harmonic partials are not fitted.
// The high bells' partials are looked for up to near the rate's half, where a spectrum that
// mirrored the low partials (a fault in the transform of the real points two by two) would
// lend them a partial that is not there.
TEST_P(PreciseStretch, FitsThePartialsStretch) {
    const StretchCase &c = GetParam();
    Precise_Result result = Struck(c.Rate, c.F0, c.Stretch, 1.5);
    double first = c.F0 * std::sqrt(1.0 + c.Stretch);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.Unsure) << result.DPrime << " d', " << result.UncertaintyCents << " c";
    EXPECT_LT(std::fabs(Cents(result.Freq, first)), c.Cents)
        << result.Freq << " Hz, d' " << result.DPrime << " B " << result.Inharmonicity;
    if (c.Stretch == 0.0) {
        EXPECT_EQ(result.Inharmonicity, 0.0);
    } else {
        EXPECT_NEAR(result.Inharmonicity, c.Stretch, 0.1 * c.Stretch) << result.DPrime;
    }
}

INSTANTIATE_TEST_SUITE_P(Stretches, PreciseStretch,
                         testing::Values(StretchCase{"Bell", 44100, 440, 4e-4, 5.0},
                                         StretchCase{"HighBell", 44100, 1400, 4e-4, 5.0},
                                         StretchCase{"HighBellAt32k", 32000, 1000, 4e-4, 5.0},
                                         StretchCase{"PianoLowNote", 44100, 55, 1e-4, 5.0},
                                         StretchCase{"Harmonic", 44100, 220, 0.0, 1.0},
                                         StretchCase{"HarmonicLow", 22050, 55, 0.0, 1.0}),
                         [](const testing::TestParamInfo<StretchCase> &info) {
                             return std::string(info.param.Name);
                         });

// The exact analysis on a subharmonic `below` times under the fundamental (its peak on a low hum
// or a rumble): the higher candidates reach a sixth of its period, so the decision climbs again
// about each shorter period it takes until it reaches the fundamental.
struct SubharmonicCase {
    const char *Name;
    const Tone *Sound;
    int Below;
};

class PreciseSubharmonic : public testing::TestWithParam<SubharmonicCase> {};

TEST_P(PreciseSubharmonic, ClimbsBackToTheFundamental) {
    const SubharmonicCase &c = GetParam();
    std::vector<double> points = Synthesize(*c.Sound);
    Precise_Input input = {};
    input.Points = points.data();
    input.Length = (uint32_t)points.size();
    input.Rate = c.Sound->Rate;
    BinOf(*c.Sound, 1, &input.Bin, &input.N);
    input.Bin = std::nearbyint(c.Sound->Fundamental() / c.Below * input.N / input.Rate);
    Precise_Result result;
    ASSERT_EQ(Precise_Estimate(&input, &result), 0);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.Unsure) << result.DPrime << " d', " << result.UncertaintyCents << " c";
    EXPECT_TRUE(result.OctaveChanged);
    EXPECT_LT(std::fabs(Cents(result.Freq, c.Sound->Fundamental())), 1.0) << result.Freq << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Subharmonics, PreciseSubharmonic,
                         testing::Values(SubharmonicCase{"PlainTwoOctaves", &Plain, 4},
                                         SubharmonicCase{"PlainThreeOctaves", &Plain, 8},
                                         SubharmonicCase{"PlainTwelveTimes", &Plain, 12},
                                         SubharmonicCase{"PlainFourOctaves", &Plain, 16},
                                         SubharmonicCase{"DecayingThreeOctaves", &Decaying, 8},
                                         SubharmonicCase{"SecondLoopThreeOctaves", &SecondLoop, 8}),
                         [](const testing::TestParamInfo<SubharmonicCase> &info) {
                             return std::string(info.param.Name);
                         });

// A sample that is a loop of one period (a single-cycle square wave) after a short lead-in, and
// an exact analysis far from it, at 2.55 times its period: the decision's candidate sits at its
// window's edge 2 % short of the loop, the refinement snaps to the loop's length, where the loop
// repeats exactly, and that step is no doubt of the pitch.
// clang-format off
const Tone OneCycle = {44100, 0, 303.5 / 44100, {1, 0, 0.33, 0, 0.2, 0}, 0, 0, 200, 1, 103, 0};
// clang-format on

TEST(PreciseSingleCycle, ALoopOfOnePeriodIsSureOfItsLength) {
    std::vector<double> points = Synthesize(OneCycle);
    Precise_Input input = {};
    input.Points = points.data();
    input.Length = (uint32_t)points.size();
    input.Rate = OneCycle.Rate;
    input.HasLoop = true;
    input.LoopStart = OneCycle.LoopStart;
    input.LoopEnd = OneCycle.LoopStart + OneCycle.Period;
    BinOf(OneCycle, 1, &input.Bin, &input.N);
    input.Bin = std::nearbyint(OneCycle.Fundamental() / 2.55 * input.N / input.Rate);
    Precise_Result result;
    ASSERT_EQ(Precise_Estimate(&input, &result), 0);
    EXPECT_TRUE(result.Accepted);
    EXPECT_LT(std::fabs(Cents(result.Freq, OneCycle.Fundamental())), 1e-6) << result.Freq << " Hz";
    EXPECT_FALSE(result.Unsure) << result.DPrime << " d', " << result.UncertaintyCents << " c";
}

// The period that repeats is the pitch, however weak the odd partials that the exact
// analysis's octave leaves out. A short loop played round repeats exactly at its own period, so
// where the decision's pick divides it a whole number of times, fewer divisions that repeat where
// the pick's do not are the period; a one-shot's octave or twelfth below that repeats where the
// pick does not is. A bright tone's pick half a point off a whole lag reads high on the lags'
// parabola (0.01 to 0.05), which must not pass for such a failure against a whole lag below it
// (the loop's length, where d' is 0, or three periods of 60.67 points).
struct OctaveBelowCase {
    const char *Name;
    Tone Sound;
    int Harmonic; // the one the exact analysis took
    double Cents; // how close to the truth
};

void PrintTo(const OctaveBelowCase &c, std::ostream *os) { *os << c.Name; }

class PreciseOctaveBelow : public testing::TestWithParam<OctaveBelowCase> {};

TEST_P(PreciseOctaveBelow, ThePeriodThatRepeatsIsThePitch) {
    const OctaveBelowCase &c = GetParam();
    Precise_Result result = Estimate(c.Sound, c.Harmonic);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.Unsure) << result.DPrime << " d', " << result.UncertaintyCents << " c";
    EXPECT_EQ(result.OctaveChanged, c.Harmonic != 1);
    EXPECT_LT(std::fabs(Cents(result.Freq, c.Sound.Fundamental())), c.Cents)
        << Cents(result.Freq, c.Sound.Fundamental()) << " c";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Periods, PreciseOctaveBelow,
    testing::Values(
        OctaveBelowCase{"WeakOddPartialsInALoopOfOnePeriod",
                        {44100, 0, 0.5, {0.2, 1, 0, 0.5, 0, 0.3}, 0, 0, 300, 1, 9000, 0}, 2, 1e-6},
        OctaveBelowCase{"WeakOddPartialsInALoopOfTwoPeriods",
                        {44100, 0, 0.5, {0.2, 1, 0, 0.5, 0, 0.3}, 0, 0, 600, 2, 9000, 0}, 2, 1e-6},
        OctaveBelowCase{"WeakPartialsBesideTheThirdInALoop",
                        {44100, 0, 0.5, {0.2, 0, 1, 0, 0, 0.5}, 0, 0, 900, 1, 9000, 0}, 3, 1e-6},
        OctaveBelowCase{"BrightHalfPointLoopStays",
                        {22050, 0, 0.5, {1, .9, .8, .7, .6, .5, .5, .5, .5, .5, .5, .5, .5, .5, .5, .5},
                         0, 0, 75, 2, 9000, 0}, 1, 1e-6},
        OctaveBelowCase{"BrightHalfPointLoopStaysAt44100",
                        {44100, 0, 0.5, {1, .5, .3, .3, .3, .3, .3, .3, .3, .3, .3, .3, .3, .3, .3, .3},
                         0, 0, 77, 2, 9000, 0}, 1, 1e-6},
        OctaveBelowCase{"WeakOddPartialsInAOneShot",
                        {44100, 138.59, 1.0, {0.2, 1, 0, 0.5, 0, 0.3}, 0, 0, 0, 0, 0, 0}, 2, 2.0},
        OctaveBelowCase{"WeakPartialsBesideTheThirdInAOneShot",
                        {32000, 98.0, 1.0, {0.2, 0, 1, 0, 0, 0.5}, 0, 0, 0, 0, 0, 0}, 3, 2.0},
        OctaveBelowCase{"BrightOneShotThirdOfAWholeLagStays",
                        {32000, 32000 / (182.0 / 3), 1.0,
                         {1, .9, .8, .7, .6, .5, .5, .5, .5, .5, .5, .5, .5, .5, .5, .5},
                         0, 0.8, 0, 0, 0, 0}, 1, 2.0}),
    [](const testing::TestParamInfo<OctaveBelowCase> &info) {
        return std::string(info.param.Name);
    });
// clang-format on

// A bar's partials (1, 3 and 6.3 times its first, each dying faster than the one before) repeat
// better at three of its periods than at one, 6.3 nearly meeting 19 thirds; nothing sounds below
// its first partial, so the twelfth below is not its pitch.
struct BarCase {
    const char *Name;
    double Freq;
    double Amps[3];   // of its three partials
    double Ratios[3]; // their frequencies over Freq
};

void PrintTo(const BarCase &c, std::ostream *os) { *os << c.Name; }

// The bar as a one-shot at 44100 Hz on the 16-bit scale, with a little noise.
std::vector<double> Bar(const BarCase &c) {
    std::vector<double> y(44100);
    uint64_t state = 88172645463325252ull;
    for (size_t j = 0; j < y.size(); j++) {
        double t = j / 44100.0, v = 0.0;
        for (int p = 0; p < 3; p++) {
            v += c.Amps[p] * std::sin(2.0 * M_PI * c.Ratios[p] * c.Freq * t + 0.7 * (p + 1)) *
                 std::exp(-t * (1 + 3 * p));
        }
        y[j] = std::nearbyint((v + 0.001 * Noise(&state)) * 20000.0);
    }
    return y;
}

// The estimate of a bar from an exact analysis on its first partial.
Precise_Result EstimateBar(const BarCase &c) {
    std::vector<double> points = Bar(c);
    Precise_Input input = {};
    input.Points = points.data();
    input.Length = (uint32_t)points.size();
    input.Rate = 44100.0;
    input.N = 65536;
    input.Bin = std::nearbyint(c.Freq * input.N / input.Rate);
    Precise_Result result;
    EXPECT_EQ(Precise_Estimate(&input, &result), 0);
    return result;
}

class PreciseBar : public testing::TestWithParam<BarCase> {};

TEST_P(PreciseBar, IsNotTakenBelowItsFirstPartial) {
    const BarCase &c = GetParam();
    Precise_Result result = EstimateBar(c);
    EXPECT_TRUE(result.Accepted);
    EXPECT_GT(Cents(result.Freq, c.Freq), -100.0) << result.Freq << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Bars, PreciseBar,
                         testing::Values(BarCase{"C4", 261.6, {1, 0.6, 0.2}, {1, 3, 6.3}},
                                         BarCase{"C3", 130.0, {1, 0.4, 0.5}, {1, 3, 6.3}},
                                         BarCase{"C5", 523.0, {1, 0.4, 0.5}, {1, 3, 6.3}}),
                         [](const testing::TestParamInfo<BarCase> &info) {
                             return std::string(info.param.Name);
                         });

// Bars whose d' falls on past the edge of the window about the exact analysis's period (their
// upper partials pull it 45 to 70 c flat): the edge is no minimum, and the exact analysis's
// period, on the first partial, stands (unsure where d' there says so).
class PreciseBarEdge : public testing::TestWithParam<BarCase> {};

TEST_P(PreciseBarEdge, ThePeriodAtTheWindowsEdgeGivesWayToTheExactOne) {
    const BarCase &c = GetParam();
    Precise_Result result = EstimateBar(c);
    EXPECT_TRUE(result.Accepted);
    EXPECT_FALSE(result.OctaveChanged);
    EXPECT_LT(std::fabs(Cents(result.Freq, c.Freq)), 2.0) << result.Freq << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Bars, PreciseBarEdge,
                         testing::Values(BarCase{"Fs3", 185.0, {1, 0.5, 0.8}, {1, 3, 6.27}},
                                         BarCase{"C4", 261.6, {1, 0.6, 0.5}, {1, 2.76, 5.4}},
                                         BarCase{"C4Twelfth", 261.6, {1, 0.4, 0.5}, {1, 3, 6.3}}),
                         [](const testing::TestParamInfo<BarCase> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace
