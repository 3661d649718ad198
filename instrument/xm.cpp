// FastTracker II modules (XM 1.04) as banks: every sample of every instrument, tuned by the
// relative note and finetune of its sample header, as an XI instrument's.
//
// The layout: "Extended Module: ", the module's name (20 bytes), 0x1A, the tracker's name, the
// version (0x0104), then at 60 the header's size counted from there, with the pattern count at
// 70 and the instrument count at 72. The patterns follow the header, each its header's length
// (counted from its own start, 4 bytes), packing, rows, and the size of its packed data (2 bytes
// at +7), then that data. Then the instruments, each its size (4 bytes, counted from its start),
// name (22), type, sample count (2 bytes at +27) and, when it has samples, the size of each sample
// header (4 bytes at +29); its sample headers follow the instrument's header, then the samples'
// data one after the other. Sample data is delta-coded, 8 or 16 bits a point; a header whose
// reserved byte is 0xAD holds ModPlug's 4-bit ADPCM instead (16 deltas, then a nibble a point),
// and one whose type has bit 5 (ModPlug's too) is stereo, its left channel first, which is heard.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "instrument/xi.h"

enum {
    XM_MaxInstruments = 255, // as many as a module's instrument numbers reach
    XM_MaxSamples = 16,      // as many as FastTracker II's instruments hold
    XM_HeaderBase = 60,      // where the header's size lies, from which it counts
    XM_AdpcmMark = 0xAD,     // the reserved byte of a sample held as 4-bit ADPCM
    XM_Stereo = 0x20         // a type bit of ModPlug's: the left channel's points, then the right's
};

// One sample slot as Open found it.
struct XM_Slot {
    uint16_t Instrument; // counted from 1
    uint8_t Number;      // counted from 1; 1 for the one row of an instrument with no samples
    bool Empty;          // an instrument with no samples
    uint64_t HeaderAt;   // its sample header's offset
    uint64_t DataAt;     // its data's offset
    uint32_t Stored;     // the bytes its data takes in the file, as the header says
    uint8_t Header[XI_SampleHeaderSize];
    char InstrumentName[23]; // its instrument's, for the row's detail
};

static struct {
    XM_Slot *Slots;
    int Count;
    long Size;
    char Name[21]; // the module's
} XM;

// Reads `count` bytes at `at`; false when the file does not hold them all.
static bool XM_ReadAt(FILE *file, uint64_t at, uint8_t *bytes, size_t count) {
    if (at > uint64_t(XM.Size) || count > uint64_t(XM.Size) - at) {
        return false;
    }
    return SampleFile_ReadAt(file, at, bytes, count);
}

// The bytes a sample's data takes in the file, as its header says.
static uint64_t XM_StoredBytes(const uint8_t *header) {
    uint32_t length = GetLE32(header);
    if (header[17] == XM_AdpcmMark) {
        return 16 + (uint64_t(length) + 1) / 2;
    }
    return length;
}

static int XM_Damaged(const char *message) {
    XM_Close();
    return SampleFile_FailLoad(nullptr, message);
}

// Room for one more slot; false when out of memory.
static bool XM_Grow(int *capacity) {
    if (XM.Count < *capacity) {
        return true;
    }
    int more = *capacity == 0 ? 64 : *capacity * 2;
    void *grown = realloc(XM.Slots, size_t(more) * sizeof(XM_Slot));
    if (grown == nullptr) {
        return false;
    }
    XM.Slots = static_cast<XM_Slot *>(grown);
    *capacity = more;
    return true;
}

// Walks the instrument at `*at` (number `number`), adding its slots, and moves `*at` past its
// samples' data. Null, or the message of what is wrong.
static const char *XM_Instrument(FILE *file, uint64_t *at, int number, int *capacity) {
    uint8_t head[33];
    if (!XM_ReadAt(file, *at, head, 29)) {
        return "The XM file is damaged: an instrument's header is cut short.";
    }
    uint32_t size = GetLE32(head);
    int samples = GetLE16(head + 27);
    char name[23];
    SampleFile_Name(head + 4, 22, name, int(sizeof name));
    if (samples > XM_MaxSamples) {
        return "The XM file is damaged: an instrument has more than 16 samples.";
    }
    if (samples == 0) {
        // Its header's size alone moves on; a row says it is empty.
        if (!XM_Grow(capacity)) {
            return "Not enough memory for the XM file's samples.";
        }
        XM_Slot *slot = &XM.Slots[XM.Count++];
        memset(slot, 0, sizeof *slot);
        slot->Instrument = uint16_t(number);
        slot->Number = 1;
        slot->Empty = true;
        memcpy(slot->InstrumentName, name, sizeof name);
        *at += size < 29 ? 29 : size;
        return nullptr;
    }
    if (size < 33 || !XM_ReadAt(file, *at, head, 33)) {
        return "The XM file is damaged: an instrument's header is cut short.";
    }
    uint32_t headerSize = GetLE32(head + 29);
    if (headerSize < XI_SampleHeaderSize || headerSize > 0x10000) {
        return "The XM file is damaged: its sample headers have a wrong size.";
    }
    uint64_t headers = *at + size;
    uint64_t data = headers + uint64_t(samples) * headerSize;
    for (int k = 0; k < samples; k++) {
        if (!XM_Grow(capacity)) {
            return "Not enough memory for the XM file's samples.";
        }
        XM_Slot *slot = &XM.Slots[XM.Count];
        memset(slot, 0, sizeof *slot);
        slot->HeaderAt = headers + uint64_t(k) * headerSize;
        if (!XM_ReadAt(file, slot->HeaderAt, slot->Header, XI_SampleHeaderSize)) {
            return "The XM file is damaged: a sample header is cut short.";
        }
        slot->Instrument = uint16_t(number);
        slot->Number = uint8_t(k + 1);
        memcpy(slot->InstrumentName, name, sizeof name);
        slot->DataAt = data;
        uint64_t stored = XM_StoredBytes(slot->Header);
        slot->Stored = uint32_t(stored > UINT32_MAX ? UINT32_MAX : stored);
        data += stored;
        XM.Count++;
    }
    *at = data;
    return nullptr;
}

int XM_Open(FILE *file, long size) {
    XM_Close();
    XM.Size = size;
    uint8_t head[80];
    if (!XM_ReadAt(file, 0, head, sizeof head)) {
        return XM_Damaged("The XM file is damaged: its header is cut short.");
    }
    if (memcmp(head, "Extended Module: ", 17) != 0) {
        return XM_Damaged("The file has not the XM signature!");
    }
    if (GetLE16(head + 58) != 0x0104) {
        return XM_Damaged("Only XM modules of version 1.04 are read.");
    }
    memcpy(XM.Name, head + 17, 20);
    XM.Name[20] = 0;
    uint32_t headerSize = GetLE32(head + XM_HeaderBase);
    int patterns = GetLE16(head + 70);
    int instruments = GetLE16(head + 72);
    if (headerSize < 20) {
        return XM_Damaged("The XM file is damaged: its header has a wrong size.");
    }
    if (instruments > XM_MaxInstruments) {
        return XM_Damaged("The XM file is damaged: it has more than 255 instruments.");
    }
    uint64_t at = XM_HeaderBase + uint64_t(headerSize);
    for (int p = 0; p < patterns; p++) {
        uint8_t pattern[9];
        if (!XM_ReadAt(file, at, pattern, sizeof pattern)) {
            return XM_Damaged("The XM file is damaged: its patterns are cut short.");
        }
        uint32_t length = GetLE32(pattern);
        if (length < sizeof pattern) {
            return XM_Damaged("The XM file is damaged: a pattern's header has a wrong size.");
        }
        at += uint64_t(length) + GetLE16(pattern + 7);
    }
    int capacity = 0;
    for (int i = 0; i < instruments; i++) {
        const char *damage = XM_Instrument(file, &at, i + 1, &capacity);
        if (damage != nullptr) {
            return XM_Damaged(damage);
        }
    }
    return 0;
}

int XM_Count() { return XM.Count; }

// ModPlug's 4-bit ADPCM: 16 signed deltas, then a nibble a point (the low one first) choosing
// the delta added to the last point.
static void XM_DecodeAdpcm(const uint8_t *stored, uint32_t points, int8_t *out) {
    const uint8_t *table = stored;
    const uint8_t *nibbles = stored + 16;
    uint8_t value = 0;
    for (uint32_t i = 0; i < points; i++) {
        uint8_t byte = nibbles[i / 2];
        int index = (i & 1) == 0 ? byte & 0x0F : byte >> 4;
        value = uint8_t(value + table[index]);
        out[i] = int8_t(value);
    }
}

// The sample's points: the bytes the file holds of its data, decoded (of a stereo sample, its
// left channel, which comes first). 0, or 1 (message left).
static int XM_ReadPoints(FILE *file, const XM_Slot *slot, SampleInfo *s, bool adpcm, bool stereo) {
    uint64_t left = slot->DataAt < uint64_t(XM.Size) ? uint64_t(XM.Size) - slot->DataAt : 0;
    uint64_t held = slot->Stored < left ? slot->Stored : left;
    if (held == 0) {
        return SampleFile_FailLoad(nullptr, "The XM file is cut short before this sample's data.");
    }
    uint32_t points = adpcm ? uint32_t(held > 16 ? (held - 16) * 2 : 0) : uint32_t(held);
    if (adpcm && points > GetLE32(slot->Header)) {
        points = GetLE32(slot->Header);
    }
    size_t room = adpcm ? size_t(points) + 1 : size_t(held);
    uint8_t *bytes = static_cast<uint8_t *>(SampleAlloc(room == 0 ? 1 : room));
    uint8_t *stored = adpcm ? static_cast<uint8_t *>(malloc(size_t(held))) : bytes;
    if (bytes == nullptr || stored == nullptr) {
        free(bytes);
        if (adpcm) {
            free(stored);
        }
        return SampleFile_FailLoad(nullptr, "Not enough memory for an XM sample.");
    }
    if (!XM_ReadAt(file, slot->DataAt, stored, size_t(held))) {
        free(bytes);
        if (adpcm) {
            free(stored);
        }
        InstrumentCause = Cause_System;
        InstrumentErrno = errno;
        return SampleFile_FailLoad(nullptr, "Error reading the XM file.");
    }
    s->Data = reinterpret_cast<int8_t *>(bytes);
    s->Data16 = reinterpret_cast<int16_t *>(bytes);
    if (adpcm) {
        XM_DecodeAdpcm(stored, points, s->Data);
        free(stored);
        s->Length = points;
    } else {
        uint32_t claimed = GetLE32(slot->Header);
        uint32_t half = (s->Kind == Kind_XI16 ? claimed / 2 : claimed) / 2;
        s->Length = s->Kind == Kind_XI16 ? points / 2 : points;
        s->Length = stereo && s->Length > half ? half : s->Length;
        XI_DecodeDeltas(s, bytes);
    }
    // A sample cut short: the points held against those its header claims.
    uint32_t claimed = GetLE32(slot->Header);
    claimed = s->Kind == Kind_XI16 && !adpcm ? claimed / 2 : claimed;
    claimed = stereo && !adpcm ? claimed / 2 : claimed;
    if (s->Length < claimed) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = s->Length;
        SoundInfo.PointsClaimed = claimed;
    }
    return 0;
}

int XM_Load(FILE *file, int index) {
    if (index < 0 || index >= XM.Count) {
        return 1;
    }
    const XM_Slot *slot = &XM.Slots[index];
    memcpy(Instrument.Name, XM.Name, sizeof XM.Name);
    BankEntry.Instrument = slot->Instrument;
    BankEntry.Number = slot->Number;
    if (slot->InstrumentName[0] != 0) {
        snprintf(BankEntry.Detail, sizeof BankEntry.Detail, "instrument \"%s\"",
                 slot->InstrumentName);
    }
    if (slot->Empty || GetLE32(slot->Header) == 0) {
        BankEntry.What = Bank_Empty;
        snprintf(BankEntry.Kind, sizeof BankEntry.Kind, "XM sample");
        if (!slot->Empty) {
            SampleFile_Name(slot->Header + 18, 22, BankEntry.Name, int(sizeof BankEntry.Name));
        }
        Instrument.SampleCount = 1;
        return 0;
    }
    Instrument.SampleCount = 1;
    XI_SampleHeader(slot->Header, slot->HeaderAt, 0);
    SampleInfo *s = &Instrument.Samples[0];
    bool adpcm = slot->Header[17] == XM_AdpcmMark;
    bool stereo = (slot->Header[14] & XM_Stereo) != 0 && !adpcm;
    if (adpcm) {
        s->Kind = Kind_XI8;
    }
    SampleFile_Name(slot->Header + 18, 22, BankEntry.Name, int(sizeof BankEntry.Name));
    BankEntry.What = Bank_Sample;
    snprintf(BankEntry.Kind, sizeof BankEntry.Kind, "XM %s%s sample",
             adpcm                  ? "4-bit ADPCM"
             : s->Kind == Kind_XI16 ? "16-bit"
                                    : "8-bit",
             stereo ? " stereo (left channel)" : "");
    uint32_t loopStart = s->LoopStart, loopLength = s->LoopLength;
    s->Length = 0;
    if (XM_ReadPoints(file, slot, s, adpcm, stereo) != 0) {
        return 1;
    }
    if (s->Kind == Kind_XI16) {
        loopStart /= 2;
        loopLength /= 2;
    }
    s->LoopStart = loopStart;
    s->LoopLength = loopLength;
    SampleFreq = 8363;
    return 0;
}

void XM_Close() {
    free(XM.Slots);
    memset(&XM, 0, sizeof XM);
}
