// Running the Impulse Tracker reader on a file, with the checks every entry of a bank must pass.
#include "tests/fuzz/it_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instrument/bank.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "tests/fuzz/harness.h"

// Loads an Impulse Tracker file entry by entry and aborts when an entry breaks a rule. CheckItLoad
// keeps the file's bytes in memory, opens the bank with IT_Open, and before each IT_Load resets
// the globals that It_CheckEntry then reads: Instrument, BankEntry, SoundInfo and PatchSource. The
// same FILE serves every load, so it is closed after IT_Close. It_PointSum is volatile to keep the
// reads of the points from being optimized away.
static volatile uint32_t It_PointSum;

static void It_Require(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "IT reader check failed: %s\n", what);
        abort();
    }
}

static bool It_Ends(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

// The entry's row and sound, as every loaded entry must leave them.
static void It_CheckEntry(int result, int index, const std::vector<unsigned char> &bytes) {
    // Each entry is loaded into slot 0.
    SampleInfo &sample = Instrument.Samples[0];
    It_Require(result == 0 || result == 1, "result is 0 or 1");
    It_Require(sample.Data == reinterpret_cast<int8_t *>(sample.Data16), "one buffer");
    if (result == 1) {
        It_Require(InstrumentMessage != nullptr, "a failed entry has its message");
        It_Require(sample.Data == nullptr, "no buffer from a failed entry");
        return;
    }
    It_Require(Instrument.SampleCount == 1, "one sample an entry");
    // Indexes count from 0 and numbers from 1, so entry 0 must say 1.
    It_Require(BankEntry.Number == index + 1, "the entry's number");
    It_Require(It_Ends(BankEntry.Name, sizeof BankEntry.Name), "the name ends");
    It_Require(It_Ends(BankEntry.Kind, sizeof BankEntry.Kind), "the kind ends");
    It_Require(It_Ends(BankEntry.Detail, sizeof BankEntry.Detail), "the detail ends");
    // This walk relies on the terminator found above; without that check it could run past the
    // array.
    for (const char *c = BankEntry.Name; *c != 0; c++) {
        It_Require(*c >= 0x20 && *c < 0x7F, "a printable name");
    }
    // An entry that loads is either a sample or an empty slot, and an empty slot still has its
    // number and texts checked above.
    if (BankEntry.What != Bank_Sample) {
        It_Require(BankEntry.What == Bank_Empty, "an empty slot otherwise");
        It_Require(sample.Data == nullptr && sample.Length == 0, "no points in an empty slot");
        It_Require(PatchSource.Count == 0, "nothing to write in an empty slot");
        return;
    }
    It_Require(sample.Data != nullptr, "a sample has its buffer");
    It_Require(sample.Kind == Kind_WAV16, "16-bit points");
    // A packed point takes a bit at the least; a stored one a byte.
    It_Require(size_t(sample.Length) <= 8 * bytes.size(), "no more points than the file holds");
    uint32_t sum = 0;
    for (uint32_t p = 0; p < sample.Length; p++) {
        sum += uint32_t(sample.Data16[p]);
    }
    It_PointSum = sum;
    // The upper limit is the largest value of an unsigned 32-bit field.
    It_Require(SampleFreq >= 1 && SampleFreq <= 4294967295.0, "a rate a field holds");
    It_Require(!SoundInfo.HasLoop ||
                   (SoundInfo.LoopStart <= SoundInfo.LoopEnd && SoundInfo.LoopEnd < sample.Length),
               "the loop lies within the points");
    It_Require(!SoundInfo.DataCut || (SoundInfo.PointsHeld == sample.Length &&
                                      SoundInfo.PointsHeld < SoundInfo.PointsClaimed),
               "a cut-short sample tells the points read and more claimed");
    // This one field is also the single rate that CheckPatchSource asks of a kind other than XI
    // and FLAC.
    It_Require(PatchSource.Count == 1 && PatchSource.Fields[0].Holds == Holds_Rate,
               "its C5Speed the one field");
    CheckPatchSource(bytes.data(), bytes.size());
}

void CheckItLoad(const char *fileName, size_t fileSize) {
    FILE *file = fopen(fileName, "rb");
    It_Require(file != nullptr, "the file can be read");
    std::vector<unsigned char> bytes(fileSize);
    It_Require(fileSize == 0 || fread(bytes.data(), 1, fileSize, file) == fileSize, "read whole");
    memset(&Instrument, 0, sizeof Instrument);
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    SampleFile_Identify(file);
    // An empty file never reaches IT_Open, so no message is asked of it, but the reader must still
    // count no entries.
    if (fileSize == 0 || IT_Open(file, long(fileSize)) != 0) {
        It_Require(fileSize == 0 || InstrumentMessage != nullptr, "a refused file has its message");
        It_Require(IT_Count() == 0, "a refused file has no entries");
        fclose(file);
        return;
    }
    int count = IT_Count();
    It_Require(count >= 0 && count <= 65535, "at most 65535 entries");
    for (int k = 0; k < count; k++) {
        // Frees the previous entry's buffer. It has to come before the memset, which would lose
        // the pointer and leak the buffer.
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        memset(&SoundInfo, 0, sizeof SoundInfo);
        memset(&PatchSource, 0, sizeof PatchSource);
        memset(&BankEntry, 0, sizeof BankEntry);
        // Set by hand because IT_Load is called directly; CheckPatchSource picks its rate rule by
        // this kind.
        PatchSource.Kind = File_IT;
        SampleFreq = 8363;
        // Cleared so that a failing entry must set its own message and cannot pass with an earlier
        // one's.
        InstrumentMessage = nullptr;
        It_CheckEntry(IT_Load(file, k), k, bytes);
    }
    // The loop frees an entry at the start of the next pass, so the last one is left to free here.
    ReleaseInstrument();
    memset(&Instrument, 0, sizeof Instrument);
    IT_Close();
    fclose(file);
}
