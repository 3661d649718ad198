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
    uint32_t FormSize;    // WAV, AIFF: the RIFF or FORM chunk's size as read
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

// A save that changes the file's length, written as a new file renamed over the old: edits at
// offsets of the file as read, each putting New in place of Old.
enum { Patch_MaxEdits = 2, Patch_MaxEditBytes = 64 };
struct Patch_Edit {
    uint32_t At;
    int OldCount;
    int NewCount;
    uint8_t Old[Patch_MaxEditBytes];
    uint8_t New[Patch_MaxEditBytes];
};
struct Patch_Rewrite {
    Host_FileId File; // the file as it was read
    bool AnyTime;     // its time of last change is not compared (undo, recovery)
    int Count;
    Patch_Edit Edits[Patch_MaxEdits]; // in ascending order
};

// Results of Patch_MakeRootKeyChunk besides Patch_Done and Patch_TooLarge.
enum {
    Patch_ChunkCut = 101,     // the file has a smpl or INST chunk, cut short
    Patch_FormMismatch = 102, // the RIFF or FORM size does not match the file's length
};

// The rewrite that gives the loaded WAV or AIFF file, which has no smpl or INST chunk, one that
// names the root key `midi` (as Patch_MakeRootKey writes it) and nothing else: a smpl chunk with
// the sample period and no loop, an INST chunk spanning every note and velocity with no loop.
// It goes at the end of the file (behind the pad byte that an odd last chunk lacks), and the
// RIFF or FORM size grows by what is added.
int Patch_MakeRootKeyChunk(Patch_Rewrite *rewrite, double midi);

// The rewrite that turns the file `rewrite` makes back into the one it was made from, the new
// file's identity being `after`.
void Patch_InvertRewrite(const Patch_Rewrite *rewrite, const Host_FileId *after,
                         Patch_Rewrite *back);

// Whether the open file holds every edit's old bytes.
bool Patch_HoldsOld(FILE *file, const Patch_Rewrite *rewrite);

// Writes the rewrite: opens the file, checks that it is still the file that was read (its
// identity and every edit's old bytes), keeps its bytes under the name `keep` when not null,
// then writes the new file beside it and renames it over (Host_ReplaceFile). The results and
// *after, *reason as for Patch_Apply; nothing changes unless everything before held.
int Patch_ApplyRewrite(const char *fileName, const Patch_Rewrite *rewrite, const char *keep,
                       Host_FileId *after, int *reason);

// Writes the patch: opens the file for update, checks that it is still the file that was read
// (its identity and, at every offset, the old byte), and writes the span from the first offset
// to the last in one write with the signals that end a run held back, then commits it to the
// disk. A patch of no bytes only opens and closes the file. On Patch_Done, *after (when not
// null) is the file's identity once written; on a failure, *reason is the system's error number
// (0 when the system gave none). Nothing is written unless everything before the write held.
int Patch_Apply(const char *fileName, const Patch_Record *patch, Host_FileId *after, int *reason);
