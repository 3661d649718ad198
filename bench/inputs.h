// What the analysis benchmarks share: their inputs and the timed transforms, ours and FFTW's.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "instrument/instrument.h"

// Seconds from `from` until now, for manually timed iterations.
double Bench_Seconds(std::chrono::steady_clock::time_point from);

// N complex points of random 16-bit-range values, interleaved, always the same.
std::vector<float> Bench_RandomPoints(uint32_t n);

// One in-place forward transform of N points a run: ours, and FFTW's (fftwf_plan_dft_1d, one
// thread, planned beforehand with `flags`). Each run copies its input in untimed. The points
// are in fftwf_malloc's memory, or with `large` in Host_AllocLarge's, as the program's analysis
// has them.
void Bench_HarmolaFft(benchmark::State &state, uint32_t n, bool large);
void Bench_Fftw(benchmark::State &state, uint32_t n, unsigned flags, bool large);

// An instrument tone at 44100 Hz: 20 harmonics of 220 Hz falling off as 1/k with random phases,
// a decay, and noise 60 dB down. Its length is N.
std::vector<int16_t> Bench_Tone(uint32_t n);

// White noise of N points in which no pass finds a dominant peak, so that all fifty passes run
// (noise now and then shows one in some pass, so the seed is chosen by trying).
std::vector<int16_t> Bench_Noise(uint32_t n);

// A 16-bit sample of the points (which it points into) at 44100 Hz, the rate set for the
// analysis.
SampleInfo Bench_Sample(std::vector<int16_t> &points);
