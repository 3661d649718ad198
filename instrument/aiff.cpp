// AIFF and AIFF-C files: harmola-tune's reading of their sound, sustain loop and base note, and
// the tuned rate patched back into the COMM chunk.
#include "instrument/aiff.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/pcm.h"
#include "instrument/sample_file.h"
#include "platform/host_files.h"

// The chunks the reader looks at; the first of each counts.
enum { Aiff_Comm = 0, Aiff_Ssnd, Aiff_Inst, Aiff_Mark, Aiff_ChunkKinds };
static const char *const Aiff_ChunkTags[Aiff_ChunkKinds] = {"COMM", "SSND", "INST", "MARK"};

struct Aiff_Chunks {
    bool Found[Aiff_ChunkKinds];
    long At[Aiff_ChunkKinds];       // offset of the chunk's header
    uint32_t Held[Aiff_ChunkKinds]; // bytes of its body: its size, or less when the file ends
    uint32_t Size[Aiff_ChunkKinds]; // its size as declared
};

// What the COMM chunk says. A plain AIFF file's compression reads as "NONE".
struct Aiff_Common {
    uint16_t Channels;
    uint32_t Frames;
    uint16_t Bits;
    uint8_t Rate[10];
    uint8_t Compression[4];
};

// The rate is the 80-bit number 8 bytes into the COMM chunk's body.
enum { Aiff_RateInBody = 8, Aiff_CommonSize = 18, Aiff_CompressedSize = 22 };

// Rates outside these are no recording's; the analysis would make no sense of them.
static const double Aiff_LowestRate = 1.0;
static const double Aiff_HighestRate = 10000000.0;

// Messages that name a value are made here; one failure's message is shown at a time.
static char Aiff_Message[80];

// Bytes the file holds from `offset` on, at most 4 GiB - 1 (what a chunk size can say).
static uint32_t Aiff_BytesFrom(long fileSize, long offset) {
    if (offset >= fileSize) {
        return 0;
    }
    unsigned long left = static_cast<unsigned long>(fileSize - offset);
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

// Walks the chunks behind the form type, each skipped by its size and the pad byte of an odd
// size, noting the first of each kind the reader wants. The walk ends where no whole header is
// left, or where a skip would pass the end of the file.
static void Aiff_Walk(FILE *file, long fileSize, Aiff_Chunks *chunks) {
    memset(chunks, 0, sizeof *chunks);
    long here = 12;
    uint8_t header[8];
    while (SampleFile_ReadAt(file, here, header, 8)) {
        uint32_t size = GetBE32(header + 4);
        uint32_t left = Aiff_BytesFrom(fileSize, here + 8);
        for (int kind = 0; kind < Aiff_ChunkKinds; kind++) {
            if (!chunks->Found[kind] && IsTag(header, Aiff_ChunkTags[kind])) {
                chunks->Found[kind] = true;
                chunks->At[kind] = here;
                chunks->Held[kind] = size < left ? size : left;
                chunks->Size[kind] = size;
            }
        }
        uint64_t skip = uint64_t(size) + (size & 1u);
        if (skip > left) {
            return;
        }
        here += 8 + static_cast<long>(skip);
    }
}

// The points of the compression type, false for one that harmola-tune does not decode. The
// width of integers is the COMM chunk's, set by the caller.
static bool Aiff_Encoding(const uint8_t *type, Pcm_Format *pcm) {
    pcm->Encoding = Pcm_Integer;
    pcm->BigEndian = true;
    pcm->Unsigned8 = false;
    if (IsTag(type, "NONE") || IsTag(type, "twos")) {
        return true;
    }
    if (IsTag(type, "sowt")) {
        pcm->BigEndian = false;
        return true;
    }
    if (IsTag(type, "fl32") || IsTag(type, "FL32")) {
        pcm->Encoding = Pcm_Float;
        pcm->Bits = 32;
        return true;
    }
    if (IsTag(type, "fl64") || IsTag(type, "FL64")) {
        pcm->Encoding = Pcm_Float;
        pcm->Bits = 64;
        return true;
    }
    // Companded bytes, whatever width COMM names (often 16, the width they expand to).
    if (IsTag(type, "ulaw") || IsTag(type, "ULAW")) {
        pcm->Encoding = Pcm_MuLaw;
        pcm->Bits = 8;
        return true;
    }
    if (IsTag(type, "alaw") || IsTag(type, "ALAW")) {
        pcm->Encoding = Pcm_ALaw;
        pcm->Bits = 8;
        return true;
    }
    return false;
}

// The compression type as printable text, without the spaces that pad a short one.
static void Aiff_TypeText(const uint8_t *type, char *text) {
    int length = 4;
    while (length > 1 && type[length - 1] == ' ') {
        length--;
    }
    for (int i = 0; i < length; i++) {
        text[i] = type[i] >= 0x20 && type[i] < 0x7F ? char(type[i]) : '?';
    }
    text[length] = 0;
}

// Why harmola-tune cannot read the sound COMM describes, or null when it can; fills `pcm`.
static const char *Aiff_Refusal(const Aiff_Common *common, Pcm_Format *pcm) {
    if (!Aiff_Encoding(common->Compression, pcm)) {
        char type[5];
        Aiff_TypeText(common->Compression, type);
        snprintf(Aiff_Message, sizeof Aiff_Message, "AIFF-C compression %s is not supported", type);
        return Aiff_Message;
    }
    pcm->Channels = common->Channels;
    if (common->Channels < 1 || common->Channels > 8) {
        snprintf(Aiff_Message, sizeof Aiff_Message, "AIFF with %u channels is not supported",
                 unsigned(common->Channels));
        return Aiff_Message;
    }
    if (pcm->Encoding == Pcm_Integer) {
        if (common->Bits < 8 || common->Bits > 32) {
            snprintf(Aiff_Message, sizeof Aiff_Message, "%u-bits AIFF is not supported",
                     unsigned(common->Bits));
            return Aiff_Message;
        }
        // Points of other widths are stored left-justified in whole bytes.
        pcm->Bits = (common->Bits + 7) / 8 * 8;
    }
    double rate = GetExtended80(common->Rate);
    if (rate >= Aiff_LowestRate && rate <= Aiff_HighestRate) {
        return nullptr;
    }
    char value[40];
    if (std::isnan(rate)) {
        snprintf(value, sizeof value, "NaN");
    } else if (std::isinf(rate) && (common->Rate[0] & 0x7F) == 0x7F && common->Rate[1] == 0xFF) {
        snprintf(value, sizeof value, "%sinfinity", rate < 0 ? "-" : "");
    } else if (std::isinf(rate)) {
        snprintf(value, sizeof value, "beyond %s1e+308 Hz", rate < 0 ? "-" : "");
    } else {
        snprintf(value, sizeof value, "%.10g Hz", rate);
    }
    snprintf(Aiff_Message, sizeof Aiff_Message, "AIFF sample rate %s is not supported", value);
    return Aiff_Message;
}

// Decodes up to `frames` frames, as many as the `held` bytes at `dataAt` hold, into Samples[0].
static int Aiff_ReadPoints(FILE *file, long dataAt, uint32_t held, uint32_t frames,
                           const Pcm_Format *pcm) {
    uint32_t frameBytes = Pcm_FrameBytes(pcm);
    if (frames > held / frameBytes) {
        frames = held / frameBytes;
    }
    return SampleFile_ReadPoints(file, dataAt, frames, pcm,
                                 "Unable to allocate memory for the AIFF sample!");
}

// The position in frames of the first marker of the MARK chunk with the id. Markers that the
// chunk does not hold whole, whatever its count says, are not looked at.
static bool Aiff_FindMarker(FILE *file, const Aiff_Chunks *chunks, int id, uint32_t *position) {
    uint8_t count[2];
    if (!chunks->Found[Aiff_Mark] || chunks->Held[Aiff_Mark] < 2 ||
        !SampleFile_ReadAt(file, chunks->At[Aiff_Mark] + 8, count, 2)) {
        return false;
    }
    uint32_t here = 2;
    uint32_t held = chunks->Held[Aiff_Mark];
    for (unsigned i = 0; i < GetBE16(count); i++) {
        // An id, a position and the name's length; the name and its pad keep the length even.
        uint8_t marker[7];
        if (held - here < 7 ||
            !SampleFile_ReadAt(file, chunks->At[Aiff_Mark] + 8 + long(here), marker, 7)) {
            return false;
        }
        if (int16_t(GetBE16(marker)) == id) {
            *position = GetBE32(marker + 2);
            return true;
        }
        uint32_t step = 6 + ((1u + marker[6] + 1u) & ~1u);
        if (step > held - here) {
            return false;
        }
        here += step;
    }
    return false;
}

// The base note and detune of the INST chunk, and its sustain loop when both its markers lie
// within the `length` points. Anything that does not hold is left unread.
static void Aiff_ReadInstrument(FILE *file, const Aiff_Chunks *chunks, uint32_t length) {
    uint8_t inst[20];
    if (!chunks->Found[Aiff_Inst]) {
        return;
    }
    if (chunks->Held[Aiff_Inst] < 20 ||
        !SampleFile_ReadAt(file, chunks->At[Aiff_Inst] + 8, inst, 20)) {
        PatchSource.RootKeyCut = true;
        return;
    }
    if (chunks->At[Aiff_Inst] + 8 <= 0x7FFFFFF0L) {
        uint32_t at = uint32_t(chunks->At[Aiff_Inst] + 8);
        Patch_Field note = Patch_NewField(Holds_BaseNote, Coding_BE, 1, at, inst);
        Patch_Field detune = Patch_NewField(Holds_Detune, Coding_BE, 1, at + 1, inst + 1);
        Patch_AddField(&note);
        Patch_AddField(&detune);
    }
    // The detune is what playback adds to the pitch, so the sound itself lies that far the other
    // way: a sample 5 cents sharp has detune -5 and sounds 5 cents above its base note.
    int detune = int8_t(inst[1]);
    if (inst[0] <= 127 && detune >= -50 && detune <= 50) {
        SoundInfo.HasRootKey = true;
        SoundInfo.RootKey = inst[0];
        SoundInfo.RootCents = -detune;
    }
    // The sustain loop: play mode, begin and end markers; the release loop follows it.
    int mode = int16_t(GetBE16(inst + 8));
    if (mode != 1 && mode != 2) {
        return;
    }
    uint32_t begin = 0;
    uint32_t end = 0;
    if (!Aiff_FindMarker(file, chunks, int16_t(GetBE16(inst + 10)), &begin) ||
        !Aiff_FindMarker(file, chunks, int16_t(GetBE16(inst + 12)), &end) || begin >= end ||
        end > length) {
        return;
    }
    SoundInfo.HasLoop = true;
    SoundInfo.LoopStart = begin;
    SoundInfo.LoopEnd = end - 1; // a marker stands between points: the end's is not played
    SoundInfo.LoopType = mode == 1 ? SoundLoop_Forward : SoundLoop_Alternating;
}

// What a loaded AIFF file leaves besides its points: the fields a save may change (the FORM
// size, the COMM chunk's rate), its kind's text, its rate.
static void Aiff_Describe(const uint8_t *head, const Aiff_Chunks *chunks, const Aiff_Common *common,
                          const Pcm_Format *pcm, bool compressed) {
    Patch_Field form = Patch_NewField(Holds_FormSize, Coding_BE, 4, 4, head + 4);
    Patch_AddField(&form);
    // The 10 bytes of the rate; a patch offset must fit in 31 bits.
    long rateAt = chunks->At[Aiff_Comm] + 8 + Aiff_RateInBody;
    uint32_t at = rateAt > long(UINT32_MAX) - 9 ? UINT32_MAX - 9 : uint32_t(rateAt);
    Patch_Field rate = Patch_NewField(Holds_Rate, Coding_Extended80, 10, at, common->Rate);
    rate.Far = rateAt > 0x7FFFFFFFL - 9;
    Patch_AddField(&rate);
    // The kind tells the width the file declares, not the bytes that hold it.
    Pcm_Format declared = *pcm;
    if (pcm->Encoding == Pcm_Integer) {
        declared.Bits = common->Bits;
    }
    Pcm_KindText(compressed ? "AIFF-C" : "AIFF", &declared, SoundInfo.Kind,
                 int(sizeof SoundInfo.Kind));
    SampleFreq = GetExtended80(common->Rate);
    Instrument.SampleCount = 1;
    PatchSource.Kind = File_AIFF;
}

int LoadAIFF(const char *fileName) {
    memset(&SoundInfo, 0, sizeof SoundInfo);
    if (!InstrumentWide) {
        return SampleFile_FailLoad(nullptr, "Harmola can load only XI or WAV files!");
    }
    long fileSize;
    FILE *file = SampleFile_Open(fileName, "Unable to open the AIFF file for reading!", &fileSize);
    if (file == nullptr) {
        return 1;
    }

    uint8_t head[12];
    if (!SampleFile_ReadAt(file, 0, head, 4) || !IsTag(head, "FORM")) {
        return SampleFile_FailLoad(file, "The AIFF file has not the FORM signature!");
    }
    if (!SampleFile_ReadAt(file, 0, head, 12) ||
        !(IsTag(head + 8, "AIFF") || IsTag(head + 8, "AIFC"))) {
        return SampleFile_FailLoad(file, "The FORM file is neither AIFF nor AIFF-C!");
    }
    bool compressed = IsTag(head + 8, "AIFC");
    Aiff_Chunks chunks;
    Aiff_Walk(file, fileSize, &chunks);
    if (!chunks.Found[Aiff_Comm]) {
        return SampleFile_FailLoad(file, "Can't find the COMM chunk in the AIFF file!");
    }
    uint8_t body[Aiff_CompressedSize];
    uint32_t needed = compressed ? Aiff_CompressedSize : Aiff_CommonSize;
    if (chunks.Held[Aiff_Comm] < needed ||
        !SampleFile_ReadAt(file, chunks.At[Aiff_Comm] + 8, body, needed)) {
        return SampleFile_FailLoad(file, "The COMM chunk of the AIFF file is too short!");
    }
    Aiff_Common common;
    common.Channels = GetBE16(body);
    common.Frames = GetBE32(body + 2);
    common.Bits = GetBE16(body + 6);
    memcpy(common.Rate, body + Aiff_RateInBody, 10);
    memcpy(common.Compression, compressed ? body + Aiff_CommonSize : body, 4);
    if (!compressed) {
        memcpy(common.Compression, "NONE", 4);
    }
    Pcm_Format pcm;
    const char *refusal = Aiff_Refusal(&common, &pcm);
    if (refusal != nullptr) {
        return SampleFile_FailLoad(file, refusal);
    }

    // The data starts `offset` bytes into the SSND chunk's body, behind its offset and block
    // size; a sound of no frames needs no SSND chunk.
    long dataAt = 0;
    uint32_t dataHeld = 0;
    uint32_t claimed = 0; // the frames the SSND chunk's size and COMM both claim
    if (common.Frames > 0) {
        if (!chunks.Found[Aiff_Ssnd]) {
            return SampleFile_FailLoad(file, "Can't find the SSND chunk in the AIFF file!");
        }
        uint8_t sound[8];
        if (chunks.Held[Aiff_Ssnd] < 8 ||
            !SampleFile_ReadAt(file, chunks.At[Aiff_Ssnd] + 8, sound, 8)) {
            return SampleFile_FailLoad(file, "The SSND chunk of the AIFF file is too short!");
        }
        uint64_t skip = 8 + uint64_t(GetBE32(sound));
        if (skip < chunks.Held[Aiff_Ssnd]) {
            dataAt = chunks.At[Aiff_Ssnd] + 8 + long(skip);
            dataHeld = chunks.Held[Aiff_Ssnd] - uint32_t(skip);
        }
        uint64_t declared = skip < chunks.Size[Aiff_Ssnd] ? chunks.Size[Aiff_Ssnd] - skip : 0;
        declared /= Pcm_FrameBytes(&pcm);
        claimed = declared < common.Frames ? uint32_t(declared) : common.Frames;
    }
    int failed = Aiff_ReadPoints(file, dataAt, dataHeld, common.Frames, &pcm);
    if (failed != 0) {
        return failed;
    }
    uint32_t held = Instrument.Samples[0].Length;
    if (chunks.Held[Aiff_Ssnd] < chunks.Size[Aiff_Ssnd] && held < claimed) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = held;
        SoundInfo.PointsClaimed = claimed;
    }
    Aiff_ReadInstrument(file, &chunks, Instrument.Samples[0].Length);
    fclose(file);

    Aiff_Describe(head, &chunks, &common, &pcm, compressed);
    return 0;
}

int SaveAIFF(const char *fileName) {
    return SampleFile_Save(fileName, "Error opening the AIFF file for writing.");
}
