// WAV and XI test files built field by field in memory, with any field chosen by the test.
#include "tests/support/sample_files.h"

#include <cstdio>
#include <cstring>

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
    uint16_t blockAlign = layout.blockAlign.value_or(
        static_cast<uint16_t>(layout.channels * ((layout.bits + 7) / 8)));
    PutText(body, layout.formatId, 4);
    Put32(body, layout.formatSize);
    Put16(body, layout.formatTag);
    Put16(body, layout.channels);
    Put32(body, layout.rate);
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
    if (layout.head) {
        file = *layout.head;
    } else {
        PutText(file, "RIFF");
        Put32(file, static_cast<uint32_t>(body.size() + 4));
        PutText(file, "WAVE");
    }
    PutBytes(file, body);
    return file;
}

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

void MakeExtensible(WavLayout &layout, uint16_t subFormat, std::optional<uint16_t> validBits,
                    uint32_t channelMask, bool guidTail) {
    layout.formatTag = 0xFFFE;
    layout.formatSize = 40;
    Bytes extra;
    Put16(extra, 22);
    Put16(extra, validBits.value_or(layout.bits));
    Put32(extra, channelMask);
    // {0000xxxx-0000-0010-8000-00AA00389B71}, its first three fields little-endian.
    Put16(extra, subFormat);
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

size_t XiSampleHeaderOffset(int index) { return 0x12A + 40 * static_cast<size_t>(index); }

size_t XiSampleDataOffset(const XiLayout &layout, int index) {
    size_t offset = XiSampleHeaderOffset(static_cast<int>(layout.samples.size()));
    for (int i = 0; i < index; i++) {
        offset += layout.samples[static_cast<size_t>(i)].data.size();
    }
    return offset;
}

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

bool WriteFile(const std::string &path, const Bytes &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool whole = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && whole;
}

Bytes ReadFile(const std::string &path) {
    Bytes bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    return bytes;
}
