// A save as data, written all or nothing into the very file that was read.
#include "instrument/patch.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"

Patch_Source PatchSource;

// XI sample headers: 40 bytes each from the end of the instrument header.
enum { Patch_XiHeaders = 298, Patch_XiHeaderSize = 40, Patch_Span = 16 * Patch_XiHeaderSize };

static void Patch_Add(Patch_Record *patch, uint32_t offset, uint8_t old, uint8_t value) {
    int i = patch->Count++;
    patch->Offset[i] = offset;
    patch->Old[i] = old;
    patch->New[i] = value;
}

// The tuned rate cut to a whole number of hertz, held within what 32 bits can say.
static uint32_t Patch_WholeRate(double rate) {
    if (!(rate >= 0.0)) {
        return 0;
    }
    if (rate >= 4294967295.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(rate);
}

static int Patch_MakeWav(Patch_Record *patch) {
    const SampleInfo *sample = &Instrument.Samples[0];
    if (sample->Tuned == Tuned_Rejected) {
        return Patch_Done;
    }
    if (PatchSource.TooLarge) {
        return Patch_TooLarge;
    }
    uint32_t rate = Patch_WholeRate(sample->TunedRate);
    uint8_t bytes[8];
    PutLE32(bytes, rate);
    if (PatchSource.BlockAlign == 0) {
        // The sample screen's byte rate: twice the rate for 16 bits, in 32 bits as it wraps.
        PutLE32(bytes + 4, sample->Kind == Kind_WAV16 ? rate * 2 : rate);
    } else {
        uint64_t byteRate = uint64_t(rate) * PatchSource.BlockAlign;
        PutLE32(bytes + 4, byteRate > UINT32_MAX ? UINT32_MAX : uint32_t(byteRate));
    }
    uint32_t at = static_cast<uint32_t>(sample->WritePos) + 12;
    for (int i = 0; i < 8; i++) {
        Patch_Add(patch, at + uint32_t(i), PatchSource.Rates[i], bytes[i]);
    }
    return Patch_Done;
}

static int Patch_MakeXi(Patch_Record *patch) {
    int count = Instrument.SampleCount > 16 ? 16 : Instrument.SampleCount;
    for (int i = 0; i < count; i++) {
        const SampleInfo *s = &Instrument.Samples[i];
        if (s->Length == 0 || s->Tuned == Tuned_Rejected) {
            continue;
        }
        // The finetune comes before the relative note in a sample header.
        Patch_Add(patch, uint32_t(s->FinetunePos), uint8_t(s->Finetune), uint8_t(s->NewFinetune));
        Patch_Add(patch, uint32_t(s->WritePos), uint8_t(s->RelNote), uint8_t(s->NewRelNote));
    }
    return Patch_Done;
}

static int Patch_MakeAiff(Patch_Record *patch) {
    const SampleInfo *sample = &Instrument.Samples[0];
    if (sample->Tuned == Tuned_Rejected) {
        return Patch_Done;
    }
    if (PatchSource.TooLarge) {
        return Patch_TooLarge;
    }
    uint8_t bytes[10];
    PutExtended80(bytes, double(Patch_WholeRate(sample->TunedRate)));
    for (int i = 0; i < 10; i++) {
        Patch_Add(patch, PatchSource.AiffRateAt + uint32_t(i), PatchSource.AiffRate[i], bytes[i]);
    }
    return Patch_Done;
}

// The root key as a smpl chunk (8 bytes: unity note and pitch fraction) or an INST chunk (2
// bytes: base note and detune) says it. False off MIDI's notes.
static bool Patch_RootKeyBytes(bool wav, double midi, uint8_t *bytes) {
    if (wav) {
        double note = std::floor(midi);
        if (!(note >= 0 && note <= 127)) {
            return false;
        }
        double fraction = std::round((midi - note) * 4294967296.0);
        PutLE32(bytes, uint32_t(note));
        PutLE32(bytes + 4, fraction >= 4294967295.0 ? UINT32_MAX : uint32_t(fraction));
        return true;
    }
    double note = std::round(midi);
    if (!(note >= 0 && note <= 127)) {
        return false;
    }
    // AIFF's detune is the change that playback makes: the opposite of how far the sound lies
    // above its base note.
    double cents = std::round((midi - note) * 100);
    int detune = -int(cents < -50 ? -50 : (cents > 50 ? 50 : cents));
    bytes[0] = uint8_t(note);
    bytes[1] = uint8_t(int8_t(detune));
    return true;
}

int Patch_MakeRootKey(Patch_Record *patch, double midi) {
    memset(patch, 0, sizeof *patch);
    patch->File = PatchSource.File;
    if (!SoundInfo.RootKeyChunk) {
        return SoundInfo.RootKeyCut ? int(Patch_ChunkCut) : int(Patch_NoChunk);
    }
    uint8_t bytes[8];
    if (!Patch_RootKeyBytes(SoundInfo.RootKeyBytes == 8, midi, bytes)) {
        return Patch_TooLarge;
    }
    for (int i = 0; i < SoundInfo.RootKeyBytes; i++) {
        Patch_Add(patch, SoundInfo.RootKeyAt + uint32_t(i), SoundInfo.RootKeyOld[i], bytes[i]);
    }
    return Patch_Done;
}

static void Patch_PutBE32(uint8_t *bytes, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes[i] = uint8_t(value >> (24 - 8 * i));
    }
}

// A chunk's head: its identifier and size, little-endian (RIFF) or big-endian (AIFF).
static void Patch_PutChunkHead(uint8_t *bytes, const char *id, uint32_t size, bool wav) {
    memcpy(bytes, id, 4);
    if (wav) {
        PutLE32(bytes + 4, size);
    } else {
        Patch_PutBE32(bytes + 4, size);
    }
}

// The chunk that names the root key: its bytes and their count.
static int Patch_RootKeyChunk(bool wav, const uint8_t *key, uint8_t *chunk) {
    if (wav) {
        // Manufacturer and product 0, the sample period in nanoseconds, the root key, no SMPTE
        // offset, no loops, no sampler data.
        memset(chunk, 0, 8 + 36);
        Patch_PutChunkHead(chunk, "smpl", 36, true);
        double period = SampleFreq > 0 ? std::round(1e9 / SampleFreq) : 0;
        PutLE32(chunk + 8 + 8, period >= 4294967295.0 ? UINT32_MAX : uint32_t(period));
        memcpy(chunk + 8 + 12, key, 8);
        return 8 + 36;
    }
    // Base note and detune, notes 0 to 127, velocities 1 to 127, no gain, no loops.
    memset(chunk, 0, 8 + 20);
    Patch_PutChunkHead(chunk, "INST", 20, false);
    chunk[8] = key[0];
    chunk[9] = key[1];
    chunk[11] = 127;
    chunk[12] = 1;
    chunk[13] = 127;
    return 8 + 20;
}

int Patch_MakeRootKeyChunk(Patch_Record *patch, double midi) {
    memset(patch, 0, sizeof *patch);
    patch->File = PatchSource.File;
    if (SoundInfo.RootKeyCut) {
        return Patch_ChunkCut;
    }
    bool wav = !PatchSource.Aiff;
    uint8_t key[8];
    if (!Patch_RootKeyBytes(wav, midi, key)) {
        return Patch_TooLarge;
    }
    // The form must end where the file ends (its last pad byte may be missing, or lie outside
    // the declared size), or the new chunk would not be inside it.
    uint64_t size = PatchSource.File.Size;
    uint64_t end = 8 + uint64_t(PatchSource.FormSize);
    bool odd = (PatchSource.FormSize & 1u) != 0;
    if (!(end == size || (odd && end + 1 == size))) {
        return Patch_FormMismatch;
    }
    if (size + Patch_MaxAppend > 0x7FFFFFFFu) {
        return Patch_TooLarge;
    }
    bool pad = odd && end == size;
    uint8_t chunk[Patch_MaxAppend];
    int length = Patch_RootKeyChunk(wav, key, chunk);
    uint32_t grown = uint32_t(size - 8 + (pad ? 1 : 0) + uint64_t(length));
    uint8_t old[4], fresh[4];
    if (wav) {
        PutLE32(old, PatchSource.FormSize);
        PutLE32(fresh, grown);
    } else {
        Patch_PutBE32(old, PatchSource.FormSize);
        Patch_PutBE32(fresh, grown);
    }
    for (int i = 0; i < 4; i++) {
        Patch_Add(patch, 4 + uint32_t(i), old[i], fresh[i]);
    }
    patch->AppendCount = (pad ? 1 : 0) + length;
    memcpy(patch->Append + (pad ? 1 : 0), chunk, size_t(length));
    return Patch_Done;
}

int Patch_Make(Patch_Record *patch) {
    memset(patch, 0, sizeof *patch);
    patch->File = PatchSource.File;
    if (PatchSource.Aiff) {
        return Patch_MakeAiff(patch);
    }
    uint8_t kind = Instrument.Samples[0].Kind;
    return kind == Kind_WAV8 || kind == Kind_WAV16 ? Patch_MakeWav(patch) : Patch_MakeXi(patch);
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

// Rewrites the span of the patch from the bytes `from` to the bytes `to`, in one write.
static int Patch_Write(FILE *file, const Patch_Record *patch, const uint8_t *from,
                       const uint8_t *to) {
    if (patch->Count == 0) {
        return Patch_Done;
    }
    uint32_t first = patch->Offset[0];
    uint32_t length = patch->Offset[patch->Count - 1] - first + 1;
    if (patch->Offset[patch->Count - 1] > 0x7FFFFFFFu || length > Patch_Span) {
        return Patch_TooLarge;
    }
    uint8_t span[Patch_Span];
    errno = 0;
    if (fseek(file, long(first), SEEK_SET) != 0 || fread(span, 1, length, file) != length) {
        // Bytes the file no longer holds cannot be the bytes that were read.
        return errno != 0 ? Patch_WriteFailed : Patch_Changed;
    }
    for (int i = 0; i < patch->Count; i++) {
        uint8_t *at = &span[patch->Offset[i] - first];
        if (*at != from[i]) {
            return Patch_Changed;
        }
        *at = to[i];
    }
    return Host_WriteAt(file, first, span, length) == 0 ? Patch_Done : Patch_WriteFailed;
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

double GetExtended80(const uint8_t *bytes) {
    int sign = bytes[0] >> 7;
    int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; i++) {
        mantissa = mantissa << 8 | bytes[i];
    }
    double value;
    if (exponent == 0x7FFF) {
        value = (mantissa << 1) == 0 ? INFINITY : NAN;
    } else if (mantissa == 0) {
        value = 0.0;
    } else {
        value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    }
    return sign != 0 ? -value : value;
}

void PutExtended80(uint8_t *bytes, double value) {
    memset(bytes, 0, 10);
    if (std::signbit(value)) {
        bytes[0] = 0x80;
        value = -value;
    }
    if (value == 0.0 || std::isnan(value) || std::isinf(value)) {
        if (!(value == 0.0)) {
            bytes[0] |= 0x7F;
            bytes[1] = 0xFF;
            bytes[2] = std::isnan(value) ? 0xC0 : 0x80;
        }
        return;
    }
    int exponent;
    double fraction = std::frexp(value, &exponent); // value = fraction x 2^exponent, 0.5 <= f < 1
    uint64_t mantissa = uint64_t(std::ldexp(fraction, 64));
    int biased = exponent - 1 + 16383;
    bytes[0] |= uint8_t(biased >> 8);
    bytes[1] = uint8_t(biased);
    for (int i = 9; i >= 2; i--) {
        bytes[i] = uint8_t(mantissa);
        mantissa >>= 8;
    }
}
