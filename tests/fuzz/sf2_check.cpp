// Running the SoundFont reader on a file, with the checks every bank and entry must pass.
#include "tests/fuzz/sf2_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "instrument/bank.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"

namespace {

// Enough entries to reach every kind of sample a small input holds, few enough to stay quick.
const int MostEntries = 64;

// Chosen on the first FuzzSf2 call and kept, so later inputs overwrite the same file.
std::string ScratchPath;
volatile uint32_t PointSum;

void RemoveScratch() { remove(ScratchPath.c_str()); }

void Require(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "SoundFont reader check failed: %s\n", what);
        abort();
    }
}

// Reads up to the end of the file instead of a given size, so the caller can compare the length
// with the one it was told. c is an int to keep the byte 0xFF apart from EOF.
std::vector<uint8_t> Contents(const char *fileName) {
    std::vector<uint8_t> bytes;
    FILE *file = fopen(fileName, "rb");
    Require(file != nullptr, "the file can be read");
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    return bytes;
}

// Judges one load by its result and the globals it left, with bytes being the file as read before
// the bank was opened. The two texts are checked ahead of the result, so a failed entry must end
// them too; after that a failure only needs a message and no buffer.
void CheckEntry(int result, const std::vector<uint8_t> &bytes) {
    const SampleInfo &sample = Instrument.Samples[0];
    Require(memchr(BankEntry.Detail, 0, sizeof BankEntry.Detail) != nullptr, "the detail ends");
    Require(memchr(BankEntry.Name, 0, sizeof BankEntry.Name) != nullptr, "the name ends");
    if (result != 0) {
        Require(InstrumentMessage != nullptr, "a failed entry says why");
        Require(sample.Data == nullptr, "no buffer from a failed entry");
        return;
    }
    Require(BankEntry.What >= Bank_Sample && BankEntry.What <= Bank_Skipped, "a kind of entry");
    Require(static_cast<void *>(sample.Data) == static_cast<void *>(sample.Data16),
            "Data and Data16 point to the same buffer");
    Require(BankEntry.What == Bank_Skipped || sample.Data != nullptr, "the points of a sample");
    // Points may outnumber the file's bytes here: a file of 100 bytes allows up to 409601 of them.
    Require(sample.Length <= 4096 * bytes.size() + 1, "no more points than a stream can hold");
    uint32_t sum = 0;
    for (uint32_t p = 0; p < sample.Length; p++) {
        sum += static_cast<uint32_t>(sample.Data16[p]);
    }
    // Storing the sum in a volatile makes the reads above count, so each point up to Length is
    // really touched.
    PointSum = sum;
    // The limit is the length actually loaded: with 100 points LoopEnd may be 99 at most, and an
    // empty sound can have no loop.
    Require(!SoundInfo.HasLoop ||
                (SoundInfo.LoopStart <= SoundInfo.LoopEnd && SoundInfo.LoopEnd < sample.Length),
            "the loop lies within the sound");
    Require(!SoundInfo.HasRootKey || (SoundInfo.RootKey >= 0 && SoundInfo.RootKey <= 127),
            "a MIDI root key");
    // Checked with or without a root key: the zero from the caller's memset passes, while NaN
    // fails because comparisons with it are false.
    Require(SoundInfo.RootCents >= -50.0 && SoundInfo.RootCents <= 50.0, "the root's cents");
    Require(BankEntry.What == Bank_Sample || PatchSource.Count == 0,
            "fields only for a sample that is tuned");
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field &field = PatchSource.Fields[i];
        Require(field.Sample == 0, "a field of the entry's sample");
        Require(size_t(field.At) + field.Bytes <= bytes.size(), "a field inside the file");
        Require(memcmp(field.Old, &bytes[field.At], field.Bytes) == 0,
                "a field as the file holds it");
    }
}

} // namespace

void CheckSf2Load(const char *fileName, size_t fileSize) {
    std::vector<uint8_t> bytes = Contents(fileName);
    Require(bytes.size() == fileSize, "the file is the size given");
    FILE *file = fopen(fileName, "rb");
    Require(file != nullptr, "the file opens");
    memset(&Instrument, 0, sizeof Instrument);
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    SampleFile_Identify(file);
    // The test for an empty file comes first, so SF2_Open is not called for one. The count must be
    // 0 in both cases, which also shows that no bank from an earlier call is still held.
    if (fileSize == 0 || SF2_Open(file, long(fileSize)) != 0) {
        Require(fileSize == 0 || InstrumentMessage != nullptr, "a refused bank says why");
        Require(SF2_Count() == 0, "nothing held from a refused bank");
        fclose(file);
        return;
    }
    Require(SF2_Count() >= 0, "a count of entries");
    // Of a bank with 200 entries, 0 to 63 are loaded.
    for (int k = 0; k < SF2_Count() && k < MostEntries; k++) {
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        memset(&SoundInfo, 0, sizeof SoundInfo);
        memset(&BankEntry, 0, sizeof BankEntry);
        // File is carried across the memset, while the rest of PatchSource starts each entry at
        // zero, so that the Count and Fields seen by CheckEntry come from this load.
        Host_FileId id = PatchSource.File;
        memset(&PatchSource, 0, sizeof PatchSource);
        PatchSource.File = id;
        InstrumentMessage = nullptr;
        int result = SF2_Load(file, k);
        Require(result == 0 || result == 1, "result is 0 or 1");
        CheckEntry(result, bytes);
    }
    // The loop releases an entry only when the next one is due, so the last is released here,
    // before the memset clears its pointers.
    ReleaseInstrument();
    memset(&Instrument, 0, sizeof Instrument);
    SF2_Close();
    fclose(file);
    // The comparison is with the bytes read before the file was identified and opened, so a change
    // made at any step up to the close would show.
    Require(Contents(fileName) == bytes, "the file is as it was");
}

void FuzzSf2(const uint8_t *data, size_t size) {
    if (ScratchPath.empty()) {
        std::random_device random;
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        ScratchPath =
            (dir / ("harmola-fuzz-" + std::to_string(random()) + std::to_string(random()) + ".sf2"))
                .string();
        atexit(RemoveScratch);
    }
    // Opening with "wb" empties the file, so a shorter input keeps no tail of the one before.
    FILE *file = fopen(ScratchPath.c_str(), "wb");
    Require(file != nullptr, "scratch file can be written");
    Require(size == 0 || fwrite(data, 1, size, file) == size, "scratch file written whole");
    Require(fclose(file) == 0, "scratch file closed");
    CheckSf2Load(ScratchPath.c_str(), size);
}
