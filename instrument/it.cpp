// Impulse Tracker modules (IMPM), instruments (ITI: IMPI) and samples (ITS: IMPS) as banks: each
// sample header's C5Speed is the rate at which its C-5 plays, patched in place; samples packed
// by Impulse Tracker 2.14 and 2.15 are unpacked for the analysis only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"

// The layout the format documents give: a module's header is 0xC0 bytes, then the orders, then
// the offsets of the instruments, the samples and the patterns (4 bytes each); an instrument
// (IMPI) of 554 bytes holds its name at 0x20 and its note-to-sample table at 0x40 (in the old
// instruments of before 2.00 too); a sample header (IMPS) is 0x50 bytes. An ITI file is one
// instrument followed by its sample headers, an ITS file one sample header; in every kind the
// sample pointers are offsets in the file itself.
enum {
    It_HeaderBytes = 0xC0,
    It_InstrumentBytes = 554,
    It_KeyboardAt = 0x40,
    It_SampleBytes = 0x50,
    It_MaxUsers = 4 // the instruments named in a sample's row
};

// Sample header fields.
enum {
    It_FlagsAt = 0x12,
    It_NameAt = 0x14,
    It_ConvertAt = 0x2E,
    It_LengthAt = 0x30,
    It_LoopBeginAt = 0x34,
    It_LoopEndAt = 0x38,
    It_RateAt = 0x3C,
    It_SustainBeginAt = 0x40,
    It_SustainEndAt = 0x44,
    It_PointerAt = 0x48
};

// Sample flags and convert flags.
enum {
    ItFlag_Sample = 0x01,
    ItFlag_16Bit = 0x02,
    ItFlag_Stereo = 0x04,
    ItFlag_Compressed = 0x08,
    ItFlag_Loop = 0x10,
    ItFlag_Sustain = 0x20,
    ItFlag_PingPong = 0x40,
    ItFlag_SustainPingPong = 0x80,
    ItConvert_Signed = 0x01,
    ItConvert_BigEndian = 0x02,
    ItConvert_Delta = 0x04, // a packed sample: packed as 2.15 packs, with a second delta
    ItConvert_ByteDelta = 0x08,
    ItConvert_TxWave = 0x10,
    ItConvert_Adpcm = 0xFF // ModPlug's 4-bit ADPCM
};

enum { It_Module, It_Instrument, It_Alone };

// A sample slot: where its header lies, and the instruments whose note table names it.
struct It_Slot {
    uint32_t At;
    uint16_t Users; // how many
    uint16_t User[It_MaxUsers];
    uint16_t Last; // the last to name it
};

static struct {
    int Form;  // It_
    int Count; // sample slots
    long Size; // of the file
    It_Slot *Slots;
    char Name[27];          // the module's song, the ITI file's instrument
    uint32_t InstrumentsAt; // a module's table of instruments
} It;

// One channel of a sample packed by Impulse Tracker: blocks of a 16-bit byte count and that many
// bytes of bits, read from the lowest bit of each byte up, each of which unpacks to 0x8000 bytes
// of points (or what is left of the channel's `count`). The points are deltas from the point
// before, or with 2.15's packing deltas of deltas, both starting from 0 in each block; their
// width starts at 9 bits (8-bit points) or 17 (16-bit) and is changed by values that cannot be
// points. Results of the unpacking:
enum {
    ItPack_Done = 0,
    ItPack_Cut,      // the file ends before the channel's last block
    ItPack_Short,    // a block ends before its points
    ItPack_BadWidth, // a block changes to a width that cannot be
    ItPack_Memory
};

// Where a packed block is unpacked from: a 16-bit count of bytes, then the bytes.
static uint8_t It_Block[65536];

static int It_CountPacked(FILE *file, long *at, uint32_t count, bool sixteen, uint32_t *held);

// Whether `count` bytes from `offset` lie within the file.
static bool It_Within(uint64_t offset, uint64_t count) {
    return offset <= uint64_t(It.Size) && count <= uint64_t(It.Size) - offset;
}

// The file's text of `width` bytes as a printable, NUL-terminated name of at most `size` - 1.
static void It_Text(const uint8_t *bytes, int width, char *name, int size) {
    int n = 0;
    for (int i = 0; i < width && n < size - 1 && bytes[i] != 0; i++) {
        name[n++] = bytes[i] >= 0x20 && bytes[i] < 0x7F ? char(bytes[i]) : '.';
    }
    while (n > 0 && name[n - 1] == ' ') {
        n--;
    }
    name[n] = '\0';
}

void IT_Close() {
    free(It.Slots);
    memset(&It, 0, sizeof It);
}

static int It_Fail(const char *message) {
    IT_Close();
    return SampleFile_FailLoad(nullptr, message);
}

// Checks that a sample header lies whole within the file behind its signature.
static int It_CheckSample(FILE *file, uint32_t at) {
    uint8_t head[4];
    if (!It_Within(at, It_SampleBytes)) {
        return It_Fail("The IT file is damaged: a sample header lies past its end.");
    }
    if (!SampleFile_ReadAt(file, long(at), head, 4) || !IsTag(head, "IMPS")) {
        return It_Fail("The IT file is damaged: a sample header is not where its table says.");
    }
    return 0;
}

static int It_MakeSlots(int count) {
    It.Count = count;
    if (count == 0) {
        return 0;
    }
    It.Slots = static_cast<It_Slot *>(calloc(size_t(count), sizeof(It_Slot)));
    return It.Slots == nullptr ? It_Fail("Not enough memory for the IT file's samples.") : 0;
}

// Notes that instrument `number` plays the samples its note table at `at` names.
static void It_NoteUsers(FILE *file, uint32_t at, int number) {
    uint8_t keyboard[240];
    if (!It_Within(uint64_t(at) + It_KeyboardAt, sizeof keyboard) ||
        !SampleFile_ReadAt(file, long(at) + It_KeyboardAt, keyboard, sizeof keyboard)) {
        return;
    }
    for (int k = 0; k < 120; k++) {
        int sample = keyboard[2 * k + 1];
        if (sample < 1 || sample > It.Count) {
            continue;
        }
        It_Slot *slot = &It.Slots[sample - 1];
        // The table names a sample for each of its notes: an instrument counts once.
        if (slot->Last == uint16_t(number) || slot->Users == UINT16_MAX) {
            continue;
        }
        slot->Last = uint16_t(number);
        if (slot->Users < It_MaxUsers) {
            slot->User[slot->Users] = uint16_t(number);
        }
        slot->Users++;
    }
}

// A module: its header, the table of sample headers (each checked), and the instruments' tables.
static int It_OpenModule(FILE *file) {
    uint8_t head[It_HeaderBytes];
    if (!It_Within(0, sizeof head) || !SampleFile_ReadAt(file, 0, head, sizeof head)) {
        return It_Fail("The IT file is damaged: its header is cut short.");
    }
    uint32_t orders = GetLE16(head + 0x20);
    uint32_t instruments = GetLE16(head + 0x22);
    uint32_t samples = GetLE16(head + 0x24);
    uint32_t tableAt = It_HeaderBytes + orders + 4 * instruments;
    It_Text(head + 0x04, 26, It.Name, int(sizeof It.Name));
    It.InstrumentsAt = It_HeaderBytes + orders;
    if (!It_Within(It_HeaderBytes + orders, 4 * uint64_t(instruments + samples))) {
        return It_Fail("The IT file is damaged: its table of samples is cut short.");
    }
    if (It_MakeSlots(int(samples)) != 0) {
        return 1;
    }
    uint8_t offset[4];
    for (uint32_t k = 0; k < samples; k++) {
        if (!SampleFile_ReadAt(file, long(tableAt + 4 * k), offset, 4)) {
            return It_Fail("The IT file is damaged: its table of samples is cut short.");
        }
        It.Slots[k].At = GetLE32(offset);
        // An offset of 0 would be the module's own header: the slot holds nothing.
        if (It.Slots[k].At != 0 && It_CheckSample(file, It.Slots[k].At) != 0) {
            return 1;
        }
    }
    // The instruments only name the samples they play, for the rows: one that lies is passed by.
    for (uint32_t i = 0; i < instruments; i++) {
        uint8_t at[4];
        uint8_t sign[4];
        if (SampleFile_ReadAt(file, long(It_HeaderBytes + orders + 4 * i), at, 4) &&
            GetLE32(at) != 0 && It_Within(GetLE32(at), 4) &&
            SampleFile_ReadAt(file, long(GetLE32(at)), sign, 4) && IsTag(sign, "IMPI")) {
            It_NoteUsers(file, GetLE32(at), int(i + 1));
        }
    }
    return 0;
}

// An ITI file: the instrument, then as many sample headers as it says it has.
static int It_OpenInstrument(FILE *file) {
    uint8_t head[It_InstrumentBytes];
    if (!It_Within(0, sizeof head) || !SampleFile_ReadAt(file, 0, head, sizeof head)) {
        return It_Fail("The ITI file is damaged: its instrument header is cut short.");
    }
    It_Text(head + 0x20, 26, It.Name, int(sizeof It.Name));
    int samples = head[0x1E];
    if (It_MakeSlots(samples) != 0) {
        return 1;
    }
    for (int k = 0; k < samples; k++) {
        It.Slots[k].At = uint32_t(It_InstrumentBytes + It_SampleBytes * k);
        if (!It_Within(It.Slots[k].At, It_SampleBytes)) {
            return It_Fail("The ITI file is damaged: its sample headers are cut short.");
        }
        if (It_CheckSample(file, It.Slots[k].At) != 0) {
            return 1;
        }
        It.Slots[k].Users = 1;
        It.Slots[k].User[0] = 1;
    }
    return 0;
}

// Where a sample's data starts, and the slot whose header says so.
struct It_Extent {
    uint64_t Start;
    int Slot;
};

static int It_ByStart(const void *a, const void *b) {
    uint64_t first = static_cast<const It_Extent *>(a)->Start;
    uint64_t second = static_cast<const It_Extent *>(b)->Start;
    return first < second ? -1 : first > second ? 1 : 0;
}

// Whether the sample's data reaches past `limit`: a plain sample's by its length, a packed one's
// by its blocks, walked no further than the limit.
static bool It_Reaches(FILE *file, const uint8_t *head, uint64_t limit) {
    uint8_t flags = head[It_FlagsAt];
    uint32_t length = GetLE32(head + It_LengthAt);
    uint64_t pointer = GetLE32(head + It_PointerAt);
    bool sixteen = (flags & ItFlag_16Bit) != 0;
    int channels = (flags & ItFlag_Stereo) != 0 ? 2 : 1;
    if ((flags & ItFlag_Compressed) == 0) {
        return pointer + uint64_t(length) * (sixteen ? 2 : 1) * uint64_t(channels) > limit;
    }
    long at = long(pointer);
    uint32_t perBlock = sixteen ? 0x4000u : 0x8000u;
    for (int c = 0; c < channels; c++) {
        // A block at a time, so that the walk ends at the limit.
        for (uint32_t held = 0; held < length; held += perBlock) {
            uint32_t points = 0;
            uint32_t want = length - held < perBlock ? length - held : perBlock;
            if (uint64_t(at) + 2 > limit) {
                return true;
            }
            if (It_CountPacked(file, &at, want, sixteen, &points) != ItPack_Done) {
                return false; // cut short or lying: its entry says so
            }
        }
    }
    return uint64_t(at) > limit;
}

// Refuses samples whose data lie over each other, as no tracker writes them: a table that named
// one sample's points thousands of times would have each read thousands of times over. Each
// sample's data is walked only up to the next one's start, so that the walks take the file once.
static int It_CheckShared(FILE *file) {
    if (It.Count < 2) {
        return 0;
    }
    It_Extent *extents = static_cast<It_Extent *>(malloc(size_t(It.Count) * sizeof(It_Extent)));
    if (extents == nullptr) {
        return It_Fail("Not enough memory for the IT file's samples.");
    }
    int count = 0;
    uint8_t head[It_SampleBytes];
    for (int k = 0; k < It.Count; k++) {
        if ((It.Slots[k].At == 0 && It.Form == It_Module) ||
            !SampleFile_ReadAt(file, long(It.Slots[k].At), head, sizeof head) ||
            (head[It_FlagsAt] & ItFlag_Sample) == 0 || GetLE32(head + It_LengthAt) == 0 ||
            GetLE32(head + It_PointerAt) >= uint64_t(It.Size)) {
            continue;
        }
        extents[count++] = {GetLE32(head + It_PointerAt), k};
    }
    qsort(extents, size_t(count), sizeof(It_Extent), It_ByStart);
    bool shared = false;
    for (int k = 0; k + 1 < count && !shared; k++) {
        uint64_t limit = extents[k + 1].Start;
        shared = limit == extents[k].Start ||
                 (SampleFile_ReadAt(file, long(It.Slots[extents[k].Slot].At), head, sizeof head) &&
                  It_Reaches(file, head, limit));
    }
    free(extents);
    return shared ? It_Fail("The IT file is damaged: two samples' points lie over each other.") : 0;
}

int IT_Open(FILE *file, long size) {
    IT_Close();
    It.Size = size;
    uint8_t sign[4];
    if (!It_Within(0, 4) || !SampleFile_ReadAt(file, 0, sign, 4)) {
        return It_Fail("The IT file is damaged: its header is cut short.");
    }
    if (IsTag(sign, "IMPM")) {
        It.Form = It_Module;
        return It_OpenModule(file) != 0 ? 1 : It_CheckShared(file);
    }
    if (IsTag(sign, "IMPI")) {
        It.Form = It_Instrument;
        return It_OpenInstrument(file) != 0 ? 1 : It_CheckShared(file);
    }
    if (IsTag(sign, "IMPS")) {
        It.Form = It_Alone;
        if (!It_Within(0, It_SampleBytes)) {
            return It_Fail("The ITS file is damaged: its sample header is cut short.");
        }
        return It_MakeSlots(1);
    }
    return It_Fail("Not an Impulse Tracker module, instrument or sample (no IMPM, IMPI or IMPS).");
}

int IT_Count() { return It.Count; }

struct It_Bits {
    const uint8_t *Data;
    uint32_t Bytes;
    uint32_t At; // bits read
};

// Reads `count` bits (1 to 17), which lie within 3 bytes from the byte of the first.
static bool It_Read(It_Bits *bits, int count, uint32_t *value) {
    if (uint64_t(bits->At) + uint64_t(count) > uint64_t(bits->Bytes) * 8) {
        return false;
    }
    uint32_t first = bits->At >> 3;
    uint32_t window = 0;
    for (uint32_t i = 0; i < 3 && first + i < bits->Bytes; i++) {
        window |= uint32_t(bits->Data[first + i]) << (8 * i);
    }
    *value = (window >> (bits->At & 7)) & ((1u << count) - 1);
    bits->At += uint32_t(count);
    return true;
}

// Unpacks one block of `bytes` bytes into `count` points (16-bit, or 8-bit scaled to 16).
static int It_UnpackBlock(const uint8_t *data, uint32_t bytes, uint32_t count, bool sixteen,
                          bool twice, int16_t *out) {
    It_Bits bits = {data, bytes, 0};
    int top = sixteen ? 17 : 9;
    int pointBits = sixteen ? 16 : 8;
    int width = top;
    uint32_t delta = 0;
    uint32_t sum = 0;
    uint32_t done = 0;
    while (done < count) {
        uint32_t value;
        if (!It_Read(&bits, width, &value)) {
            return ItPack_Short;
        }
        if (width < 7) {
            // The lowest value of the width is taken for a change: 3 bits (8-bit points) or 4
            // (16-bit) name the new one.
            if (value == 1u << (width - 1)) {
                if (!It_Read(&bits, sixteen ? 4 : 3, &value)) {
                    return ItPack_Short;
                }
                int next = int(value) + 1;
                width = next < width ? next : next + 1;
                continue;
            }
        } else if (width < top) {
            // The values about the sign's edge (8 for 8-bit points, 16 for 16-bit) are changes.
            uint32_t span = sixteen ? 16u : 8u;
            uint32_t border = ((sixteen ? 0xFFFFu : 0xFFu) >> (top - width)) - span / 2;
            if (value > border && value <= border + span) {
                int next = int(value - border);
                width = next < width ? next : next + 1;
                continue;
            }
        } else if (value & (1u << (top - 1))) {
            // The full width's top bit: its low byte names the new width less one.
            int next = int((value + 1) & 0xFF);
            if (next < 1 || next > top) {
                return ItPack_BadWidth;
            }
            width = next;
            continue;
        }
        int32_t step;
        if (width < pointBits) {
            int shift = 32 - width;
            step = int32_t(value << shift) >> shift;
        } else {
            step = sixteen ? int32_t(int16_t(value & 0xFFFF)) : int32_t(int8_t(value & 0xFF));
        }
        delta += uint32_t(step);
        sum += delta;
        uint32_t point = twice ? sum : delta;
        out[done++] = sixteen ? int16_t(point & 0xFFFF) : int16_t(int8_t(point & 0xFF) * 256);
    }
    return ItPack_Done;
}

// The points a channel of `count` points at `*at` gives from its whole blocks; `*at` is left
// behind the last block counted. ItPack_Done, ItPack_Cut at the file's end, or ItPack_Short for
// a block too small for its points (a point takes a bit at the least), so that no more points
// are ever held than 8 a byte of the file.
static int It_CountPacked(FILE *file, long *at, uint32_t count, bool sixteen, uint32_t *held) {
    uint32_t perBlock = sixteen ? 0x4000u : 0x8000u;
    *held = 0;
    while (*held < count) {
        uint8_t size[2];
        if (!It_Within(uint64_t(*at), 2) || !SampleFile_ReadAt(file, *at, size, 2)) {
            return ItPack_Cut;
        }
        uint32_t bytes = GetLE16(size);
        if (!It_Within(uint64_t(*at) + 2, bytes)) {
            return ItPack_Cut;
        }
        uint32_t points = count - *held < perBlock ? count - *held : perBlock;
        if (uint64_t(points) > uint64_t(bytes) * 8) {
            return ItPack_Short;
        }
        *held += points;
        *at += 2 + long(bytes);
    }
    return ItPack_Done;
}

// Unpacks `count` points of one channel from `at` into `out`.
static int It_UnpackChannel(FILE *file, long at, uint32_t count, bool sixteen, bool twice,
                            int16_t *out) {
    uint32_t perBlock = sixteen ? 0x4000u : 0x8000u;
    uint32_t done = 0;
    while (done < count) {
        uint8_t size[2];
        if (!It_Within(uint64_t(at), 2) || !SampleFile_ReadAt(file, at, size, 2)) {
            return ItPack_Cut;
        }
        uint32_t bytes = GetLE16(size);
        if (!It_Within(uint64_t(at) + 2, bytes) ||
            !SampleFile_ReadAt(file, at + 2, It_Block, bytes)) {
            return ItPack_Cut;
        }
        uint32_t points = count - done < perBlock ? count - done : perBlock;
        int result = It_UnpackBlock(It_Block, bytes, points, sixteen, twice, out + done);
        if (result != ItPack_Done) {
            return result;
        }
        done += points;
        at += 2 + long(bytes);
    }
    return ItPack_Done;
}

// The mean of two points, halves rounded away from zero as the WAV reader rounds its mean of the
// channels.
static int16_t It_Mean(int32_t first, int32_t second) {
    int32_t sum = first + second;
    return int16_t((sum + (sum > 0 ? 1 : -1)) / 2);
}

// A packed sample's points into Samples[0]: the frames its whole blocks hold, each the mean of
// its channels, which are packed one after the other.
static int It_ReadPacked(FILE *file, const uint8_t *head, uint32_t length) {
    bool sixteen = (head[It_FlagsAt] & ItFlag_16Bit) != 0;
    bool stereo = (head[It_FlagsAt] & ItFlag_Stereo) != 0;
    bool twice = (head[It_ConvertAt] & ItConvert_Delta) != 0;
    long first = long(GetLE32(head + It_PointerAt));
    long second = first;
    uint32_t held = 0;
    int counted = It_CountPacked(file, &second, length, sixteen, &held);
    if (stereo && counted == ItPack_Done) {
        long end = second;
        counted = It_CountPacked(file, &end, length, sixteen, &held);
    } else if (stereo) {
        held = 0;
    }
    if (counted == ItPack_Short) {
        return ItPack_Short;
    }
    size_t room = size_t(held == 0 ? 1 : held) * (stereo ? 2 : 1);
    int16_t *points = static_cast<int16_t *>(SampleAlloc(room * sizeof(int16_t)));
    if (points == nullptr) {
        return ItPack_Memory;
    }
    int result = It_UnpackChannel(file, first, held, sixteen, twice, points);
    if (stereo && result == ItPack_Done) {
        int16_t *right = points + held;
        result = It_UnpackChannel(file, second, held, sixteen, twice, right);
        // Each mean goes below the second channel's points, never over one not yet read.
        for (uint32_t i = 0; i < held; i++) {
            points[i] = It_Mean(points[i], right[i]);
        }
    }
    if (result != ItPack_Done) {
        free(points);
        return result;
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Length = held;
    return ItPack_Done;
}

// An unpacked channel's points from `at`: `count` of them, 8 or 16 bits, signed or not, deltas
// or not, stored into `out` or added to it.
static void It_ReadChannel(FILE *file, long at, uint32_t count, uint8_t convert, bool sixteen,
                           int32_t *out, bool add) {
    uint8_t bytes[4096];
    uint32_t size = sixteen ? 2 : 1;
    uint32_t done = 0;
    uint32_t delta = 0;
    if (fseek(file, at, SEEK_SET) != 0) {
        return;
    }
    while (done < count) {
        uint32_t want = count - done < sizeof bytes / size ? count - done : sizeof bytes / size;
        if (fread(bytes, size, want, file) != want) {
            return;
        }
        for (uint32_t i = 0; i < want; i++) {
            const uint8_t *p = bytes + i * size;
            uint32_t value = !sixteen                               ? p[0]
                             : (convert & ItConvert_BigEndian) != 0 ? uint32_t(p[0] << 8 | p[1])
                                                                    : uint32_t(GetLE16(p));
            if ((convert & ItConvert_Delta) != 0) {
                delta += value;
                value = delta;
            }
            if ((convert & ItConvert_Signed) == 0) {
                value ^= sixteen ? 0x8000u : 0x80u;
            }
            int32_t point =
                sixteen ? int32_t(int16_t(value & 0xFFFF)) : int32_t(int8_t(value & 0xFF)) * 256;
            out[done + i] = add ? out[done + i] + point : point;
        }
        done += want;
    }
}

// An unpacked sample's points: the frames the file holds whole (a stereo sample's channels one
// after the other), the mean of the channels.
static int It_ReadPlain(FILE *file, const uint8_t *head, uint32_t length) {
    bool sixteen = (head[It_FlagsAt] & ItFlag_16Bit) != 0;
    bool stereo = (head[It_FlagsAt] & ItFlag_Stereo) != 0;
    uint8_t convert = head[It_ConvertAt];
    uint64_t pointer = GetLE32(head + It_PointerAt);
    uint64_t size = sixteen ? 2 : 1;
    uint64_t left = pointer < uint64_t(It.Size) ? uint64_t(It.Size) - pointer : 0;
    uint64_t held = left / size < length ? left / size : length;
    if (stereo) {
        uint64_t second = left > length * size ? (left - length * size) / size : 0;
        held = second < length ? second : length;
    }
    // Cleared, so that a read the system fails leaves silence rather than what the heap held.
    int32_t *sums = static_cast<int32_t *>(calloc(size_t(held == 0 ? 1 : held), 4));
    int16_t *points = static_cast<int16_t *>(SampleAlloc(size_t(held == 0 ? 1 : held) * 2));
    if (sums == nullptr || points == nullptr) {
        free(sums);
        free(points);
        return ItPack_Memory;
    }
    It_ReadChannel(file, long(pointer), uint32_t(held), convert, sixteen, sums, false);
    if (stereo) {
        It_ReadChannel(file, long(pointer + length * size), uint32_t(held), convert, sixteen, sums,
                       true);
    }
    for (uint64_t i = 0; i < held; i++) {
        points[i] = stereo ? It_Mean(sums[i], 0) : int16_t(sums[i]);
    }
    free(sums);
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Length = uint32_t(held);
    return ItPack_Done;
}

// The kind of the sample for its row: "IT compressed 16-bit stereo sample".
static void It_KindText(uint8_t flags, char *text, int size) {
    const char *form = It.Form == It_Module ? "IT" : It.Form == It_Instrument ? "ITI" : "ITS";
    if ((flags & ItFlag_Sample) == 0) {
        snprintf(text, size_t(size), "%s sample", form);
        return;
    }
    snprintf(text, size_t(size), "%s %s%s-bit %ssample", form,
             (flags & ItFlag_Compressed) != 0 ? "compressed " : "",
             (flags & ItFlag_16Bit) != 0 ? "16" : "8",
             (flags & ItFlag_Stereo) != 0 ? "stereo " : "");
}

// The name of a module's instrument `number` (from 1), empty when it cannot be read.
static void It_InstrumentName(FILE *file, int number, char *name, int size) {
    uint8_t at[4];
    uint8_t text[26];
    name[0] = '\0';
    if (SampleFile_ReadAt(file, long(It.InstrumentsAt) + 4 * long(number - 1), at, 4) &&
        It_Within(uint64_t(GetLE32(at)) + 0x20, sizeof text) &&
        SampleFile_ReadAt(file, long(GetLE32(at)) + 0x20, text, sizeof text)) {
        It_Text(text, 26, name, size);
    }
}

// The instruments that play the sample, for its row: 'instrument 2 "Piano"', 'instruments 1
// "Lead", 4 "Pad" and 3 more'.
static void It_Users(FILE *file, const It_Slot *slot) {
    if (It.Form == It_Instrument) {
        snprintf(BankEntry.Detail, sizeof BankEntry.Detail, "instrument \"%s\"", It.Name);
        return;
    }
    if (slot->Users == 0) {
        return;
    }
    size_t room = sizeof BankEntry.Detail;
    int n = snprintf(BankEntry.Detail, room, "instrument%s", slot->Users > 1 ? "s" : "");
    int shown = slot->Users < int(It_MaxUsers) ? slot->Users : int(It_MaxUsers);
    for (int u = 0; u < shown; u++) {
        char name[27];
        It_InstrumentName(file, slot->User[u], name, int(sizeof name));
        n += snprintf(BankEntry.Detail + n, room - size_t(n), "%s %u", u == 0 ? "" : ",",
                      unsigned(slot->User[u]));
        if (name[0] != 0) {
            n += snprintf(BankEntry.Detail + n, room - size_t(n), " \"%s\"", name);
        }
    }
    if (slot->Users > shown) {
        snprintf(BankEntry.Detail + n, room - size_t(n), " and %u more",
                 unsigned(slot->Users - shown));
    }
}

// The first of the sample's loops that lies within its `held` points: its loop, else its
// sustain loop. The end the header gives is the point behind the loop.
static void It_Loop(const uint8_t *head, uint32_t length, uint32_t held) {
    uint8_t flags = head[It_FlagsAt];
    for (int sustain = 0; sustain < 2; sustain++) {
        uint8_t on = sustain ? ItFlag_Sustain : ItFlag_Loop;
        uint8_t pingPong = sustain ? ItFlag_SustainPingPong : ItFlag_PingPong;
        uint32_t begin = GetLE32(head + (sustain ? It_SustainBeginAt : It_LoopBeginAt));
        uint32_t end = GetLE32(head + (sustain ? It_SustainEndAt : It_LoopEndAt));
        if ((flags & on) != 0 && begin < end && end <= length && end <= held) {
            SoundInfo.HasLoop = true;
            SoundInfo.LoopStart = begin;
            SoundInfo.LoopEnd = end - 1;
            SoundInfo.LoopType =
                (flags & pingPong) != 0 ? SoundLoop_Alternating : SoundLoop_Forward;
            return;
        }
    }
}

int IT_Load(FILE *file, int index) {
    if (index < 0 || index >= It.Count) {
        return 1;
    }
    const It_Slot *slot = &It.Slots[index];
    Instrument.SampleCount = 1;
    // The module's name (an ITI file's: its instrument's), for a note its name may spell.
    memcpy(Instrument.Name, It.Name, sizeof Instrument.Name - 1);
    Instrument.Name[sizeof Instrument.Name - 1] = '\0';
    BankEntry.Instrument = It.Form == It_Instrument ? 1 : 0;
    BankEntry.Number = index + 1;
    BankEntry.What = Bank_Empty;
    if (slot->At == 0 && It.Form == It_Module) {
        snprintf(BankEntry.Kind, sizeof BankEntry.Kind, "IT sample");
        return 0;
    }
    uint8_t head[It_SampleBytes];
    if (!SampleFile_ReadAt(file, long(slot->At), head, sizeof head)) {
        return SampleFile_FailLoad(nullptr,
                                   "The IT file is damaged: a sample header is cut short.");
    }
    It_Text(head + It_NameAt, 26, BankEntry.Name, int(sizeof BankEntry.Name));
    uint8_t flags = head[It_FlagsAt];
    uint32_t length = GetLE32(head + It_LengthAt);
    if (length == 0) {
        flags = uint8_t(flags & ~ItFlag_Sample);
    }
    It_KindText(flags, BankEntry.Kind, int(sizeof BankEntry.Kind));
    memcpy(SoundInfo.Kind, BankEntry.Kind, sizeof SoundInfo.Kind);
    It_Users(file, slot);
    if ((flags & ItFlag_Sample) == 0) {
        return 0;
    }
    uint8_t convert = head[It_ConvertAt];
    bool packed = (flags & ItFlag_Compressed) != 0;
    if (convert == ItConvert_Adpcm) {
        return SampleFile_FailLoad(nullptr, "IT samples in ModPlug's ADPCM are not read.");
    }
    if (!packed && (convert & (ItConvert_ByteDelta | ItConvert_TxWave)) != 0) {
        return SampleFile_FailLoad(nullptr,
                                   "IT samples of 12-bit or byte-delta points are not read.");
    }
    int result = packed ? It_ReadPacked(file, head, length) : It_ReadPlain(file, head, length);
    if (result == ItPack_Memory) {
        return SampleFile_FailLoad(nullptr, "Unable to allocate memory for the IT sample!");
    }
    if (result == ItPack_Short) {
        return SampleFile_FailLoad(
            nullptr, "The IT file is damaged: a compressed block ends before its points.");
    }
    if (result == ItPack_BadWidth) {
        return SampleFile_FailLoad(
            nullptr,
            "The IT file is damaged: a compressed block names a width points cannot have.");
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Kind = Kind_WAV16;
    if (sample->Length == 0) {
        ReleaseInstrument();
        return SampleFile_FailLoad(nullptr, "The IT file is cut short before this sample's data.");
    }
    if (sample->Length < length) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = sample->Length;
        SoundInfo.PointsClaimed = length;
    }
    It_Loop(head, length, sample->Length);
    uint32_t rate = GetLE32(head + It_RateAt);
    SampleFreq = rate == 0 ? 8363 : rate;
    BankEntry.What = Bank_Sample;
    // What Impulse Tracker's sample screen lets C5Speed be.
    BankEntry.RateMin = 1;
    BankEntry.RateMax = 9999999;
    uint64_t fieldAt = uint64_t(slot->At) + It_RateAt;
    Patch_Field field = Patch_NewField(
        Holds_Rate, Coding_LE, 4, fieldAt > UINT32_MAX - 4 ? UINT32_MAX - 4 : uint32_t(fieldAt),
        head + It_RateAt);
    field.Far = fieldAt > 0x7FFFFFFFu - 4;
    Patch_AddField(&field);
    return 0;
}
