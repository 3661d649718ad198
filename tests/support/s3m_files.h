// S3M test files built field by field: ScreamTracker 3 modules whose instrument slots hold
// samples (8- or 16-bit, mono or stereo, signed or unsigned), AdLib instruments or nothing, and
// whose pattern plays each sample once at C-5 in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"

struct S3mSample {
    uint8_t type = 1; // 0 empty, 1 sample, 2 to 7 AdLib
    std::string name;
    std::string fileName;
    bool wide = false;              // 16-bit points; else 8-bit, each point's high byte stored
    std::vector<int16_t> points;    // the left (or only) channel
    std::vector<int16_t> right;     // stereo when not empty: as many points as the left
    std::optional<uint32_t> length; // the points unless given
    bool loop = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t c2spd = 8363;
    uint8_t pack = 0;
    uint8_t volume = 64;
    std::optional<uint32_t> dataAt; // where the points lie (a multiple of 16) unless given
};

struct S3mLayout {
    std::string title = "harmola test";
    uint16_t format = 2; // 1 signed points, 2 unsigned
    std::vector<S3mSample> samples;
    std::optional<uint16_t> instrumentCount; // the samples unless given
    bool headersBackwards = false;           // the headers stored last slot first
    int rowsPerNote = 16;
};

// The note byte of C-5 (octave in the high nibble), which plays a sample at its C2Spd.
enum { S3mMiddleC = 0x40 };

Bytes BuildS3m(const S3mLayout &layout);
// Offsets in a file built from `layout`: the parapointer table, instrument `index`'s header (from
// 0), its C2Spd and its first point.
size_t S3mPointerTableOffset(const S3mLayout &layout);
size_t S3mHeaderOffset(const S3mLayout &layout, int index);
size_t S3mC2SpdOffset(const S3mLayout &layout, int index);
size_t S3mDataOffset(const S3mLayout &layout, int index);

// A tone's points (ModTone's) as 16-bit values; multiples of 256 when `eightBit`.
std::vector<int16_t> S3mPoints(const std::vector<double> &tone, bool eightBit);
