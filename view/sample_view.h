// The sample view of the sample screen: name, kind, waveform, loop markers, selection fields.
#pragma once

#include "instrument/instrument.h"

// Paints everything that depends on the current sample, then its tuning readout. Leaves the
// clip window at the whole screen and the plot mapping at the waveform.
void ShowSample(SampleInfo *sample);
