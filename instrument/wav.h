// WAV files: mono 8- and 16-bit PCM read into Instrument, and the tuned rate patched back.
#pragma once

// Fills Instrument (cleared by the caller) and SampleFreq from the file. 0 on success; 1 after
// the message has been shown, with the file closed and no buffer left behind.
int LoadWAV(const char *fileName);

// Patches the sample rate and byte rate of Samples[0]'s tuning into the file in place. 0 when
// the sample screen is to be left, 1 when the file could not be written (message shown).
int SaveWAV(const char *fileName);
