// Tracker modules for the tests, built field by field in memory: FastTracker II's XM with any
// field, size and count chosen by the test, and tones of known pitch to fill their samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"

struct XmSampleLayout {
    std::optional<uint32_t> length; // the stored data's size unless given
    uint32_t loopStart = 0;         // in bytes, as stored
    uint32_t loopLength = 0;
    uint8_t volume = 0x40;
    int8_t finetune = 0;
    uint8_t type = 0; // bit 4: 16-bit; bits 0-1: loop
    uint8_t panning = 0x80;
    int8_t relNote = 0;
    uint8_t reserved = 0;
    std::string name;
    Bytes data; // stored bytes, already delta-coded
};

struct XmInstrumentLayout {
    std::string name;
    std::optional<uint32_t> size;        // 263 with samples, 29 without, unless given
    std::optional<uint16_t> sampleCount; // the number of samples unless given
    uint32_t sampleHeaderSize = 40;      // the bytes of each sample header, 40 or more
    std::vector<XmSampleLayout> samples;
};

struct XmPatternLayout {
    uint32_t headerLength = 9;
    uint16_t rows = 64;
    std::optional<uint16_t> packedSize; // the packed data's size unless given
    Bytes packed;
};

struct XmLayout {
    std::string signature = "Extended Module: ";
    std::string name = "Test module";
    uint8_t marker = 0x1A;
    std::string tracker = "FastTracker v2.00   ";
    uint16_t version = 0x0104;
    uint32_t headerSize =
        276; // counted from offset 60; more than 276 leaves zeros after the orders
    uint16_t channels = 2;
    std::optional<uint16_t> patternCount;    // the number of patterns unless given
    std::optional<uint16_t> instrumentCount; // the number of instruments unless given
    uint16_t flags = 1;                      // linear frequencies
    uint16_t tempo = 6;
    uint16_t bpm = 125;
    std::vector<uint8_t> orders; // one per pattern unless given
    std::vector<XmPatternLayout> patterns;
    std::vector<XmInstrumentLayout> instruments;
};

// The module's bytes; the header, instrument and sample-header sizes pad their records with zeros
// up to what they say, unless they say more than a megabyte (or, the header, less than its
// fields), which is then only written.
Bytes BuildXm(const XmLayout &layout);
// Offsets in a file built from `layout`: of sample header `sample` of instrument `instrument`
// (both counted from 0), and of that sample's first data byte.
size_t XmSampleHeaderOffset(const XmLayout &layout, int instrument, int sample);
size_t XmSampleDataOffset(const XmLayout &layout, int instrument, int sample);

// A sine of `periods` whole periods of `period` points (so that a loop over all of it is
// seamless), at about -6 dBFS, as 8- or 16-bit points delta-coded for an XM or XI sample.
Bytes DeltaSine8(double period, int periods);
Bytes DeltaSine16(double period, int periods);

// A sample holding a looped sine of the given period (in points) with the given tuning fields.
XmSampleLayout XmToneSample(double period, int8_t relNote, int8_t finetune, bool sixteen,
                            const std::string &name);

// The module that plays each of `instruments`' first sample in turn at C-4, on one channel, for
// `rowsEach` rows, keyed off before the next, in patterns of up to 64 rows.
XmLayout XmOneNotePerSample(const std::vector<XmInstrumentLayout> &instruments, int rowsEach = 8);

// The pitch that FastTracker II plays a sample of this period at at C-4 with this relative note
// and finetune (taken down to steps of 8 when a note starts, as its period table has them).
double XmPlayedHz(double period, int relNote, int finetune);
