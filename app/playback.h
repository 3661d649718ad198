// The sample screen's sounds: a sample as its file plays it, as tuned, and the reference tone.
#pragma once

#include <cstdint>

#include "instrument/instrument.h"

// What a key asks to hear.
enum { Playback_AsItIs = 0, Playback_AsTuned = 1, Playback_Reference = 2 };

// Results of Playback_Start.
enum {
    Playback_Started = 0,
    Playback_NotTuned = 1, // AsTuned on a sample without a correction: nothing sounds
    Playback_NoMemory = 2,
    Playback_Refused = 3 // the rate or the points are beyond what the machine's sound takes
};

// The reference tone: C-4, the pitch the tuning aims at, as a sine of 1.5 s at -12 dBFS (peak)
// with linear fades of 10 ms at both ends, made at 48000 points a second.
inline constexpr double Playback_ReferenceHz = 261.6255653;
inline constexpr uint32_t Playback_ReferenceRate = 48000;

// A looped sample plays up to its loop's end and then the loop, 2 s in all.
inline constexpr double Playback_LoopSeconds = 2.0;

// The rate at which the sample plays C-4: as its file stands (WAV: its sample rate; XI:
// Readout_XiRate, the panel's base rate) or, tuned, with the correction (WAV: the tuned rate; XI:
// the same formula over the new relative note and finetune).
double Playback_Rate(const SampleInfo *sample, bool tuned);

// Starts a sound, replacing any that plays. For AsItIs and AsTuned the points first..last of the
// sample when `selected`, played once; otherwise the whole sample, with its loop (forward or
// ping-pong) when it has one.
int Playback_Start(int what, const SampleInfo *sample, bool selected, uint32_t first,
                   uint32_t last);
