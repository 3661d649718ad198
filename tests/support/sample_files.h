// WAV, XI and AIFF test files built field by field in memory, with any field chosen by the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

void Put8(Bytes &out, uint8_t value);
void Put16(Bytes &out, uint16_t value);
void Put32(Bytes &out, uint32_t value);
void PutBytes(Bytes &out, const Bytes &bytes);
// The text's bytes, cut or padded with NULs to `width` (its own length when width is 0).
void PutText(Bytes &out, const std::string &text, size_t width = 0);

// A RIFF chunk: identifier, declared size and body as stored (the size may lie, and an odd body
// may be followed by a pad byte the test adds to it).
struct WavChunk {
    std::string id;
    uint32_t size;
    Bytes body;
};
WavChunk MakeChunk(const std::string &id, const Bytes &body);

struct WavLayout {
    std::optional<Bytes> head;          // replaces "RIFF", RIFF size and "WAVE" when given
    std::vector<WavChunk> beforeFormat; // chunks between the form type and "fmt "
    std::string formatId = "fmt ";
    uint32_t formatSize = 16;
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    std::optional<uint32_t> byteRate;   // rate x block align unless given
    std::optional<uint16_t> blockAlign; // channels x bits / 8 unless given
    uint16_t bits = 8;
    Bytes formatExtra; // bytes behind the 16-byte format body
    std::vector<WavChunk> beforeData;
    bool withData = true;
    std::optional<uint32_t> dataSize; // the data body's size unless given
    Bytes data;
    std::vector<WavChunk> afterData;
};
Bytes BuildWav(const WavLayout &layout);
// Offset of the "fmt " chunk in a file built from `layout` with the standard head.
size_t WavFormatOffset(const WavLayout &layout);

// Points as WAV stores them: 24-bit integers and IEEE floats, little-endian.
void Put24(Bytes &out, uint32_t value);
void PutFloat32(Bytes &out, float value);
void PutFloat64(Bytes &out, double value);

// Makes the layout's format chunk a WAVE_FORMAT_EXTENSIBLE one of 40 bytes: tag FFFEh, cbSize 22,
// the valid bits (the layout's bits unless given), a channel mask and the sub-format GUID
// whose first two bytes are `subFormat` (PCM 1, float 3); `guidTail` false spoils the rest.
void MakeExtensible(WavLayout &layout, uint16_t subFormat, std::optional<uint16_t> validBits = {},
                    uint32_t channelMask = 0, bool guidTail = true);

// The `smpl` chunk of a WAV file: its header, loops and sampler data, with a loop count that
// may lie.
struct WavLoop {
    uint32_t cue = 0;
    uint32_t type = 0; // 0 forward, 1 alternating, 2 backward
    uint32_t start = 0;
    uint32_t end = 0; // the last point played
    uint32_t fraction = 0;
    uint32_t playCount = 0;
};
struct WavSampler {
    uint32_t manufacturer = 0;
    uint32_t product = 0;
    uint32_t period = 45351; // nanoseconds a point at 22050 Hz
    uint32_t unityNote = 60;
    uint32_t pitchFraction = 0;
    uint32_t smpteFormat = 0;
    uint32_t smpteOffset = 0;
    std::optional<uint32_t> loopCount; // the number of loops unless given
    std::vector<WavLoop> loops;
    Bytes samplerData;
};
WavChunk MakeSmplChunk(const WavSampler &sampler);

struct XiSampleLayout {
    std::optional<uint32_t> length; // the stored data's size unless given
    uint32_t loopStart = 0;
    uint32_t loopLength = 0;
    uint8_t volume = 0x40;
    int8_t finetune = 0;
    uint8_t type = 0;
    uint8_t panning = 0x80;
    int8_t relNote = 0;
    uint8_t reserved = 0;
    std::string name;
    Bytes data; // stored bytes, already delta-coded
};

struct XiLayout {
    std::string signature = "Extended Instrument: ";
    std::string name = "Test instrument";
    uint8_t marker = 0x1A;
    std::string tracker = "FastTracker v2.00";
    uint16_t version = 0x0102;
    std::optional<uint16_t> sampleCount; // the number of samples unless given
    std::vector<XiSampleLayout> samples;
};
Bytes BuildXi(const XiLayout &layout);
// Offset of sample header `index` in a file laid out as the format says.
size_t XiSampleHeaderOffset(int index);
// Offset of the first data byte of sample `index` in a file built from `layout`.
size_t XiSampleDataOffset(const XiLayout &layout, int index);

// The delta coding of XI sample data: each stored value is the difference to the point before.
Bytes DeltaEncode8(const std::vector<int8_t> &points);
Bytes DeltaEncode16(const std::vector<int16_t> &points);

// AIFF and AIFF-C files: big-endian numbers, chunks as WavChunk records (identifier, declared
// size, body as stored) in the order the test gives.
void PutBE16(Bytes &out, uint16_t value);
void PutBE24(Bytes &out, uint32_t value);
void PutBE32(Bytes &out, uint32_t value);
void PutBEFloat32(Bytes &out, float value);
void PutBEFloat64(Bytes &out, double value);
// The 80-bit extended number of the COMM chunk's rate: sign and 15-bit exponent, then the 64-bit
// mantissa with its leading bit. Finite numbers only.
void PutAiffExtended(Bytes &out, double value);

struct AiffCommon {
    uint16_t channels = 1;
    uint32_t frames = 0;
    uint16_t bits = 16;
    double rate = 22050;
    std::optional<Bytes> rateBytes;         // the 10 bytes as stored, instead of the rate's
    std::optional<std::string> compression; // AIFF-C: the type ("NONE", "sowt", "fl32", ...)
    std::string compressionName;            // AIFF-C: stored as a Pascal string
};
WavChunk MakeCommChunk(const AiffCommon &common);
// The SSND chunk: the offset, the block size, `offset` bytes of filler, then the data.
WavChunk MakeSsndChunk(const Bytes &data, uint32_t offset = 0, uint32_t blockSize = 0);

struct AiffInstrument {
    uint8_t baseNote = 60;
    int8_t detune = 0;
    uint8_t lowNote = 0;
    uint8_t highNote = 127;
    uint8_t lowVelocity = 1;
    uint8_t highVelocity = 127;
    int16_t gain = 0;
    int16_t sustainMode = 0; // 0 no loop, 1 forward, 2 forward/backward
    int16_t sustainBegin = 0;
    int16_t sustainEnd = 0;
    int16_t releaseMode = 0;
    int16_t releaseBegin = 0;
    int16_t releaseEnd = 0;
};
WavChunk MakeInstChunk(const AiffInstrument &instrument);

struct AiffMarker {
    int16_t id;
    uint32_t position; // in frames
    std::string name;
};
// The MARK chunk, with a marker count that may lie.
WavChunk MakeMarkChunk(const std::vector<AiffMarker> &markers, std::optional<uint16_t> count = {});

struct AiffLayout {
    std::string signature = "FORM";
    std::optional<uint32_t> formSize; // what the chunks take, with the form type, unless given
    std::string formType = "AIFF";
    std::vector<WavChunk> chunks;
    bool pad = true; // an odd body is followed by its pad byte
};
Bytes BuildAiff(const AiffLayout &layout);
// Offset of the header of the first chunk with the identifier in a file built from `layout`.
size_t AiffChunkOffset(const AiffLayout &layout, const std::string &id);

bool WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);
