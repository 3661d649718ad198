// The tuning analysis of the sample screen: spectrum plot, harmonic search and verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/readout.h"
#include "instrument/instrument.h"

// What the caller sets for an analysis. The sample screen's are Tune_ScreenOptions.
struct Tune_Options {
    // Whether Tune draws: the frequency scale, the spectrum plot, its marker, the status lines of
    // its steps and the tuning readout (on, as the sample screen shows them). harmola-tune turns
    // it off unless it writes pictures. No number, verdict or field of the sample depends on it.
    bool Drawing;
    // Whether Tune keeps its two buffers for the next analysis (harmola-tune, which analyses
    // sample after sample): new ones are taken through TuneAlloc only when a larger transform
    // comes, and only up to Tune_KeptLimit points; Tune_ReleaseBuffers gives them back. Off (the
    // sample screen), each analysis takes its buffers and frees them before it returns.
    bool KeepsBuffers;
    // The frequency that the readout's correction makes the fundamental play as.
    double TargetHz;
};
inline constexpr Tune_Options Tune_ScreenOptions = {true, false, Readout_MiddleC};

// Analyses points first..last (inclusive; first <= last < Length) of the sample: plots the
// spectrum (when drawing), searches the fundamental and sets Tuned and MeasuredFreq, reporting
// in the status area and in TuneResult; the readout is derived (and drawn) at the start and at
// the end. The clip window is the whole screen afterwards; the viewport and logical coordinates
// are the spectrum plot's.
void Tune(SampleInfo *sample, uint32_t first, uint32_t last, const Tune_Options *options);

// Where Tune takes its two buffers from (malloc unless a test or benchmark replaces it); they
// are released with free.
extern void *(*TuneAlloc)(size_t size);

enum : uint64_t { Tune_KeptLimit = uint64_t(1) << 22 };
void Tune_ReleaseBuffers();

// What the analysis decided. Tune_Verdict values.
enum {
    Verdict_None = 0,        // no analysis has run (the reset value; never left after Tune returns)
    Verdict_Tuned,           // a fundamental within the note range: MeasuredFreq holds it
    Verdict_NoFundamental,   // no peak stood out over its competitors
    Verdict_OutOfRange,      // the correction would leave C-0..B-9
    Verdict_NoMemoryFft,     // no memory for the transform's data
    Verdict_NoMemorySpectrum // no memory for the spectrum
};
struct Tune_Result {
    int Verdict;
    double Bin;        // the accepted peak's bin; 0 when none
    uint64_t N;        // the transform's size, set as soon as it is known (before any allocation)
    int32_t Harmonics; // of the pass that accepted the peak; 0 when none stood out
    double MarginDb;   // that peak's margin in dB over its strongest competitor; 0 when none
};
// The last analysis's result, reset at the start of every Tune.
extern Tune_Result TuneResult;
// The status area's two lines for a verdict (the texts the analysis shows).
void Tune_VerdictLines(int verdict, const char **first, const char **second);
