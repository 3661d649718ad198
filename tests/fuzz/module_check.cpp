// Running the MOD and S3M readers on arbitrary bytes, each entry's load checked.
#include "tests/fuzz/module_check.h"

#include <cmath>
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

// Loads each entry of a module file through the MOD or S3M reader and aborts at the first check
// that fails. FuzzModule writes its bytes to a scratch file and passes the path to
// CheckModuleLoad, which keeps a copy of the file in memory, opens the reader, and for each entry
// clears the globals, loads it and hands the result to CheckEntry. The load's outcome is read from
// globals such as Instrument, SoundInfo, PatchSource and BankEntry, so the clearing before each
// load is what ties the checks to that entry alone.
static std::string ModuleScratch;
static volatile uint32_t ModulePointSum;

static void RemoveModuleScratch() { remove(ModuleScratch.c_str()); }

static void Require(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "module reader check failed: %s\n", what);
        abort();
    }
}

// memchr looks at size bytes at most, so a name without its ending zero is reported instead of
// being read past its array.
static bool Ends(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

// What one entry's load left.
static void CheckEntry(int result, const std::vector<uint8_t> &bytes) {
    const SampleInfo &sample = Instrument.Samples[0];
    Require(result == 0 || result == 1, "result is 0 or 1");
    Require(static_cast<void *>(sample.Data) == static_cast<void *>(sample.Data16),
            "Data and Data16 point to the same buffer");
    // The caller zeroed Instrument before the load, so a pointer found here was set by the load
    // itself.
    for (int i = 1; i < 16; i++) {
        Require(Instrument.Samples[i].Data == nullptr, "one sample record at most");
    }
    Require(Ends(BankEntry.Name, sizeof BankEntry.Name) &&
                Ends(BankEntry.Kind, sizeof BankEntry.Kind) &&
                Ends(BankEntry.Detail, sizeof BankEntry.Detail) &&
                Ends(Instrument.Name, sizeof Instrument.Name) &&
                Ends(sample.Name, sizeof sample.Name),
            "every name ends");
    if (result != 0) {
        Require(sample.Data == nullptr, "no points from a load that failed");
        Require(InstrumentMessage != nullptr, "a failed load leaves its message");
        return;
    }
    Require(BankEntry.What >= Bank_Sample && BankEntry.What <= Bank_Skipped, "a kind of entry");
    Require(Instrument.SampleCount == 1, "one sample");
    Require(std::isfinite(SampleFreq) && SampleFreq >= 1024 && SampleFreq <= 65535,
            "a rate a tracker plays");
    Require(size_t(sample.Length) <= bytes.size(), "no more points than the file holds");
    Require(sample.Length == 0 || sample.Data16 != nullptr, "points in a buffer");
    uint32_t sum = 0;
    for (uint32_t p = 0; p < sample.Length; p++) {
        sum += uint32_t(sample.Data16[p]);
    }
    // The volatile store keeps the compiler from dropping the loop above, which is there to touch
    // each point up to Length.
    ModulePointSum = sum;
    Require(!SoundInfo.DataCut || (SoundInfo.PointsHeld == sample.Length &&
                                   SoundInfo.PointsHeld < SoundInfo.PointsClaimed),
            "a sample cut short tells the points read and more claimed");
    // The loop of a cut sample is measured against the claimed length: with 100 points claimed and
    // 40 held, a loop from 50 to 90 passes. LoopEnd is a point inside the sample, so 99 is the
    // highest allowed there, and an uncut sample of length 0 can have no loop.
    uint32_t claimed = SoundInfo.DataCut ? SoundInfo.PointsClaimed : sample.Length;
    Require(!SoundInfo.HasLoop ||
                (SoundInfo.LoopStart <= SoundInfo.LoopEnd && SoundInfo.LoopEnd < claimed),
            "the loop lies within the sample");
    Require(!PatchSource.Full && PatchSource.Count <= 1, "one field at most");
    Require(PatchSource.Count == 0 || BankEntry.What == Bank_Sample, "fields only for a sample");
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field &field = PatchSource.Fields[i];
        Require(field.Sample == 0 && !field.Far, "a field of the sample, within reach");
        // This has to precede the memcmp, which relies on the range: in a 100-byte file two bytes
        // at 98 pass, two at 99 do not.
        Require(size_t(field.At) + field.Bytes <= bytes.size(), "a field within the file");
        Require(memcmp(field.Old, bytes.data() + field.At, field.Bytes) == 0,
                "a field as the file holds it");
    }
}

void CheckModuleLoad(int kind, const char *fileName, size_t fileSize) {
    std::vector<uint8_t> bytes(fileSize);
    FILE *file = fopen(fileName, "rb");
    Require(file != nullptr, "the file can be read");
    Require(fread(bytes.data(), 1, fileSize, file) == fileSize, "the file read whole");
    rewind(file);
    memset(&Instrument, 0, sizeof Instrument);
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    bool mod = kind == File_MOD;
    // An empty file counts as refused without asking the reader, which is why no message is
    // demanded for it below.
    int opened = fileSize == 0 ? 1
                 : mod         ? MOD_Open(file, long(fileSize))
                               : S3M_Open(file, long(fileSize));
    if (opened != 0) {
        Require(fileSize == 0 || InstrumentMessage != nullptr, "a refused file leaves its message");
        fclose(file);
        return;
    }
    int count = mod ? MOD_Count() : S3M_Count();
    Require(count >= 0 && count <= 65535, "a count a file can hold");
    for (int k = 0; k < count; k++) {
        // Releasing comes first because the memset wipes the pointers to the previous entry's
        // points. On the first pass it meets the Instrument zeroed before the open.
        ReleaseInstrument();
        memset(&Instrument, 0, sizeof Instrument);
        memset(&SoundInfo, 0, sizeof SoundInfo);
        memset(&PatchSource, 0, sizeof PatchSource);
        memset(&BankEntry, 0, sizeof BankEntry);
        PatchSource.Kind = kind;
        SampleFreq = 8363;
        InstrumentMessage = nullptr;
        InstrumentCause = Cause_None;
        CheckEntry(mod ? MOD_Load(file, k) : S3M_Load(file, k), bytes);
    }
    ReleaseInstrument();
    memset(&Instrument, 0, sizeof Instrument);
    if (mod) {
        MOD_Close();
    } else {
        S3M_Close();
    }
    fclose(file);
}

void FuzzModule(int kind, const uint8_t *data, size_t size) {
    if (ModuleScratch.empty()) {
        std::random_device random;
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        ModuleScratch =
            (dir / ("harmola-fuzz-module-" + std::to_string(random()) + std::to_string(random())))
                .string();
        // Registered once ModuleScratch exists, so the handler runs before the string is
        // destroyed. abort skips such handlers, so a failed check leaves its input on disk.
        atexit(RemoveModuleScratch);
    }
    FILE *file = fopen(ModuleScratch.c_str(), "wb");
    Require(file != nullptr, "scratch file can be written");
    Require(size == 0 || fwrite(data, 1, size, file) == size, "scratch file written whole");
    // Buffered bytes may reach the file only now, so a write error can first show here, and they
    // must be there before CheckModuleLoad opens the file by name.
    Require(fclose(file) == 0, "scratch file closed");
    CheckModuleLoad(kind, ModuleScratch.c_str(), size);
}
