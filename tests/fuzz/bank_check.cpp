// Running a bank reader on arbitrary bytes, with the checks every open and every load must pass.
#include "tests/fuzz/bank_check.h"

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

// Opens a file as a bank, loads its entries one after another and aborts with a message at the
// first broken rule. FuzzBank turns raw bytes into a scratch file and hands it to CheckBank, which
// can also be called on an existing file. Each Bank_Load leaves its results in the globals
// Instrument, BankEntry, SoundInfo and PatchSource, so an entry is checked in full before the next
// is loaded. Bank_Open must succeed before the entries are read, and Bank_Close ends the pass.
static volatile uint32_t BankPointSum;

static void BankRequire(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "bank check failed: %s\n", what);
        abort();
    }
}

static std::vector<uint8_t> BankContents(const char *fileName) {
    std::vector<uint8_t> bytes;
    FILE *file = fopen(fileName, "rb");
    BankRequire(file != nullptr, "the file can be read");
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    return bytes;
}

// The entries loaded of one bank: enough to reach every kind of slot, few enough to stay quick.
enum { Bank_MostChecked = 5000 };

void CheckBank(const char *fileName, size_t fileSize) {
    // The caller's setting is put back on both ways out, after a failed open and after the close.
    bool wide = InstrumentWide;
    InstrumentWide = true;
    int opened = Bank_Open(fileName);
    BankRequire(opened == 0 || opened == 1, "Bank_Open gives 0 or 1");
    // Arbitrary bytes are often no bank, so a refused open passes as long as it leaves a message
    // and no entries.
    if (opened != 0) {
        BankRequire(InstrumentMessage != nullptr, "a failed open leaves its message");
        BankRequire(Bank_Count() == 0, "a failed open holds no entry");
        InstrumentWide = wide;
        return;
    }
    std::vector<uint8_t> file = BankContents(fileName);
    int count = Bank_Count();
    BankRequire(count >= 0, "a count of entries");
    for (int k = 0; k < count && k < Bank_MostChecked; k++) {
        int loaded = Bank_Load(k);
        BankRequire(loaded == 0 || loaded == 1, "Bank_Load gives 0 or 1");
        const SampleInfo &s = Instrument.Samples[0];
        // This holds for a failed load too, where the check below wants Data null and so Data16 as
        // well.
        BankRequire(static_cast<void *>(s.Data) == static_cast<void *>(s.Data16),
                    "Data and Data16 point to the same buffer");
        BankRequire(memchr(BankEntry.Name, 0, sizeof BankEntry.Name) != nullptr, "the name ends");
        BankRequire(memchr(BankEntry.Kind, 0, sizeof BankEntry.Kind) != nullptr, "the kind ends");
        BankRequire(memchr(BankEntry.Detail, 0, sizeof BankEntry.Detail) != nullptr,
                    "the detail ends");
        BankRequire(Instrument.SampleCount <= 1, "one sample an entry");
        for (int i = 1; i < 16; i++) {
            BankRequire(Instrument.Samples[i].Data == nullptr, "no buffer beyond the first");
        }
        // One entry may fail without ending the pass; the checks below need a loaded entry, so the
        // loop moves on.
        if (loaded != 0) {
            BankRequire(InstrumentMessage != nullptr, "a failed load leaves its message");
            BankRequire(s.Data == nullptr, "a failed load holds no points");
            continue;
        }
        bool points = BankEntry.What == Bank_Sample || BankEntry.What == Bank_NoTuning ||
                      BankEntry.What == Bank_Unpitched;
        // Other kinds of entry may load, but must have a Length of 0.
        BankRequire(points || s.Length == 0, "points only for a sample");
        BankRequire(s.Length == 0 || s.Data != nullptr, "points in a buffer");
        bool sixteen = s.Kind == Kind_XI16 || s.Kind == Kind_WAV16;
        // A nibble a point is the densest coding (ADPCM), in 16-bit points 4 bytes a byte; an
        // Impulse Tracker packed block's densest is a bit a point, 16 bytes a byte; a Vorbis
        // stream (SF3) may hold thousands of points a byte, and its reader allows 4096.
        bool vorbis = strcmp(BankEntry.Kind, "SF3 Vorbis sample") == 0;
        // The limit is in bytes of points for each byte of file. A 100-byte file may give 4 * 100
        // + 64 = 464 bytes, 1664 for File_IT, or 819264 for Vorbis.
        uint64_t density = vorbis ? 2 * 4096 : PatchSource.Kind == File_IT ? 16 : 4;
        BankRequire(uint64_t(s.Length) * (sixteen ? 2 : 1) <= density * uint64_t(fileSize) + 64,
                    "no more points than the file holds");
        uint32_t sum = 0;
        for (uint32_t p = 0; p < s.Length; p++) {
            // Reads through the pointer that fits the width, up to the last point, so a Length
            // beyond the buffer is touched here.
            sum += static_cast<uint32_t>(sixteen ? s.Data16[p] : s.Data[p]);
        }
        BankPointSum = sum;
        BankRequire(!SoundInfo.DataCut || SoundInfo.PointsHeld < SoundInfo.PointsClaimed,
                    "a sample cut short claims more than it holds");
        BankRequire(!PatchSource.Full, "every field fits the record");
        for (int i = 0; i < PatchSource.Count; i++) {
            const Patch_Field &field = PatchSource.Fields[i];
            BankRequire(field.Sample == 0, "a field of the entry's one sample");
            BankRequire(field.Bytes >= 1 && field.Bytes <= Patch_FieldBytes, "1 to 10 bytes");
            // A Far field is not compared with the file. For another, At 20 with Bytes 2 compares
            // Old[0] with file[20] and Old[1] with file[21]; the bound is tested before the file
            // is indexed.
            for (size_t b = 0; !field.Far && b < field.Bytes; b++) {
                size_t at = size_t(field.At) + b;
                BankRequire(at < file.size() && field.Old[b] == file[at],
                            "a field over the file's own bytes");
            }
        }
    }
    Bank_Close();
    BankRequire(Bank_Count() == 0, "nothing held once closed");
    InstrumentWide = wide;
}

void FuzzBank(const uint8_t *data, size_t size, const char *ending) {
    static std::string scratch;
    // The name is made once and used again by later calls, so the ending of the first call holds
    // for the whole process.
    if (scratch.empty()) {
        // A random number in the name keeps processes running side by side off each other's file.
        std::random_device random;
        std::error_code error;
        // With an error code the call doesn't throw; on failure the path is empty and the scratch
        // file lands in the current directory.
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        scratch = (dir / ("harmola-fuzz-bank-" + std::to_string(random()) + ending)).string();
    }
    FILE *file = fopen(scratch.c_str(), "wb");
    BankRequire(file != nullptr, "scratch file can be written");
    // Empty input skips fwrite and leaves an empty file, which is checked like any other.
    BankRequire(size == 0 || fwrite(data, 1, size, file) == size, "scratch file written whole");
    // Closing flushes the buffered bytes, so a late write error shows here, and CheckBank then
    // reads the whole file.
    BankRequire(fclose(file) == 0, "scratch file closed");
    CheckBank(scratch.c_str(), size);
    // A failed check aborts before this line, so the bytes that caused it stay on disk.
    remove(scratch.c_str());
}
