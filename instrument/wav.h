// WAV files: PCM read into Instrument, the smpl chunk's loop and root key, and the tuned rate
// patched back.
#pragma once

#include <cstdint>

// Fills Instrument (cleared by the caller), SampleFreq and SoundInfo (cleared here) from the
// file: mono 8- and 16-bit PCM as the sample screen reads it and, with InstrumentWide, integer
// PCM of 8 to 32 bits and floats of 32 and 64 bits, 1 to 8 channels, as one 16-bit sample of
// the channels' mean. 0 on success; 1 after the message has been shown, with the file closed and
// no buffer left behind.
int LoadWAV(const char *fileName);

// Patches the sample rate and byte rate of Samples[0]'s tuning into the file in place. 0 when
// the sample screen is to be left, 1 when the file could not be written (message shown).
int SaveWAV(const char *fileName);

// The smpl chunk bytes a reader hands over: its head and its first loop.
enum { Wav_SamplerBytes = 36 + 24 };

// The root key and first loop of a smpl chunk whose body starts at byte `at` of the file and holds
// `held` bytes, of which `body` has the first Wav_SamplerBytes (or all, when fewer): SoundInfo's
// root key and (within the `length` points) loop, and PatchSource's root key fields; a body too
// short for the root key sets RootKeyCut. The WAV reader's, and FLAC's for the smpl chunk that an
// APPLICATION block keeps.
void Wav_TakeSampler(const uint8_t *body, uint32_t held, long at, uint32_t length);

// The same for an inst chunk's body of `held` bytes, its first 7 in `inst`: its unshifted note and
// fine tune, patched beside smpl's root key, and told as the root key when smpl told none (the
// WAV way: the note at or below the sound and the cents above it); its gain and key and velocity
// ranges told behind SoundInfo.Kind (when there is one) where they are not 0 dB, every key and
// every velocity.
void Wav_TakeInst(const uint8_t *inst, uint32_t held, long at);
