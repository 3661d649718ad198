// A save as data: the bytes of the file that it changes, with their values as the file was read
// and as the save writes them, the bytes it adds at the end, and the identity of the file that
// was read. A patch is written all or nothing, and only into the very file that was read.
#pragma once

#include <cstdint>

#include "platform/host_files.h"

// WAV: the rate and the byte rate (8 bytes); AIFF: the rate (10 bytes); XI: a relative note and a
// finetune per sample; a bank: a few bytes for each of its thousands of samples (an XM module's
// 255 instruments of 16 samples, a SoundFont's headers and zones); a chunk added: the RIFF or
// FORM size (4 bytes), and the chunk behind a pad byte; FLAC: a root key's block written over
// padding (Patch_RoomBytes). A record of them is large: it is kept on the heap, and sent and
// kept packed (Patch_Pack).
enum { Patch_MaxBytes = 32768, Patch_MaxAppend = 64 };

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
    Patch_TooLarge,   // an offset does not fit in 31 bits, or the edits do not fit one patch
    Patch_WriteFailed // reading, writing or committing the bytes failed (errno: why)
};

// A record on the heap, cleared; null when out of memory. Released with free.
Patch_Record *Patch_NewRecord();

// What Patch_Merge gives besides Patch_Done and Patch_TooLarge: two patches edit one byte.
enum { Patch_Overlap = 103 };

// Adds the edits of `from` (which appends nothing) to `into`, keeping the offsets ascending.
// Patch_Done; Patch_Overlap when both edit a byte, Patch_TooLarge when they do not fit one record
// (`into` is left as it was on either).
int Patch_Merge(Patch_Record *into, const Patch_Record *from);

// A patch packed into as many bytes as its edits take, for a worker to send and the run to keep:
// Patch_PackedSize bytes, which Patch_Pack fills and Patch_Unpack reads back into a record (false
// when they are not a patch that Patch_Pack made).
size_t Patch_PackedSize(const Patch_Record *patch);
void Patch_Pack(const Patch_Record *patch, uint8_t *bytes);
bool Patch_Unpack(const uint8_t *bytes, size_t size, Patch_Record *patch);

// What a field of the file holds, and so what a save writes into it.
enum {
    Holds_Rate,          // the tuned rate cut to whole hertz
    Holds_ByteRate,      // that rate times Scale over Per (when not 0), held within 32 bits
    Holds_ByteRateWrap,  // the sample screen's: that rate times Scale, in 32 bits as they wrap
    Holds_RelNote,       // the new relative note, in semitones
    Holds_Finetune,      // the new finetune, in 1/128 semitone
    Holds_UnityNote,     // a root key's note at or below the sound (MIDI)
    Holds_PitchFraction, // how far above it the sound lies, in units of 2^-32 semitone
    Holds_BaseNote,      // a root key's nearest note (MIDI)
    Holds_Detune,        // the cents playback adds to it to reach the sound, -50 to 50
    Holds_InstNote,      // a WAV inst chunk's unshifted note: as Holds_BaseNote
    Holds_InstFineTune,  // its fine tune, the cents that hit that note: as Holds_Detune
    Holds_FormSize,      // the RIFF or FORM size, which an added chunk grows
    Holds_ModFinetune    // a MOD sample's finetune nibble, -8 to 7: the one whose C-2 rate
                         // lies nearest the tuned rate (Patch_ModFinetune)
};

// ProTracker's finetunes: the rate at which the PAL clock plays the C-2 period of finetune
// `finetune` (-8 to 7; 428 at 0, 8287 Hz), and the finetune whose C-2 rate lies nearest `rate` in
// pitch (the end ones beyond them).
double Patch_ModRate(int finetune);
int Patch_ModFinetune(double rate);

// How a field's number is stored: an integer of Bytes bytes, little- or big-endian, or AIFF's
// 80-bit extended number.
enum { Coding_LE, Coding_BE, Coding_Extended80 };

enum { Patch_FieldBytes = 10 };

// A place in the file that a save may change: where, how wide, how coded, what it holds.
struct Patch_Field {
    uint8_t Holds;                 // Holds_
    uint8_t Coding;                // Coding_
    uint8_t Bytes;                 // 1 to Patch_FieldBytes (an integer: at most 8)
    uint8_t Bits;                  // an integer's bits that are the field's, from bit Shift
    uint8_t Shift;                 // up (a nibble: 4 and 0, or 4 and 4); 0 and 0: all of them
    bool Far;                      // beyond the offsets a patch reaches: saving it is too large
    uint16_t Sample;               // the sample record whose tuning it holds
    uint32_t Scale;                // Holds_ByteRate, Holds_ByteRateWrap: bytes a frame, or a block
    uint32_t Per;                  // Holds_ByteRate: points a block of Scale bytes holds, or 0
    uint32_t At;                   // its first byte's offset in the file
    uint8_t Old[Patch_FieldBytes]; // its bytes as read
};

// Fields a record holds: an XI file's 16 samples take two each, a bank's entry at most a few
// dozen (a SoundFont sample's header and the zones that play it).
enum { Patch_MaxFields = 1024 };

// FLAC: a root key's APPLICATION block (4 bytes of header, "riff" and a smpl chunk of 44 bytes),
// and the header of the PADDING block that is left behind it.
enum { Patch_RootBlockBytes = 4 + 4 + 44, Patch_RoomBytes = Patch_RootBlockBytes + 4 };

// FLAC: the PADDING block that a root key's block can be written into with no other byte moving:
// taken whole when its body is exactly the block's, split into the block and a smaller padding
// when it has room for both.
struct Patch_Room {
    uint32_t At;                  // its header's offset; 0 when the file has none that fits
    uint32_t Length;              // its body's bytes
    bool Last;                    // it is the last metadata block
    uint8_t Old[Patch_RoomBytes]; // its first bytes (header included) as read
};

// The file the loaded instrument came from, as the readers leave it: its identity when it was
// opened, its kind, and every field a save may change, in any order. A save makes its edit list
// from the fields that hold what it writes.
struct Patch_Source {
    Host_FileId File;
    int Kind;        // File_XI, File_WAV, File_AIFF, File_FLAC; File_Unknown before a load
    bool RootKeyCut; // a smpl or INST chunk is there but too short to hold a root key
    bool Full;       // a field did not fit the record: no save is made from it
    int Count;
    Patch_Field Fields[Patch_MaxFields];
    Patch_Room Room; // FLAC's
};
extern Patch_Source PatchSource;

// A field of `bytes` bytes at `at`, whose bytes as read are `old`, for the reader to complete.
Patch_Field Patch_NewField(int holds, int coding, int bytes, uint32_t at, const uint8_t *old);

// Adds the field to PatchSource, or sets Full when there is no room or its bytes cannot hold it
// (an integer of more than 8 bytes, bits beyond its bytes, an 80-bit number of other than 10).
void Patch_AddField(const Patch_Field *field);

// The patch with which the loaded instrument's tuning is saved: every field of PatchSource that
// holds a rate, a byte rate, a relative note or a finetune, for an available sample whose tuning
// was not rejected (a WAV file's rate and byte rate, an AIFF file's rate, an XI file's relative
// note and finetune of each sample). Patch_Done; Patch_TooLarge when such a field is Far, or
// the edits do not fit one patch; Patch_RateInFrames for a FLAC file whose sample would be
// written, since every frame header repeats the rate under its own CRCs.
enum { Patch_RateInFrames = 104 };
int Patch_Make(Patch_Record *patch);

// The patch that writes a root key into the loaded WAV or AIFF file's own chunk, as samplers read
// it, for a fundamental at `midi` (a MIDI note number with its fraction, 60 = C-4): a WAV smpl
// chunk's unity note and pitch fraction (the fraction of a semitone above the unity note, in
// units of 2^-32 semitone), an AIFF INST chunk's base note and detune (cents, -50 to 50).
// The fields of PatchSource that hold a root key say where. Patch_Done; Patch_NoChunk when the
// file has no such chunk; Patch_TooLarge off MIDI's notes.
enum { Patch_NoChunk = 100 };
int Patch_MakeRootKey(Patch_Record *patch, double midi);

// Results of Patch_MakeRootKeyChunk besides Patch_Done and Patch_TooLarge.
enum {
    Patch_ChunkCut = 101,     // the file has a smpl or INST chunk, cut short
    Patch_FormMismatch = 102, // the RIFF or FORM size does not match the file's length
    Patch_NoRoom = 105,       // a FLAC file without a PADDING block that a root key's block fits
};

// The patch that gives the loaded WAV or AIFF file, which has no smpl or INST chunk, one that
// names the root key `midi` (as Patch_MakeRootKey writes it) and nothing else: a smpl chunk with
// the sample period and no loop, an INST chunk spanning every note and velocity with no loop.
// It is appended (behind the pad byte that an odd last chunk lacks), and the RIFF or FORM size
// (PatchSource's Holds_FormSize field) grows by what is added. A FLAC file gets an APPLICATION
// block "riff" holding that smpl chunk, written over the bytes of PatchSource.Room, so that no
// audio byte moves. Patch_NoChunk for a kind of file that has no such chunk.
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
// the length as read (unless all there) in one write, then the edits in runs of nearby offsets
// (a bank's lie far apart), each run in one write, each write committed to the disk, the signals
// that end a run held back over them all. A file stopped between two runs holds each offset's
// old byte or its new one (Patch_Mixed), which Patch_Finish and Patch_TakeOut both finish.
// Patch_Done; Patch_Changed when the span no longer holds what `state` says; Patch_TooLarge;
// Patch_WriteFailed (errno).
int Patch_Finish(FILE *file, const Patch_Record *patch, const Patch_State *state);

// Takes the patch out of the open file, which holds `state`: the old bytes back over the new
// ones in runs as Patch_Finish writes them (unless already old), then the file cut back to its
// length as read (when it is longer), each committed to the disk, the signals held back over both.
// Results as for Patch_Finish.
int Patch_TakeOut(FILE *file, const Patch_Record *patch, const Patch_State *state);

// Writes the patch: opens the file for update, checks that it is still the file that was read
// (its identity and, at every offset, the old byte), and writes it as Patch_Finish does. A patch
// of no bytes only opens and closes the file. On Patch_Done, *after (when not null) is the
// file's identity once written; on a failure, *reason is the system's error number (0 when the
// system gave none). Nothing is written unless everything before the write held.
int Patch_Apply(const char *fileName, const Patch_Record *patch, Host_FileId *after, int *reason);
