// S3M test files built field by field, with their pattern of one note per sample.
#include "tests/support/s3m_files.h"

#include <cmath>

#include "tests/support/mod_files.h"

// Where each part of the file starts: header and tables, instrument headers, the pattern, then
// each sample's points, every part on a 16-byte boundary.
struct S3mPlan {
    size_t pointers;
    size_t headers;
    size_t pattern;
    // Indexed by sample, whatever order the headers are stored in.
    std::vector<size_t> header;
    std::vector<size_t> data;
    size_t end;
};

// The file stores positions divided by 16, so an unaligned part could not be pointed to. 0x62
// becomes 0x70, and 0x70 stays.
static size_t Align16(size_t at) { return (at + 15) / 16 * 16; }

// Counts the two order bytes BuildS3m writes, pattern 0 and the end mark; Plan places the pointer
// table by it, so they must change together.
static uint16_t S3mOrders() { return 2; }

// Depends on the layout alone, not on offsets, so Plan can call it for its size before anything is
// placed.
static Bytes S3mPattern(const S3mLayout &layout) {
    Bytes rows;
    int row = 0;
    // Samples that would start past row 63 get no note: at 16 rows each, four fit.
    for (size_t k = 0; k < layout.samples.size() && row < 64; k++) {
        const S3mSample &sample = layout.samples[k];
        // Skipped slots take up no rows, but later samples keep their own instrument numbers.
        if (sample.type != 1 || sample.points.empty()) {
            continue;
        }
        Put8(rows, 0x20); // channel 0: a note and an instrument
        Put8(rows, S3mMiddleC);
        Put8(rows, uint8_t(k + 1));
        // A zero byte ends each row, so an empty row is just this byte.
        Put8(rows, 0);
        for (int r = 1; r < layout.rowsPerNote && row + r < 64; r++) {
            Put8(rows, 0);
        }
        row += layout.rowsPerNote;
    }
    // Adds nothing when the last note already reached the end: at 20 rows each, the fourth starts
    // at 60, is cut at 64 and leaves `row` at 80.
    for (; row < 64; row++) {
        Put8(rows, 0);
    }
    Bytes pattern;
    // The stored length includes its own two bytes: four notes over 64 rows pack to 76 bytes and
    // store 78.
    Put16(pattern, uint16_t(rows.size() + 2));
    PutBytes(pattern, rows);
    return pattern;
}

static size_t S3mPointBytes(const S3mSample &sample) {
    return sample.points.size() * (sample.wide ? 2 : 1) * (sample.right.empty() ? 1 : 2);
}

// Works out every offset from the layout alone, so BuildS3m and the offset functions agree on the
// same layout.
static S3mPlan Plan(const S3mLayout &layout) {
    S3mPlan plan;
    size_t count = layout.samples.size();
    uint16_t declared = layout.instrumentCount ? *layout.instrumentCount : uint16_t(count);
    plan.pointers = 0x60 + S3mOrders();
    // Two bytes for each declared instrument and two for the one pattern. The declared count sizes
    // this table, while the real count sizes the headers below.
    plan.headers = Align16(plan.pointers + 2 * size_t(declared) + 2);
    plan.header.resize(count);
    for (size_t k = 0; k < count; k++) {
        // With three samples stored backwards, sample 0 takes slot 2.
        size_t slot = layout.headersBackwards ? count - 1 - k : k;
        plan.header[k] = plan.headers + 0x50 * slot;
    }
    // Needs no rounding, as a header's 0x50 bytes are a multiple of 16.
    plan.pattern = plan.headers + 0x50 * count;
    size_t at = Align16(plan.pattern + S3mPattern(layout).size());
    for (size_t k = 0; k < count; k++) {
        plan.data.push_back(at);
        at = Align16(at + S3mPointBytes(layout.samples[k]));
    }
    plan.end = at;
    return plan;
}

// Overwrites bytes in place, so `out` must already reach past the last point.
static void PutPoints(Bytes &out, size_t at, const std::vector<int16_t> &points, bool wide,
                      bool isSigned) {
    for (int16_t point : points) {
        if (wide) {
            // Flipping the top bit turns signed into unsigned: -32768 becomes 0 and 0 becomes
            // 32768.
            uint16_t value = uint16_t(isSigned ? point : point ^ 0x8000);
            out[at++] = uint8_t(value);
            out[at++] = uint8_t(value >> 8);
        } else {
            uint8_t value = uint8_t(uint16_t(point) >> 8);
            out[at++] = isSigned ? value : uint8_t(value ^ 0x80);
        }
    }
}

// The header and tables are appended in file order; then the file is grown to full size and the
// rest is copied to its planned places.
Bytes BuildS3m(const S3mLayout &layout) {
    S3mPlan plan = Plan(layout);
    size_t count = layout.samples.size();
    uint16_t declared = layout.instrumentCount ? *layout.instrumentCount : uint16_t(count);
    Bytes out;
    PutText(out, layout.title, 28);
    Put8(out, 0x1A);
    Put8(out, 16); // a ScreamTracker 3 module
    Put16(out, 0);
    Put16(out, S3mOrders());
    Put16(out, declared);
    Put16(out, 1); // one pattern
    Put16(out, 0); // flags
    Put16(out, 0x1320);
    Put16(out, layout.format);
    PutText(out, "SCRM", 4);
    Put8(out, 64);   // global volume
    Put8(out, 6);    // speed
    Put8(out, 125);  // tempo
    Put8(out, 0x30); // master volume, mono
    Put8(out, 0);    // ultraclick
    Put8(out, 0);    // no panning table
    // Fills up to the 32 channel settings, which end at 0x60 where the orders begin.
    out.resize(0x40, 0);
    Put8(out, 0); // the left channel 1; the others unused
    for (int c = 1; c < 32; c++) {
        Put8(out, 255);
    }
    Put8(out, 0);   // the song: pattern 0
    Put8(out, 255); // its end
    // Declared slots beyond the samples point to 0; a count below the samples leaves the later
    // headers in the file with no pointer.
    for (size_t k = 0; k < declared; k++) {
        Put16(out, k < count ? uint16_t(plan.header[k] / 16) : 0);
    }
    Put16(out, uint16_t(plan.pattern / 16));
    out.resize(plan.end, 0);
    for (size_t k = 0; k < count; k++) {
        const S3mSample &sample = layout.samples[k];
        size_t at = plan.header[k];
        Bytes head;
        Put8(head, sample.type);
        PutText(head, sample.fileName, 12);
        // A given `dataAt` changes only this field; the points are still written at their planned
        // place.
        uint32_t dataAt = sample.dataAt ? *sample.dataAt : uint32_t(plan.data[k]);
        // The position in 16-byte units has 24 bits, top byte first and then the low 16 bits:
        // 0x123450 is stored as 01 45 23.
        Put8(head, uint8_t(dataAt / 16 >> 16));
        Put16(head, uint16_t(dataAt / 16));
        Put32(head, sample.length ? *sample.length : uint32_t(sample.points.size()));
        Put32(head, sample.loopStart);
        Put32(head, sample.loopEnd);
        Put8(head, sample.volume);
        Put8(head, 0);
        Put8(head, sample.pack);
        // A looped 16-bit mono sample gives 5.
        Put8(head, uint8_t((sample.loop ? 1 : 0) | (sample.right.empty() ? 0 : 2) |
                           (sample.wide ? 4 : 0)));
        Put32(head, sample.c2spd);
        // With the name and tag after it, the header comes to exactly the 0x50 bytes Plan allows.
        head.resize(0x30, 0);
        PutText(head, sample.name, 28);
        PutText(head, sample.type == 1 ? "SCRS" : "SCRI", 4);
        std::copy(head.begin(), head.end(), out.begin() + long(at));
        bool isSigned = layout.format == 1;
        PutPoints(out, plan.data[k], sample.points, sample.wide, isSigned);
        // The right channel follows the whole of the left, not interleaved; an empty one writes
        // nothing.
        PutPoints(out, plan.data[k] + sample.points.size() * (sample.wide ? 2 : 1), sample.right,
                  sample.wide, isSigned);
    }
    Bytes pattern = S3mPattern(layout);
    std::copy(pattern.begin(), pattern.end(), out.begin() + long(plan.pattern));
    return out;
}

size_t S3mPointerTableOffset(const S3mLayout &layout) { return Plan(layout).pointers; }

size_t S3mHeaderOffset(const S3mLayout &layout, int index) {
    return Plan(layout).header[size_t(index)];
}

// 0x20 is the size `head` has reached in BuildS3m when the C2Spd is put.
size_t S3mC2SpdOffset(const S3mLayout &layout, int index) {
    return S3mHeaderOffset(layout, index) + 0x20;
}

// Gives the planned place, even when the sample's `dataAt` says otherwise.
size_t S3mDataOffset(const S3mLayout &layout, int index) {
    return Plan(layout).data[size_t(index)];
}

// Expects values from -1 to 1. Scaling by 127 before the shift to the high byte keeps 1.0 at
// 32512, within 16 bits.
std::vector<int16_t> S3mPoints(const std::vector<double> &tone, bool eightBit) {
    std::vector<int16_t> points;
    for (double v : tone) {
        points.push_back(eightBit ? int16_t(std::lround(v * 127) * 256)
                                  : int16_t(std::lround(v * 32767)));
    }
    return points;
}
