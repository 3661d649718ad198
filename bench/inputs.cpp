// What the analysis benchmarks share: their inputs and the timed transforms.
#include "bench/inputs.h"

#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "analysis/fft.h"
#include "analysis/tune.h"
#include "instrument/instrument.h"
#include "platform/memory.h"

// Builds repeatable inputs from fixed seeds and times one transform per benchmark iteration, by
// FFT or by FFTW. Both timed functions follow the same path: random points are made once, copied
// into a work buffer before each iteration's clock starts, transformed in place, and the elapsed
// seconds handed to the benchmark as manual time. The tone and noise makers feed whole analyses
// instead, through a sample that borrows their vector. Bench_Noise itself runs Tune with the
// screen options, so whatever that drawing needs must be set up before it is called.
static const double Pi = 3.14159265358979323846;

std::vector<float> Bench_RandomPoints(uint32_t n) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<float> points(2 * size_t(n));
    for (float &v : points) {
        v = float(value(random));
    }
    return points;
}

double Bench_Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

static float *Bench_Points(uint32_t n, bool large) {
    return static_cast<float *>(large ? Host_AllocLarge(8 * size_t(n))
                                      : fftwf_malloc(8 * size_t(n)));
}

// `large` must be the value given to Bench_Points, since memory from fftwf_malloc may only go back
// through fftwf_free.
static void Bench_FreePoints(float *points, bool large) {
    if (large) {
        std::free(points);
    } else {
        fftwf_free(points);
    }
}

void Bench_HarmolaFft(benchmark::State &state, uint32_t n, bool large) {
    std::vector<float> input = Bench_RandomPoints(n);
    float *buffer = Bench_Points(n, large);
    for (auto _ : state) {
        // The transform overwrites its input, so without this copy each iteration would start from
        // the previous one's output.
        std::memcpy(buffer, input.data(), 8 * size_t(n));
        auto start = std::chrono::steady_clock::now();
        FFT(buffer, n, +1);
        state.SetIterationTime(Bench_Seconds(start));
        benchmark::DoNotOptimize(buffer[0]);
    }
    Bench_FreePoints(buffer, large);
}

void Bench_Fftw(benchmark::State &state, uint32_t n, unsigned flags, bool large) {
    std::vector<float> input = Bench_RandomPoints(n);
    float *buffer = Bench_Points(n, large);
    fftwf_complex *points = reinterpret_cast<fftwf_complex *>(buffer);
    if (flags == FFTW_ESTIMATE) {
        fftwf_forget_wisdom(); // else it plans from what earlier MEASURE plans found
    }
    // Planning with FFTW_MEASURE overwrites the array, so the input is copied in only afterwards,
    // inside the loop.
    fftwf_plan plan = fftwf_plan_dft_1d(int(n), points, points, FFTW_FORWARD, flags);
    for (auto _ : state) {
        std::memcpy(buffer, input.data(), 8 * size_t(n));
        auto start = std::chrono::steady_clock::now();
        fftwf_execute(plan);
        state.SetIterationTime(Bench_Seconds(start));
        benchmark::DoNotOptimize(buffer[0]);
    }
    fftwf_destroy_plan(plan);
    Bench_FreePoints(buffer, large);
}

std::vector<int16_t> Bench_Tone(uint32_t n) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0, 2 * Pi);
    std::uniform_real_distribution<double> noise(-1, 1);
    double phases[21];
    for (double &p : phases) {
        p = phase(random);
    }
    std::vector<int16_t> points(n);
    for (uint32_t t = 0; t < n; t++) {
        double v = 0;
        for (int k = 1; k <= 20; k++) {
            v += std::cos(2 * Pi * 220.0 * k * t / 44100 + phases[k]) / k;
        }
        // The decay scales with n: the level falls from 1 to about 1/e over any length.
        v *= std::exp(-double(t) / n);
        // The harmonics sum to at most 1 + 1/2 + ... + 1/20, about 3.598, so the peak stays below
        // 9000 * 3.598 + 20, about 32400, and fits int16_t.
        points[t] = int16_t(std::lround(9000 * v + 20 * noise(random)));
    }
    return points;
}

// The sample owns nothing: `points` must outlive it and not be resized.
SampleInfo Bench_Sample(std::vector<int16_t> &points) {
    SampleFreq = 44100;
    SampleInfo sample = {};
    sample.Data = reinterpret_cast<int8_t *>(points.data());
    sample.Data16 = points.data();
    sample.Length = uint32_t(points.size());
    sample.Kind = Kind_WAV16;
    return sample;
}

std::vector<int16_t> Bench_Noise(uint32_t n) {
    std::vector<int16_t> points(n);
    for (unsigned seed = 1; seed < 100; seed++) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(-20000, 20000);
        for (int16_t &v : points) {
            v = int16_t(value(random));
        }
        SampleInfo sample = Bench_Sample(points);
        // Bench_Sample leaves this 0, but the check below takes -1 as nothing found.
        sample.MeasuredFreq = -1;
        Tune(&sample, 0, n - 1, &Tune_ScreenOptions);
        if (sample.MeasuredFreq == -1) {
            break;
        }
    }
    // If none of seeds 1 to 99 qualifies, the last one's noise is returned.
    return points;
}
