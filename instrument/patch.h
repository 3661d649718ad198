// A save as data: the bytes of the file that it changes, with their values as the file was read
// and as the save writes them, the bytes it adds at the end, and the identity of the file that
// was read. A patch is written all or nothing, and only into the very file that was read.
#pragma once

#include <cstdint>

#include "platform/files.h"

// WAV: the rate and the byte rate (8 bytes); XI: a relative note and a finetune per sample; a
// chunk added: the RIFF or FORM size (4 bytes), and the chunk behind a pad byte.
enum { Patch_MaxBytes = 32, Patch_MaxAppend = 64 };

// One list of edits: bytes at offsets, and bytes appended where the file as read ends (its
// File.Size), so that the file grows in place and stays the same file.
struct Patch_Record {
    Host_FileId File;                // the file as it was read
    bool AnyTime;                    // its time of last change is not compared (undo, recovery)
    int Count;                       // bytes to change, 0 when the save writes nothing
    uint32_t Offset[Patch_MaxBytes]; // in ascending order
    uint8_t Old[Patch_MaxBytes];     // as the file was read
    uint8_t New[Patch_MaxBytes];     // as the save writes them
    int AppendCount;                 // bytes added at the end, 0 for none
    uint8_t Append[Patch_MaxAppend];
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

// Results of Patch_MakeRootKeyChunk besides Patch_Done and Patch_TooLarge.
enum {
    Patch_ChunkCut = 101,     // the file has a smpl or INST chunk, cut short
    Patch_FormMismatch = 102, // the RIFF or FORM size does not match the file's length
};

// The patch that gives the loaded WAV or AIFF file, which has no smpl or INST chunk, one that
// names the root key `midi` (as Patch_MakeRootKey writes it) and nothing else: a smpl chunk with
// the sample period and no loop, an INST chunk spanning every note and velocity with no loop.
// It is appended (behind the pad byte that an odd last chunk lacks), and the RIFF or FORM size
// grows by what is added.
int Patch_MakeRootKeyChunk(Patch_Record *patch, double midi);

// What an open file holds against a patch: at the offsets (Bytes), every old byte, every new
// one, each one or the other, or something else; behind the length as read (Tail), nothing,
// every appended byte, the first of them, or something else.
enum { Patch_Old, Patch_New, Patch_Mixed, Patch_Other };
enum { Patch_TailNone, Patch_TailAll, Patch_TailPart, Patch_TailOther };
struct Patch_State {
    int Bytes;
    int Tail;
    uint64_t Length;             // the file's length now
    uint8_t Now[Patch_MaxBytes]; // what the offsets hold
};

// What the open file, now `length` bytes long, holds. 0, or -1 with errno when it cannot be read.
int Patch_Look(FILE *file, const Patch_Record *patch, uint64_t length, Patch_State *state);

// Whether the state is the patch written whole: every new byte, every appended byte and no more.
bool Patch_IsWritten(const Patch_Record *patch, const Patch_State *state);

// Writes the rest of the patch into the open file, which holds `state`: the appended bytes at
// the length as read (unless all there) in one write, then the span from the first offset to the
// last in one write, each committed to the disk, the signals that end a run held back over both.
// Patch_Done; Patch_Changed when the span no longer holds what `state` says; Patch_TooLarge;
// Patch_WriteFailed (errno).
int Patch_Finish(FILE *file, const Patch_Record *patch, const Patch_State *state);

// Takes the patch out of the open file, which holds `state`: the old bytes back over the new
// ones in one write (unless already old), then the file cut back to its length as read (when it
// is longer), each committed to the disk, the signals held back over both. Results as for
// Patch_Finish.
int Patch_TakeOut(FILE *file, const Patch_Record *patch, const Patch_State *state);

// Writes the patch: opens the file for update, checks that it is still the file that was read
// (its identity and, at every offset, the old byte), and writes it as Patch_Finish does. A patch
// of no bytes only opens and closes the file. On Patch_Done, *after (when not null) is the
// file's identity once written; on a failure, *reason is the system's error number (0 when the
// system gave none). Nothing is written unless everything before the write held.
int Patch_Apply(const char *fileName, const Patch_Record *patch, Host_FileId *after, int *reason);
