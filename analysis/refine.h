// The precise estimate applied to a sample after the exact analysis, when asked for it
// (harmola --precise, harmola-tune --precise): the measured fundamental, the verdict and the
// correction then follow the precise fundamental.
#pragma once

#include <cstdint>

#include "analysis/precise.h"
#include "analysis/tune.h"
#include "instrument/instrument.h"

// The loop that the estimate hears in points first..last of the sample: an XI sample's loop, or
// the loop the file names (SoundInfo), when it lies within the span.
struct Refine_Loop {
    bool Has;
    uint32_t Start; // first point, from `first`
    uint32_t End;   // one past the last point played, from `first`
};

// Runs the estimate over points first..last after Tune has analysed them (TuneResult is its
// answer), without changing the sample. 0, or 1 when out of memory (*result then not accepted).
int Refine_Estimate(const SampleInfo *sample, uint32_t first, uint32_t last,
                    Precise_Result *result);

// Runs the estimate over points first..last after Tune has analysed them (TuneResult is its
// answer). When the exact analysis found a peak and the estimate is sure (in range or not), the
// sample's MeasuredFreq becomes the precise fundamental and its Tuned the verdict of the range
// check; the readout derives the correction (and, as the options say, the panel and, when the
// verdict changed, the status area show it). Otherwise the sample is left as the exact analysis
// left it. *result is the estimate (Accepted false when it could not run). True when the sample
// follows the estimate.
bool Refine_Sample(SampleInfo *sample, uint32_t first, uint32_t last, const Tune_Options *options,
                   Precise_Result *result);
