// The tuning panel of the sample screen: analysis rate, current and corrected tuning with notes.
#pragma once

#include "instrument/instrument.h"

// The frequency of middle C (C-4) in Hz, which the tuning corrects to.
inline constexpr double Readout_MiddleC = 261.6255653;

// The frequency that the correction makes the fundamental play as: middle C, unless harmola-tune
// is asked for another target note or reference pitch.
extern double Readout_TargetHz;

// Note names by semitone above C, each two characters and a NUL.
extern const char Notes[12][3];

// Derives BaseRate and ExpectedFreq, and for a tuned sample (Tuned 1) TunedRate, NewRelNote and
// NewFinetune, and draws them with their notes into the panel. Leaves the pointer at shape 1.
void ShowTuning(SampleInfo *sample);

// The note n and the deviation c (in 1/128 semitone) of a note value v, as the panel's note rows
// show it: both truncated toward zero, a deviation above 64 going to the next note.
void Readout_Split(double v, int *note, int *deviation);
