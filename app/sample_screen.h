// The sample screen's commands: Next, Previous, the waveform selection, Save and Back.
#pragma once

// Index of the current sample in Instrument; always an available sample on the screen.
extern int CurrentSample;

// harmola --precise: after each analysis the measured panel and Save follow the precise
// estimate. Off, the screen is the exact analysis's alone.
extern bool SampleScreen_Precise;

// Draws the instrument's heading and makes the first available sample current.
// 0 when the instrument has one, 1 when it has none.
int SampleScreen_Enter(const char *fileName);

// Shows the current sample: its index, the sample view, the whole sample marked as selected.
void SampleScreen_ShowCurrent();

// Shows and tunes the current sample, then runs the commands until Back or a successful save.
void SampleScreen_Run(const char *fileName);
