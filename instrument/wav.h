// WAV files: PCM read into Instrument, the smpl chunk's loop and root key, and the tuned rate
// patched back.
#pragma once

// Fills Instrument (cleared by the caller), SampleFreq and SoundInfo (cleared here) from the
// file: mono 8- and 16-bit PCM as the sample screen reads it and, with InstrumentWide, integer
// PCM of 8 to 32 bits and floats of 32 and 64 bits, 1 to 8 channels, as one 16-bit sample of
// the channels' mean. 0 on success; 1 after the message has been shown, with the file closed and
// no buffer left behind.
int LoadWAV(const char *fileName);

// Patches the sample rate and byte rate of Samples[0]'s tuning into the file in place. 0 when
// the sample screen is to be left, 1 when the file could not be written (message shown).
int SaveWAV(const char *fileName);
