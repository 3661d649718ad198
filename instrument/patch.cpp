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

int Patch_MakeRootKeyChunk(Patch_Rewrite *rewrite, double midi) {
    memset(rewrite, 0, sizeof *rewrite);
    rewrite->File = PatchSource.File;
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
    bool pad = odd && end == size;
    uint8_t chunk[Patch_MaxEditBytes];
    int length = Patch_RootKeyChunk(wav, key, chunk);
    uint64_t grown = size - 8 + (pad ? 1 : 0) + uint64_t(length);
    if (size + Patch_MaxEditBytes > 0x7FFFFFFFu) {
        return Patch_TooLarge;
    }
    Patch_Edit *form = &rewrite->Edits[0];
    form->At = 4;
    form->OldCount = form->NewCount = 4;
    if (wav) {
        PutLE32(form->Old, PatchSource.FormSize);
        PutLE32(form->New, uint32_t(grown));
    } else {
        Patch_PutBE32(form->Old, PatchSource.FormSize);
        Patch_PutBE32(form->New, uint32_t(grown));
    }
    Patch_Edit *added = &rewrite->Edits[1];
    added->At = uint32_t(size);
    added->NewCount = (pad ? 1 : 0) + length;
    memcpy(added->New + (pad ? 1 : 0), chunk, size_t(length));
    rewrite->Count = 2;
    return Patch_Done;
}

void Patch_InvertRewrite(const Patch_Rewrite *rewrite, const Host_FileId *after,
                         Patch_Rewrite *back) {
    memset(back, 0, sizeof *back);
    back->File = *after;
    back->AnyTime = true;
    back->Count = rewrite->Count;
    int64_t moved = 0; // how far the edits before this one moved it in the new file
    for (int i = 0; i < rewrite->Count; i++) {
        const Patch_Edit *e = &rewrite->Edits[i];
        Patch_Edit *b = &back->Edits[i];
        b->At = uint32_t(int64_t(e->At) + moved);
        b->OldCount = e->NewCount;
        b->NewCount = e->OldCount;
        memcpy(b->Old, e->New, sizeof b->Old);
        memcpy(b->New, e->Old, sizeof b->New);
        moved += e->NewCount - e->OldCount;
    }
}

bool Patch_HoldsOld(FILE *file, const Patch_Rewrite *rewrite) {
    for (int i = 0; i < rewrite->Count; i++) {
        const Patch_Edit *e = &rewrite->Edits[i];
        uint8_t bytes[Patch_MaxEditBytes];
        size_t count = size_t(e->OldCount);
        if (count > 0 &&
            (fseek(file, long(e->At), SEEK_SET) != 0 || fread(bytes, 1, count, file) != count ||
             memcmp(bytes, e->Old, count) != 0)) {
            return false;
        }
    }
    return true;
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

// Reads, checks and rewrites the span of the patch; false with errno on a failed read or write.
static int Patch_Write(FILE *file, const Patch_Record *patch) {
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
        if (*at != patch->Old[i]) {
            return Patch_Changed;
        }
        *at = patch->New[i];
    }
    // One write of the whole span; an interrupt waits until it is on the disk.
    Host_HoldSignals();
    bool written = Host_WriteAt(file, first, span, length) == 0;
    int saved = errno;
    Host_ReleaseSignals();
    errno = saved;
    return written ? Patch_Done : Patch_WriteFailed;
}

static bool Patch_SameAs(const Host_FileId *now, const Host_FileId *was, bool anyTime) {
    if (!anyTime) {
        return Host_SameFile(now, was);
    }
    return now->Device == was->Device && now->Inode == was->Inode && now->Size == was->Size;
}

int Patch_ApplyRewrite(const char *fileName, const Patch_Rewrite *rewrite, const char *keep,
                       Host_FileId *after, int *reason) {
    *reason = 0;
    int opened;
    FILE *file = Host_OpenRegularFile(fileName, "rb", &opened);
    if (file == nullptr) {
        *reason = opened == Host_NotRegular ? 0 : errno;
        return Patch_OpenFailed;
    }
    int result = Patch_Done;
    Host_FileId now;
    Host_Edit edits[Patch_MaxEdits];
    for (int i = 0; i < rewrite->Count; i++) {
        const Patch_Edit *e = &rewrite->Edits[i];
        edits[i] = {e->At, uint64_t(e->OldCount), e->New, size_t(e->NewCount)};
    }
    errno = 0;
    if (Host_IdentifyFile(file, &now) != 0) {
        *reason = errno;
        result = Patch_WriteFailed;
    } else if (!Patch_SameAs(&now, &rewrite->File, rewrite->AnyTime) ||
               !Patch_HoldsOld(file, rewrite)) {
        result = ferror(file) ? Patch_WriteFailed : Patch_Changed;
        *reason = ferror(file) ? errno : 0;
    } else if ((keep != nullptr && Host_KeepCopy(fileName, file, keep) != 0) ||
               Host_ReplaceFile(fileName, file, edits, rewrite->Count, after) != 0) {
        *reason = errno;
        result = Patch_WriteFailed;
    }
    fclose(file);
    return result;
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
    if (patch->Count > 0) {
        if (Host_IdentifyFile(file, &now) != 0) {
            *reason = errno;
            result = Patch_WriteFailed;
        } else if (!Patch_SameAs(&now, &patch->File, patch->AnyTime)) {
            result = Patch_Changed;
        } else {
            errno = 0;
            result = Patch_Write(file, patch);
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
