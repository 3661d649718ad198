// A save as data: the bytes of the file that it changes, with their values as the file was read
// and as the save writes them, and the identity of the file that was read. A patch is written
// all or nothing, and only into the very file that was read.
#pragma once

#include <cstdint>

#include "platform/files.h"

// WAV: the rate and the byte rate (8 bytes); XI: a relative note and a finetune per sample.
enum { Patch_MaxBytes = 32 };

struct Patch_Record {
    Host_FileId File;                // the file as it was read
    bool AnyTime;                    // its time of last change is not compared (undo, recovery)
    int Count;                       // bytes to change, 0 when the save writes nothing
    uint32_t Offset[Patch_MaxBytes]; // in ascending order
    uint8_t Old[Patch_MaxBytes];     // as the file was read
    uint8_t New[Patch_MaxBytes];     // as the save writes them
};

// Results of Patch_Make and Patch_Apply.
enum {
    Patch_Done = 0,
    Patch_OpenFailed, // the file cannot be opened for update (errno: why)
    Patch_Changed,    // the file is no longer the one that was read
    Patch_TooLarge,   // an offset does not fit in 31 bits
    Patch_WriteFailed // reading, writing or committing the bytes failed (errno: why)
};

// The file the loaded instrument came from: its identity when it was opened, and whether the
// offsets a save would patch lie beyond 31 bits. Set by the readers.
struct Patch_Source {
    Host_FileId File;
    bool TooLarge;
    uint8_t Rates[8];     // WAV: the rate and the byte rate as read
    uint32_t BlockAlign;  // a WAV the wider reader read: bytes a frame, which make the byte rate;
                          // 0 for the sample screen's WAV, whose byte rate follows its kind
    bool Aiff;            // an AIFF file: the rate is the COMM chunk's 80-bit extended number
    uint32_t AiffRateAt;  // AIFF: the offset of those 10 bytes
    uint8_t AiffRate[10]; // AIFF: as read
};
extern Patch_Source PatchSource;

// The patch with which the loaded instrument's tuning is saved: for a WAV file the rate and
// byte rate of a tuned sample (nothing for a rejected one), for an AIFF file its rate, for an
// XI file the relative note and finetune of every available sample whose tuning was not
// rejected. Patch_Done or Patch_TooLarge.
int Patch_Make(Patch_Record *patch);

// The patch that writes a root key into the loaded WAV or AIFF file's own chunk, as samplers read
// it, for a fundamental at `midi` (a MIDI note number with its fraction, 60 = C-4): a WAV smpl
// chunk's unity note and pitch fraction (the fraction of a semitone above the unity note, in
// units of 2^-32 semitone), an AIFF INST chunk's base note and detune (cents, -50 to 50).
// Patch_Done; Patch_NoChunk when the file has no such chunk; Patch_TooLarge off MIDI's notes.
enum { Patch_NoChunk = 100 };
int Patch_MakeRootKey(Patch_Record *patch, double midi);

// Writes the patch: opens the file for update, checks that it is still the file that was read
// (its identity and, at every offset, the old byte), and writes the span from the first offset
// to the last in one write with the signals that end a run held back, then commits it to the
// disk. A patch of no bytes only opens and closes the file. On Patch_Done, *after (when not
// null) is the file's identity once written; on a failure, *reason is the system's error number
// (0 when the system gave none). Nothing is written unless everything before the write held.
int Patch_Apply(const char *fileName, const Patch_Record *patch, Host_FileId *after, int *reason);
