// One way in and out of a sample file: the reader and the write-back chosen by its kind.
#pragma once

// Clears Instrument and fills it and SampleFreq from the file, with the reader that the name's
// ending chooses. 0 on success; 1 with the message left in InstrumentMessage and
// InstrumentSecondLine (a reader's, or the one for an ending that no reader takes), with nothing
// left allocated.
int LoadInstrument(const char *fileName);

// Patches the tuning of the loaded instrument into the file in place, with the write-back of
// its kind. 0 when the sample screen is to be left; 1 when the file could not be written
// (message left as a load leaves it).
int SaveInstrument(const char *fileName);
