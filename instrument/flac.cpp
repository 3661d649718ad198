// FLAC files: harmola-tune's reading of their sound through libFLAC, the root key and loop of the
// RIFF smpl chunk that an APPLICATION block "riff" keeps, and the padding a root key can go into.
#include "instrument/flac.h"

#include <FLAC/stream_decoder.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/pcm.h"
#include "instrument/sample_file.h"
#include "instrument/wav.h"
#include "platform/host_files.h"

// Metadata block types.
enum { Flac_StreamInfo = 0, Flac_Padding = 1, Flac_Application = 2, Flac_Invalid = 127 };

// What the metadata blocks say: STREAMINFO's numbers, and where the first smpl and inst chunks
// of the blocks "riff" lie (their body's offset and the bytes it holds within its block).
struct Flac_Metadata {
    uint32_t Rate;
    int Channels;
    int Bits;
    uint64_t Total; // frames, 0 when unknown
    long SamplerAt;
    uint32_t SamplerHeld;
    long InstAt;
    uint32_t InstHeld;
};

// The decoding under way: STREAMINFO's shape, the points so far, and what went wrong.
struct Flac_Decoding {
    FILE *File;
    Pcm_Format Pcm; // the points of a frame, packed little-endian into whole bytes
    int Bits;       // STREAMINFO's bits per point, Pcm.Bits or fewer
    uint64_t Total; // STREAMINFO's frames, 0 when unknown
    int16_t *Points;
    uint32_t Count;
    uint32_t Capacity;
    bool Direct; // Points is the sample's own buffer, of STREAMINFO's total: it never grows
    bool NoMemory;
    bool Mismatch; // a frame of other channels or bits than STREAMINFO's, or beyond its total
    bool Damaged;  // libFLAC found a frame it could not trust
    bool Resumed;  // and decoded another one after it: the damage lies within the stream
};

static char Flac_Message[80];

static uint32_t Flac_Get24(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
}

// Where the "fLaC" signature stands: 0, or behind an ID3v2 tag (libFLAC skips one). -1 when
// the file has no signature there.
static long Flac_Signature(FILE *file) {
    uint8_t head[10];
    long at = 0;
    if (SampleFile_ReadAt(file, 0, head, 10) && head[0] == 'I' && head[1] == 'D' &&
        head[2] == '3') {
        // A syncsafe size of 28 bits, behind a 10-byte header, and a footer of 10 when flagged.
        uint32_t size = uint32_t(head[6] & 0x7F) << 21 | uint32_t(head[7] & 0x7F) << 14 |
                        uint32_t(head[8] & 0x7F) << 7 | uint32_t(head[9] & 0x7F);
        at = 10 + long(size) + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    uint8_t tag[4];
    return SampleFile_ReadAt(file, at, tag, 4) && IsTag(tag, "fLaC") ? at : -1;
}

// STREAMINFO's body: the rate (20 bits), channels (3 bits, less one), bits per point (5 bits,
// less one) and total frames (36 bits), 10 bytes in.
static void Flac_TakeStreamInfo(const uint8_t *body, Flac_Metadata *meta) {
    const uint8_t *p = body + 10;
    meta->Rate = uint32_t(p[0]) << 12 | uint32_t(p[1]) << 4 | p[2] >> 4;
    meta->Channels = ((p[2] >> 1) & 7) + 1;
    meta->Bits = ((p[2] & 1) << 4 | p[3] >> 4) + 1;
    meta->Total = uint64_t(p[3] & 0x0F) << 32 | GetBE32(p + 4);
}

// An APPLICATION block at `at` of `length` bytes: when it is "riff" and holds the first smpl or
// inst chunk, where that chunk's body lies and how much of it the block holds.
static void Flac_TakeApplication(FILE *file, long at, uint32_t length, Flac_Metadata *meta) {
    uint8_t head[12];
    if (length < 12 || !SampleFile_ReadAt(file, at + 4, head, 12) || !IsTag(head, "riff")) {
        return;
    }
    uint32_t size = GetLE32(head + 8);
    uint32_t held = length - 12 < size ? length - 12 : size;
    if (IsTag(head + 4, "smpl") && meta->SamplerAt == 0) {
        meta->SamplerAt = at + 16;
        meta->SamplerHeld = held;
    } else if (IsTag(head + 4, "inst") && meta->InstAt == 0) {
        meta->InstAt = at + 16;
        meta->InstHeld = held;
    }
}

// A PADDING block at `at` of `length` bytes becomes PatchSource.Room when it is the first that a
// root key's block fits, whole or split.
static void Flac_TakePadding(FILE *file, long at, uint32_t length, bool last) {
    Patch_Room *room = &PatchSource.Room;
    enum { Body = Patch_RootBlockBytes - 4 };
    bool fits = length == Body || length >= Body + 4;
    if (room->At != 0 || !fits || at > 0x7FFFFFFFL - Patch_RoomBytes) {
        return;
    }
    uint32_t bytes = 4 + (length == Body ? uint32_t(Body) : uint32_t(Body + 4));
    if (SampleFile_ReadAt(file, at, room->Old, bytes)) {
        room->At = uint32_t(at);
        room->Length = length;
        room->Last = last;
    }
}

// Walks the metadata blocks from `at` (behind the signature) to the last, each within the file.
// Why they cannot be read, or null.
static const char *Flac_Walk(FILE *file, long fileSize, long at, Flac_Metadata *meta) {
    memset(meta, 0, sizeof *meta);
    bool first = true;
    for (;;) {
        uint8_t head[4];
        if (!SampleFile_ReadAt(file, at, head, 4)) {
            return "The FLAC file's metadata is cut short!";
        }
        int type = head[0] & 0x7F;
        bool last = (head[0] & 0x80) != 0;
        uint32_t length = Flac_Get24(head + 1);
        if (fileSize - at - 4 < long(length)) {
            return "The FLAC file's metadata is cut short!";
        }
        if (first != (type == Flac_StreamInfo) || type == Flac_Invalid) {
            return "The FLAC file's metadata blocks are not in order!";
        }
        if (type == Flac_StreamInfo) {
            uint8_t body[34];
            if (length < 34 || !SampleFile_ReadAt(file, at + 4, body, 34)) {
                return "The FLAC file's STREAMINFO block is cut short!";
            }
            Flac_TakeStreamInfo(body, meta);
        } else if (type == Flac_Application) {
            Flac_TakeApplication(file, at, length, meta);
        } else if (type == Flac_Padding) {
            Flac_TakePadding(file, at, length, last);
        }
        first = false;
        // Safe: the block lies within the file, checked above.
        at += 4 + long(length);
        if (last) {
            return nullptr;
        }
    }
}

static FLAC__StreamDecoderReadStatus Flac_Read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                               size_t *bytes, void *data) {
    Flac_Decoding *d = static_cast<Flac_Decoding *>(data);
    *bytes = fread(buffer, 1, *bytes, d->File);
    if (*bytes > 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    return ferror(d->File) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                           : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Room for `more` points beyond those decoded, doubling; false when it cannot be had.
static bool Flac_Grow(Flac_Decoding *d, uint32_t more) {
    if (d->Capacity - d->Count >= more) {
        return true;
    }
    if (d->Direct || UINT32_MAX - d->Count < more) {
        return false;
    }
    uint64_t want = uint64_t(d->Capacity) * 2;
    if (want < uint64_t(d->Count) + more) {
        want = uint64_t(d->Count) + more;
    }
    want = want > UINT32_MAX ? UINT32_MAX : want;
    void *grown = realloc(d->Points, size_t(want) * 2);
    if (grown == nullptr) {
        return false;
    }
    d->Points = static_cast<int16_t *>(grown);
    d->Capacity = uint32_t(want);
    return true;
}

// A frame's points packed as the PCM reader reads them, in whole bytes of the width, a block
// at a time, and decoded into the channels' mean.
static FLAC__StreamDecoderWriteStatus Flac_Write(const FLAC__StreamDecoder *,
                                                 const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *data) {
    Flac_Decoding *d = static_cast<Flac_Decoding *>(data);
    int channels = d->Pcm.Channels;
    uint32_t frames = frame->header.blocksize;
    d->Resumed = d->Resumed || d->Damaged;
    bool beyond = d->Total != 0 && d->Count + uint64_t(frames) > d->Total;
    if (int(frame->header.channels) != channels || int(frame->header.bits_per_sample) != d->Bits ||
        beyond) {
        d->Mismatch = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (!Flac_Grow(d, frames)) {
        d->NoMemory = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    int width = d->Pcm.Bits / 8;
    int shift = d->Pcm.Bits - d->Bits;
    uint8_t block[4096]; // whole frames of at most 8 channels of 4 bytes
    uint32_t perBlock = uint32_t(sizeof block) / uint32_t(width * channels);
    for (uint32_t done = 0; done < frames;) {
        uint32_t count = frames - done < perBlock ? frames - done : perBlock;
        uint8_t *p = block;
        for (uint32_t i = 0; i < count; i++) {
            for (int c = 0; c < channels; c++) {
                uint32_t value = uint32_t(buffer[c][done + i]) << shift;
                for (int b = 0; b < width; b++) {
                    *p++ = uint8_t(value >> (8 * b));
                }
            }
        }
        Pcm_Decode(&d->Pcm, block, count, d->Points + d->Count);
        d->Count += count;
        done += count;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void Flac_Error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data) {
    static_cast<Flac_Decoding *>(data)->Damaged = true;
}

// The most points a byte of frames can give: 65535 in a frame of 10 bytes or more.
static const uint64_t Flac_MostPerByte = 6554;

// Decodes the whole stream from the start of the file of `fileSize` bytes into Samples[0]: into
// a buffer of STREAMINFO's total where the file could hold that many, else into one that grows
// and is copied into the sample's once the count is known. 0, or the readers' failure (file
// closed).
static int Flac_Decode(FILE *file, long fileSize, const Flac_Metadata *meta) {
    const char *memory = "Unable to allocate memory for the FLAC sample!";
    Flac_Decoding d;
    memset(&d, 0, sizeof d);
    // Safe: LoadFLAC refuses a total beyond 32 bits.
    if (meta->Total != 0 && meta->Total <= uint64_t(fileSize) * Flac_MostPerByte) {
        d.Points = static_cast<int16_t *>(SampleAlloc(size_t(meta->Total) * 2));
        if (d.Points == nullptr) {
            return SampleFile_FailLoad(file, memory);
        }
        d.Direct = true;
        d.Capacity = uint32_t(meta->Total);
    }
    d.File = file;
    d.Bits = meta->Bits;
    d.Total = meta->Total;
    d.Pcm.Encoding = Pcm_Integer;
    d.Pcm.Bits = (meta->Bits + 7) / 8 * 8;
    d.Pcm.Channels = meta->Channels;
    d.Pcm.BigEndian = false;
    d.Pcm.Unsigned8 = false;
    FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) {
        free(d.Points);
        return SampleFile_FailLoad(file, memory);
    }
    rewind(file);
    bool done = FLAC__stream_decoder_init_stream(decoder, Flac_Read, nullptr, nullptr, nullptr,
                                                 nullptr, Flac_Write, nullptr, Flac_Error,
                                                 &d) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    const char *failure = nullptr;
    if (d.NoMemory) {
        failure = memory;
    } else if (d.Mismatch) {
        failure = "The FLAC file's frames do not match its STREAMINFO block!";
    } else if (d.Resumed || !done) {
        // Damage with no frame behind it is where a download was cut short, or a tag or other
        // bytes follow the last frame: what came before it is the sound, as for a WAV file.
        failure = "The FLAC file's audio is damaged!";
    }
    int16_t *points = d.Direct ? d.Points : nullptr;
    if (failure == nullptr && !d.Direct) {
        points = static_cast<int16_t *>(SampleAlloc(d.Count == 0 ? 1 : size_t(d.Count) * 2));
        if (points == nullptr) {
            failure = memory;
        } else if (d.Count > 0) {
            memcpy(points, d.Points, size_t(d.Count) * 2);
        }
    }
    if (!d.Direct || failure != nullptr) {
        free(d.Points);
    }
    if (failure != nullptr) {
        return SampleFile_FailLoad(file, failure);
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Kind = Kind_WAV16;
    sample->Length = d.Count;
    if (meta->Total > d.Count) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = d.Count;
        SoundInfo.PointsClaimed = meta->Total > UINT32_MAX ? UINT32_MAX : uint32_t(meta->Total);
    }
    return 0;
}

// The smpl and inst chunks that the walk found, read as the WAV reader reads them.
static void Flac_ReadChunks(FILE *file, const Flac_Metadata *meta) {
    if (meta->SamplerAt != 0) {
        uint8_t body[Wav_SamplerBytes];
        uint32_t held = meta->SamplerHeld;
        uint32_t want = held < Wav_SamplerBytes ? held : uint32_t(Wav_SamplerBytes);
        if (!SampleFile_ReadAt(file, meta->SamplerAt, body, want)) {
            held = 0;
        }
        Wav_TakeSampler(body, held, meta->SamplerAt, Instrument.Samples[0].Length);
    }
    if (meta->InstAt != 0) {
        uint8_t inst[7];
        uint32_t held = meta->InstHeld;
        if (held < 7 || !SampleFile_ReadAt(file, meta->InstAt, inst, 7)) {
            held = 0;
        }
        Wav_TakeInst(inst, held, meta->InstAt);
    }
}

int LoadFLAC(const char *fileName) {
    memset(&SoundInfo, 0, sizeof SoundInfo);
    if (!InstrumentWide) {
        return SampleFile_FailLoad(nullptr, "Harmola can load only XI or WAV files!");
    }
    long fileSize;
    FILE *file = SampleFile_Open(fileName, "Unable to open the FLAC file for reading!", &fileSize);
    if (file == nullptr) {
        return 1;
    }
    long signature = Flac_Signature(file);
    if (signature < 0) {
        return SampleFile_FailLoad(file, "The FLAC file has not the fLaC signature!");
    }
    Flac_Metadata meta;
    const char *refusal = Flac_Walk(file, fileSize, signature + 4, &meta);
    if (refusal != nullptr) {
        return SampleFile_FailLoad(file, refusal);
    }
    if (meta.Rate == 0) {
        return SampleFile_FailLoad(file, "The FLAC file's STREAMINFO block names no rate!");
    }
    if (meta.Bits < 4) {
        snprintf(Flac_Message, sizeof Flac_Message, "%d-bits FLAC is not supported", meta.Bits);
        return SampleFile_FailLoad(file, Flac_Message);
    }
    if (meta.Total > UINT32_MAX) {
        return SampleFile_FailLoad(file, "The FLAC file holds more points than can be analysed!");
    }
    if (Flac_Decode(file, fileSize, &meta) != 0) {
        return 1;
    }
    Pcm_Format kind;
    memset(&kind, 0, sizeof kind);
    kind.Encoding = Pcm_Integer;
    kind.Bits = meta.Bits;
    kind.Channels = meta.Channels;
    Pcm_KindText("FLAC", &kind, SoundInfo.Kind, int(sizeof SoundInfo.Kind));
    Flac_ReadChunks(file, &meta);
    fclose(file);
    SampleFreq = meta.Rate;
    Instrument.SampleCount = 1;
    PatchSource.Kind = File_FLAC;
    return 0;
}

int SaveFLAC(const char *fileName) {
    return SampleFile_Save(fileName, "Error opening the FLAC file for writing.");
}
