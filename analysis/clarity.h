// How clear a sample's pitch is, for harmola-tune's "no clear pitch": the level of its loudest
// stretch and how far its sustain is from repeating at the period the analysis found.
#pragma once

#include <cstdint>

#include "instrument/instrument.h"

struct Clarity_Result {
    double LevelDb;      // the loudest frame's RMS in dB of the 16-bit full scale; -inf silent
    bool Measured;       // the sample holds enough to compare one period with the next
    double Aperiodicity; // the least normalised difference at 1 to 5 periods (the first
                         // under 0.05 ends the search): 0 repeats exactly, about 1 for noise;
                         // 1 when not measured
};

// Measures points first..last (first <= last < Length) of the sample, taken at `rate`, against
// the fundamental `hz` that the analysis found. The frames of the level are 10 ms (at least 16
// points); the difference is taken over at most Clarity_Span points of the sustain, which
// starts 50 ms after the loudest frame (at most 0.4 of the way in).
void Clarity_Measure(const SampleInfo *sample, uint32_t first, uint32_t last, double rate,
                     double hz, Clarity_Result *result);

enum { Clarity_Span = 2048 };
