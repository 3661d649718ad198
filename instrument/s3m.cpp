// ScreamTracker 3 modules as banks: each instrument slot's sample, tuned by its C2Spd.
//
// The layout: a 96-byte header ("SCRM" at 0x2C; at 0x20 the counts of orders, instruments and
// patterns; at 0x2A the sample format, 1 signed, 2 unsigned), the orders, then a parapointer
// (offset / 16) per instrument. An instrument's 80-byte header: its type (0 empty, 1 sample, 2 to
// 7 AdLib), at 0x0D the 24-bit parapointer of its points (high byte first, then a little-endian
// word), its length, loop start and loop end in points, at 0x1E the packing (0 none), at 0x1F the
// flags (1 loop, 2 stereo, 4 16-bit), at 0x20 C2Spd (32 bits, of which ScreamTracker plays the
// low 16), at 0x30 its name. A stereo sample holds its left points, then its right.
#include <cstdlib>
#include <cstring>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"

enum { S3M_Head = 0x60, S3M_SampleHead = 0x50 };

static struct {
    long Size;
    int Count;          // instrument slots
    uint16_t *Pointers; // their parapointers
    bool Signed;        // the points are signed (format 1), else unsigned
    char Title[23];
} S3M;

int S3M_Open(FILE *file, long size) {
    memset(&S3M, 0, sizeof S3M);
    uint8_t head[S3M_Head];
    if (fread(head, 1, S3M_Head, file) != S3M_Head) {
        return SampleFile_FailLoad(nullptr, "The S3M file is damaged: its header is cut short.");
    }
    if (!IsTag(head + 0x2C, "SCRM")) {
        return SampleFile_FailLoad(nullptr, "The file is not a ScreamTracker 3 module.");
    }
    uint32_t orders = GetLE16(head + 0x20);
    uint32_t count = GetLE16(head + 0x22);
    // Safe: both counts are 16-bit, so the tables end well within 32 bits.
    if (uint64_t(S3M_Head) + orders + 2 * count > uint64_t(size)) {
        return SampleFile_FailLoad(nullptr, "The S3M file is damaged: its tables are cut short.");
    }
    uint8_t *table = static_cast<uint8_t *>(malloc(count == 0 ? 1 : 2 * size_t(count)));
    if (table == nullptr) {
        return SampleFile_FailLoad(nullptr, "Unable to allocate memory for the S3M file's tables!");
    }
    if (fseek(file, long(S3M_Head + orders), SEEK_SET) != 0 ||
        fread(table, 2, count, file) != count) {
        free(table);
        return SampleFile_FailLoad(nullptr, "The S3M file is damaged: its tables are cut short.");
    }
    // Decoded in place: each little-endian pair becomes the parapointer it spells.
    S3M.Pointers = reinterpret_cast<uint16_t *>(table);
    for (uint32_t i = 0; i < count; i++) {
        uint16_t value = GetLE16(table + 2 * i);
        memcpy(table + 2 * i, &value, 2);
    }
    S3M.Size = size;
    S3M.Count = int(count);
    S3M.Signed = GetLE16(head + 0x2A) == 1;
    SampleFile_Name(head, 28, S3M.Title, int(sizeof S3M.Title));
    return 0;
}

int S3M_Count() { return S3M.Count; }

// One point as stored: 8 or 16 bits, signed or unsigned, as 16 bits signed.
static int S3M_Point(const uint8_t *bytes, bool wide) {
    int value = wide ? GetLE16(bytes) : bytes[0] << 8;
    if (!S3M.Signed) {
        value ^= 0x8000;
    }
    return int16_t(uint16_t(value));
}

// Reads `frames` frames at `at`, `width` bytes a point, adding them into `points` (or putting
// them there when `add` is false); what the file does not hold is left as it is. The frames read.
static uint32_t S3M_Read(FILE *file, uint64_t at, uint32_t frames, int width, bool add,
                         int32_t *points) {
    uint64_t left = uint64_t(S3M.Size) > at ? uint64_t(S3M.Size) - at : 0;
    uint32_t held = left / uint64_t(width) < frames ? uint32_t(left / uint64_t(width)) : frames;
    if (held == 0 || fseek(file, long(at), SEEK_SET) != 0) {
        return 0;
    }
    uint8_t block[4096];
    uint32_t perBlock = uint32_t(sizeof block) / uint32_t(width), done = 0;
    while (done < held) {
        uint32_t want = held - done < perBlock ? held - done : perBlock;
        uint32_t read = uint32_t(fread(block, size_t(width), want, file));
        for (uint32_t i = 0; i < read; i++) {
            int point = S3M_Point(block + size_t(width) * i, width == 2);
            points[done + i] = add ? points[done + i] + point : point;
        }
        done += read;
        if (read < want) {
            break;
        }
    }
    return done;
}

// The sample's points into Samples[0] as 16-bit mono points, a stereo one's the mean of its two
// (halves away from zero); DataCut when the file holds fewer frames than it claims.
static int S3M_ReadPoints(FILE *file, uint64_t at, uint32_t frames, int width, bool stereo) {
    uint64_t left = uint64_t(S3M.Size) > at ? uint64_t(S3M.Size) - at : 0;
    uint64_t perChannel = uint64_t(frames) * uint64_t(width);
    // A stereo sample's frames are whole only as far as its right points reach.
    uint64_t bytes = stereo ? (left > perChannel ? left - perChannel : 0) : left;
    uint32_t held = bytes / uint64_t(width) < frames ? uint32_t(bytes / uint64_t(width)) : frames;
    int32_t *sums = static_cast<int32_t *>(malloc(held == 0 ? 4 : size_t(held) * 4));
    int16_t *points = static_cast<int16_t *>(SampleAlloc(held == 0 ? 2 : size_t(held) * 2));
    if (sums == nullptr || points == nullptr) {
        free(sums);
        free(points);
        return SampleFile_FailLoad(nullptr, "Unable to allocate memory for an S3M sample!");
    }
    uint32_t done = S3M_Read(file, at, held, width, false, sums);
    if (stereo) {
        done = S3M_Read(file, at + perChannel, done, width, true, sums);
    }
    for (uint32_t i = 0; i < done; i++) {
        int32_t sum = sums[i];
        points[i] = int16_t(stereo ? (sum + (sum < 0   ? -1
                                             : sum > 0 ? 1
                                                       : 0) *
                                                (sum & 1)) /
                                         2
                                   : sum);
    }
    free(sums);
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Length = done;
    if (done < frames) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = done;
        SoundInfo.PointsClaimed = frames;
    }
    return 0;
}

// The rate ScreamTracker plays: the low 16 bits of C2Spd, 8363 for none, at least 1024.
static uint32_t S3M_Rate(uint32_t c2spd) {
    uint32_t rate = c2spd & 0xFFFFu;
    return rate == 0 ? 8363 : rate < 1024 ? 1024 : rate;
}

int S3M_Load(FILE *file, int index) {
    if (index < 0 || index >= S3M.Count) {
        return 1;
    }
    SampleInfo *sample = &Instrument.Samples[0];
    Instrument.SampleCount = 1;
    memcpy(Instrument.Name, S3M.Title, sizeof Instrument.Name);
    sample->Kind = Kind_WAV16;
    BankEntry.Number = index + 1;
    BankEntry.What = Bank_Empty;
    uint64_t at = uint64_t(S3M.Pointers[index]) * 16;
    if (at == 0) {
        return 0; // a slot that points at the file's own header has no instrument
    }
    uint8_t head[S3M_SampleHead];
    if (at + S3M_SampleHead > uint64_t(S3M.Size) || fseek(file, long(at), SEEK_SET) != 0 ||
        fread(head, 1, S3M_SampleHead, file) != S3M_SampleHead) {
        return SampleFile_FailLoad(nullptr,
                                   "The S3M file is damaged: a sample's header lies past its end.");
    }
    SampleFile_Name(head + 0x30, 28, BankEntry.Name, int(sizeof BankEntry.Name));
    memcpy(sample->Name, BankEntry.Name, sizeof sample->Name - 1);
    if (head[0] == 0) {
        return 0;
    }
    if (head[0] != 1) {
        BankEntry.What = Bank_NotSample;
        strcpy(BankEntry.Kind, "S3M AdLib instrument");
        return 0;
    }
    int flags = head[0x1F];
    bool stereo = (flags & 2) != 0, wide = (flags & 4) != 0;
    strcpy(BankEntry.Kind, wide ? (stereo ? "S3M 16-bit stereo sample" : "S3M 16-bit sample")
                                : (stereo ? "S3M 8-bit stereo sample" : "S3M 8-bit sample"));
    uint32_t length = GetLE32(head + 0x10);
    uint32_t c2spd = GetLE32(head + 0x20);
    SampleFreq = S3M_Rate(c2spd);
    if (length == 0) {
        return 0;
    }
    if (head[0x1E] != 0) {
        BankEntry.What = Bank_Skipped;
        strcpy(BankEntry.Detail, "its points are packed, which ScreamTracker 3 does not play");
        return 0;
    }
    uint64_t dataAt = (uint64_t(head[0x0D]) << 16 | GetLE16(head + 0x0E)) * 16;
    if (S3M_ReadPoints(file, dataAt, length, wide ? 2 : 1, stereo) != 0) {
        return 1;
    }
    uint32_t loopStart = GetLE32(head + 0x14), loopEnd = GetLE32(head + 0x18);
    if ((flags & 1) != 0 && loopStart < loopEnd && loopStart < length) {
        SoundInfo.HasLoop = true;
        SoundInfo.LoopStart = loopStart;
        SoundInfo.LoopEnd = (loopEnd < length ? loopEnd : length) - 1;
        SoundInfo.LoopType = SoundLoop_Forward;
    }
    BankEntry.What = Bank_Sample;
    BankEntry.RateMin = 1024;
    BankEntry.RateMax = 65535;
    // The whole field is written, its high 16 bits cleared: ScreamTracker ignores them, but a
    // player that reads all 32 would play another rate.
    Patch_Field field = Patch_NewField(Holds_Rate, Coding_LE, 4, uint32_t(at + 0x20), head + 0x20);
    Patch_AddField(&field);
    return 0;
}

void S3M_Close() {
    free(S3M.Pointers);
    memset(&S3M, 0, sizeof S3M);
}
