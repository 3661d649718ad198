// Impulse Tracker test files built in memory: modules (IT) that play each sample once at C-5,
// instruments (ITI) and samples (ITS), their samples plain or packed as Impulse Tracker packs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"

// How a sample's points are stored.
enum ItPacking {
    ItPlain = 0,
    ItPack214 = 214, // Impulse Tracker 2.14's packing: deltas
    ItPack215 = 215  // 2.15's: deltas of deltas
};

struct ItSample {
    std::string name = "tone";
    bool present = true; // the header's flag that a sample is there
    bool sixteen = false;
    bool stereo = false;
    ItPacking packing = ItPlain;
    bool fixedWidth = false; // packed at the full width throughout, else each point at the
                             // fewest bits it needs, changing width as it goes
    uint8_t convert =
        0x01;              // plain samples: signed 0x01, big-endian 0x02, deltas 0x04 (0: unsigned)
    uint8_t loopFlags = 0; // 0x10 loop, 0x20 sustain loop, 0x40 and 0x80 their ping-pong
    uint32_t c5Speed = 8363;
    uint32_t loopBegin = 0;
    uint32_t loopEnd = 0;
    uint32_t sustainBegin = 0;
    uint32_t sustainEnd = 0;
    // The points of each channel one after the other (a stereo sample's left, then its right),
    // 8-bit ones within -128..127.
    std::vector<int16_t> points;
    std::optional<uint32_t> length;  // the frames the points hold unless given
    std::optional<uint32_t> pointer; // where the data lies unless given
    std::optional<Bytes> data;       // the stored data, instead of the points' own
};

struct ItInstrument {
    std::string name = "instrument";
    std::vector<uint8_t> samples; // the samples its notes play, in turn over its 120 notes
};

struct ItModule {
    std::string name = "Test module";
    std::vector<ItInstrument> instruments;
    std::vector<ItSample> samples;
    // The order in which the sample headers lie in the file (a permutation of the samples'
    // indices), the samples' own unless given.
    std::vector<int> headerOrder;
    std::vector<int> emptyOffsets; // samples whose table offset is 0
    bool notes = true;             // one pattern per sample, its note on the first row
    int rowsPerNote = 16;
    int cutAt = 0; // the row on which the note is cut (a looped sample's), 0: none
};

Bytes BuildIt(const ItModule &module);
// One instrument whose notes play its samples, followed by their headers and data.
Bytes BuildIti(const ItInstrument &instrument, const std::vector<ItSample> &samples);
Bytes BuildIts(const ItSample &sample);

// The offset of sample header `index` in a module built by BuildIt, read from its table.
uint32_t ItSampleHeaderAt(const Bytes &module, int index);
// Of sample header `index` in an ITI file built by BuildIti.
uint32_t ItiSampleHeaderAt(int index);
// Where a sample header holds its C5Speed.
enum { ItRateField = 0x3C };

// One channel packed in blocks of 0x8000 bytes of points, as Impulse Tracker packs it.
Bytes ItPack(const std::vector<int16_t> &points, bool sixteen, bool twice, bool fixedWidth);

// A sine of `frequency` at `rate`, `count` points of at most `amplitude`.
std::vector<int16_t> ItTone(double frequency, double rate, uint32_t count, double amplitude);
