// WAV, XI and AIFF test files built field by field in memory, with any field chosen by the test.
#include "tests/support/sample_files.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Builds sample files in memory by appending one field after another, little-endian for WAV and XI
// and big-endian for AIFF. The layout structs carry the field values; optional sizes and counts
// are worked out from the contents unless the test sets them, so a file can state a length its
// data does not have. Chunks come from the Make functions or from the test itself, and BuildWav or
// BuildAiff joins them behind a file header. The offset functions add up the same pieces to tell
// where a part begins, so they must change along with the builders.
void Put8(Bytes &out, uint8_t value) { out.push_back(value); }

void Put16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes &out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

void PutBytes(Bytes &out, const Bytes &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Width 0 takes the text at its own length. Any other width is filled exactly: longer text is cut
// and shorter text padded with zero bytes, so "ab" in 4 gives 61h 62h 0 0.
void PutText(Bytes &out, const std::string &text, size_t width) {
    if (width == 0) {
        width = text.size();
    }
    for (size_t i = 0; i < width; i++) {
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

WavChunk MakeChunk(const std::string &id, const Bytes &body) {
    return WavChunk{id, static_cast<uint32_t>(body.size()), body};
}

// Writes the stated size even if the body has another length. Unlike BuildAiff, it adds no pad
// byte after an odd body.
static void PutChunk(Bytes &out, const WavChunk &chunk) {
    PutText(out, chunk.id, 4);
    Put32(out, chunk.size);
    PutBytes(out, chunk.body);
}

Bytes BuildWav(const WavLayout &layout) {
    Bytes body;
    for (const WavChunk &chunk : layout.beforeFormat) {
        PutChunk(body, chunk);
    }
    // Bits are rounded up to whole bytes: 2 channels of 12 bits give 2 * ((12 + 7) / 8) = 4.
    uint16_t blockAlign = layout.blockAlign.value_or(
        static_cast<uint16_t>(layout.channels * ((layout.bits + 7) / 8)));
    PutText(body, layout.formatId, 4);
    Put32(body, layout.formatSize);
    Put16(body, layout.formatTag);
    Put16(body, layout.channels);
    Put32(body, layout.rate);
    // Follows a block size chosen by the test: a rate of 44100 with blocks of 4 gives 176400.
    Put32(body, layout.byteRate.value_or(layout.rate * blockAlign));
    Put16(body, blockAlign);
    Put16(body, layout.bits);
    PutBytes(body, layout.formatExtra);
    for (const WavChunk &chunk : layout.beforeData) {
        PutChunk(body, chunk);
    }
    if (layout.withData) {
        PutChunk(body, WavChunk{"data",
                                layout.dataSize.value_or(static_cast<uint32_t>(layout.data.size())),
                                layout.data});
    }
    for (const WavChunk &chunk : layout.afterData) {
        PutChunk(body, chunk);
    }

    Bytes file;
    // A given head replaces all three header fields and is written as it stands, whatever its
    // length.
    if (layout.head) {
        file = *layout.head;
    } else {
        PutText(file, "RIFF");
        // The 4 is the "WAVE" that follows; the field leaves out itself and the "RIFF" before it.
        Put32(file, static_cast<uint32_t>(body.size() + 4));
        PutText(file, "WAVE");
    }
    PutBytes(file, body);
    return file;
}

// Where the id of the format chunk begins, given a head of 12 bytes. Real body lengths are added
// up, not the stated sizes, because those are the bytes written: one chunk with a 10-byte body
// puts it at 12 + 8 + 10 = 30.
size_t WavFormatOffset(const WavLayout &layout) {
    size_t offset = 12;
    for (const WavChunk &chunk : layout.beforeFormat) {
        offset += 8 + chunk.body.size();
    }
    return offset;
}

void Put24(Bytes &out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put8(out, static_cast<uint8_t>(value >> 16));
}

// The bits go through an integer and are split by shifts, so the file does not depend on the byte
// order of the host. 1.0 is 3F800000h and comes out as 00 00 80 3F.
void PutFloat32(Bytes &out, float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    Put32(out, bits);
}

void PutFloat64(Bytes &out, double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    Put32(out, static_cast<uint32_t>(bits));
    Put32(out, static_cast<uint32_t>(bits >> 32));
}

// Turns a layout into the extensible format and replaces any formatExtra it had. Set bits first,
// since validBits falls back on its value at the time of the call. The size of 40 is the plain 16
// bytes plus the 24 appended here.
void MakeExtensible(WavLayout &layout, uint16_t subFormat, std::optional<uint16_t> validBits,
                    uint32_t channelMask, bool guidTail) {
    layout.formatTag = 0xFFFE;
    layout.formatSize = 40;
    Bytes extra;
    // The bytes still to come in the extension: 2 for the valid bits, 4 for the mask and 16 for
    // the GUID.
    Put16(extra, 22);
    Put16(extra, validBits.value_or(layout.bits));
    Put32(extra, channelMask);
    // {0000xxxx-0000-0010-8000-00AA00389B71}, its first three fields little-endian.
    Put16(extra, subFormat);
    // Without guidTail the last byte is one off, so the GUID differs from the standard one in that
    // byte alone.
    PutBytes(extra, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
                     static_cast<uint8_t>(guidTail ? 0x71 : 0x72)});
    layout.formatExtra = extra;
}

WavChunk MakeSmplChunk(const WavSampler &sampler) {
    Bytes body;
    Put32(body, sampler.manufacturer);
    Put32(body, sampler.product);
    Put32(body, sampler.period);
    Put32(body, sampler.unityNote);
    Put32(body, sampler.pitchFraction);
    Put32(body, sampler.smpteFormat);
    Put32(body, sampler.smpteOffset);
    // A count set by the test changes only this field; the loops written below stay as many as the
    // list holds.
    Put32(body, sampler.loopCount.value_or(static_cast<uint32_t>(sampler.loops.size())));
    Put32(body, static_cast<uint32_t>(sampler.samplerData.size()));
    for (const WavLoop &loop : sampler.loops) {
        Put32(body, loop.cue);
        Put32(body, loop.type);
        Put32(body, loop.start);
        Put32(body, loop.end);
        Put32(body, loop.fraction);
        Put32(body, loop.playCount);
    }
    PutBytes(body, sampler.samplerData);
    return MakeChunk("smpl", body);
}

// All sample headers come first and all sample data after them, both in the order of the list,
// which XiSampleDataOffset relies on.
Bytes BuildXi(const XiLayout &layout) {
    Bytes file;
    PutText(file, layout.signature, 21);
    PutText(file, layout.name, 22);
    Put8(file, layout.marker);
    PutText(file, layout.tracker, 20);
    Put16(file, layout.version);
    // Note map, envelopes and settings: a pattern, so that a stray write shows.
    for (int i = 0; i < 96 + 48 + 48 + 14 + 2 + 22; i++) {
        Put8(file, static_cast<uint8_t>(i * 7 + 3));
    }
    Put16(file, layout.sampleCount.value_or(static_cast<uint16_t>(layout.samples.size())));
    for (const XiSampleLayout &sample : layout.samples) {
        Put32(file, sample.length.value_or(static_cast<uint32_t>(sample.data.size())));
        Put32(file, sample.loopStart);
        Put32(file, sample.loopLength);
        Put8(file, sample.volume);
        Put8(file, static_cast<uint8_t>(sample.finetune));
        Put8(file, sample.type);
        Put8(file, sample.panning);
        Put8(file, static_cast<uint8_t>(sample.relNote));
        Put8(file, sample.reserved);
        PutText(file, sample.name, 22);
    }
    for (const XiSampleLayout &sample : layout.samples) {
        PutBytes(file, sample.data);
    }
    return file;
}

// A sample header is 40 bytes: three 32-bit fields, six single bytes and a name of 22.
size_t XiSampleHeaderOffset(int index) { return 0x12A + 40 * static_cast<size_t>(index); }

// The data starts where a header after the last one would. With two samples that is 298 + 80 =
// 378, and sample 1 lies behind the data of sample 0, counted by its real size and not by the
// stated length.
size_t XiSampleDataOffset(const XiLayout &layout, int index) {
    size_t offset = XiSampleHeaderOffset(static_cast<int>(layout.samples.size()));
    for (int i = 0; i < index; i++) {
        offset += layout.samples[static_cast<size_t>(i)].data.size();
    }
    return offset;
}

// Stores each point as its difference from the one before, starting from 0. The unsigned
// arithmetic wraps, so any jump fits a byte: 127 followed by -128 gives 128 - 127 = 1, and adding
// modulo 256 brings the point back.
Bytes DeltaEncode8(const std::vector<int8_t> &points) {
    Bytes out;
    uint8_t previous = 0;
    for (int8_t point : points) {
        out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(point) - previous));
        previous = static_cast<uint8_t>(point);
    }
    return out;
}

Bytes DeltaEncode16(const std::vector<int16_t> &points) {
    Bytes out;
    uint16_t previous = 0;
    for (int16_t point : points) {
        Put16(out, static_cast<uint16_t>(static_cast<uint16_t>(point) - previous));
        previous = static_cast<uint16_t>(point);
    }
    return out;
}

void PutBE16(Bytes &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutBE24(Bytes &out, uint32_t value) {
    Put8(out, static_cast<uint8_t>(value >> 16));
    PutBE16(out, static_cast<uint16_t>(value));
}

void PutBE32(Bytes &out, uint32_t value) {
    PutBE16(out, static_cast<uint16_t>(value >> 16));
    PutBE16(out, static_cast<uint16_t>(value));
}

void PutBEFloat32(Bytes &out, float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    PutBE32(out, bits);
}

void PutBEFloat64(Bytes &out, double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    PutBE32(out, static_cast<uint32_t>(bits >> 32));
    PutBE32(out, static_cast<uint32_t>(bits));
}

// Writes an 80-bit extended float: the sign and a 15-bit exponent, then a 64-bit mantissa whose
// top bit is the explicit leading 1. The value must be finite.
void PutAiffExtended(Bytes &out, double value) {
    uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    double magnitude = std::fabs(value);
    // Zero has no leading 1, and the general path would give it a non-zero exponent.
    if (magnitude == 0.0) {
        PutBE16(out, sign);
        PutBE32(out, 0);
        PutBE32(out, 0);
        return;
    }
    int exponent = 0;
    double fraction = std::frexp(magnitude, &exponent); // 0.5 <= fraction < 1
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
    // frexp leaves a fraction below 1 where the format counts from 1 to 2, hence the - 1; 16383 is
    // the exponent bias. 44100 has exponent 16, so 16398 (400Eh) is stored, and the mantissa
    // begins with AC44h.
    PutBE16(out, static_cast<uint16_t>(sign | (exponent - 1 + 16383)));
    PutBE32(out, static_cast<uint32_t>(mantissa >> 32));
    PutBE32(out, static_cast<uint32_t>(mantissa));
}

WavChunk MakeCommChunk(const AiffCommon &common) {
    Bytes body;
    PutBE16(body, common.channels);
    PutBE32(body, common.frames);
    PutBE16(body, common.bits);
    if (common.rateBytes) {
        PutBytes(body, *common.rateBytes);
    } else {
        PutAiffExtended(body, common.rate);
    }
    if (common.compression) {
        PutText(body, *common.compression, 4);
        Put8(body, static_cast<uint8_t>(common.compressionName.size()));
        PutText(body, common.compressionName);
        // The count byte makes an even text odd in all: a name of 4 takes 1 + 4 + 1 = 6 bytes, and
        // an empty one takes 2.
        if (common.compressionName.size() % 2 == 0) {
            Put8(body, 0); // the count and the text take an even number of bytes
        }
    }
    return MakeChunk("COMM", body);
}

WavChunk MakeSsndChunk(const Bytes &data, uint32_t offset, uint32_t blockSize) {
    Bytes body;
    PutBE32(body, offset);
    PutBE32(body, blockSize);
    for (uint32_t i = 0; i < offset; i++) {
        // The filler starts A5h, A4h, A7h, so a reader that ignores the offset gets these values
        // in place of the first points.
        Put8(body, static_cast<uint8_t>(0xA5 ^ i));
    }
    PutBytes(body, data);
    return MakeChunk("SSND", body);
}

WavChunk MakeInstChunk(const AiffInstrument &instrument) {
    Bytes body;
    Put8(body, instrument.baseNote);
    Put8(body, static_cast<uint8_t>(instrument.detune));
    Put8(body, instrument.lowNote);
    Put8(body, instrument.highNote);
    Put8(body, instrument.lowVelocity);
    Put8(body, instrument.highVelocity);
    PutBE16(body, static_cast<uint16_t>(instrument.gain));
    PutBE16(body, static_cast<uint16_t>(instrument.sustainMode));
    PutBE16(body, static_cast<uint16_t>(instrument.sustainBegin));
    PutBE16(body, static_cast<uint16_t>(instrument.sustainEnd));
    PutBE16(body, static_cast<uint16_t>(instrument.releaseMode));
    PutBE16(body, static_cast<uint16_t>(instrument.releaseBegin));
    PutBE16(body, static_cast<uint16_t>(instrument.releaseEnd));
    return MakeChunk("INST", body);
}

// A given count goes into the header alone; the markers written are those of the list.
WavChunk MakeMarkChunk(const std::vector<AiffMarker> &markers, std::optional<uint16_t> count) {
    Bytes body;
    PutBE16(body, count.value_or(static_cast<uint16_t>(markers.size())));
    for (const AiffMarker &marker : markers) {
        PutBE16(body, static_cast<uint16_t>(marker.id));
        PutBE32(body, marker.position);
        Put8(body, static_cast<uint8_t>(marker.name.size()));
        PutText(body, marker.name);
        // The same padding as for the compression name: "ab" gets a zero byte, "abc" does not.
        if (marker.name.size() % 2 == 0) {
            Put8(body, 0);
        }
    }
    return MakeChunk("MARK", body);
}

// The bytes one chunk takes in the file, by the same padding rule as BuildAiff: an odd body of 7
// takes 8 + 7 + 1 = 16 with pad, 15 without.
static size_t AiffPadded(const WavChunk &chunk, bool pad) {
    return 8 + chunk.body.size() + (pad ? chunk.body.size() % 2 : 0);
}

Bytes BuildAiff(const AiffLayout &layout) {
    Bytes body;
    for (const WavChunk &chunk : layout.chunks) {
        PutText(body, chunk.id, 4);
        PutBE32(body, chunk.size);
        PutBytes(body, chunk.body);
        // The pad byte is not part of chunk.size, but it does count in the size of the whole form.
        if (layout.pad && chunk.body.size() % 2 == 1) {
            Put8(body, 0);
        }
    }
    Bytes file;
    PutText(file, layout.signature, 4);
    PutBE32(file, layout.formSize.value_or(static_cast<uint32_t>(body.size() + 4)));
    PutText(file, layout.formType, 4);
    PutBytes(file, body);
    return file;
}

// Finds the first chunk with this id. 0 means there is none and cannot be mistaken for a place, as
// the chunks start at 12.
size_t AiffChunkOffset(const AiffLayout &layout, const std::string &id) {
    size_t offset = 12;
    for (const WavChunk &chunk : layout.chunks) {
        if (chunk.id == id) {
            return offset;
        }
        offset += AiffPadded(chunk, layout.pad);
    }
    return 0;
}

bool WriteFile(const std::string &path, const Bytes &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool whole = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed after a short write too, and a failing fclose counts as failure because
    // buffered bytes may be written only then.
    return fclose(file) == 0 && whole;
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes ReadFile(const std::string &path) {
    Bytes bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    // An int, so that a byte of FFh is not taken for EOF.
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    return bytes;
}
