// FLAC files: harmola-tune's reading of their sound through libFLAC, the root key and loop of the
// RIFF smpl chunk that an APPLICATION block "riff" keeps, and the padding a root key can go into.
#pragma once

// Fills Instrument (cleared by the caller), SampleFreq and SoundInfo (cleared here) from the
// file: every bit depth of 4 to 32 bits, 1 to 8 channels, as one 16-bit sample of the channels'
// mean. Its metadata blocks are walked for the smpl and inst chunks that `flac
// --keep-foreign-metadata` keeps in APPLICATION blocks "riff" (their root key fields go into
// PatchSource) and for a PADDING block that a root key's block fits (PatchSource.Room). Only with
// InstrumentWide; the sample screen reads no FLAC. 0 on success; 1 after the message has been
// shown, with the file closed and no buffer left behind.
int LoadFLAC(const char *fileName);

// The rate is not patched: every frame header repeats it under its own CRCs. Fails with that
// reason (1), writing nothing.
int SaveFLAC(const char *fileName);
