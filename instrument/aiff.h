// AIFF and AIFF-C files: harmola-tune's reading of their sound, sustain loop and base note, and
// the tuned rate patched back into the COMM chunk.
#pragma once

// Fills Instrument (cleared by the caller), SampleFreq and SoundInfo (cleared here) from the
// file: integer points of 8 to 32 bits (plain, or AIFF-C "NONE", "twos" and "sowt") and AIFF-C
// floats ("fl32", "fl64"), 1 to 8 channels, as one 16-bit sample of the channels' mean. Only
// with InstrumentWide; the sample screen reads no AIFF. 0 on success; 1 after the message has
// been shown, with the file closed and no buffer left behind.
int LoadAIFF(const char *fileName);

// Patches the 80-bit sample rate of the COMM chunk with Samples[0]'s tuning, in place. 0 when
// the sample screen is to be left, 1 when the file could not be written (message shown).
int SaveAIFF(const char *fileName);
