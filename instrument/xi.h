// XI files: FastTracker II instruments read into Instrument, and their tuning patched back.
#pragma once

#include <cstdint>

struct SampleInfo;

// The sample header of an XI instrument, as an XM module's instruments hold it too: lengths and
// loop in bytes, volume, finetune (+13), type, panning, relative note (+16), a reserved byte,
// the name.
enum { XI_SampleHeaderSize = 40 };

// Fills Instrument.Samples[index] from the header read from offset `at` of the file (its length
// and loop in bytes as stored, Tuned_Not) and adds its finetune and relative note fields to
// PatchSource for that sample.
void XI_SampleHeader(const uint8_t *header, uint64_t at, int index);

// Turns the sample's stored differences (its Length points of its Kind, in `bytes`, which are
// its Data) into plain points; the sums wrap around modulo 2^8 or 2^16.
void XI_DecodeDeltas(SampleInfo *sample, uint8_t *bytes);

// Fills Instrument (cleared by the caller) and SampleFreq from the file. 0 on success; 1 after
// the message has been shown, with the file closed and every buffer it allocated released.
int LoadXI(const char *fileName);

// Patches the relative note and finetune of every available sample whose tuning was not
// rejected into the file in place. 0 when the sample screen is to be left, 1 when the file
// could not be written (message shown).
int SaveXI(const char *fileName);
