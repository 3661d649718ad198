// MOD test files built field by field, with their patterns of one note per sample.
#include "tests/support/mod_files.h"

#include <cmath>

// The patterns the layout stores, as the readers count them: one more than the largest order
// (FLT8: in pairs of patterns of 4 channels).
static int ModPatterns(const ModLayout &layout, const std::vector<uint8_t> &orders) {
    int largest = 0;
    for (int i = 0; i < 128; i++) {
        int order = i < int(orders.size()) ? orders[size_t(i)] : 0;
        largest = order > largest ? order : largest;
    }
    // FLT8 rounds up to whole pairs: a largest order of 2 or 3 means 4 stored patterns.
    return layout.tag == "FLT8" ? (largest / 2 + 1) * 2 : largest + 1;
}

static bool ModHasPoints(const ModSample &sample) {
    // A declared length decides by itself, whatever points there are. Without one, a lone point is
    // not enough to get a note.
    return sample.lengthWords ? *sample.lengthWords > 0 : sample.points.size() >= 2;
}

static void PutCell(Bytes &out, size_t at, int sample, int period) {
    // The sample number is split, its high nibble beside the period's top bits and its low one in
    // the third byte: sample 17 at period 428 (0x1AC) gives 11 AC 10 00.
    out[at] = uint8_t((sample & 0xF0) | (period >> 8));
    out[at + 1] = uint8_t(period);
    out[at + 2] = uint8_t((sample & 0x0F) << 4);
    out[at + 3] = 0;
}

Bytes BuildMod(const ModLayout &layout) {
    bool old = layout.tag.empty();
    int records = old ? 15 : 31;
    bool flt8 = layout.tag == "FLT8";
    Bytes out;
    PutText(out, layout.title, 20);
    for (int k = 0; k < records; k++) {
        // Records past the given samples are written from a default ModSample, since the count of
        // records is fixed by the kind of module.
        ModSample sample = k < int(layout.samples.size()) ? layout.samples[size_t(k)] : ModSample{};
        PutText(out, sample.name, 22);
        PutBE16(out, sample.lengthWords ? *sample.lengthWords
                                        : uint16_t((sample.points.size() + 1) / 2));
        Put8(out, sample.finetune);
        Put8(out, sample.volume);
        PutBE16(out, sample.loopStart);
        PutBE16(out, sample.loopLength);
    }
    // The notes, one per sample that has points, one after the other on the first channel.
    std::vector<int> notes;
    for (int k = 0; k < int(layout.samples.size()) && k < records; k++) {
        if (ModHasPoints(layout.samples[size_t(k)])) {
            notes.push_back(k + 1);
        }
    }
    int rows = int(notes.size()) * layout.rowsPerNote;
    // Rounds up to whole patterns: 5 notes 16 rows apart take 80 rows, so 2 patterns. Without
    // notes one empty pattern remains.
    int used = rows == 0 ? 1 : (rows + 63) / 64;
    std::vector<uint8_t> orders;
    if (layout.orders) {
        orders = *layout.orders;
    } else {
        for (int p = 0; p < used; p++) {
            // An FLT8 order names the first pattern of a pair, hence the even numbers.
            orders.push_back(uint8_t(flt8 ? 2 * p : p));
        }
    }
    Put8(out, uint8_t(orders.size()));
    Put8(out, old ? 120 : 127);
    for (int i = 0; i < 128; i++) {
        Put8(out, i < int(orders.size()) ? orders[size_t(i)] : 0);
    }
    if (!old) {
        PutText(out, layout.tag, 4);
    }
    int patterns = ModPatterns(layout, orders);
    int width = flt8 ? 4 : layout.channels; // channels a stored pattern holds
    size_t patternAt = out.size();
    out.resize(out.size() + size_t(patterns) * 64 * 4 * size_t(width), 0);
    for (size_t n = 0; n < notes.size(); n++) {
        int row = int(n) * layout.rowsPerNote;
        int pattern = flt8 ? 2 * (row / 64) : row / 64;
        // Given orders may store fewer patterns than the notes need; notes beyond them are dropped
        // rather than written past the pattern area.
        if (pattern < patterns) {
            // With 4 channels a row is 16 bytes, so the sixth note, on row 80, lands 80 × 16 =
            // 1280 bytes into the patterns.
            PutCell(out, patternAt + (size_t(pattern) * 64 + size_t(row % 64)) * 4 * size_t(width),
                    notes[n], ModC2Period);
        }
    }
    for (int k = 0; k < int(layout.samples.size()) && k < records; k++) {
        const std::vector<int8_t> &points = layout.samples[size_t(k)].points;
        for (int8_t point : points) {
            Put8(out, uint8_t(point));
        }
        if (points.size() % 2 != 0) {
            Put8(out, 0); // the rest of its last word
        }
    }
    return out;
}

// The title takes 20 bytes and each record 22 + 2 + 1 + 1 + 2 + 2 = 30, its finetune after the
// name and length.
size_t ModRecordOffset(int index) { return 20 + 30 * size_t(index); }

size_t ModFinetuneOffset(int index) { return ModRecordOffset(index) + 24; }

size_t ModDataOffset(const ModLayout &layout, int index) {
    // Builds the file and steps back from its end over the samples' points, each rounded up to a
    // whole word.
    size_t at = BuildMod(layout).size();
    for (int k = int(layout.samples.size()) - 1; k >= index; k--) {
        at -= (layout.samples[size_t(k)].points.size() + 1) / 2 * 2;
    }
    return at; // where the points written lie, whatever lengths the records declare
}

std::vector<double> ModTone(double hz, double rate, uint32_t count, double peak) {
    std::vector<double> tone(count);
    for (uint32_t i = 0; i < count; i++) {
        tone[i] = peak * std::sin(2 * 3.14159265358979 * hz * i / rate);
    }
    return tone;
}

std::vector<int8_t> ModPoints8(const std::vector<double> &tone) {
    std::vector<int8_t> points;
    for (double v : tone) {
        // Expects values within -1 to 1: a peak of 0.8 becomes 102.
        points.push_back(int8_t(std::lround(v * 127)));
    }
    return points;
}
