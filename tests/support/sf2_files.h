// SoundFont 2 and 3 test banks built from a description in memory: samples of synthetic tones
// (16-bit, with sm24 low bytes, or Ogg Vorbis streams), instruments, presets, any size lying.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sample_files.h"

// A generator: its operator and its amount (a key range: low | high << 8).
struct Sf2Gen {
    uint16_t op;
    int16_t amount;
};
enum : uint16_t {
    Sf2_Instrument = 41,
    Sf2_KeyRange = 43,
    Sf2_CoarseTune = 51,
    Sf2_FineTune = 52,
    Sf2_SampleId = 53,
    Sf2_SampleModes = 54,
    Sf2_ScaleTuning = 56,
    Sf2_RootKey = 58
};

struct Sf2Sample {
    std::string name = "tone";
    std::vector<int16_t> points;
    std::vector<uint8_t> low; // sm24 low bytes, one a point (0 when missing)
    Bytes vorbis;             // an SF3 sample's Ogg Vorbis stream, in place of the points
    uint32_t rate = 22050;
    uint8_t key = 60;
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1;
    uint32_t loopStart = 0;             // from the sample's first point; both 0: none
    uint32_t loopEnd = 0;               // one past the last point played
    std::optional<uint32_t> start, end; // the header's start and end when they lie
};

// A zone: its generators as written (an instrument zone names its sample with Sf2_SampleId last;
// a preset zone its instrument with Sf2_Instrument last).
using Sf2Zone = std::vector<Sf2Gen>;

struct Sf2Instrument {
    std::string name = "inst";
    std::vector<Sf2Zone> zones;
};

struct Sf2Preset {
    std::string name = "preset";
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Sf2Zone> zones;
};

struct Sf2Bank {
    uint16_t major = 2, minor = 4;
    bool sm24 = false;
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Preset> presets; // none: one a instrument, playing it whole
    std::optional<uint32_t> riffSize;
    std::map<std::string, uint32_t> sizes; // a chunk's declared size ("smpl", "shdr"...)
    std::vector<std::string> leaveOut;     // chunks of pdta left out
};

// The bank as a file: INFO (ifil), sdta (smpl, sm24), pdta with every list and its terminal
// record. Each sample's points are followed by 46 zero points.
Bytes BuildSf2(const Sf2Bank &bank);

// The offset of the body of the first chunk named `id` in the file, LIST bodies entered.
size_t Sf2ChunkAt(const Bytes &file, const std::string &id);

// A sample of a tone: `count` points at `rate` of a fundamental `hz` with a few partials.
std::vector<int16_t> Sf2Tone(double hz, uint32_t rate, uint32_t count, double amplitude = 12000);

// An instrument zone playing sample `sample`, with the generators before it.
Sf2Zone Sf2SampleZone(uint16_t sample, std::vector<Sf2Gen> gens = {});

// The points as an Ogg Vorbis stream (libvorbisenc, mono, quality 0.6).
Bytes Sf2Vorbis(const std::vector<int16_t> &points, uint32_t rate);

// Whether Debian's fluidsynth, the referee of the banks the tests tune, is installed.
bool Sf2PlayerAvailable();

// fluidsynth (no reverb, no chorus) renders the bank at `path` playing each of `notes` in turn on
// `program` of bank 0 for `seconds`, a quarter of that in silence after each, to mono 16-bit
// points at `rate`; false (with *why) when it could not.
bool Sf2Render(const std::string &path, int program, const std::vector<int> &notes, double seconds,
               uint32_t rate, std::vector<int16_t> *points, std::string *why);
