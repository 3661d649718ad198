// WAV files: PCM read into Instrument, the smpl chunk's loop and root key, and the tuned rate
// patched back.
#include "instrument/wav.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/pcm.h"
#include "instrument/sample_file.h"
#include "platform/host_files.h"

// Format tags of the format chunk.
enum {
    Wav_Pcm = 1,
    Wav_MsAdpcm = 2,
    Wav_Float = 3,
    Wav_ALaw = 6,
    Wav_MuLaw = 7,
    Wav_ImaAdpcm = 0x11,
    Wav_Extensible = 0xFFFE
};

// What the format chunk says. Tag is the format's: for an extensible header, the sub-format
// named by its GUID.
struct Wav_Format {
    uint16_t Tag;
    bool Extensible; // tag FFFEh
    bool Short;      // extensible, but too short to hold its sub-format
    bool Unknown;    // extensible, with a GUID other than {0000xxxx-0000-0010-8000-00AA00389B71}
    uint16_t Channels;
    uint32_t Rate;
    uint16_t BlockAlign;
    uint16_t Bits;
    uint8_t Rates[8]; // the rate and the byte rate as stored
};

// Messages that name a value are made here; one failure's message is shown at a time.
static char Wav_Message[80];

// Bytes the file holds from `offset` on, at most 4 GiB - 1 (what a chunk size can say).
static uint32_t Wav_BytesFrom(long fileSize, long offset) {
    if (offset >= fileSize) {
        return 0;
    }
    unsigned long left = static_cast<unsigned long>(fileSize - offset);
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

// Walks 8-byte headers of a 4-byte tag and a 32-bit size from `from`, skipping each by its size
// (and the pad byte of an odd size when `padded`), until the header whose tag is `tag`: its
// offset goes to `at`, its size to `size`. The tag stands at byte `tagAt` (0 or 4) of the
// header, the size at the other half. False when no whole header is left to read, or a skip
// would pass the end of the file.
static bool Wav_FindChunk(FILE *file, long fileSize, long from, const char *tag, int tagAt,
                          bool padded, long *at, uint32_t *size) {
    long here = from;
    uint8_t header[8];
    while (SampleFile_ReadAt(file, here, header, 8)) {
        *size = GetLE32(header + 4 - tagAt);
        if (IsTag(header + tagAt, tag)) {
            *at = here;
            return true;
        }
        uint64_t skip = uint64_t(*size) + (padded ? (*size & 1u) : 0u);
        if (skip > Wav_BytesFrom(fileSize, here + 8)) {
            return false;
        }
        here += 8 + static_cast<long>(skip);
    }
    return false;
}

// The extensible header's sub-format GUID after its first two bytes (the format tag).
static const uint8_t Wav_GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads the format chunk's body at `bodyAt` (16 bytes, and the 24 of an extensible header when
// its size has room for them). False when the file ends before them.
static bool Wav_ReadFormat(FILE *file, long bodyAt, uint32_t size, Wav_Format *format) {
    uint8_t body[40];
    if (!SampleFile_ReadAt(file, bodyAt, body, 16)) {
        return false;
    }
    memset(format, 0, sizeof *format);
    format->Tag = GetLE16(body);
    format->Channels = GetLE16(body + 2);
    format->Rate = GetLE32(body + 4);
    format->BlockAlign = GetLE16(body + 12);
    format->Bits = GetLE16(body + 14);
    memcpy(format->Rates, body + 4, 8);
    if (format->Tag != Wav_Extensible) {
        return true;
    }
    format->Extensible = true;
    if (size < 40) {
        format->Short = true;
        return true;
    }
    if (!SampleFile_ReadAt(file, bodyAt + 16, body + 16, 24)) {
        return false;
    }
    if (GetLE16(body + 16) < 22) {
        format->Short = true;
    } else if (memcmp(body + 26, Wav_GuidTail, sizeof Wav_GuidTail) != 0) {
        format->Unknown = true;
    } else {
        format->Tag = GetLE16(body + 24);
    }
    return true;
}

// The points harmola-tune decodes for the format.
static Pcm_Format Wav_PcmFormat(const Wav_Format *format) {
    Pcm_Format pcm;
    switch (format->Tag) {
    case Wav_Float:
        pcm.Encoding = Pcm_Float;
        break;
    case Wav_MuLaw:
        pcm.Encoding = Pcm_MuLaw;
        break;
    case Wav_ALaw:
        pcm.Encoding = Pcm_ALaw;
        break;
    case Wav_ImaAdpcm:
        pcm.Encoding = Pcm_ImaAdpcm;
        break;
    case Wav_MsAdpcm:
        pcm.Encoding = Pcm_MsAdpcm;
        break;
    default:
        pcm.Encoding = Pcm_Integer;
        break;
    }
    pcm.Bits = format->Bits;
    pcm.Channels = format->Channels;
    pcm.BigEndian = false;
    pcm.Unsigned8 = true;
    return pcm;
}

static const char *Wav_TagName(uint16_t tag) {
    switch (tag) {
    case 0x0002:
        return "ADPCM";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0055:
        return "MPEG Layer 3";
    default:
        return nullptr;
    }
}

// Why harmola-tune cannot read the format, or null when it can.
static const char *Wav_WideRefusal(const Wav_Format *format) {
    if (format->Short) {
        return "WAV extensible format without its sub-format is not supported";
    }
    if (format->Unknown) {
        return "WAV extensible format with an unknown sub-format is not supported";
    }
    uint16_t tag = format->Tag;
    bool adpcm = tag == Wav_ImaAdpcm || tag == Wav_MsAdpcm;
    bool companded = tag == Wav_MuLaw || tag == Wav_ALaw;
    if (tag != Wav_Pcm && tag != Wav_Float && !adpcm && !companded) {
        const char *name = Wav_TagName(format->Tag);
        if (name != nullptr) {
            snprintf(Wav_Message, sizeof Wav_Message, "WAV format %u (%s) is not supported",
                     unsigned(format->Tag), name);
        } else {
            snprintf(Wav_Message, sizeof Wav_Message, "WAV format %u is not supported",
                     unsigned(format->Tag));
        }
        return Wav_Message;
    }
    unsigned bits = format->Bits;
    if (adpcm) {
        // The block align and the points a block holds are checked against the format chunk.
        if (format->Channels < 1 || format->Channels > 2) {
            snprintf(Wav_Message, sizeof Wav_Message, "WAV %s with %u channels is not supported",
                     Wav_TagName(tag), unsigned(format->Channels));
            return Wav_Message;
        }
        if (bits != 4) {
            snprintf(Wav_Message, sizeof Wav_Message, "%u-bits %s WAV is not supported", bits,
                     Wav_TagName(tag));
            return Wav_Message;
        }
        return nullptr;
    }
    if (format->Channels < 1 || format->Channels > 8) {
        snprintf(Wav_Message, sizeof Wav_Message, "WAV with %u channels is not supported",
                 unsigned(format->Channels));
        return Wav_Message;
    }
    if (companded && bits != 8) {
        snprintf(Wav_Message, sizeof Wav_Message, "%u-bits %s WAV is not supported", bits,
                 Wav_TagName(tag));
        return Wav_Message;
    }
    if (format->Tag == Wav_Float && bits != 32 && bits != 64) {
        snprintf(Wav_Message, sizeof Wav_Message, "%u-bits float WAV is not supported", bits);
        return Wav_Message;
    }
    if (format->Tag == Wav_Pcm && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        snprintf(Wav_Message, sizeof Wav_Message, "%u-bits WAV is not supported", bits);
        return Wav_Message;
    }
    unsigned frame = format->Channels * (bits / 8);
    if (format->BlockAlign != frame) {
        snprintf(Wav_Message, sizeof Wav_Message,
                 "WAV block align %u does not match %u channel%s of %u bits",
                 unsigned(format->BlockAlign), unsigned(format->Channels),
                 format->Channels == 1 ? "" : "s", bits);
        return Wav_Message;
    }
    return nullptr;
}

// The ADPCM blocks the format chunk at `bodyAt` (of `size` bytes) describes: their points, and
// MS ADPCM's predictor pairs. Why they cannot be read, or null.
static const char *Wav_ReadBlocks(FILE *file, long bodyAt, uint32_t size, const Wav_Format *format,
                                  Pcm_Blocks *blocks) {
    int encoding = format->Tag == Wav_ImaAdpcm ? Pcm_ImaAdpcm : Pcm_MsAdpcm;
    const char *name = Wav_TagName(format->Tag);
    unsigned channels = format->Channels;
    unsigned align = format->BlockAlign;
    memset(blocks, 0, sizeof *blocks);
    blocks->BlockBytes = align;
    blocks->PerBlock = Pcm_FramesPerBlock(encoding, int(channels), align);
    // IMA ADPCM's points come in groups of 4 bytes a channel, which the block must hold whole.
    bool misfit = encoding == Pcm_ImaAdpcm && align % (4 * channels) != 0;
    if (blocks->PerBlock < 2 || misfit) {
        snprintf(Wav_Message, sizeof Wav_Message,
                 "WAV %s block align %u does not hold %u channel%s", name, align, channels,
                 channels == 1 ? "" : "s");
        return Wav_Message;
    }
    // The extensible header holds no ADPCM fields; its sub-format is taken by its block align.
    uint8_t extra[4];
    bool told = !format->Extensible && size >= 20 &&
                SampleFile_ReadAt(file, bodyAt + 16, extra, 4) && GetLE16(extra) >= 2;
    if (encoding == Pcm_MsAdpcm && !told) {
        return "WAV ADPCM format chunk without its coefficients";
    }
    if (told && GetLE16(extra + 2) != blocks->PerBlock) {
        snprintf(Wav_Message, sizeof Wav_Message,
                 "WAV %s block align %u does not hold %u points a block", name, align,
                 unsigned(GetLE16(extra + 2)));
        return Wav_Message;
    }
    if (encoding == Pcm_ImaAdpcm) {
        return nullptr;
    }
    uint8_t count[2];
    if (size < 22 || !SampleFile_ReadAt(file, bodyAt + 20, count, 2)) {
        return "WAV ADPCM format chunk without its coefficients";
    }
    unsigned coefficients = GetLE16(count);
    uint8_t pairs[256 * 4];
    if (coefficients < 1 || coefficients > 256 || size < 22 + 4 * coefficients ||
        !SampleFile_ReadAt(file, bodyAt + 22, pairs, 4 * coefficients)) {
        return "WAV ADPCM format chunk without its coefficients";
    }
    blocks->Coefficients = int(coefficients);
    for (unsigned i = 0; i < coefficients; i++) {
        blocks->Coefficient[i][0] = int16_t(GetLE16(pairs + 4 * i));
        blocks->Coefficient[i][1] = int16_t(GetLE16(pairs + 4 * i + 2));
    }
    return nullptr;
}

// The points `bytes` bytes of ADPCM blocks hold, a short last block with them.
static uint64_t Wav_BlockPoints(const Pcm_Format *pcm, const Pcm_Blocks *blocks, uint32_t bytes) {
    uint32_t rest = Pcm_FramesPerBlock(pcm->Encoding, pcm->Channels, bytes % blocks->BlockBytes);
    return uint64_t(bytes / blocks->BlockBytes) * blocks->PerBlock +
           (rest > blocks->PerBlock ? blocks->PerBlock : rest);
}

// Notes a data chunk that claims more points than were read from it.
static void Wav_NoteCut(uint32_t claimed, uint32_t held) {
    if (held < claimed) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = held;
        SoundInfo.PointsClaimed = claimed;
    }
}

// The sample screen's reading of the data: 8-bit points made signed, 16-bit ones as stored.
static int Wav_ReadPlain(FILE *file, long dataAt, uint32_t dataSize, long fileSize, uint16_t bits) {
    // A declared size can be anything up to 4 GiB: the buffer holds what the file still has.
    uint32_t count = dataSize;
    uint32_t left = Wav_BytesFrom(fileSize, dataAt + 8);
    if (count > left) {
        count = left;
    }
    // malloc(0) may give null, which is no failure here: an empty sample still gets a buffer.
    uint8_t *bytes = static_cast<uint8_t *>(SampleAlloc(count == 0 ? 1 : count));
    if (bytes == nullptr) {
        return SampleFile_FailLoad(file, "Unable to allocate memory for the WAV sample!");
    }
    size_t got = fseek(file, dataAt + 8, SEEK_SET) == 0 ? fread(bytes, 1, count, file) : 0;

    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(bytes);
    sample->Data16 = reinterpret_cast<int16_t *>(bytes);
    if (bits == 16) {
        sample->Kind = Kind_WAV16;
        sample->Length = static_cast<uint32_t>(got / 2);
        // On a little-endian machine the stored words are the points already.
        if constexpr (std::endian::native != std::endian::little) {
            for (uint32_t i = 0; i < sample->Length; i++) {
                sample->Data16[i] = static_cast<int16_t>(GetLE16(bytes + 2 * i));
            }
        }
    } else {
        sample->Kind = Kind_WAV8;
        sample->Length = static_cast<uint32_t>(got);
        for (uint32_t i = 0; i < sample->Length; i++) {
            bytes[i] = static_cast<uint8_t>(bytes[i] + 128);
        }
    }
    Wav_NoteCut(dataSize / (bits == 16 ? 2u : 1u), sample->Length);
    return 0;
}

// harmola-tune's reading of any other format: the mean of the channels as 16-bit points,
// decoded a block at a time so that only the points take memory.
static int Wav_ReadWide(FILE *file, long dataAt, uint32_t dataSize, long fileSize,
                        const Pcm_Format *pcm) {
    uint32_t frameBytes = Pcm_FrameBytes(pcm);
    uint32_t count = dataSize;
    uint32_t left = Wav_BytesFrom(fileSize, dataAt + 8);
    if (count > left) {
        count = left;
    }
    // A frame holds 2 bytes or more, so the points never need more than the data holds.
    uint32_t frames = count / frameBytes;
    int failed = SampleFile_ReadPoints(file, dataAt + 8, frames, pcm,
                                       "Unable to allocate memory for the WAV sample!");
    if (failed == 0) {
        Wav_NoteCut(dataSize / frameBytes, Instrument.Samples[0].Length);
    }
    return failed;
}

// harmola-tune's reading of ADPCM: a block at a time, the mean of the channels as 16-bit points.
static int Wav_ReadAdpcm(FILE *file, long dataAt, uint32_t dataSize, long fileSize,
                         const Pcm_Format *pcm, const Pcm_Blocks *blocks) {
    uint32_t count = dataSize;
    uint32_t left = Wav_BytesFrom(fileSize, dataAt + 8);
    if (count > left) {
        count = left;
    }
    const char *memory = "Unable to allocate memory for the WAV sample!";
    uint64_t frames = Wav_BlockPoints(pcm, blocks, count);
    if (frames > UINT32_MAX) {
        return SampleFile_FailLoad(file, memory);
    }
    int16_t *points = static_cast<int16_t *>(SampleAlloc(frames == 0 ? 1 : size_t(frames) * 2));
    uint8_t *block = static_cast<uint8_t *>(malloc(blocks->BlockBytes));
    if (points == nullptr || block == nullptr) {
        free(points);
        free(block);
        return SampleFile_FailLoad(file, memory);
    }
    uint32_t done = 0;
    bool bad = false;
    if (fseek(file, dataAt + 8, SEEK_SET) == 0) {
        uint32_t read = 0;
        while (read < count && !bad) {
            uint32_t want = count - read < blocks->BlockBytes ? count - read : blocks->BlockBytes;
            uint32_t got = static_cast<uint32_t>(fread(block, 1, want, file));
            long decoded = Pcm_DecodeBlock(pcm, blocks, block, got, points + done);
            // A block can never give more points than were counted for its bytes.
            bad = decoded < 0;
            done += decoded < 0 ? 0 : uint32_t(decoded);
            read += got;
            if (got < want) {
                break;
            }
        }
    }
    free(block);
    if (bad) {
        free(points);
        return SampleFile_FailLoad(file, "WAV ADPCM block names a predictor its format lacks");
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Kind = Kind_WAV16;
    sample->Length = done;
    uint64_t claimed = Wav_BlockPoints(pcm, blocks, dataSize);
    Wav_NoteCut(claimed > UINT32_MAX ? UINT32_MAX : uint32_t(claimed), done);
    return 0;
}

void Wav_TakeSampler(const uint8_t *body, uint32_t held, long at, uint32_t length) {
    if (held < 36) {
        PatchSource.RootKeyCut = true;
        return;
    }
    if (at + 12 <= 0x7FFFFFF0L) {
        Patch_Field note =
            Patch_NewField(Holds_UnityNote, Coding_LE, 4, uint32_t(at + 12), body + 12);
        Patch_Field fraction =
            Patch_NewField(Holds_PitchFraction, Coding_LE, 4, uint32_t(at + 16), body + 16);
        Patch_AddField(&note);
        Patch_AddField(&fraction);
    }
    uint32_t note = GetLE32(body + 12);
    if (note <= 127) {
        SoundInfo.HasRootKey = true;
        SoundInfo.RootKey = static_cast<int>(note);
        // The pitch fraction is an unsigned fraction of a semitone.
        SoundInfo.RootCents = GetLE32(body + 16) / 4294967296.0 * 100.0;
    }
    uint32_t loops = GetLE32(body + 28);
    // Safe: a loop that passes this check lies within the 60 bytes the caller holds.
    if (loops == 0 || uint64_t(loops) * 24 > held - 36) {
        return;
    }
    const uint8_t *loop = body + 36;
    uint32_t type = GetLE32(loop + 4);
    uint32_t start = GetLE32(loop + 8);
    uint32_t end = GetLE32(loop + 12);
    if (type > 2 || start > end || end >= length) {
        return;
    }
    SoundInfo.HasLoop = true;
    SoundInfo.LoopStart = start;
    SoundInfo.LoopEnd = end;
    SoundInfo.LoopType = type == 0   ? SoundLoop_Forward
                         : type == 1 ? SoundLoop_Alternating
                                     : SoundLoop_Backward;
}

// The root key and first loop of the first smpl chunk, each when it is whole and the loop lies
// within the `length` points; anything else there is left unread.
static void Wav_ReadSampler(FILE *file, long fileSize, long formStart, uint32_t length) {
    long at = 0;
    uint32_t size = 0;
    if (!Wav_FindChunk(file, fileSize, formStart, "smpl", 0, true, &at, &size)) {
        return;
    }
    uint32_t held = Wav_BytesFrom(fileSize, at + 8);
    if (held > size) {
        held = size;
    }
    uint8_t body[Wav_SamplerBytes];
    uint32_t want = held < Wav_SamplerBytes ? held : uint32_t(Wav_SamplerBytes);
    if (!SampleFile_ReadAt(file, at + 8, body, want)) {
        held = 0;
    }
    Wav_TakeSampler(body, held, at + 8, length);
}

// An inst chunk's gain and key and velocity ranges, told behind the kind where they are not the
// neutral ones (0 dB, every key, every velocity): "WAV, 16-bits mono, inst -3 dB keys 36-48".
// The plain reading tells no kind.
static void Wav_TellInst(const uint8_t *inst) {
    size_t used = strlen(SoundInfo.Kind);
    char told[48] = "";
    int length = 0;
    int gain = int8_t(inst[2]);
    if (gain != 0) {
        length += snprintf(told + length, sizeof told - size_t(length), " %+d dB", gain);
    }
    if (inst[3] != 0 || inst[4] != 127) {
        length += snprintf(told + length, sizeof told - size_t(length), " keys %u-%u",
                           unsigned(inst[3]), unsigned(inst[4]));
    }
    if (inst[5] != 1 || inst[6] != 127) {
        snprintf(told + length, sizeof told - size_t(length), " vel %u-%u", unsigned(inst[5]),
                 unsigned(inst[6]));
    }
    if (used == 0 || told[0] == 0) {
        return;
    }
    snprintf(SoundInfo.Kind + used, sizeof SoundInfo.Kind - used, ", inst%s", told);
}

void Wav_TakeInst(const uint8_t *inst, uint32_t held, long at) {
    if (held < 7) {
        PatchSource.RootKeyCut = true;
        return;
    }
    Wav_TellInst(inst);
    if (at <= 0x7FFFFFF0L) {
        Patch_Field note = Patch_NewField(Holds_InstNote, Coding_LE, 1, uint32_t(at), inst);
        Patch_Field fine =
            Patch_NewField(Holds_InstFineTune, Coding_LE, 1, uint32_t(at + 1), inst + 1);
        Patch_AddField(&note);
        Patch_AddField(&fine);
    }
    // The fine tune hits the note: a sound 5 cents sharp of it has fine tune -5.
    int fine = int8_t(inst[1]);
    if (SoundInfo.HasRootKey || inst[0] > 127 || fine < -50 || fine > 50 ||
        (inst[0] == 0 && fine > 0)) {
        return;
    }
    SoundInfo.HasRootKey = true;
    SoundInfo.RootKey = fine > 0 ? inst[0] - 1 : inst[0];
    SoundInfo.RootCents = fine > 0 ? 100 - fine : -fine;
}

// The unshifted note and fine tune of the first inst chunk, patched beside smpl's root key so
// that the file says one root.
static void Wav_ReadInst(FILE *file, long fileSize, long formStart) {
    long at = 0;
    uint32_t size = 0;
    if (!Wav_FindChunk(file, fileSize, formStart, "inst", 0, true, &at, &size)) {
        return;
    }
    uint8_t inst[7];
    if (size < 7 || !SampleFile_ReadAt(file, at + 8, inst, 7)) {
        size = 0;
    }
    Wav_TakeInst(inst, size, at + 8);
}

// The fields of the rate and the byte rate, 12 to 19 bytes into the format chunk at `formatAt`;
// the byte rate is the rate times `frameBytes` over `per` (ADPCM's points a block, else 0). A
// patch offset must fit in 31 bits.
static void Wav_AddRates(long formatAt, const Wav_Format *format, int byteRate, uint32_t frameBytes,
                         uint32_t per) {
    bool far = formatAt > 0x7FFFFFFFL - 20;
    long first = formatAt + 12;
    uint32_t at = first > long(UINT32_MAX - 8) ? UINT32_MAX - 8 : uint32_t(first);
    Patch_Field rate = Patch_NewField(Holds_Rate, Coding_LE, 4, at, format->Rates);
    Patch_Field bytes = Patch_NewField(byteRate, Coding_LE, 4, at + 4, format->Rates + 4);
    rate.Far = far;
    bytes.Far = far;
    bytes.Scale = frameBytes;
    bytes.Per = per;
    Patch_AddField(&rate);
    Patch_AddField(&bytes);
}

int LoadWAV(const char *fileName) {
    memset(&SoundInfo, 0, sizeof SoundInfo);
    long fileSize;
    FILE *file = SampleFile_Open(fileName, "Unable to open the WAV file for reading!", &fileSize);
    if (file == nullptr) {
        return 1;
    }

    uint8_t riff[4];
    if (!SampleFile_ReadAt(file, 0, riff, 4) || !IsTag(riff, "RIFF")) {
        InstrumentCause = Cause_NotWav;
        return SampleFile_FailLoad(file, "The WAV file has not the RIFF signature!");
    }
    long form = 0;
    uint32_t size = 0;
    if (!Wav_FindChunk(file, fileSize, 4, "WAVE", 4, false, &form, &size)) {
        return SampleFile_FailLoad(file, "Can't find the WAVE chunk in the WAV file!");
    }
    long formStart = form + 8;
    // A form elsewhere than behind "RIFF" has no size that a new chunk could grow.
    if (form == 4) {
        uint8_t sizeRead[4];
        PutLE32(sizeRead, size);
        Patch_Field formSize = Patch_NewField(Holds_FormSize, Coding_LE, 4, 4, sizeRead);
        Patch_AddField(&formSize);
    }

    long formatAt = 0;
    uint32_t formatSize = 0;
    Wav_Format format;
    if (!Wav_FindChunk(file, fileSize, formStart, "fmt ", 0, true, &formatAt, &formatSize) ||
        !Wav_ReadFormat(file, formatAt + 8, formatSize, &format)) {
        return SampleFile_FailLoad(file, "Can't find the fmt (format) chunk in the WAV file!");
    }

    // The format chunk is taken as 16 bytes when it declares fewer.
    uint32_t formatBody = formatSize < 16 ? 16 : formatSize;
    long afterFormat = formatAt + 8 + long(formatBody) + long(formatBody & 1u);
    bool screen =
        format.Tag == Wav_Pcm && format.Channels == 1 && (format.Bits == 8 || format.Bits == 16);
    Pcm_Format pcm = Wav_PcmFormat(&format);
    long dataAt = 0;
    uint32_t dataSize = 0;
    int failed;
    if (!InstrumentWide || screen) {
        if (format.Tag != Wav_Pcm) {
            return SampleFile_FailLoad(file, "Can't process non-PCM WAV samples!");
        }
        if (format.Channels != 1) {
            return SampleFile_FailLoad(file, "Can't process non-mono samples!");
        }
        // A file the reader always read is walked as it always was: behind 16 bytes of format
        // and without pad bytes. Only when that finds no data is the chunks' own layout taken.
        bool always = formatAt == formStart && !format.Extensible;
        if (!(always &&
              Wav_FindChunk(file, fileSize, formatAt + 24, "data", 0, false, &dataAt, &dataSize)) &&
            !Wav_FindChunk(file, fileSize, afterFormat, "data", 0, true, &dataAt, &dataSize)) {
            return SampleFile_FailLoad(file, "Can't find the data chunk in the WAV file!");
        }
        if (format.Bits != 8 && format.Bits != 16) {
            return SampleFile_FailLoad(file,
                                       "Only 8-bits and 16-bits WAV samples can be processed!");
        }
        failed = Wav_ReadPlain(file, dataAt, dataSize, fileSize, format.Bits);
        // The sample screen's byte rate: twice the rate for 16 bits, in 32 bits as it wraps.
        Wav_AddRates(formatAt, &format, Holds_ByteRateWrap, format.Bits / 8u, 0);
    } else {
        const char *refusal = Wav_WideRefusal(&format);
        if (refusal != nullptr) {
            return SampleFile_FailLoad(file, refusal);
        }
        bool adpcm = format.Tag == Wav_ImaAdpcm || format.Tag == Wav_MsAdpcm;
        Pcm_Blocks blocks;
        if (adpcm) {
            refusal = Wav_ReadBlocks(file, formatAt + 8, formatSize, &format, &blocks);
            if (refusal != nullptr) {
                return SampleFile_FailLoad(file, refusal);
            }
        }
        if (!Wav_FindChunk(file, fileSize, afterFormat, "data", 0, true, &dataAt, &dataSize)) {
            return SampleFile_FailLoad(file, "Can't find the data chunk in the WAV file!");
        }
        if (adpcm) {
            failed = Wav_ReadAdpcm(file, dataAt, dataSize, fileSize, &pcm, &blocks);
            Wav_AddRates(formatAt, &format, Holds_ByteRate, format.BlockAlign, blocks.PerBlock);
        } else {
            failed = Wav_ReadWide(file, dataAt, dataSize, fileSize, &pcm);
            Wav_AddRates(formatAt, &format, Holds_ByteRate, format.BlockAlign, 0);
        }
    }
    if (failed != 0) {
        return failed;
    }

    if (InstrumentWide) {
        Pcm_KindText("WAV", &pcm, SoundInfo.Kind, int(sizeof SoundInfo.Kind));
    }
    Wav_ReadSampler(file, fileSize, formStart, Instrument.Samples[0].Length);
    Wav_ReadInst(file, fileSize, formStart);
    fclose(file);
    SampleFreq = format.Rate;
    Instrument.SampleCount = 1;
    PatchSource.Kind = File_WAV;
    return 0;
}

int SaveWAV(const char *fileName) {
    return SampleFile_Save(fileName, "Error opening the WAV file for writing.");
}
