// The loaded instrument: one WAV or XI file held as up to 16 sample records.
#include "instrument/instrument.h"

#include <cstdlib>

InstrumentData Instrument;
double SampleFreq = 8363;
void *(*SampleAlloc)(size_t size) = malloc;
