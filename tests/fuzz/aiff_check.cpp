// Running the AIFF reader on a file, with the checks every AIFF load must pass.
#include "tests/fuzz/aiff_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instrument/aiff.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "tests/fuzz/harness.h"

// Loads one AIFF file through LoadAIFF and aborts with a message at the first broken rule.
// CheckAiffLoad takes a copy of the file's bytes, zeroes the shared Instrument and PatchSource,
// and swaps SampleAlloc for a counting allocator, so the statics here record what the load asked
// for. The checks then read those statics and the globals left by the load: first the rules for
// both outcomes, then those for a failure or a success. A loaded buffer is freed before the file
// is compared with its copy.
static size_t Aiff_Largest;
static int Aiff_Allocations;
// Volatile makes the store count, so the compiler can't drop the loop that reads each point.
static volatile uint32_t Aiff_PointSum;

static void Aiff_Require(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "AIFF reader check failed: %s\n", what);
        abort();
    }
}

static void *Aiff_CountingAlloc(size_t size) {
    Aiff_Allocations++;
    if (size > Aiff_Largest) {
        Aiff_Largest = size;
    }
    return malloc(size);
}

static std::vector<unsigned char> Aiff_Contents(const char *fileName) {
    std::vector<unsigned char> bytes;
    FILE *file = fopen(fileName, "rb");
    Aiff_Require(file != nullptr, "the file can be read");
    int c;
    // An int keeps EOF apart from the byte 0xFF, which as a signed char could end the read early.
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<unsigned char>(c));
    }
    fclose(file);
    return bytes;
}

void CheckAiffLoad(const char *fileName, size_t fileSize) {
    std::vector<unsigned char> before = Aiff_Contents(fileName);
    // Zeroing overwrites the sample pointers without freeing them, so Instrument must own no
    // buffers on entry.
    memset(&Instrument, 0, sizeof Instrument);
    memset(&PatchSource, 0, sizeof PatchSource);
    void *(*kept)(size_t) = SampleAlloc;
    SampleAlloc = Aiff_CountingAlloc;
    Aiff_Largest = 0;
    Aiff_Allocations = 0;
    int result = LoadAIFF(fileName);
    // Put back before the checks, so the counts cover this load alone.
    SampleAlloc = kept;

    Aiff_Require(result == 0 || result == 1, "result is 0 or 1");
    // With InstrumentWide false the load must be refused before it allocates.
    Aiff_Require(InstrumentWide || (result == 1 && Aiff_Allocations == 0),
                 "nothing read for the sample screen");
    Aiff_Require(Instrument.SampleCount == (result == 0 ? 1 : 0), "one sample when it loads");
    // After a good load slot 0 is skipped, as it holds the sample; after a failure all 16 slots
    // must be empty.
    for (int i = result == 0 ? 1 : 0; i < 16; i++) {
        Aiff_Require(Instrument.Samples[i].Data == nullptr, "no buffer outside the sample");
        Aiff_Require(Instrument.Samples[i].Data16 == nullptr, "no buffer outside the sample");
    }
    // Two bytes a point, and a frame takes at least one byte of the file.
    Aiff_Require(Aiff_Largest <= (fileSize < 1 ? 1 : 2 * fileSize),
                 "no more points than the file holds");
    Aiff_Require(memchr(SoundInfo.Kind, 0, sizeof SoundInfo.Kind) != nullptr, "the kind ends");
    Aiff_Require((PatchSource.Kind == File_AIFF) == (result == 0),
                 "an AIFF patch source when it loads");
    if (result == 1) {
        Aiff_Require(SoundInfo.Kind[0] == 0, "no kind from a file that did not load");
        Aiff_Require(!SoundInfo.HasLoop && !SoundInfo.HasRootKey,
                     "no loop or root key from a file that did not load");
    } else {
        SampleInfo &sample = Instrument.Samples[0];
        // Both pointers name one buffer, so the single free below releases it.
        Aiff_Require(sample.Data != nullptr &&
                         static_cast<void *>(sample.Data) == static_cast<void *>(sample.Data16),
                     "the sample's buffer");
        Aiff_Require(sample.Kind == Kind_WAV16, "16-bit points");
        Aiff_Require(Aiff_Allocations == 1, "one buffer");
        // Widened before doubling: with a 64-bit size_t, 0x80000000 points give 4 GiB instead of
        // wrapping to 0.
        Aiff_Require(size_t(sample.Length) * 2 <= Aiff_Largest, "the points fit the buffer");
        uint32_t sum = 0;
        for (uint32_t p = 0; p < sample.Length; p++) {
            sum += static_cast<uint32_t>(sample.Data16[p]);
        }
        Aiff_PointSum = sum;
        Aiff_Require(strncmp(SoundInfo.Kind, "AIFF", 4) == 0, "an AIFF kind");
        Aiff_Require(SampleFreq >= 1.0 && SampleFreq <= 10000000.0, "a rate of a recording");
        CheckPatchSource(before.data(), fileSize);
        Aiff_Require(!SoundInfo.HasLoop || (SoundInfo.LoopStart <= SoundInfo.LoopEnd &&
                                            SoundInfo.LoopEnd < sample.Length &&
                                            (SoundInfo.LoopType == SoundLoop_Forward ||
                                             SoundInfo.LoopType == SoundLoop_Alternating)),
                     "the loop lies within the sound");
        Aiff_Require(!SoundInfo.HasRootKey ||
                         (SoundInfo.RootKey >= 0 && SoundInfo.RootKey <= 127 &&
                          SoundInfo.RootCents >= -50.0 && SoundInfo.RootCents <= 50.0),
                     "a MIDI base note and a detune of at most half a semitone");
        Aiff_Require(!SoundInfo.DataCut || (SoundInfo.PointsHeld == sample.Length &&
                                            SoundInfo.PointsHeld < SoundInfo.PointsClaimed),
                     "a cut-short SSND chunk tells the frames read and more claimed");
        free(sample.Data);
    }
    Aiff_Require(Aiff_Contents(fileName) == before, "the file is as it was");
    // Drops the pointers to the freed buffer, so nothing later can follow them.
    memset(&Instrument, 0, sizeof Instrument);
}
