// The clarity measure of harmola-tune's "no clear pitch": the level of the loudest 10 ms and the
// difference of the sustain from itself some periods later.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/clarity.h"

namespace {

const double Pi = 3.14159265358979;

// A sample over the points, 16-bit or (scaled down by 256) 8-bit.
struct Points {
    std::vector<int16_t> words;
    std::vector<int8_t> bytes;
    SampleInfo sample = {};
    Points(const std::vector<double> &x, bool eightBit) {
        for (double v : x) {
            words.push_back(int16_t(std::lround(v)));
            bytes.push_back(int8_t(std::lround(v / 256)));
        }
        sample.Length = uint32_t(x.size());
        sample.Kind = eightBit ? Kind_WAV8 : Kind_WAV16;
        sample.Data16 = words.data();
        sample.Data = eightBit ? bytes.data() : reinterpret_cast<int8_t *>(words.data());
    }
};

// A tone of f0 and its overtones at `amplitude`, over uniform noise of +-`noise`.
std::vector<double> Tone(double rate, double f0, double amplitude, size_t n, double noise,
                         bool fundamental = true) {
    std::vector<double> x(n);
    uint32_t state = 1;
    for (size_t i = 0; i < n; i++) {
        double v = 0;
        for (int k = fundamental ? 1 : 2; k <= 6; k++) {
            v += std::sin(2 * Pi * k * f0 * double(i) / rate) / k;
        }
        state = state * 1664525u + 1013904223u;
        x[i] = amplitude * v / 1.5 + noise * ((state >> 8) / double(1 << 24) * 2 - 1);
    }
    return x;
}

// The RMS of Tone's sound, in dB of the 16-bit full scale.
double ToneDb(double amplitude, double noise, bool fundamental = true) {
    double power = noise * noise / 3;
    for (int k = fundamental ? 1 : 2; k <= 6; k++) {
        power += amplitude * amplitude / 2.25 / (2.0 * k * k);
    }
    return 10 * std::log10(power) - 20 * std::log10(32768.0);
}

TEST(Clarity, ToneAndNoiseLieEitherSideOfTheLimit) {
    struct Case {
        const char *label;
        std::vector<double> points;
        bool eightBit;
        double hz;      // the fundamental the analysis gave
        bool repeats;   // aperiodicity under 0.1, else over 0.8
        double levelDb; // the level, within 1 dB; a frame shorter than the period may take its
                        // loudest part, up to the peak's 3 dB over the RMS
    };
    const double rate = 22050;
    const Case cases[] = {
        {"tone", Tone(rate, 220, 10000, 22050, 0), false, 220, true, ToneDb(10000, 0)},
        {"its octave taken for it", Tone(rate, 220, 10000, 22050, 0), false, 440, true,
         ToneDb(10000, 0)},
        {"its twelfth taken for it", Tone(rate, 220, 10000, 22050, 0), false, 660, true,
         ToneDb(10000, 0)},
        {"a weak fundamental", Tone(rate, 110, 10000, 22050, 0, false), false, 110, true,
         ToneDb(10000, 0, false)},
        {"a low tone", Tone(rate, 40, 10000, 22050, 0), false, 40, true, ToneDb(10000, 0) + 2},
        {"a faint tone", Tone(rate, 330, 4, 22050, 0), false, 330, true, ToneDb(4, 0)},
        {"8-bit", Tone(rate, 330, 10000, 22050, 0), true, 330, true, ToneDb(10000, 0)},
        {"white noise", Tone(rate, 0, 0, 22050, 3000), false, 387, false, ToneDb(0, 3000)},
        {"quiet noise", Tone(rate, 0, 0, 22050, 18), false, 387, false, ToneDb(0, 18)},
        {"8-bit noise", Tone(rate, 0, 0, 22050, 3000), true, 387, false, ToneDb(0, 3000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Points p(c.points, c.eightBit);
        Clarity_Result r;
        Clarity_Measure(&p.sample, 0, p.sample.Length - 1, rate, c.hz, &r);
        EXPECT_TRUE(r.Measured);
        if (c.repeats) {
            EXPECT_LT(r.Aperiodicity, 0.1);
        } else {
            EXPECT_GT(r.Aperiodicity, 0.8);
        }
        EXPECT_NEAR(r.LevelDb, c.levelDb, 1.0);
    }
}

TEST(Clarity, WhatCannotHoldThreePeriodsIsNotJudged) {
    Points silent(std::vector<double>(4000, 0), false);
    Clarity_Result r;
    Clarity_Measure(&silent.sample, 0, 3999, 22050, 440, &r);
    EXPECT_TRUE(std::isinf(r.LevelDb) && r.LevelDb < 0) << r.LevelDb;
    Points shortTone(Tone(22050, 100, 10000, 300, 3000), false);
    Clarity_Measure(&shortTone.sample, 0, 299, 22050, 100, &r);
    EXPECT_FALSE(r.Measured);
    EXPECT_EQ(r.Aperiodicity, 1.0);
    // A span of a longer sample is measured on its own points.
    Points tone(Tone(22050, 100, 10000, 22050, 0), false);
    Clarity_Measure(&tone.sample, 10000, 10299, 22050, 100, &r);
    EXPECT_FALSE(r.Measured);
    Clarity_Measure(&tone.sample, 10000, 20000, 22050, 100, &r);
    EXPECT_TRUE(r.Measured);
    EXPECT_LT(r.Aperiodicity, 0.1);
}

} // namespace
