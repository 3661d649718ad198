// Running the WAV and XI readers on arbitrary bytes, with the checks every load must pass.
#include "tests/fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "instrument/instrument.h"
#include "instrument/wav.h"

static std::string ScratchPath;
static volatile uint32_t PointSum;

static void RemoveScratch() { remove(ScratchPath.c_str()); }

static void Require(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "reader check failed: %s\n", what);
        abort();
    }
}

void CheckLoad(int (*reader)(const char *fileName), const char *fileName, size_t fileSize,
               bool isWav) {
    memset(&Instrument, 0, sizeof Instrument);
    int result = reader(fileName);
    Require(result == 0 || result == 1, "result is 0 or 1");
    Require(Instrument.SampleCount <= 16, "at most 16 samples");
    size_t bytesHeld = 0;
    for (int i = 0; i < 16; i++) {
        SampleInfo &sample = Instrument.Samples[i];
        Require(static_cast<void *>(sample.Data) == static_cast<void *>(sample.Data16),
                "Data and Data16 point to the same buffer");
        if (result == 1 || i >= Instrument.SampleCount) {
            Require(sample.Data == nullptr, "no buffer outside the loaded samples");
            continue;
        }
        Require(sample.Data != nullptr, "every loaded sample has a buffer");
        bool wide = sample.Kind == Kind_XI16 || sample.Kind == Kind_WAV16;
        if (isWav) {
            Require(sample.Kind == Kind_WAV8 || sample.Kind == Kind_WAV16, "a WAV kind");
        } else {
            Require(sample.Kind == Kind_XI8 || sample.Kind == Kind_XI16, "an XI kind");
        }
        bytesHeld += static_cast<size_t>(sample.Length) * (wide ? 2 : 1);
        // Touch every point, so that a Length beyond the buffer shows.
        uint32_t sum = 0;
        for (uint32_t p = 0; p < sample.Length; p++) {
            sum += static_cast<uint32_t>(wide ? sample.Data16[p] : sample.Data[p]);
        }
        PointSum = sum;
        free(sample.Data);
    }
    Require(bytesHeld <= fileSize, "no more points than the file holds");
    if (isWav) {
        Require(memchr(SoundInfo.Kind, 0, sizeof SoundInfo.Kind) != nullptr, "the kind ends");
        Require(InstrumentWide || SoundInfo.Kind[0] == 0, "a kind only for harmola-tune");
        Require(result == 0 || (!SoundInfo.HasLoop && !SoundInfo.HasRootKey),
                "no loop or root key from a file that did not load");
        Require(!SoundInfo.HasLoop || (SoundInfo.LoopStart <= SoundInfo.LoopEnd &&
                                       SoundInfo.LoopEnd < Instrument.Samples[0].Length),
                "the loop lies within the sound");
        Require(!SoundInfo.HasRootKey || (SoundInfo.RootKey >= 0 && SoundInfo.RootKey <= 127),
                "a MIDI root key");
        Require(SoundInfo.RootCents >= 0.0 && SoundInfo.RootCents < 100.0,
                "the root's cents are a fraction of a semitone");
        Require(result != 0 || !SoundInfo.DataCut ||
                    (SoundInfo.PointsHeld == Instrument.Samples[0].Length &&
                     SoundInfo.PointsHeld < SoundInfo.PointsClaimed),
                "a cut-short data chunk tells the points read and more claimed");
    }
    memset(&Instrument, 0, sizeof Instrument);
}

void FuzzLoad(int (*reader)(const char *fileName), const uint8_t *data, size_t size) {
    if (ScratchPath.empty()) {
        std::random_device random;
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        ScratchPath =
            (dir / ("harmola-fuzz-" + std::to_string(random()) + std::to_string(random())))
                .string();
        atexit(RemoveScratch);
    }
    FILE *file = fopen(ScratchPath.c_str(), "wb");
    Require(file != nullptr, "scratch file can be written");
    Require(size == 0 || fwrite(data, 1, size, file) == size, "scratch file written whole");
    Require(fclose(file) == 0, "scratch file closed");
    CheckLoad(reader, ScratchPath.c_str(), size, reader == LoadWAV);
}
