// The tuning analysis of the sample screen: spectrum plot, harmonic search and verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instrument/instrument.h"

// Analyses points first..last (inclusive; first <= last < Length) of the sample: plots the
// spectrum, searches the fundamental and sets Tuned and MeasuredFreq, reporting in the status
// area; the readout is redrawn at the start and at the end. The clip window is the whole screen
// afterwards; the viewport and logical coordinates are the spectrum plot's.
void Tune(SampleInfo *sample, uint32_t first, uint32_t last);

// Where Tune takes its two buffers from (malloc unless a test or benchmark replaces it); they
// are released with free.
extern void *(*TuneAlloc)(size_t size);

// What the last search found: the harmonics of the pass that accepted its peak (0 when no peak
// stood out) and that peak's margin in dB over its strongest competitor.
extern int32_t Tune_Harmonics;
extern double Tune_MarginDb;
