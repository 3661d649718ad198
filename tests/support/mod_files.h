// MOD test files built field by field: ProTracker modules of 31 samples and a signature, and
// Soundtracker ones of 15 and none, whose patterns play each sample once at C-2 in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"

struct ModSample {
    std::string name;
    std::vector<int8_t> points;          // an odd count is followed by a zero, a whole word
    std::optional<uint16_t> lengthWords; // the points' words unless given
    uint8_t finetune = 0;                // the byte as stored: the nibble, -8 to 7, in its low bits
    uint8_t volume = 64;
    uint16_t loopStart = 0;  // in words (Soundtracker: bytes)
    uint16_t loopLength = 1; // in words; 1 for none
};

struct ModLayout {
    std::string title = "harmola test";
    std::string tag = "M.K.";       // empty for a 15-sample Soundtracker module
    int channels = 4;               // of each pattern row (FLT8: 8, stored as two patterns of 4)
    std::vector<ModSample> samples; // the first records; the rest are empty
    // The song; unless given, the patterns in turn that the notes fill, 16 rows apart.
    std::optional<std::vector<uint8_t>> orders;
    int rowsPerNote = 16;
};

// Period of ProTracker's C-2 at finetune 0, which the notes play.
enum { ModC2Period = 428 };

Bytes BuildMod(const ModLayout &layout);
// Offset of sample record `index` (from 0) and of its finetune byte.
size_t ModRecordOffset(int index);
size_t ModFinetuneOffset(int index);
// Offset of the first point of sample `index` in a file built from `layout`.
size_t ModDataOffset(const ModLayout &layout, int index);

// A sine of `hz` at `rate` points a second, `count` points, at `peak` (of 1.0) of the full
// scale: the players' notes are measured by their zero crossings.
std::vector<double> ModTone(double hz, double rate, uint32_t count, double peak = 0.8);
std::vector<int8_t> ModPoints8(const std::vector<double> &tone);
