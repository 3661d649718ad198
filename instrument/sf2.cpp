// SoundFont 2 and 3 banks (.sf2, .sf3): the sample headers, the zones that play each sample and
// the root they play it at, the 16- and 24-bit points and SF3's Ogg Vorbis samples.
//
// RIFF sfbk: LIST INFO (ifil: major and minor version, 3 = SF3), LIST sdta (smpl: 16-bit points;
// sm24: their low bytes, from 2.04), LIST pdta (phdr 38, pbag 4, pmod 10, pgen 4, inst 22, ibag
// 4, imod 10, igen 4, shdr 46 bytes a record, each list closed by a terminal record). shdr: name
// 20, start 4, end 4 (one past the last point), startloop 4, endloop 4 (one past the last point
// played), rate 4, original key 1 (255: unpitched), correction 1 (signed cents), link 2, type 2
// (1 mono, 2 right, 4 left, 8 linked; 0x10 Vorbis in SF3, 0x8000 ROM). A generator is an
// operator and a 2-byte amount; an instrument's first zone without a sample is its global zone,
// whose generators are the defaults of the others. SF3: a Vorbis sample's start and end are
// bytes of smpl, its loop points are counted from its first decoded point.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/pcm.h"
#include "instrument/sample_file.h"

enum {
    SF2_PhdrBytes = 38,
    SF2_BagBytes = 4,
    SF2_GenBytes = 4,
    SF2_InstBytes = 22,
    SF2_ShdrBytes = 46,
    SF2_MaxPdta = 64 << 20, // larger than any bank's presets; more is a lie
};

// Generators the reader reads.
enum {
    Gen_Instrument = 41,
    Gen_KeyRange = 43,
    Gen_CoarseTune = 51,
    Gen_FineTune = 52,
    Gen_SampleId = 53,
    Gen_SampleModes = 54,
    Gen_ScaleTuning = 56,
    Gen_RootKey = 58
};

enum { SF2_Right = 2, SF2_Left = 4, SF2_Vorbis = 0x10, SF2_Rom = 0x8000 };

static const char SF2_Damaged[] = "The SoundFont is damaged: its header is cut short.";
static const char SF2_NotBank[] = "Not a SoundFont: it has no RIFF sfbk header.";
static const char SF2_Version[] = "The SoundFont's version is not 2 or 3.";
static const char SF2_NoData[] =
    "The SoundFont is damaged: its sample data is missing or cut short.";
static const char SF2_NoPresets[] =
    "The SoundFont is damaged: its preset data is missing or cut short.";
static const char SF2_Lists[] =
    "The SoundFont is damaged: a list of its preset data is missing or not whole records.";
static const char SF2_Index[] = "The SoundFont is damaged: an index lies outside its list.";
static const char SF2_Memory[] = "Not enough memory for the SoundFont's presets.";
static const char SF2_PointMemory[] = "Not enough memory for the sample.";
static const char SF2_Outside[] = "The SoundFont is damaged: a sample lies outside its data.";
static const char SF2_NoRate[] = "The SoundFont is damaged: a sample's rate is 0.";
static const char SF2_CutShort[] = "The SoundFont could not be read: it is cut short.";
static const char SF2_BadVorbis[] =
    "The SoundFont is damaged: a sample's Vorbis stream is not one.";

// An instrument zone that plays a sample, with its generators as they apply (its own, else the
// global zone's, else the defaults) and where its own root key and fine tune lie.
struct SF2_Zone {
    uint16_t Instrument;
    uint16_t Sample;
    uint8_t KeyLow, KeyHigh;
    int16_t RootKey; // 0 to 127, or -1: the header's key
    int16_t Coarse, Fine, Scale;
    bool Looped;
    int32_t RootGen; // the igen record of its own generator 58, or -1
    int32_t FineGen; // of its own generator 52, or -1
    bool GlobalRoot; // its root key is the global zone's
    bool GlobalFine; // its fine tune is the global zone's
};

static struct {
    int Major, Minor;
    uint32_t SmplAt, SmplBytes; // file offset and size of smpl
    uint32_t Sm24At;            // of sm24, when its low bytes are read (Has24)
    bool Has24;
    uint8_t *Pdta; // the preset data, whole
    uint32_t PdtaAt;
    const uint8_t *Phdr, *Pbag, *Pgen, *Inst, *Ibag, *Igen, *Shdr;
    uint32_t Phdrs, Pbags, Pgens, Insts, Ibags, Igens, Shdrs; // records, the terminal included
    uint32_t IgenAt, ShdrAt;                                  // file offsets
    SF2_Zone *Zones; // in the order of their samples, each sample's in the file's order
    int ZoneCount;
    int *ZoneStart; // each sample's first zone; ZoneStart[s + 1] ends them
    int *Pair;      // each sample's other channel, or -1
    int *PresetOf;  // each instrument's first preset, or -1
} SF2;

static int16_t SF2_Amount(const uint8_t *gen) { return int16_t(GetLE16(gen + 2)); }

void SF2_Close() {
    free(SF2.Pdta);
    free(SF2.Zones);
    free(SF2.ZoneStart);
    free(SF2.Pair);
    free(SF2.PresetOf);
    memset(&SF2, 0, sizeof SF2);
}

static int SF2_Fail(const char *message) {
    SF2_Close();
    return SampleFile_FailLoad(nullptr, message);
}

// A chunk's head within [at, end): its identifier and body size. False when there is no room
// for the head.
static bool SF2_Head(FILE *file, uint64_t at, uint64_t end, uint8_t *id, uint32_t *size) {
    uint8_t head[8];
    if (at + 8 > end || !SampleFile_ReadAt(file, at, head, 8)) {
        return false;
    }
    memcpy(id, head, 4);
    *size = GetLE32(head + 4);
    return true;
}

// INFO: the version of ifil, when there is one (else 2.01, as most writers mean).
static int SF2_Info(FILE *file, uint64_t at, uint64_t end) {
    SF2.Major = 2;
    SF2.Minor = 1;
    uint8_t id[4];
    uint32_t size;
    for (; SF2_Head(file, at, end, id, &size); at += 8 + uint64_t(size) + (size & 1)) {
        if (size > end - at - 8) {
            return SF2_Fail(SF2_Damaged);
        }
        uint8_t version[4];
        if (IsTag(id, "ifil") && size >= 4) {
            if (!SampleFile_ReadAt(file, at + 8, version, 4)) {
                return SF2_Fail(SF2_Damaged);
            }
            SF2.Major = GetLE16(version);
            SF2.Minor = GetLE16(version + 2);
        }
    }
    if (SF2.Major != 2 && SF2.Major != 3) {
        return SF2_Fail(SF2_Version);
    }
    return 0;
}

// sdta: smpl, and sm24 when its low bytes are there for every point (2.04 on, never in SF3).
static int SF2_Sdta(FILE *file, uint64_t at, uint64_t end) {
    uint8_t id[4];
    uint32_t size, sm24Bytes = 0;
    bool smpl = false, sm24 = false;
    for (; SF2_Head(file, at, end, id, &size); at += 8 + uint64_t(size) + (size & 1)) {
        if (size > end - at - 8) {
            return SF2_Fail(SF2_NoData);
        }
        if (IsTag(id, "smpl") && !smpl) {
            smpl = true;
            SF2.SmplAt = uint32_t(at + 8);
            SF2.SmplBytes = size;
        } else if (IsTag(id, "sm24") && !sm24) {
            sm24 = true;
            SF2.Sm24At = uint32_t(at + 8);
            sm24Bytes = size;
        }
    }
    if (!smpl) {
        return SF2_Fail(SF2_NoData);
    }
    uint32_t points = SF2.SmplBytes / 2;
    SF2.Has24 = sm24 && SF2.Major == 2 && SF2.Minor >= 4 &&
                (sm24Bytes == points || sm24Bytes == points + (points & 1));
    return 0;
}

// One list of the preset data: its records (the terminal one included, at least one), each
// `bytes` long.
static bool SF2_List(const uint8_t *body, uint32_t bodySize, const char *tag, uint32_t bytes,
                     const uint8_t **list, uint32_t *count, uint32_t *offset) {
    for (uint32_t at = 0; bodySize - at >= 8;) {
        uint32_t size = GetLE32(body + at + 4);
        if (size > bodySize - at - 8) {
            return false;
        }
        if (IsTag(body + at, tag)) {
            if (size % bytes != 0 || size < bytes) {
                return false;
            }
            *list = body + at + 8;
            *count = size / bytes;
            *offset = SF2.PdtaAt + at + 8;
            return true;
        }
        uint64_t next = uint64_t(at) + 8 + size + (size & 1);
        if (next > bodySize) {
            break;
        }
        at = uint32_t(next);
    }
    return false;
}

// Whether a list of zones is sound: each record's first index (bag or generator) at `first`
// bytes into it, never falling and at most `last` (the terminal record of the list it indexes).
static bool SF2_Ascends(const uint8_t *list, uint32_t count, uint32_t bytes, uint32_t first,
                        uint32_t last) {
    uint32_t before = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t index = GetLE16(list + i * bytes + first);
        if (index < before || index > last) {
            return false;
        }
        before = index;
    }
    return true;
}

// The instrument's zones that play a sample, with the generators that apply to each.
static int SF2_InstrumentZones(uint32_t inst) {
    uint32_t first = GetLE16(SF2.Inst + inst * SF2_InstBytes + 20);
    uint32_t last = GetLE16(SF2.Inst + (inst + 1) * SF2_InstBytes + 20);
    SF2_Zone global;
    memset(&global, 0, sizeof global);
    global.KeyHigh = 127;
    global.RootKey = -1;
    global.Scale = 100;
    for (uint32_t bag = first; bag < last; bag++) {
        uint32_t g0 = GetLE16(SF2.Ibag + bag * SF2_BagBytes);
        uint32_t g1 = GetLE16(SF2.Ibag + (bag + 1) * SF2_BagBytes);
        SF2_Zone zone = global;
        zone.Instrument = uint16_t(inst);
        zone.RootGen = -1;
        zone.FineGen = -1;
        zone.GlobalRoot = global.RootKey >= 0;
        zone.GlobalFine = global.Fine != 0;
        int sample = -1;
        for (uint32_t g = g0; g < g1 && sample < 0; g++) {
            const uint8_t *gen = SF2.Igen + g * SF2_GenBytes;
            int16_t amount = SF2_Amount(gen);
            switch (GetLE16(gen)) {
            case Gen_KeyRange:
                zone.KeyLow = gen[2];
                zone.KeyHigh = gen[3];
                break;
            case Gen_CoarseTune:
                zone.Coarse = amount < -120 ? -120 : (amount > 120 ? 120 : amount);
                break;
            case Gen_FineTune:
                zone.Fine = amount < -99 ? -99 : (amount > 99 ? 99 : amount);
                zone.FineGen = int32_t(g);
                zone.GlobalFine = false;
                break;
            case Gen_SampleModes:
                zone.Looped = (amount & 1) != 0;
                break;
            case Gen_ScaleTuning:
                zone.Scale = amount;
                break;
            case Gen_RootKey:
                zone.RootKey = amount >= 0 && amount <= 127 ? amount : -1;
                zone.RootGen = int32_t(g);
                zone.GlobalRoot = false;
                break;
            case Gen_SampleId:
                sample = uint16_t(amount);
                break;
            default:
                break;
            }
        }
        if (sample < 0) {
            if (bag == first) {
                global = zone; // the global zone: the defaults of those after it
            }
            continue;
        }
        if (uint32_t(sample) >= SF2.Shdrs - 1) {
            return SF2_Fail(SF2_Index);
        }
        zone.Sample = uint16_t(sample);
        SF2.Zones[SF2.ZoneCount++] = zone;
    }
    return 0;
}

// The first preset that plays each instrument, for the rows.
static int SF2_Presets() {
    for (uint32_t i = 0; i + 1 < SF2.Insts; i++) {
        SF2.PresetOf[i] = -1;
    }
    for (uint32_t p = 0; p + 1 < SF2.Phdrs; p++) {
        uint32_t first = GetLE16(SF2.Phdr + p * SF2_PhdrBytes + 24);
        uint32_t last = GetLE16(SF2.Phdr + (p + 1) * SF2_PhdrBytes + 24);
        for (uint32_t bag = first; bag < last; bag++) {
            uint32_t g0 = GetLE16(SF2.Pbag + bag * SF2_BagBytes);
            uint32_t g1 = GetLE16(SF2.Pbag + (bag + 1) * SF2_BagBytes);
            for (uint32_t g = g0; g < g1; g++) {
                const uint8_t *gen = SF2.Pgen + g * SF2_GenBytes;
                if (GetLE16(gen) != Gen_Instrument) {
                    continue;
                }
                uint32_t inst = GetLE16(gen + 2);
                if (inst >= SF2.Insts - 1) {
                    return SF2_Fail(SF2_Index);
                }
                if (SF2.PresetOf[inst] < 0) {
                    SF2.PresetOf[inst] = int(p);
                }
                break; // the generators after an instrument's are not its zone's
            }
        }
    }
    return 0;
}

static uint16_t SF2_Type(uint32_t sample) {
    return GetLE16(SF2.Shdr + sample * SF2_ShdrBytes + 44);
}

static uint32_t SF2_Length(uint32_t sample) {
    const uint8_t *h = SF2.Shdr + sample * SF2_ShdrBytes;
    return GetLE32(h + 24) - GetLE32(h + 20);
}

// Whether two headers are both pitched or both unpitched (key 255): a left channel's tuning is
// never written into an unpitched right one.
static bool SF2_BothPitched(uint32_t a, uint32_t b) {
    return (SF2.Shdr[a * SF2_ShdrBytes + 40] == 255) == (SF2.Shdr[b * SF2_ShdrBytes + 40] == 255);
}

// The channel a stereo sample pairs with: its link, when the two link each other as left and
// right; else (as FluidR3 leaves its links 0) the next header, a right channel of the same
// length after a left one or the other way round. ROM samples pair with nothing, nor a pitched
// sample with an unpitched one.
static void SF2_Pairs() {
    uint32_t count = SF2.Shdrs - 1;
    for (uint32_t s = 0; s < count; s++) {
        SF2.Pair[s] = -1;
    }
    for (uint32_t s = 0; s < count; s++) {
        uint16_t type = SF2_Type(s) & 0x7FFF & ~SF2_Vorbis;
        uint32_t link = GetLE16(SF2.Shdr + s * SF2_ShdrBytes + 42);
        if ((type != SF2_Left && type != SF2_Right) || (SF2_Type(s) & SF2_Rom) != 0 ||
            link >= count || link == s) {
            continue;
        }
        uint16_t other = SF2_Type(link);
        bool mutual = GetLE16(SF2.Shdr + link * SF2_ShdrBytes + 42) == s;
        if (mutual && (other & SF2_Rom) == 0 && SF2_BothPitched(s, link) &&
            (other & 0x7FFF & ~SF2_Vorbis) == (SF2_Left + SF2_Right - type)) {
            SF2.Pair[s] = int(link);
        }
    }
    for (uint32_t s = 0; s + 1 < count; s++) {
        uint16_t type = SF2_Type(s), next = SF2_Type(s + 1);
        bool pairs = (type == SF2_Left && next == SF2_Right) ||
                     (type == SF2_Right && next == SF2_Left) ||
                     (type == (SF2_Left | SF2_Vorbis) && next == (SF2_Right | SF2_Vorbis)) ||
                     (type == (SF2_Right | SF2_Vorbis) && next == (SF2_Left | SF2_Vorbis));
        if (pairs && SF2.Pair[s] < 0 && SF2.Pair[s + 1] < 0 && SF2_BothPitched(s, s + 1) &&
            SF2_Length(s) == SF2_Length(s + 1)) {
            SF2.Pair[s] = int(s + 1);
            SF2.Pair[s + 1] = int(s);
        }
    }
}

// The zones put in the order of their samples (keeping each sample's in the file's order), so
// that an entry reads only its own.
static int SF2_IndexZones() {
    uint32_t samples = SF2.Shdrs - 1;
    SF2.ZoneStart = static_cast<int *>(calloc(samples + 1, sizeof(int)));
    SF2_Zone *sorted = static_cast<SF2_Zone *>(
        malloc(sizeof(SF2_Zone) * (SF2.ZoneCount > 0 ? size_t(SF2.ZoneCount) : 1)));
    if (SF2.ZoneStart == nullptr || sorted == nullptr) {
        free(sorted);
        return SF2_Fail(SF2_Memory);
    }
    for (int z = 0; z < SF2.ZoneCount; z++) {
        SF2.ZoneStart[SF2.Zones[z].Sample + 1]++;
    }
    for (uint32_t k = 0; k < samples; k++) {
        SF2.ZoneStart[k + 1] += SF2.ZoneStart[k];
    }
    for (int z = 0; z < SF2.ZoneCount; z++) {
        sorted[SF2.ZoneStart[SF2.Zones[z].Sample]++] = SF2.Zones[z];
    }
    // Each start has moved on to the next sample's: back by one.
    for (uint32_t k = samples; k > 0; k--) {
        SF2.ZoneStart[k] = SF2.ZoneStart[k - 1];
    }
    SF2.ZoneStart[0] = 0;
    free(SF2.Zones);
    SF2.Zones = sorted;
    return 0;
}

// pdta: every list in place and whole, every index inside the list it indexes; then the zones,
// the presets and the pairs.
static int SF2_Pdta(FILE *file, uint64_t at, uint32_t size) {
    if (size > SF2_MaxPdta) {
        return SF2_Fail(SF2_NoPresets);
    }
    SF2.Pdta = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
    if (SF2.Pdta == nullptr) {
        return SF2_Fail(SF2_Memory);
    }
    if (!SampleFile_ReadAt(file, at, SF2.Pdta, size)) {
        return SF2_Fail(SF2_NoPresets);
    }
    SF2.PdtaAt = uint32_t(at);
    uint32_t unused;
    bool lists =
        SF2_List(SF2.Pdta, size, "phdr", SF2_PhdrBytes, &SF2.Phdr, &SF2.Phdrs, &unused) &&
        SF2_List(SF2.Pdta, size, "pbag", SF2_BagBytes, &SF2.Pbag, &SF2.Pbags, &unused) &&
        SF2_List(SF2.Pdta, size, "pgen", SF2_GenBytes, &SF2.Pgen, &SF2.Pgens, &unused) &&
        SF2_List(SF2.Pdta, size, "inst", SF2_InstBytes, &SF2.Inst, &SF2.Insts, &unused) &&
        SF2_List(SF2.Pdta, size, "ibag", SF2_BagBytes, &SF2.Ibag, &SF2.Ibags, &unused) &&
        SF2_List(SF2.Pdta, size, "igen", SF2_GenBytes, &SF2.Igen, &SF2.Igens, &SF2.IgenAt) &&
        SF2_List(SF2.Pdta, size, "shdr", SF2_ShdrBytes, &SF2.Shdr, &SF2.Shdrs, &SF2.ShdrAt);
    if (!lists) {
        return SF2_Fail(SF2_Lists);
    }
    bool sound = SF2_Ascends(SF2.Phdr, SF2.Phdrs, SF2_PhdrBytes, 24, SF2.Pbags - 1) &&
                 SF2_Ascends(SF2.Pbag, SF2.Pbags, SF2_BagBytes, 0, SF2.Pgens - 1) &&
                 SF2_Ascends(SF2.Inst, SF2.Insts, SF2_InstBytes, 20, SF2.Ibags - 1) &&
                 SF2_Ascends(SF2.Ibag, SF2.Ibags, SF2_BagBytes, 0, SF2.Igens - 1);
    if (!sound) {
        return SF2_Fail(SF2_Index);
    }
    // An instrument's bags are counted in 16 bits: no more zones than that.
    uint32_t most = SF2.Ibags < 65536 ? SF2.Ibags : 65536;
    SF2.Zones = static_cast<SF2_Zone *>(malloc(sizeof(SF2_Zone) * most));
    SF2.Pair = static_cast<int *>(malloc(sizeof(int) * SF2.Shdrs));
    SF2.PresetOf = static_cast<int *>(malloc(sizeof(int) * SF2.Insts));
    if (SF2.Zones == nullptr || SF2.Pair == nullptr || SF2.PresetOf == nullptr) {
        return SF2_Fail(SF2_Memory);
    }
    for (uint32_t i = 0; i + 1 < SF2.Insts; i++) {
        if (SF2_InstrumentZones(i) != 0) {
            return 1;
        }
    }
    if (SF2_Presets() != 0 || SF2_IndexZones() != 0) {
        return 1;
    }
    SF2_Pairs();
    return 0;
}

int SF2_Open(FILE *file, long size) {
    SF2_Close();
    uint8_t head[12];
    if (!SampleFile_ReadAt(file, 0, head, 12) || !IsTag(head, "RIFF") || !IsTag(head + 8, "sfbk")) {
        return SF2_Fail(SF2_NotBank);
    }
    // A RIFF size beyond the file is read up to the file's end: the lists say what is missing.
    uint64_t end = 8 + uint64_t(GetLE32(head + 4));
    if (end > uint64_t(size)) {
        end = uint64_t(size);
    }
    bool info = false, sdta = false, pdta = false;
    uint8_t id[4];
    uint32_t chunk;
    for (uint64_t at = 12; SF2_Head(file, at, end, id, &chunk);
         at += 8 + uint64_t(chunk) + (chunk & 1)) {
        uint8_t type[4];
        if (!IsTag(id, "LIST") || chunk < 4 || !SampleFile_ReadAt(file, at + 8, type, 4)) {
            continue;
        }
        bool whole = chunk <= end - at - 8;
        uint64_t bodyEnd = at + 8 + chunk;
        if (IsTag(type, "INFO") && !info) {
            info = true;
            if (!whole || SF2_Info(file, at + 12, bodyEnd) != 0) {
                return whole ? 1 : SF2_Fail(SF2_Damaged);
            }
        } else if (IsTag(type, "sdta") && !sdta) {
            sdta = true;
            if (!whole || SF2_Sdta(file, at + 12, bodyEnd) != 0) {
                return whole ? 1 : SF2_Fail(SF2_NoData);
            }
        } else if (IsTag(type, "pdta") && !pdta) {
            pdta = true;
            if (!whole || SF2_Pdta(file, at + 12, chunk - 4) != 0) {
                return whole ? 1 : SF2_Fail(SF2_NoPresets);
            }
        }
        if (!whole) {
            break;
        }
    }
    if (!info && SF2_Info(file, 0, 0) != 0) {
        return 1;
    }
    if (!sdta) {
        return SF2_Fail(SF2_NoData);
    }
    if (!pdta) {
        return SF2_Fail(SF2_NoPresets);
    }
    return 0;
}

int SF2_Count() { return SF2.Shdrs > 0 ? int(SF2.Shdrs - 1) : 0; }

// Text added to the row's detail while there is room; what does not fit ends in "...".
static void SF2_Say(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void SF2_Say(const char *format, ...) {
    size_t used = strlen(BankEntry.Detail);
    size_t room = sizeof BankEntry.Detail - used;
    if (room <= 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    int wrote = vsnprintf(BankEntry.Detail + used, room, format, args);
    va_end(args);
    if (wrote >= 0 && size_t(wrote) >= room) {
        memcpy(BankEntry.Detail + sizeof BankEntry.Detail - 4, "...", 4);
    }
}

// The header's key: 255 unpitched (-1), an illegal 128 to 254 taken as 60.
static int SF2_HeaderKey(const uint8_t *h) {
    return h[40] == 255 ? -1 : (h[40] > 127 ? 60 : h[40]);
}

// The key that plays the sample as it was recorded, with its fraction: where the zone plays it
// unshifted.
static double SF2_ZoneRoot(const SF2_Zone *zone, const uint8_t *h) {
    int key = zone->RootKey >= 0 ? zone->RootKey : SF2_HeaderKey(h);
    return key - zone->Coarse - (zone->Fine + int8_t(h[41])) / 100.0;
}

static void SF2_SayRoot(double root) {
    int key = int(std::lround(root));
    SF2_Say("%d %+d c", key, int(std::lround((root - key) * 100)));
}

// The zone's preset and instrument, and its keys.
static void SF2_SayZone(const SF2_Zone *zone) {
    char name[21];
    int preset = SF2.PresetOf[zone->Instrument];
    if (preset >= 0) {
        const uint8_t *p = SF2.Phdr + preset * SF2_PhdrBytes;
        SampleFile_Name(p, 20, name, int(sizeof name));
        SF2_Say("%u:%u %s/", GetLE16(p + 22), GetLE16(p + 20), name);
    }
    SampleFile_Name(SF2.Inst + zone->Instrument * SF2_InstBytes, 20, name, int(sizeof name));
    SF2_Say("%s %u-%u", name, zone->KeyLow, zone->KeyHigh);
}

// A field of the header or the zone, of this entry's tuning.
static void SF2_Field(int holds, int bytes, uint32_t at, int semitones) {
    uint32_t relative = at - SF2.PdtaAt;
    Patch_Field field = Patch_NewField(holds, Coding_LE, bytes, at, SF2.Pdta + relative);
    field.Semitones = int8_t(semitones);
    field.Far = at + uint32_t(bytes) > 0x7FFFFFFFu;
    Patch_AddField(&field);
}

// Whether a zone's root can be made the measured one through its own generators: its root key
// and fine tune are its own or none, and a coarse tune goes with a root key of its own.
static bool SF2_Patchable(const SF2_Zone *zone) {
    return !zone->GlobalRoot && (zone->RootGen >= 0 || zone->Coarse == 0) &&
           (zone->FineGen >= 0 || zone->Fine == 0);
}

// The zones that play sample `s` and cannot be made to play the measured root, named in the
// row (`say`); their count.
static int SF2_Alone(uint32_t s, bool say) {
    int alone = 0;
    for (int z = SF2.ZoneStart[s]; z < SF2.ZoneStart[s + 1]; z++) {
        const SF2_Zone *zone = &SF2.Zones[z];
        if (!SF2_Patchable(zone)) {
            if (say) {
                SF2_Say(alone == 0 ? "" : ", ");
                SF2_SayZone(zone);
            }
            alone++;
        }
    }
    return alone;
}

// The fields that tune sample `s` (the entry's or its other channel's): its header's rate, key
// and correction, and the root keys and fine tunes of the zones that play it, each zone then
// playing the measured root.
static void SF2_Fields(uint32_t s) {
    uint32_t at = SF2.ShdrAt + s * SF2_ShdrBytes;
    SF2_Field(Holds_Rate, 4, at + 36, 0);
    SF2_Field(Holds_SF2Key, 1, at + 40, 0);
    SF2_Field(Holds_SF2Correction, 1, at + 41, 0);
    for (int z = SF2.ZoneStart[s]; z < SF2.ZoneStart[s + 1]; z++) {
        const SF2_Zone *zone = &SF2.Zones[z];
        if (zone->RootGen >= 0) {
            SF2_Field(Holds_SF2ZoneKey, 2, SF2.IgenAt + uint32_t(zone->RootGen) * 4 + 2,
                      zone->Coarse);
        }
        if (zone->FineGen >= 0) {
            SF2_Field(Holds_SF2ZoneFine, 2, SF2.IgenAt + uint32_t(zone->FineGen) * 4 + 2, 0);
        }
    }
}

// The root the sample's zones play it at (the first zone's, else the header's), the zones
// named in the row with theirs, and whether it is unpitched.
static bool SF2_Roots(uint32_t s, const uint8_t *h, bool *looped) {
    int zones = 0, scaled = 0;
    double first = 0, low = 0, high = 0;
    for (int z = SF2.ZoneStart[s]; z < SF2.ZoneStart[s + 1]; z++) {
        const SF2_Zone *zone = &SF2.Zones[z];
        double root = SF2_ZoneRoot(zone, h);
        if (zones == 0) {
            first = low = high = root;
        }
        low = root < low ? root : low;
        high = root > high ? root : high;
        zones++;
        scaled += zone->Scale != 0 ? 1 : 0;
        *looped = *looped || zone->Looped;
    }
    int key = SF2_HeaderKey(h);
    if (key < 0 || (zones > 0 && scaled == 0)) {
        return false;
    }
    double root = zones > 0 ? first : key - int8_t(h[41]) / 100.0;
    if (root >= -0.5 && root < 127.5) {
        SoundInfo.HasRootKey = true;
        SoundInfo.RootKey = int(std::lround(root));
        SoundInfo.RootCents = (root - SoundInfo.RootKey) * 100;
    }
    if (high - low >= 0.005) {
        SF2_Say("zones disagree: ");
        SF2_SayRoot(low);
        SF2_Say(" to ");
        SF2_SayRoot(high);
        SF2_Say("; ");
    }
    if (zones == 0) {
        SF2_Say("played by no zone; ");
    }
    int said = 0;
    for (int z = SF2.ZoneStart[s]; z < SF2.ZoneStart[s + 1]; z++) {
        SF2_Say(said++ == 0 ? "" : ", ");
        SF2_SayZone(&SF2.Zones[z]);
        SF2_Say(" at ");
        SF2_SayRoot(SF2_ZoneRoot(&SF2.Zones[z], h));
    }
    return true;
}

// 16-bit points, with their low bytes from sm24 when the bank has them, as the analysis's
// 16-bit points (rounded, as a 24-bit WAV is). Plain 16-bit points are read in one go, in place.
static int SF2_ReadPcm(FILE *file, uint32_t start, uint32_t count, int16_t *points) {
    uint64_t at = uint64_t(SF2.SmplAt) + 2 * uint64_t(start);
    if (!SF2.Has24) {
        uint8_t *bytes = reinterpret_cast<uint8_t *>(points);
        if (!SampleFile_ReadAt(file, at, bytes, 2 * size_t(count))) {
            return 1;
        }
        for (uint32_t i = 0; i < count; i++) {
            points[i] = int16_t(GetLE16(bytes + 2 * size_t(i)));
        }
        return 0;
    }
    Pcm_Format pcm = {Pcm_Integer, 24, 1, false, false};
    uint8_t high[2 * 2048], low[2048], wide[3 * 2048];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < 2048 ? count - done : 2048;
        if (!SampleFile_ReadAt(file, at + 2 * uint64_t(done), high, 2 * size_t(n)) ||
            !SampleFile_ReadAt(file, uint64_t(SF2.Sm24At) + start + done, low, n)) {
            return 1;
        }
        for (uint32_t i = 0; i < n; i++) {
            wide[3 * i] = low[i];
            wide[3 * i + 1] = high[2 * i];
            wide[3 * i + 2] = high[2 * i + 1];
        }
        Pcm_Decode(&pcm, wide, n, points + done);
        done += n;
    }
    return 0;
}

// A Vorbis stream held in memory, for libvorbisfile's reads.
struct SF2_Stream {
    const uint8_t *Bytes;
    size_t Size, At;
};

static size_t SF2_StreamRead(void *to, size_t size, size_t count, void *source) {
    SF2_Stream *stream = static_cast<SF2_Stream *>(source);
    size_t want = size * count, left = stream->Size - stream->At;
    size_t n = want < left ? want : left;
    memcpy(to, stream->Bytes + stream->At, n);
    stream->At += n;
    return size == 0 ? 0 : n / size;
}

static int SF2_StreamSeek(void *source, ogg_int64_t offset, int whence) {
    SF2_Stream *stream = static_cast<SF2_Stream *>(source);
    ogg_int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? ogg_int64_t(stream->At)
                                            : ogg_int64_t(stream->Size);
    ogg_int64_t to = base + offset;
    if (to < 0 || to > ogg_int64_t(stream->Size)) {
        return -1;
    }
    stream->At = size_t(to);
    return 0;
}

static long SF2_StreamTell(void *source) { return long(static_cast<SF2_Stream *>(source)->At); }

// Decodes the Vorbis stream of `bytes` into Samples[0], the mean of its channels. The length the
// stream claims is not trusted: the points are held as they come, and a stream that gives more
// than 4096 a byte (a packet of a byte or two stands for at most a few thousand) lies.
static int SF2_DecodeVorbis(const uint8_t *bytes, size_t size) {
    SF2_Stream stream = {bytes, size, 0};
    ov_callbacks callbacks = {SF2_StreamRead, SF2_StreamSeek, nullptr, SF2_StreamTell};
    OggVorbis_File vorbis;
    if (ov_open_callbacks(&stream, &vorbis, nullptr, 0, callbacks) != 0) {
        return SampleFile_FailLoad(nullptr, SF2_BadVorbis);
    }
    uint64_t most = uint64_t(size) * 4096;
    most = most < 0x3FFFFFFF ? most : 0x3FFFFFFF;
    int16_t *points = nullptr;
    uint64_t held = 0, done = 0;
    const char *failed = nullptr;
    char buffer[8192];
    while (failed == nullptr) {
        int link = 0;
        long got = ov_read(&vorbis, buffer, sizeof buffer, 0, 2, 1, &link);
        if (got == OV_HOLE) {
            continue;
        }
        if (got <= 0) {
            failed = got < 0 ? SF2_BadVorbis : nullptr;
            break;
        }
        vorbis_info *info = ov_info(&vorbis, link);
        int channels = info != nullptr && info->channels > 0 ? info->channels : 1;
        uint64_t frames = uint64_t(got) / (2 * uint64_t(channels));
        if (done + frames > most) {
            failed = SF2_BadVorbis;
            break;
        }
        if (done + frames > held) {
            uint64_t grown = held == 0 ? 65536 : 2 * held;
            grown = grown < done + frames ? done + frames : grown;
            int16_t *more = static_cast<int16_t *>(realloc(points, size_t(grown) * 2));
            if (more == nullptr) {
                failed = SF2_PointMemory;
                break;
            }
            points = more;
            held = grown;
        }
        for (uint64_t f = 0; f < frames; f++) {
            long sum = 0;
            for (int c = 0; c < channels; c++) {
                sum += int16_t(GetLE16(reinterpret_cast<const uint8_t *>(buffer) +
                                       2 * (f * uint64_t(channels) + uint64_t(c))));
            }
            points[done++] = int16_t(sum / channels);
        }
    }
    ov_clear(&vorbis);
    // The points, into a buffer of the readers' allocator.
    int16_t *kept = failed == nullptr
                        ? static_cast<int16_t *>(SampleAlloc(done == 0 ? 2 : size_t(done) * 2))
                        : nullptr;
    if (failed == nullptr && kept == nullptr) {
        failed = SF2_PointMemory;
    }
    if (kept != nullptr && done > 0) {
        memcpy(kept, points, size_t(done) * 2);
    }
    free(points);
    if (failed != nullptr) {
        return SampleFile_FailLoad(nullptr, failed);
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(kept);
    sample->Data16 = kept;
    sample->Length = uint32_t(done);
    return 0;
}

// The sample's points: 16- or 24-bit from smpl and sm24, or an SF3 sample's Vorbis stream.
static int SF2_Points(FILE *file, const uint8_t *h, bool vorbis) {
    uint32_t start = GetLE32(h + 20), end = GetLE32(h + 24);
    uint32_t limit = vorbis ? SF2.SmplBytes : SF2.SmplBytes / 2;
    if (start >= end || end > limit) {
        return SampleFile_FailLoad(nullptr, SF2_Outside);
    }
    if (vorbis) {
        uint8_t *bytes = static_cast<uint8_t *>(malloc(end - start));
        if (bytes == nullptr) {
            return SampleFile_FailLoad(nullptr, SF2_PointMemory);
        }
        if (!SampleFile_ReadAt(file, uint64_t(SF2.SmplAt) + start, bytes, end - start)) {
            free(bytes);
            return SampleFile_FailLoad(nullptr, SF2_CutShort);
        }
        int result = SF2_DecodeVorbis(bytes, end - start);
        free(bytes);
        return result;
    }
    uint32_t count = end - start;
    int16_t *points = static_cast<int16_t *>(SampleAlloc(size_t(count) * 2));
    if (points == nullptr) {
        return SampleFile_FailLoad(nullptr, SF2_PointMemory);
    }
    if (SF2_ReadPcm(file, start, count, points) != 0) {
        free(points);
        return SampleFile_FailLoad(nullptr, SF2_CutShort);
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Length = count;
    return 0;
}

// The loop of a zone that plays the sample looped, when it lies inside the points: SF2's are
// points of smpl, SF3's of the decoded sample.
static void SF2_Loop(const uint8_t *h, bool vorbis) {
    uint32_t start = vorbis ? 0 : GetLE32(h + 20);
    uint32_t loopStart = GetLE32(h + 28), loopEnd = GetLE32(h + 32);
    uint32_t length = Instrument.Samples[0].Length;
    if (loopStart < start || loopEnd <= loopStart || loopEnd - start > length) {
        return;
    }
    SoundInfo.HasLoop = true;
    SoundInfo.LoopStart = loopStart - start;
    SoundInfo.LoopEnd = loopEnd - start - 1;
    SoundInfo.LoopType = SoundLoop_Forward;
}

static int SF2_LoadEntry(FILE *file, int index) {
    uint32_t s = uint32_t(index);
    const uint8_t *h = SF2.Shdr + s * SF2_ShdrBytes;
    uint16_t type = SF2_Type(s);
    bool vorbis = SF2.Major == 3 && (type & SF2_Vorbis) != 0;
    BankEntry.Number = index + 1;
    SampleFile_Name(h, 20, BankEntry.Name, int(sizeof BankEntry.Name));
    const char *kind = (type & SF2_Rom) != 0 ? "SF2 ROM sample"
                       : vorbis              ? "SF3 Vorbis sample"
                       : SF2.Has24           ? "SF2 24-bit sample"
                                             : "SF2 16-bit sample";
    snprintf(BankEntry.Kind, sizeof BankEntry.Kind, "%s", kind);
    snprintf(SoundInfo.Kind, sizeof SoundInfo.Kind, "%s", kind);
    Instrument.SampleCount = 1;
    Instrument.Samples[0].Kind = Kind_WAV16;
    if ((type & SF2_Rom) != 0) {
        BankEntry.What = Bank_Skipped;
        SF2_Say("ROM sample: not read");
        return 0;
    }
    SampleFreq = GetLE32(h + 36);
    if (SampleFreq == 0) {
        return SampleFile_FailLoad(nullptr, SF2_NoRate);
    }
    if (SF2_Points(file, h, vorbis) != 0) {
        return 1;
    }
    int pair = SF2.Pair[s];
    bool right = pair >= 0 && (type & 0x7FFF & ~SF2_Vorbis) == SF2_Right;
    if (pair >= 0 && !right) {
        SF2_Say("with its right channel, sample %d; ", pair + 1);
    }
    bool looped = false;
    bool pitched = SF2_Roots(s, h, &looped);
    if (looped) {
        SF2_Loop(h, vorbis);
    }
    if (!pitched) {
        BankEntry.What = Bank_Unpitched;
        return 0;
    }
    // Rows that are not written say only why: the verdict quotes them.
    BankEntry.What = Bank_NoTuning;
    if (right) {
        BankEntry.Detail[0] = 0;
        SF2_Say("tuned with its left channel, sample %d", pair + 1);
        return 0;
    }
    // The header's key and correction play in every zone: one that cannot follow them would
    // move, so the sample (and its pair) is left as it is.
    if (SF2_Alone(s, false) + (pair >= 0 ? SF2_Alone(uint32_t(pair), false) : 0) > 0) {
        BankEntry.Detail[0] = 0;
        SF2_Say("no generator to patch; adding one moves the bank: ");
        SF2_Alone(s, true);
        if (pair >= 0 && SF2_Alone(uint32_t(pair), false) > 0) {
            SF2_Say(SF2_Alone(s, false) > 0 ? ", " : "");
            SF2_Alone(uint32_t(pair), true);
        }
        return 0;
    }
    BankEntry.What = Bank_Sample;
    SF2_Fields(s);
    if (pair >= 0) {
        SF2_Fields(uint32_t(pair));
    }
    return 0;
}

int SF2_Load(FILE *file, int index) {
    if (index < 0 || index >= SF2_Count()) {
        return 1;
    }
    int result = SF2_LoadEntry(file, index);
    // The separator after the last note said.
    size_t length = strlen(BankEntry.Detail);
    while (length > 0 &&
           (BankEntry.Detail[length - 1] == ' ' || BankEntry.Detail[length - 1] == ';')) {
        BankEntry.Detail[--length] = 0;
    }
    return result;
}
