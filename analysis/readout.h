// The tuning panel of the sample screen: analysis rate, current and corrected tuning with notes.
#pragma once

#include <cstdint>

#include "instrument/instrument.h"

// The frequency of middle C (C-4) in Hz, which the tuning corrects to.
inline constexpr double Readout_MiddleC = 261.6255653;

// Note names by semitone above C, each two characters and a NUL.
extern const char Notes[12][3];

// The rate at which an XI sample plays C-4 through its relative note and finetune, as
// FastTracker II plays it: the finetune in steps of 1/64 semitone (halved, toward zero).
double Readout_XiRate(int relNote, int finetune);

// The panel's numbers for a sample analysed at `rate` (SampleFreq). Tuned holds whether the
// correction (TunedRate, NewRelNote, NewFinetune) was derived: for a tuned sample only.
struct Readout_Result {
    double Rate;         // the analysis rate
    double BaseRate;     // playback rate at which the current tuning plays C-4
    double ExpectedFreq; // fundamental that the current tuning plays as C-4
    bool Tuned;          // Tuned_Done: the fields below hold
    double MeasuredFreq;
    double TunedRate; // playback rate at which the measured fundamental sounds as `targetHz`
    int8_t NewRelNote;
    int8_t NewFinetune;
};

// Derives the panel's numbers from the sample's kind, tuning, verdict and measured fundamental,
// correcting to targetHz (Readout_MiddleC on the sample screen). Draws nothing.
Readout_Result Readout_Derive(const SampleInfo *sample, double rate, double targetHz);

// Puts the derived numbers into the sample (the correction only when it was derived).
void Readout_Store(SampleInfo *sample, const Readout_Result *result);

// Draws the panel from derived numbers. Leaves the pointer at shape 1.
void Readout_Draw(const Readout_Result *result);

// Derives the numbers at targetHz for the sample at SampleFreq, stores them into it and, when
// `draw`, draws them into the panel.
void Readout_Update(SampleInfo *sample, double targetHz, bool draw);

// The sample screen's panel: Readout_Update at middle C, drawn.
void ShowTuning(SampleInfo *sample);

// The note n and the deviation c (in 1/128 semitone) of a note value v, as the panel's note rows
// show it: both truncated toward zero, a deviation above 64 going to the next note.
void Readout_Split(double v, int *note, int *deviation);
