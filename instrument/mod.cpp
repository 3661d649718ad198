// ProTracker and Soundtracker modules as banks: each sample record's points, tuned by its
// finetune nibble so that ProTracker's C-2 plays the target.
//
// The layout: a 20-byte title, 31 sample records of 30 bytes (name 22, length in words
// big-endian, finetune nibble, volume, loop start and loop length in words), the song length,
// a restart byte, 128 orders and the signature at 1080 ("M.K.", "M!K!", "FLT4", "FLT8", "6CHN",
// "12CH"); then the patterns, 64 rows of 4 bytes a channel, as many as the largest order names
// (FLT8 keeps each pattern as two of 4 channels, the orders counting them in steps of 2), and the
// samples' points one after the other, signed 8-bit. Soundtracker's 15-sample files have no
// signature: 15 records, the song at 470 and the patterns of 4 channels at 600.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "instrument/bank.h"
#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"

enum { Mod_Records = 31, Mod_RecordBytes = 30, Mod_Head = 1084, Mod_OldHead = 600 };

static struct {
    int Samples;                  // 31, or 15 for Soundtracker
    uint8_t Head[Mod_Head];       // the title, records and orders as read
    uint64_t DataAt[Mod_Records]; // where each sample's points start
    char Title[23];
} Mod;

// The channels that the signature at 1080 names, or 0 for none that a module has.
static int Mod_Channels(const uint8_t *tag, bool *flt8) {
    *flt8 = IsTag(tag, "FLT8");
    if (IsTag(tag, "M.K.") || IsTag(tag, "M!K!") || IsTag(tag, "FLT4")) {
        return 4;
    }
    if (*flt8) {
        return 8;
    }
    bool digit0 = tag[0] >= '0' && tag[0] <= '9', digit1 = tag[1] >= '0' && tag[1] <= '9';
    if (tag[0] >= '1' && tag[0] <= '9' && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') {
        return tag[0] - '0';
    }
    if (digit0 && digit1 && tag[2] == 'C' && tag[3] == 'H') {
        return (tag[0] - '0') * 10 + (tag[1] - '0');
    }
    return 0;
}

// Whether the text up to its first NUL is printable, as Soundtracker's names are.
static bool Mod_Printable(const uint8_t *bytes, int width) {
    for (int i = 0; i < width && bytes[i] != 0; i++) {
        if (bytes[i] < 32 || bytes[i] > 126) {
            return false;
        }
    }
    return true;
}

// Whether the first 600 bytes of a file of `size` bytes look like a 15-sample Soundtracker
// module: which has no signature, so only names, volumes, lengths and orders that it could hold,
// and patterns that the file holds, tell it from other bytes.
static bool Mod_IsSoundtracker(const uint8_t *head, long size) {
    if (size < Mod_OldHead || !Mod_Printable(head, 20)) {
        return false;
    }
    for (int k = 0; k < 15; k++) {
        const uint8_t *record = head + 20 + Mod_RecordBytes * k;
        if (!Mod_Printable(record, 22) || record[24] > 15 || record[25] > 64 ||
            GetBE16(record + 22) > 32768) {
            return false;
        }
    }
    int song = head[470];
    if (song < 1 || song > 128) {
        return false;
    }
    int largest = 0;
    for (int i = 0; i < 128; i++) {
        if (head[472 + i] > 63) {
            return false;
        }
        largest = head[472 + i] > largest ? head[472 + i] : largest;
    }
    return Mod_OldHead + uint64_t(largest + 1) * 1024 <= uint64_t(size);
}

int MOD_Open(FILE *file, long size) {
    memset(&Mod, 0, sizeof Mod);
    size_t got = fread(Mod.Head, 1, Mod_Head, file);
    if (got < Mod_OldHead) {
        return SampleFile_FailLoad(nullptr, "The MOD file is damaged: its header is cut short.");
    }
    bool flt8 = false;
    int channels = got == Mod_Head ? Mod_Channels(Mod.Head + 1080, &flt8) : 0;
    uint64_t at;
    const uint8_t *orders;
    if (channels > 0) {
        Mod.Samples = Mod_Records;
        orders = Mod.Head + 952;
        at = Mod_Head;
    } else if (Mod_IsSoundtracker(Mod.Head, size)) {
        Mod.Samples = 15;
        orders = Mod.Head + 472;
        at = Mod_OldHead;
        channels = 4;
    } else {
        return SampleFile_FailLoad(nullptr, "The file is not a ProTracker or Soundtracker module.");
    }
    // Every order counts, played or not, as ProTracker counts them.
    int largest = 0;
    for (int i = 0; i < 128; i++) {
        largest = orders[i] > largest ? orders[i] : largest;
    }
    uint64_t patterns = flt8 ? uint64_t(largest / 2 + 1) * 2 : uint64_t(largest) + 1;
    at += patterns * 64 * 4 * uint64_t(flt8 ? 4 : channels);
    for (int k = 0; k < Mod.Samples; k++) {
        Mod.DataAt[k] = at;
        at += 2 * uint64_t(GetBE16(Mod.Head + 20 + Mod_RecordBytes * k + 22));
    }
    SampleFile_Name(Mod.Head, 20, Mod.Title, int(sizeof Mod.Title));
    return 0;
}

int MOD_Count() { return Mod.Samples; }

// Reads up to `count` signed 8-bit points at `at` into Samples[0] as 16-bit points; DataCut when
// the file holds fewer. 0, or 1 when they cannot be held.
static int Mod_ReadPoints(FILE *file, uint64_t at, uint32_t count) {
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : 0;
    uint64_t left = size > 0 && uint64_t(size) > at ? uint64_t(size) - at : 0;
    uint32_t held = left < count ? uint32_t(left) : count;
    int16_t *points = static_cast<int16_t *>(SampleAlloc(held == 0 ? 2 : size_t(held) * 2));
    if (points == nullptr) {
        return SampleFile_FailLoad(nullptr, "Unable to allocate memory for a MOD sample!");
    }
    uint32_t done = 0;
    if (held > 0 && fseek(file, long(at), SEEK_SET) == 0) {
        uint8_t block[4096];
        while (done < held) {
            uint32_t want = held - done < sizeof block ? held - done : uint32_t(sizeof block);
            uint32_t read = uint32_t(fread(block, 1, want, file));
            for (uint32_t i = 0; i < read; i++) {
                points[done + i] = int16_t(int8_t(block[i]) * 256);
            }
            done += read;
            if (read < want) {
                break;
            }
        }
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Length = done;
    if (done < count) {
        SoundInfo.DataCut = true;
        SoundInfo.PointsHeld = done;
        SoundInfo.PointsClaimed = count;
    }
    return 0;
}

int MOD_Load(FILE *file, int index) {
    if (index < 0 || index >= Mod.Samples) {
        return 1;
    }
    const uint8_t *record = Mod.Head + 20 + Mod_RecordBytes * index;
    bool old = Mod.Samples == 15;
    SampleInfo *sample = &Instrument.Samples[0];
    Instrument.SampleCount = 1;
    memcpy(Instrument.Name, Mod.Title, sizeof Instrument.Name);
    sample->Kind = Kind_WAV16;
    SampleFile_Name(record, 22, BankEntry.Name, int(sizeof BankEntry.Name));
    memcpy(sample->Name, BankEntry.Name, sizeof sample->Name - 1);
    BankEntry.Number = index + 1;
    strcpy(BankEntry.Kind, old ? "Soundtracker 8-bit sample" : "MOD 8-bit sample");
    uint32_t length = 2 * uint32_t(GetBE16(record + 22));
    // A finetune of 0 for Soundtracker, which plays none.
    int finetune = old ? 0 : (record[24] & 7) - (record[24] & 8);
    SampleFreq = Patch_ModRate(finetune);
    if (length == 0) {
        BankEntry.What = Bank_Empty;
        return 0;
    }
    if (Mod_ReadPoints(file, Mod.DataAt[index], length) != 0) {
        return 1;
    }
    // Soundtracker's loop start is in bytes, ProTracker's in words; a loop of one word is none.
    uint32_t loopStart = (old ? 1 : 2) * uint32_t(GetBE16(record + 26));
    uint32_t loopLength = 2 * uint32_t(GetBE16(record + 28));
    if (loopLength > 2 && loopStart < length) {
        uint32_t end = loopStart + loopLength < length ? loopStart + loopLength : length;
        SoundInfo.HasLoop = true;
        SoundInfo.LoopStart = loopStart;
        SoundInfo.LoopEnd = end - 1;
        SoundInfo.LoopType = SoundLoop_Forward;
    }
    if (old) {
        BankEntry.What = Bank_NoTuning;
        strcpy(BankEntry.Detail, "a 15-sample Soundtracker module has no finetune");
        return 0;
    }
    BankEntry.What = Bank_Sample;
    // The finetunes reach a semitone down and 7/8 of one up from finetune 0's C-2 (the table's
    // own periods fall a little short of that, and the end ones then come nearest).
    BankEntry.RateMin = uint32_t(std::floor(Patch_ModRate(0) * std::pow(2.0, -100 / 1200.0)));
    BankEntry.RateMax = uint32_t(std::ceil(Patch_ModRate(0) * std::pow(2.0, 87.5 / 1200.0)));
    BankEntry.OutOfRange = "out of range for MOD finetune";
    uint8_t byte = record[24];
    Patch_Field field =
        Patch_NewField(Holds_ModFinetune, Coding_LE, 1, uint32_t(20 + 30 * index + 24), &byte);
    field.Bits = 4;
    Patch_AddField(&field);
    return 0;
}

void MOD_Close() { memset(&Mod, 0, sizeof Mod); }
