// Impulse Tracker test files built in memory: modules, instruments and samples, plain or packed.
#include "tests/support/it_files.h"

#include <cmath>

namespace {

// These sizes must match what the writers below put out. BuildIt writes 64 bytes of fields and 2 ×
// 64 channel bytes, 0xC0 in all, before the orders; PutInstrument pads to 554; PutSampleHeader's
// fields add up to 0x50.
enum { HeaderBytes = 0xC0, InstrumentBytes = 554, SampleBytes = 0x50 };

// Overwrites four bytes already in the buffer, low byte first. It never grows the buffer, so the
// slot must have been written or reserved before.
void PutAt32(Bytes &out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

uint32_t Frames(const ItSample &sample) {
    return sample.length.value_or(uint32_t(sample.points.size() / (sample.stereo ? 2 : 1)));
}

// The bits of a packed block, from the lowest bit of each byte up.
struct BitWriter {
    Bytes bytes;
    // 8 means that no byte is open, so the first bit pushes one. A nine-bit 0x1FF put first gives
    // the bytes FF 01, and the next value starts at bit 1 of the second byte.
    int used = 8;
    void Put(uint32_t value, int width) {
        for (int i = 0; i < width; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() = uint8_t(bytes.back() | (((value >> i) & 1u) << used));
            used++;
        }
    }
};

// Whether a step can be stored at the width: the values about the sign's edge change the width.
bool Fits(int32_t step, int width, bool sixteen) {
    int top = sixteen ? 17 : 9;
    // The full width has one bit more than a point, so every step fits; the extra bit marks a
    // width change.
    if (width == top) {
        return true;
    }
    // Narrow widths give up one value, the lowest, as the mark of a change: width 3 stores -3 to 3
    // and keeps -4.
    int32_t half = int32_t(1) << (width - 1);
    if (width < 7) {
        return step > -half && step < half;
    }
    // From width 7 up, a band of codes about the sign change is reserved, one for each other
    // width. For 8-bit points at width 7 the steps run from -60 to 59, and the codes 60 to 67 are
    // left to ChangeWidth.
    int32_t edge = sixteen ? 8 : 4;
    return step >= -half + edge && step < half - edge;
}

int FewestBits(int32_t step, bool sixteen) {
    int top = sixteen ? 17 : 9;
    // Tries widths from the narrowest up: 0 needs 1 bit, and among 8-bit steps 59 needs 7 while 60
    // needs 8, because of the reserved band.
    for (int width = 1; width < top; width++) {
        if (Fits(step, width, sixteen)) {
            return width;
        }
    }
    return top;
}

// Writes the change from `width` to `next` (never the same).
void ChangeWidth(BitWriter &bits, int &width, int next, bool sixteen) {
    int top = sixteen ? 17 : 9;
    if (width < 7) {
        // The lowest value, then 3 bits (4 for 16-bit points) that reach every other width.
        bits.Put(1u << (width - 1), width);
        // The current width is skipped in the numbering, which is why `next` must differ from it.
        // From 3, width 2 is stored as 1, width 4 as 2 and width 9 as 7, so eight targets fit in 3
        // bits.
        bits.Put(uint32_t(next < width ? next - 1 : next - 2), sixteen ? 4 : 3);
    } else if (width < top) {
        // `border` is the last code below the reserved band. For 8-bit points at width 7 it is 63
        // - 4 = 59, so a change to width 1 is stored as 60 and one to width 9 as 67.
        uint32_t border = ((sixteen ? 0xFFFFu : 0xFFu) >> (top - width)) - (sixteen ? 8 : 4);
        bits.Put(border + uint32_t(next < width ? next : next - 1), width);
    } else {
        // The top bit marks the change and the low bits hold the width less one: from 9 to 4 is
        // 0x103.
        bits.Put((1u << (top - 1)) | uint32_t(next - 1), top);
    }
    // The caller's width changes too, so its next point is written at the new one.
    width = next;
}

// `pointer` is used unless the sample gives its own. BuildIt and BuildIti pass 0 and patch the
// field once they know where the data lands.
void PutSampleHeader(Bytes &out, const ItSample &sample, uint32_t pointer) {
    PutText(out, "IMPS");
    PutText(out, "TONE.WAV", 12);
    Put8(out, 0);
    Put8(out, 64); // global volume
    uint8_t flags = uint8_t((sample.present ? 0x01 : 0) | (sample.sixteen ? 0x02 : 0) |
                            (sample.stereo ? 0x04 : 0) | (sample.packing != ItPlain ? 0x08 : 0) |
                            sample.loopFlags);
    Put8(out, flags);
    Put8(out, 64); // volume
    PutText(out, sample.name, 26);
    // A packed sample ignores its own `convert`: the field tells deltas of deltas (0x05) from
    // plain deltas (0x01), and must agree with what SampleData asks of ItPack.
    uint8_t convert = sample.packing == ItPlain     ? sample.convert
                      : sample.packing == ItPack215 ? 0x05
                                                    : 0x01;
    Put8(out, convert);
    Put8(out, 32); // default panning, unused
    Put32(out, Frames(sample));
    Put32(out, sample.loopBegin);
    Put32(out, sample.loopEnd);
    Put32(out, sample.c5Speed);
    Put32(out, sample.sustainBegin);
    Put32(out, sample.sustainEnd);
    Put32(out, sample.pointer.value_or(pointer));
    Put32(out, 0); // no vibrato
}

// The sample's data as stored.
Bytes SampleData(const ItSample &sample) {
    // Given data wins over everything else, even for a sample whose header says that none is
    // there.
    if (sample.data) {
        return *sample.data;
    }
    Bytes out;
    if (!sample.present) {
        return out;
    }
    size_t half = sample.points.size() / 2;
    if (sample.packing != ItPlain) {
        if (sample.stereo) {
            // Each channel is packed by its own call, so the right one starts again at the full
            // width with no previous point.
            std::vector<int16_t> left(sample.points.begin(), sample.points.begin() + long(half));
            std::vector<int16_t> right(sample.points.begin() + long(half), sample.points.end());
            PutBytes(out,
                     ItPack(left, sample.sixteen, sample.packing == ItPack215, sample.fixedWidth));
            PutBytes(out,
                     ItPack(right, sample.sixteen, sample.packing == ItPack215, sample.fixedWidth));
        } else {
            out = ItPack(sample.points, sample.sixteen, sample.packing == ItPack215,
                         sample.fixedWidth);
        }
        return out;
    }
    uint32_t delta = 0;
    for (size_t i = 0; i < sample.points.size(); i++) {
        if (sample.stereo && i == half) {
            // The right channel's first delta is taken from 0, not from the left channel's last
            // point.
            delta = 0;
        }
        uint32_t value = uint32_t(int32_t(sample.points[i]));
        if ((sample.convert & 0x01) == 0) {
            // Flipping the sign bit turns signed points into unsigned ones: -128 is stored as 0x00
            // and 0 as 0x80.
            value ^= sample.sixteen ? 0x8000u : 0x80u;
        }
        uint32_t stored = value;
        if ((sample.convert & 0x04) != 0) {
            // Deltas wrap, and only the low bits are kept: from 100 to -100 is -200, stored in 8
            // bits as 0x38, and 100 + 56 wraps back to -100.
            stored = value - delta;
            delta = value;
        }
        if (!sample.sixteen) {
            Put8(out, uint8_t(stored));
        } else if ((sample.convert & 0x02) != 0) {
            Put8(out, uint8_t(stored >> 8));
            Put8(out, uint8_t(stored));
        } else {
            Put16(out, uint16_t(stored));
        }
    }
    return out;
}

// An instrument of the new kind (2.00 on), its notes playing `samples` in turn, no envelopes.
void PutInstrument(Bytes &out, const ItInstrument &instrument, int sampleCount) {
    size_t start = out.size();
    PutText(out, "IMPI");
    PutText(out, "INSTR.ITI", 12);
    Put8(out, 0);
    Put8(out, 0); // new note action: cut
    Put8(out, 0);
    Put8(out, 0);
    Put16(out, 256); // fade-out
    Put8(out, 0);
    Put8(out, 60);
    Put8(out, 128);      // global volume
    Put8(out, 32 | 128); // no default panning
    Put8(out, 0);
    Put8(out, 0);
    Put16(out, 0x0214);
    Put8(out, uint8_t(sampleCount));
    Put8(out, 0);
    PutText(out, instrument.name, 26);
    Put8(out, 0);
    Put8(out, 0);
    Put8(out, 0);
    Put8(out, 0);
    Put16(out, 0);
    // Each note has a pair of bytes: the note to play, which is itself, and a sample number
    // counted from 1. With samples {1, 2} even notes play 1 and odd ones 2; an empty list stores
    // 0.
    for (int note = 0; note < 120; note++) {
        Put8(out, uint8_t(note));
        Put8(out, instrument.samples.empty()
                      ? 0
                      : instrument.samples[size_t(note) % instrument.samples.size()]);
    }
    out.resize(start + InstrumentBytes, 0);
}

} // namespace

Bytes ItPack(const std::vector<int16_t> &points, bool sixteen, bool twice, bool fixedWidth) {
    Bytes out;
    // Both counts are 0x8000 bytes of unpacked points. Width and running values start afresh in
    // each block, so a block can be unpacked without the one before it.
    size_t perBlock = sixteen ? 0x4000 : 0x8000;
    int top = sixteen ? 17 : 9;
    uint32_t mask = sixteen ? 0xFFFFu : 0xFFu;
    for (size_t first = 0; first < points.size(); first += perBlock) {
        size_t end = first + perBlock < points.size() ? first + perBlock : points.size();
        BitWriter bits;
        int width = top;
        uint32_t last = 0;
        uint32_t lastDelta = 0;
        for (size_t i = first; i < end; i++) {
            uint32_t point = uint32_t(int32_t(points[i])) & mask;
            uint32_t delta = (point - last) & mask;
            // For points 10, 20, 30 the deltas are 10, 10, 10, and the deltas of deltas 10, 0, 0.
            uint32_t stored = twice ? (delta - lastDelta) & mask : delta;
            last = point;
            lastDelta = delta;
            int32_t step = sixteen ? int32_t(int16_t(stored)) : int32_t(int8_t(stored));
            if (!fixedWidth) {
                int fewest = FewestBits(step, sixteen);
                // Changes when the step doesn't fit, or when at least two bits would be saved: at
                // width 9 a step of 8 bits stays and one of 7 changes. In both cases `fewest`
                // differs from `width`, as ChangeWidth requires.
                if (!Fits(step, width, sixteen) || fewest + 1 < width) {
                    ChangeWidth(bits, width, fewest, sixteen);
                }
            }
            // At the full width the mask is one bit short of it, which leaves the change mark
            // clear.
            bits.Put(uint32_t(step) & (width == top ? mask : (1u << width) - 1), width);
        }
        // The size stands before the block and doesn't count its own two bytes. A full 8-bit block
        // at fixed width takes 0x8000 × 9 bits, 36864 bytes.
        Put16(out, uint16_t(bits.bytes.size()));
        PutBytes(out, bits.bytes);
    }
    return out;
}

std::vector<int16_t> ItTone(double frequency, double rate, uint32_t count, double amplitude) {
    std::vector<int16_t> points(count);
    for (uint32_t i = 0; i < count; i++) {
        points[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
    }
    return points;
}

// Writes the file front to back, with zeros where offsets belong, and patches them as the parts
// land: instruments, sample headers, patterns, then sample data.
Bytes BuildIt(const ItModule &module) {
    size_t samples = module.samples.size();
    size_t instruments = module.instruments.size();
    size_t patterns = module.notes ? samples : 0;
    std::vector<int> order = module.headerOrder;
    if (order.empty()) {
        for (size_t k = 0; k < samples; k++) {
            order.push_back(int(k));
        }
    }
    Bytes out;
    PutText(out, "IMPM");
    PutText(out, module.name, 26);
    Put8(out, 4);
    Put8(out, 16);
    size_t orders = patterns + 1;
    Put16(out, uint16_t(orders));
    Put16(out, uint16_t(instruments));
    Put16(out, uint16_t(samples));
    Put16(out, uint16_t(patterns));
    bool twice = false;
    for (const ItSample &sample : module.samples) {
        // One sample packed the 2.15 way makes the whole module declare 2.15.
        twice = twice || sample.packing == ItPack215;
    }
    Put16(out, twice ? 0x0215 : 0x0214); // made with
    Put16(out, twice ? 0x0215 : 0x0214); // read by
    Put16(out, 0x01 | 0x08);             // stereo, linear slides; notes name samples
    Put16(out, 0);
    Put8(out, 128); // global volume
    Put8(out, 48);  // mixing volume
    Put8(out, 6);   // speed
    Put8(out, 125); // tempo
    Put8(out, 128); // separation
    Put8(out, 0);
    Put16(out, 0); // no message
    Put32(out, 0);
    Put32(out, 0);
    for (int c = 0; c < 64; c++) {
        Put8(out, c == 0 ? 32 : 32 + 128); // one channel, in the middle; the others off
    }
    for (int c = 0; c < 64; c++) {
        Put8(out, 64);
    }
    for (size_t p = 0; p < patterns; p++) {
        Put8(out, uint8_t(p));
    }
    Put8(out, 255); // the end of the song
    size_t tables = out.size();
    // Offsets of instruments, samples and patterns, in that order; ItSampleHeaderAt relies on this
    // layout.
    out.resize(tables + 4 * (instruments + samples + patterns), 0);
    for (size_t i = 0; i < instruments; i++) {
        PutAt32(out, tables + 4 * i, uint32_t(out.size()));
        PutInstrument(out, module.instruments[i], 0);
    }
    std::vector<size_t> headerAt(samples);
    std::vector<bool> empty(samples, false);
    for (int e : module.emptyOffsets) {
        empty[size_t(e)] = true;
    }
    for (int k : order) {
        // Kept even when the table entry is 0, since the header is still written and its data
        // pointer patched below. An index left out of the order would leave 0 here and send that
        // patch into the module's own header.
        headerAt[size_t(k)] = out.size();
        PutAt32(out, tables + 4 * (instruments + size_t(k)),
                empty[size_t(k)] ? 0 : uint32_t(out.size()));
        PutSampleHeader(out, module.samples[size_t(k)], 0);
    }
    for (size_t p = 0; p < patterns; p++) {
        PutAt32(out, tables + 4 * (instruments + samples + p), uint32_t(out.size()));
        Bytes rows;
        Put8(rows, 0x81); // channel 1, with a mask
        Put8(rows, 0x03); // a note and an instrument
        Put8(rows, 60);   // C-5
        Put8(rows, uint8_t(p + 1));
        Put8(rows, 0);
        // A zero byte ends each row. With 16 rows and no cut the pattern takes 5 + 15 = 20 bytes,
        // and a cut adds 3. Counting from 1 is what makes a `cutAt` of 0 mean none.
        for (int r = 1; r < module.rowsPerNote; r++) {
            if (r == module.cutAt) {
                Put8(rows, 0x81);
                Put8(rows, 0x01);
                Put8(rows, 254); // note cut
            }
            Put8(rows, 0);
        }
        Put16(out, uint16_t(rows.size()));
        Put16(out, uint16_t(module.rowsPerNote));
        Put32(out, 0);
        PutBytes(out, rows);
    }
    for (size_t k = 0; k < samples; k++) {
        uint32_t pointer = uint32_t(out.size());
        // 0x48 is the data pointer's place in a sample header. A pointer given by the sample must
        // be chosen again here, or the patch would overwrite it.
        size_t field = headerAt[k] + 0x48;
        PutAt32(out, field, module.samples[k].pointer.value_or(pointer));
        PutBytes(out, SampleData(module.samples[k]));
    }
    return out;
}

Bytes BuildIti(const ItInstrument &instrument, const std::vector<ItSample> &samples) {
    Bytes out;
    // A copy, so that the default list of all samples, numbered from 1, can be filled in without
    // touching the caller's instrument.
    ItInstrument played = instrument;
    if (played.samples.empty()) {
        for (size_t k = 0; k < samples.size(); k++) {
            played.samples.push_back(uint8_t(k + 1));
        }
    }
    PutInstrument(out, played, int(samples.size()));
    for (const ItSample &sample : samples) {
        PutSampleHeader(out, sample, 0);
    }
    for (size_t k = 0; k < samples.size(); k++) {
        uint32_t pointer = uint32_t(out.size());
        PutAt32(out, ItiSampleHeaderAt(int(k)) + 0x48, samples[k].pointer.value_or(pointer));
        PutBytes(out, SampleData(samples[k]));
    }
    return out;
}

Bytes BuildIts(const ItSample &sample) {
    Bytes out;
    // The data follows the only header directly, so its offset is known at once and needs no
    // patch.
    PutSampleHeader(out, sample, SampleBytes);
    PutBytes(out, SampleData(sample));
    return out;
}

uint32_t ItSampleHeaderAt(const Bytes &module, int index) {
    size_t orders = size_t(module[0x20] | module[0x21] << 8);
    size_t instruments = size_t(module[0x22] | module[0x23] << 8);
    // With two samples and no instruments there are 3 orders, so sample 1's entry is at 192 + 3 +
    // 4 = 199. For a sample in `emptyOffsets` the result is 0.
    size_t at = HeaderBytes + orders + 4 * instruments + 4 * size_t(index);
    return uint32_t(module[at]) | uint32_t(module[at + 1]) << 8 | uint32_t(module[at + 2]) << 16 |
           uint32_t(module[at + 3]) << 24;
}

uint32_t ItiSampleHeaderAt(int index) { return uint32_t(InstrumentBytes + SampleBytes * index); }
