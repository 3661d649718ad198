// A save as data, written all or nothing into the very file that was read.
#include "instrument/patch.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"

// Builds a tuning save or root key change as data from Instrument, SoundInfo and PatchSource,
// which the readers must have filled first, and then applies it to the file. Changes that keep the
// file's length become a Patch_Record, which Patch_Apply checks and writes in place. A new root
// key chunk makes the file longer, so it becomes a Patch_Rewrite, which Patch_ApplyRewrite carries
// out by replacing the file. Both kinds carry the old bytes beside the new, which lets the apply
// step detect a changed file and lets Patch_InvertRewrite build the way back.
Patch_Source PatchSource;

// The longest run of a patch rewritten in one write: XI's 16 sample headers of 40 bytes each, as
// an XM instrument's are. Edits further apart than Patch_Gap go in runs of their own.
enum { Patch_Span = 16 * 40, Patch_Gap = 64 };

Patch_Record *Patch_NewRecord() {
    return static_cast<Patch_Record *>(calloc(1, sizeof(Patch_Record)));
}

int Patch_Merge(Patch_Record *into, const Patch_Record *from) {
    if (from->Count == 0) {
        return Patch_Done;
    }
    if (into->Count + from->Count > Patch_MaxBytes) {
        return Patch_TooLarge;
    }
    // An entry's edits mostly lie after the last one's: checked in one pass, merged from the end.
    for (int i = 0, j = 0; i < into->Count && j < from->Count;) {
        if (into->Offset[i] == from->Offset[j]) {
            return Patch_Overlap;
        }
        if (into->Offset[i] < from->Offset[j]) {
            i++;
        } else {
            j++;
        }
    }
    int i = into->Count - 1, j = from->Count - 1;
    for (int k = into->Count + from->Count - 1; j >= 0; k--) {
        if (i >= 0 && into->Offset[i] > from->Offset[j]) {
            into->Offset[k] = into->Offset[i];
            into->Old[k] = into->Old[i];
            into->New[k] = into->New[i];
            i--;
        } else {
            into->Offset[k] = from->Offset[j];
            into->Old[k] = from->Old[j];
            into->New[k] = from->New[j];
            j--;
        }
    }
    into->Count += from->Count;
    return Patch_Done;
}

// The packed patch: its identity, whether any time goes, the counts of its edits and appended
// bytes, then each edit's offset, old and new byte, then the appended bytes.
enum { Patch_PackedHead = sizeof(Host_FileId) + 1 + 4 + 4, Patch_PackedEdit = 6 };

size_t Patch_PackedSize(const Patch_Record *patch) {
    return Patch_PackedHead + size_t(patch->Count) * Patch_PackedEdit + size_t(patch->AppendCount);
}

void Patch_Pack(const Patch_Record *patch, uint8_t *bytes) {
    memcpy(bytes, &patch->File, sizeof patch->File);
    uint8_t *at = bytes + sizeof patch->File;
    *at++ = patch->AnyTime ? 1 : 0;
    PutLE32(at, uint32_t(patch->Count));
    PutLE32(at + 4, uint32_t(patch->AppendCount));
    at += 8;
    for (int i = 0; i < patch->Count; i++, at += Patch_PackedEdit) {
        PutLE32(at, patch->Offset[i]);
        at[4] = patch->Old[i];
        at[5] = patch->New[i];
    }
    memcpy(at, patch->Append, size_t(patch->AppendCount));
}

bool Patch_Unpack(const uint8_t *bytes, size_t size, Patch_Record *patch) {
    if (size < Patch_PackedHead) {
        return false;
    }
    const uint8_t *at = bytes + sizeof patch->File;
    uint32_t count = GetLE32(at + 1), append = GetLE32(at + 5);
    if (at[0] > 1 || count > Patch_MaxBytes || append > Patch_MaxAppend ||
        size != Patch_PackedHead + size_t(count) * Patch_PackedEdit + append) {
        return false;
    }
    memcpy(&patch->File, bytes, sizeof patch->File);
    patch->AnyTime = at[0] != 0;
    patch->Count = int(count);
    patch->AppendCount = int(append);
    at += 9;
    for (uint32_t i = 0; i < count; i++, at += Patch_PackedEdit) {
        patch->Offset[i] = GetLE32(at);
        patch->Old[i] = at[4];
        patch->New[i] = at[5];
        if (i > 0 && patch->Offset[i] <= patch->Offset[i - 1]) {
            return false;
        }
    }
    memcpy(patch->Append, at, append);
    return true;
}

Patch_Field Patch_NewField(int holds, int coding, int bytes, uint32_t at, const uint8_t *old) {
    Patch_Field field;
    memset(&field, 0, sizeof field);
    field.Holds = uint8_t(holds);
    field.Coding = uint8_t(coding);
    field.Bytes = uint8_t(bytes);
    field.At = at;
    memcpy(field.Old, old, size_t(bytes));
    return field;
}

// Whether the field's bytes can hold it: 10 for the 80-bit number, 1 to 8 for an integer, whose
// bits from Shift lie within them.
static bool Patch_Fits(const Patch_Field *field) {
    if (field->Coding == Coding_Extended80) {
        return field->Bytes == 10;
    }
    return field->Bytes >= 1 && field->Bytes <= 8 &&
           field->Shift + (field->Bits == 0 ? 8 * field->Bytes : field->Bits) <= 8 * field->Bytes;
}

void Patch_AddField(const Patch_Field *field) {
    if (PatchSource.Count == Patch_MaxFields || !Patch_Fits(field)) {
        PatchSource.Full = true;
        return;
    }
    PatchSource.Fields[PatchSource.Count++] = *field;
}

// The new bytes of a field that holds `value`: an integer's bits put over the bits as read (the
// rest of its bytes stay), or the 80-bit number of the value.
static void Patch_Encode(const Patch_Field *field, uint64_t value, uint8_t *bytes) {
    int count = field->Bytes;
    if (field->Coding == Coding_Extended80) {
        PutExtended80(bytes, double(value));
        return;
    }
    uint64_t old = 0;
    for (int i = 0; i < count; i++) {
        int at = field->Coding == Coding_LE ? count - 1 - i : i;
        old = old << 8 | field->Old[at];
    }
    int bits = field->Bits == 0 ? 8 * count : field->Bits;
    uint64_t mask = (bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1) << field->Shift;
    uint64_t merged = (old & ~mask) | ((value << field->Shift) & mask);
    for (int i = 0; i < count; i++) {
        int at = field->Coding == Coding_LE ? i : count - 1 - i;
        bytes[at] = uint8_t(merged >> (8 * i));
    }
}

// Adds the edits of the field, in the patch's ascending order of offsets, where they fit.
static bool Patch_AddEdits(Patch_Record *patch, const Patch_Field *field, const uint8_t *bytes) {
    if (patch->Count + field->Bytes > Patch_MaxBytes) {
        return false;
    }
    for (int k = 0; k < field->Bytes; k++) {
        uint32_t offset = field->At + uint32_t(k);
        int i = patch->Count++;
        for (; i > 0 && patch->Offset[i - 1] > offset; i--) {
            patch->Offset[i] = patch->Offset[i - 1];
            patch->Old[i] = patch->Old[i - 1];
            patch->New[i] = patch->New[i - 1];
        }
        patch->Offset[i] = offset;
        patch->Old[i] = field->Old[k];
        patch->New[i] = bytes[k];
    }
    return true;
}

// The tuned rate cut to a whole number of hertz, held within what 32 bits can say.
static uint32_t Patch_WholeRate(double rate) {
    // Written as a negated comparison so that NaN gives 0 too; converting NaN to an integer is
    // undefined.
    if (!(rate >= 0.0)) {
        return 0;
    }
    if (rate >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(rate);
}

// What a field that the tuning of the sample decides holds once it is saved; false for a field
// that holds something else.
static bool Patch_TunedValue(const Patch_Field *field, const SampleInfo *sample, uint64_t *value) {
    uint32_t rate = Patch_WholeRate(sample->TunedRate);
    switch (field->Holds) {
    case Holds_Rate:
        *value = rate;
        return true;
    case Holds_ByteRate: {
        uint64_t byteRate = uint64_t(rate) * field->Scale;
        // ADPCM's: the bytes of the blocks a second plays, cut to whole bytes.
        if (field->Per != 0) {
            byteRate /= field->Per;
        }
        *value = byteRate > UINT32_MAX ? UINT32_MAX : byteRate;
        return true;
    }
    case Holds_ByteRateWrap:
        *value = uint32_t(rate * field->Scale);
        return true;
    case Holds_RelNote:
        *value = uint8_t(sample->NewRelNote);
        return true;
    case Holds_Finetune:
        *value = uint8_t(sample->NewFinetune);
        return true;
    default:
        return false;
    }
}

// Whether the save writes the sample's tuning: it is available and its tuning not rejected.
static bool Patch_Writes(const Patch_Field *field) {
    if (field->Sample >= 16) {
        return false;
    }
    const SampleInfo *sample = &Instrument.Samples[field->Sample];
    uint64_t value;
    return sample->Length != 0 && sample->Tuned != Tuned_Rejected &&
           Patch_TunedValue(field, sample, &value);
}

int Patch_Make(Patch_Record *patch) {
    memset(patch, 0, sizeof *patch);
    patch->File = PatchSource.File;
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field *field = &PatchSource.Fields[i];
        if (Patch_Writes(field) && (field->Far || PatchSource.Full)) {
            return Patch_TooLarge;
        }
    }
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field *field = &PatchSource.Fields[i];
        uint64_t value;
        uint8_t bytes[Patch_FieldBytes];
        if (!Patch_Writes(field)) {
            continue;
        }
        Patch_TunedValue(field, &Instrument.Samples[field->Sample], &value);
        Patch_Encode(field, value, bytes);
        if (!Patch_AddEdits(patch, field, bytes)) {
            patch->Count = 0;
            return Patch_TooLarge;
        }
    }
    return Patch_Done;
}

// What a root key field holds for a fundamental at `midi`: a smpl chunk's unity note and
// pitch fraction, an INST chunk's base note and detune. False off MIDI's notes, or for a field
// that holds something else.
static bool Patch_RootValue(int holds, double midi, uint64_t *value) {
    bool below = holds == Holds_UnityNote || holds == Holds_PitchFraction;
    double note = below ? std::floor(midi) : std::round(midi);
    if (!(note >= 0 && note <= 127)) {
        return false;
    }
    switch (holds) {
    case Holds_UnityNote:
    case Holds_BaseNote:
    case Holds_InstNote:
        *value = uint64_t(note);
        return true;
    case Holds_PitchFraction: {
        double fraction = std::round((midi - note) * 4294967296.0);
        *value = fraction >= 4294967295.0 ? UINT32_MAX : uint32_t(fraction);
        return true;
    }
    case Holds_Detune:
    case Holds_InstFineTune: {
        // AIFF's detune and inst's fine tune are the change that playback makes: the opposite of
        // how far the sound lies above its base note.
        double cents = std::round((midi - note) * 100);
        int detune = -int(cents < -50 ? -50 : (cents > 50 ? 50 : cents));
        *value = uint8_t(int8_t(detune));
        return true;
    }
    default:
        return false;
    }
}

static bool Patch_IsRootKey(int holds) {
    return holds == Holds_UnityNote || holds == Holds_PitchFraction || holds == Holds_BaseNote ||
           holds == Holds_Detune || holds == Holds_InstNote || holds == Holds_InstFineTune;
}

int Patch_MakeRootKey(Patch_Record *patch, double midi) {
    memset(patch, 0, sizeof *patch);
    patch->File = PatchSource.File;
    if (PatchSource.Full) {
        return Patch_TooLarge; // the root key's fields may be among those left out
    }
    int found = 0;
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field *field = &PatchSource.Fields[i];
        uint64_t value;
        if (!Patch_IsRootKey(field->Holds)) {
            continue;
        }
        found++;
        if (!Patch_RootValue(field->Holds, midi, &value)) {
            patch->Count = 0;
            return Patch_TooLarge;
        }
        uint8_t bytes[Patch_FieldBytes];
        Patch_Encode(field, value, bytes);
        if (!Patch_AddEdits(patch, field, bytes)) {
            patch->Count = 0;
            return Patch_TooLarge;
        }
    }
    if (found == 0) {
        return PatchSource.RootKeyCut ? int(Patch_ChunkCut) : int(Patch_NoChunk);
    }
    return Patch_Done;
}

// The bytes as read of a field of a chunk that the save makes.
static const uint8_t Patch_Zeros[Patch_FieldBytes] = {};

// Writes the root key `midi` into a new chunk's fields at `chunk`: a smpl chunk's unity note and
// pitch fraction, an INST chunk's base note and detune. False off MIDI's notes.
static bool Patch_PutRootKey(bool wav, double midi, uint8_t *chunk) {
    Patch_Field fields[2] = {
        Patch_NewField(wav ? Holds_UnityNote : Holds_BaseNote, Coding_LE, wav ? 4 : 1,
                       wav ? 8 + 12 : 8, Patch_Zeros),
        Patch_NewField(wav ? Holds_PitchFraction : Holds_Detune, Coding_LE, wav ? 4 : 1,
                       wav ? 8 + 16 : 9, Patch_Zeros),
    };
    for (const Patch_Field &field : fields) {
        uint64_t value;
        if (!Patch_RootValue(field.Holds, midi, &value)) {
            return false;
        }
        Patch_Encode(&field, value, chunk + field.At);
    }
    return true;
}

// A chunk's head: its identifier and size, little-endian (RIFF) or big-endian (AIFF).
static void Patch_PutChunkHead(uint8_t *bytes, const char *id, uint32_t size, bool wav) {
    memcpy(bytes, id, 4);
    Patch_Field field =
        Patch_NewField(Holds_FormSize, wav ? Coding_LE : Coding_BE, 4, 4, Patch_Zeros);
    Patch_Encode(&field, size, bytes + 4);
}

// The chunk that names the root key: its bytes and their count, or 0 off MIDI's notes.
static int Patch_RootKeyChunk(bool wav, double midi, uint8_t *chunk) {
    int length = wav ? 8 + 36 : 8 + 20;
    memset(chunk, 0, size_t(length));
    if (!Patch_PutRootKey(wav, midi, chunk)) {
        return 0;
    }
    if (wav) {
        // Manufacturer and product 0, the sample period in nanoseconds, the root key, no SMPTE
        // offset, no loops, no sampler data.
        Patch_PutChunkHead(chunk, "smpl", 36, true);
        double period = SampleFreq > 0 ? std::round(1e9 / SampleFreq) : 0;
        PutLE32(chunk + 8 + 8, period >= 4294967295.0 ? UINT32_MAX : uint32_t(period));
        return length;
    }
    // Base note and detune, notes 0 to 127, velocities 1 to 127, no gain, no loops.
    Patch_PutChunkHead(chunk, "INST", 20, false);
    chunk[11] = 127;
    chunk[12] = 1;
    chunk[13] = 127;
    return length;
}

// The field of the RIFF or FORM size, or null when the file has none that a chunk could grow.
static const Patch_Field *Patch_FormField() {
    for (int i = 0; i < PatchSource.Count; i++) {
        if (PatchSource.Fields[i].Holds == Holds_FormSize) {
            return &PatchSource.Fields[i];
        }
    }
    return nullptr;
}

static uint32_t Patch_Decode(const Patch_Field *field) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        int at = field->Coding == Coding_LE ? 3 - i : i;
        value = value << 8 | field->Old[at];
    }
    return value;
}

int Patch_MakeRootKeyChunk(Patch_Record *patch, double midi) {
    memset(patch, 0, sizeof *patch);
    patch->File = PatchSource.File;
    if (PatchSource.RootKeyCut) {
        return Patch_ChunkCut;
    }
    if (PatchSource.Full) {
        return Patch_TooLarge;
    }
    if (PatchSource.Kind != File_WAV && PatchSource.Kind != File_AIFF) {
        return Patch_NoChunk;
    }
    uint8_t chunk[Patch_MaxAppend];
    int length = Patch_RootKeyChunk(PatchSource.Kind == File_WAV, midi, chunk);
    if (length == 0) {
        return Patch_TooLarge;
    }
    // The form must end where the file ends (its last pad byte may be missing, or lie outside
    // the declared size), or the new chunk would not be inside it.
    const Patch_Field *form = Patch_FormField();
    if (form == nullptr) {
        return Patch_FormMismatch;
    }
    uint32_t formSize = Patch_Decode(form);
    uint64_t size = PatchSource.File.Size;
    uint64_t end = 8 + uint64_t(formSize);
    bool odd = (formSize & 1u) != 0;
    if (!(end == size || (odd && end + 1 == size))) {
        return Patch_FormMismatch;
    }
    if (size + Patch_MaxAppend > 0x7FFFFFFFu) {
        return Patch_TooLarge;
    }
    bool pad = odd && end == size;
    uint8_t grown[4];
    Patch_Encode(form, uint32_t(size - 8 + (pad ? 1 : 0) + uint64_t(length)), grown);
    Patch_AddEdits(patch, form, grown);
    patch->AppendCount = (pad ? 1 : 0) + length;
    memcpy(patch->Append + (pad ? 1 : 0), chunk, size_t(length));
    return Patch_Done;
}

int Patch_Look(FILE *file, const Patch_Record *patch, uint64_t length, Patch_State *state) {
    memset(state, 0, sizeof *state);
    state->Length = length;
    bool old = true, fresh = true, either = true;
    errno = 0;
    for (int i = 0; i < patch->Count; i++) {
        int byte = fseek(file, long(patch->Offset[i]), SEEK_SET) == 0 ? fgetc(file) : EOF;
        if (byte == EOF && ferror(file)) {
            return -1;
        }
        // A byte past the end is none of them.
        state->Now[i] = uint8_t(byte);
        old = old && byte == patch->Old[i];
        fresh = fresh && byte == patch->New[i];
        either = either && (byte == patch->Old[i] || byte == patch->New[i]);
    }
    state->Bytes = old ? Patch_Old : fresh ? Patch_New : either ? Patch_Mixed : Patch_Other;
    uint64_t start = patch->File.Size;
    if (length == start) {
        state->Tail = Patch_TailNone;
        return 0;
    }
    if (length < start || length - start > uint64_t(patch->AppendCount)) {
        state->Tail = Patch_TailOther;
        return 0;
    }
    // What lies behind the length as read must be the first of the appended bytes.
    uint8_t tail[Patch_MaxAppend];
    size_t count = size_t(length - start);
    if (start > 0x7FFFFFFFu || fseek(file, long(start), SEEK_SET) != 0 ||
        fread(tail, 1, count, file) != count) {
        if (ferror(file)) {
            return -1;
        }
        state->Tail = Patch_TailOther;
        return 0;
    }
    bool same = memcmp(tail, patch->Append, count) == 0;
    state->Tail = !same                                 ? Patch_TailOther
                  : count == size_t(patch->AppendCount) ? Patch_TailAll
                                                        : Patch_TailPart;
    return 0;
}

bool Patch_IsWritten(const Patch_Record *patch, const Patch_State *state) {
    int tail = patch->AppendCount > 0 ? Patch_TailAll : Patch_TailNone;
    return (state->Bytes == Patch_New || patch->Count == 0) && state->Tail == tail;
}

// The edits from `first` on that one write rewrites: those after it that lie within Patch_Gap of
// the last one taken, within Patch_Span of the first.
static int Patch_RunEnd(const Patch_Record *patch, int first) {
    int last = first;
    while (last + 1 < patch->Count && patch->Offset[last + 1] - patch->Offset[last] <= Patch_Gap &&
           patch->Offset[last + 1] - patch->Offset[first] < Patch_Span) {
        last++;
    }
    return last;
}

// Rewrites edits first..last of the patch from the bytes `from` to the bytes `to`, in one write.
static int Patch_WriteRun(FILE *file, const Patch_Record *patch, int first, int last,
                          const uint8_t *from, const uint8_t *to) {
    uint32_t start = patch->Offset[first];
    uint32_t length = patch->Offset[last] - start + 1;
    uint8_t span[Patch_Span];
    errno = 0;
    if (fseek(file, long(start), SEEK_SET) != 0 || fread(span, 1, length, file) != length) {
        // Bytes the file no longer holds cannot be the bytes that were read.
        return errno != 0 ? Patch_WriteFailed : Patch_Changed;
    }
    for (int i = first; i <= last; i++) {
        uint8_t *at = &span[patch->Offset[i] - start];
        if (*at != from[i]) {
            return Patch_Changed;
        }
        *at = to[i];
    }
    return Host_WriteAt(file, start, span, length) == 0 ? Patch_Done : Patch_WriteFailed;
}

// Rewrites the edits of the patch from the bytes `from` to the bytes `to`, a run at a time.
static int Patch_Write(FILE *file, const Patch_Record *patch, const uint8_t *from,
                       const uint8_t *to) {
    if (patch->Count == 0) {
        return Patch_Done;
    }
    if (patch->Count > Patch_MaxBytes || patch->Offset[patch->Count - 1] > 0x7FFFFFFFu) {
        return Patch_TooLarge;
    }
    for (int first = 0; first < patch->Count;) {
        int last = Patch_RunEnd(patch, first);
        int result = Patch_WriteRun(file, patch, first, last, from, to);
        if (result != Patch_Done) {
            return result;
        }
        first = last + 1;
    }
    return Patch_Done;
}

// The signals that end a run wait until both steps are on the disk; errno survives.
static int Patch_Released(int result) {
    int saved = errno;
    Host_ReleaseSignals();
    errno = saved;
    return result;
}

int Patch_Finish(FILE *file, const Patch_Record *patch, const Patch_State *state) {
    Host_HoldSignals();
    // The chunk first, outside the form until the size counts it: a crash between the two
    // leaves the file reading as it was.
    if (patch->AppendCount > 0 && state->Tail != Patch_TailAll &&
        Host_WriteAt(file, patch->File.Size, patch->Append, size_t(patch->AppendCount)) != 0) {
        return Patch_Released(Patch_WriteFailed);
    }
    return Patch_Released(Patch_Write(file, patch, state->Now, patch->New));
}

int Patch_TakeOut(FILE *file, const Patch_Record *patch, const Patch_State *state) {
    Host_HoldSignals();
    // The size first, so that the form no longer counts the chunk before it goes.
    int result = state->Bytes == Patch_Old ? int(Patch_Done)
                                           : Patch_Write(file, patch, state->Now, patch->Old);
    if (result == Patch_Done && state->Length > patch->File.Size &&
        Host_TruncateAt(file, patch->File.Size) != 0) {
        result = Patch_WriteFailed;
    }
    return Patch_Released(result);
}

static bool Patch_SameAs(const Host_FileId *now, const Host_FileId *was, bool anyTime) {
    if (!anyTime) {
        return Host_SameFile(now, was);
    }
    return Host_SameInode(now, was) && now->Size == was->Size;
}

int Patch_Apply(const char *fileName, const Patch_Record *patch, Host_FileId *after, int *reason) {
    *reason = 0;
    int opened;
    FILE *file = Host_OpenRegularFile(fileName, "r+b", &opened);
    if (file == nullptr) {
        *reason = opened == Host_NotRegular ? 0 : errno;
        return Patch_OpenFailed;
    }
    int result = Patch_Done;
    Host_FileId now;
    Patch_State state;
    if (patch->Count > 0 || patch->AppendCount > 0) {
        errno = 0;
        if (Host_IdentifyFile(file, &now) != 0) {
            *reason = errno;
            result = Patch_WriteFailed;
        } else if (!Patch_SameAs(&now, &patch->File, patch->AnyTime)) {
            result = Patch_Changed;
        } else if (Patch_Look(file, patch, now.Size, &state) != 0) {
            *reason = errno;
            result = Patch_WriteFailed;
        } else if (state.Bytes != Patch_Old && patch->Count > 0) {
            result = Patch_Changed;
        } else {
            errno = 0;
            result = Patch_Finish(file, patch, &state);
            *reason = result == Patch_WriteFailed ? errno : 0;
        }
    }
    if (result == Patch_Done && after != nullptr && Host_IdentifyFile(file, after) != 0) {
        memset(after, 0, sizeof *after);
    }
    if (fclose(file) != 0 && result == Patch_Done && patch->Count > 0) {
        *reason = errno;
        result = Patch_WriteFailed;
    }
    return result;
}
