// Tracker modules for the tests, built field by field in memory.
#include "tests/support/modules.h"

#include <cmath>

namespace {

// Sizes beyond it are lies the tests tell: the builder writes them, but pads nothing for them.
constexpr uint32_t Xm_MostPadding = 1u << 20;

size_t PatternsEnd(const XmLayout &layout) {
    // The header's size counts from offset 60, after signature, name, marker, tracker and version.
    // The signature must therefore be 17 characters: 17 + 20 + 1 + 20 + 2.
    size_t at = 60 + size_t(layout.headerSize);
    for (const XmPatternLayout &p : layout.patterns) {
        // Goes by the declared packed size, while BuildXm writes the packed bytes there are; the
        // two agree only when the size isn't made to lie.
        at += p.headerLength + (p.packedSize ? *p.packedSize : p.packed.size());
    }
    return at;
}

uint32_t InstrumentSize(const XmInstrumentLayout &instrument) {
    // 29 is the size field, name, type and sample count (4 + 22 + 1 + 2). With samples BuildXm
    // writes 214 bytes more, and zeros fill the last 20 up to 263.
    return instrument.size ? *instrument.size : (instrument.samples.empty() ? 29u : 263u);
}

size_t StoredBytes(const XmSampleLayout &s) { return s.data.size(); }

// Where instrument `index` starts.
size_t InstrumentOffset(const XmLayout &layout, int index) {
    size_t at = PatternsEnd(layout);
    for (int i = 0; i < index; i++) {
        const XmInstrumentLayout &instrument = layout.instruments[size_t(i)];
        at += InstrumentSize(instrument);
        for (const XmSampleLayout &s : instrument.samples) {
            // Counts the data as written, so a sample's declared `length` shifts no offset.
            at += instrument.sampleHeaderSize + StoredBytes(s);
        }
    }
    return at;
}

} // namespace

// Writes header, patterns, then each instrument with all its sample headers followed by all their
// data. The offset functions of this file walk the same order, so a change here needs one there.
Bytes BuildXm(const XmLayout &layout) {
    Bytes out;
    PutText(out, layout.signature);
    PutText(out, layout.name, 20);
    Put8(out, layout.marker);
    PutText(out, layout.tracker, 20);
    Put16(out, layout.version);
    Put32(out, layout.headerSize);
    size_t patterns = layout.patterns.size();
    std::vector<uint8_t> orders = layout.orders;
    if (orders.empty()) {
        // By default the patterns play once in turn, up to the 256 entries the table holds.
        for (size_t i = 0; i < patterns && i < 256; i++) {
            orders.push_back(uint8_t(i));
        }
    }
    Put16(out, uint16_t(orders.size()));
    Put16(out, 0); // restart
    Put16(out, layout.channels);
    Put16(out, layout.patternCount ? *layout.patternCount : uint16_t(patterns));
    Put16(out,
          layout.instrumentCount ? *layout.instrumentCount : uint16_t(layout.instruments.size()));
    Put16(out, layout.flags);
    Put16(out, layout.tempo);
    Put16(out, layout.bpm);
    Bytes table(256, 0);
    // The table is always 256 bytes long, so `orders` may hold no more than that.
    std::copy(orders.begin(), orders.end(), table.begin());
    PutBytes(out, table);
    // The header's size counts from offset 60; what it holds beyond the orders is zeros. A size
    // that lies (too small, or beyond any file) is only written.
    if (layout.headerSize >= 276 && layout.headerSize < Xm_MostPadding) {
        // 276 is what has been written since offset 60: the size, eight 16-bit fields and 256
        // orders. A smaller size would make this cut the orders off.
        out.resize(60 + size_t(layout.headerSize), 0);
    }
    for (const XmPatternLayout &p : layout.patterns) {
        Put32(out, p.headerLength);
        Put8(out, 0); // packing
        Put16(out, p.rows);
        Put16(out, p.packedSize ? *p.packedSize : uint16_t(p.packed.size()));
        // The fields above take 9 bytes; a longer header is filled with zeros, and a shorter one
        // is only declared.
        out.resize(out.size() + (p.headerLength > 9 ? p.headerLength - 9 : 0), 0);
        PutBytes(out, p.packed);
    }
    for (const XmInstrumentLayout &instrument : layout.instruments) {
        size_t start = out.size();
        Put32(out, InstrumentSize(instrument));
        PutText(out, instrument.name, 22);
        Put8(out, 0); // type
        Put16(out, instrument.sampleCount ? *instrument.sampleCount
                                          : uint16_t(instrument.samples.size()));
        // Goes by the samples there are, not by a given `sampleCount`.
        if (!instrument.samples.empty()) {
            Put32(out, instrument.sampleHeaderSize);
            // Every note plays the first sample; the envelopes are off.
            Bytes rest(96 + 48 + 48 + 14 + 2 + 2, 0);
            rest[96 + 48 + 48 + 14] = 0; // fadeout
            PutBytes(out, rest);
        }
        if (InstrumentSize(instrument) < Xm_MostPadding) {
            // Measured from the instrument's start, so a given size can also cut off fields
            // already written.
            out.resize(start + InstrumentSize(instrument), 0);
        }
        for (const XmSampleLayout &s : instrument.samples) {
            size_t header = out.size();
            Put32(out, s.length ? *s.length : uint32_t(s.data.size()));
            Put32(out, s.loopStart);
            Put32(out, s.loopLength);
            Put8(out, s.volume);
            Put8(out, uint8_t(s.finetune));
            Put8(out, s.type);
            Put8(out, s.panning);
            Put8(out, uint8_t(s.relNote));
            Put8(out, s.reserved);
            PutText(out, s.name, 22);
            if (instrument.sampleHeaderSize < Xm_MostPadding) {
                // The fields above take 40 bytes. A larger header size adds zeros, and a smaller
                // one cuts the name short.
                out.resize(header + instrument.sampleHeaderSize, 0);
            }
        }
        for (const XmSampleLayout &s : instrument.samples) {
            PutBytes(out, s.data);
        }
    }
    return out;
}

size_t XmSampleHeaderOffset(const XmLayout &layout, int instrument, int sample) {
    const XmInstrumentLayout &i = layout.instruments[size_t(instrument)];
    return InstrumentOffset(layout, instrument) + InstrumentSize(i) +
           size_t(sample) * i.sampleHeaderSize;
}

size_t XmSampleDataOffset(const XmLayout &layout, int instrument, int sample) {
    const XmInstrumentLayout &i = layout.instruments[size_t(instrument)];
    // Asking for the header one past the last gives the place where the first sample's data
    // begins.
    size_t at = XmSampleHeaderOffset(layout, instrument, int(i.samples.size()));
    for (int k = 0; k < sample; k++) {
        at += StoredBytes(i.samples[size_t(k)]);
    }
    return at;
}

Bytes DeltaSine8(double period, int periods) {
    std::vector<int8_t> points;
    // Rounds the whole length, not each period: two periods of 32.5 make 65 points, so a loop over
    // them closes without a jump.
    size_t count = size_t(std::lround(period * periods));
    for (size_t i = 0; i < count; i++) {
        points.push_back(int8_t(std::lround(64 * std::sin(2 * M_PI * double(i) / period))));
    }
    return DeltaEncode8(points);
}

Bytes DeltaSine16(double period, int periods) {
    std::vector<int16_t> points;
    size_t count = size_t(std::lround(period * periods));
    for (size_t i = 0; i < count; i++) {
        points.push_back(int16_t(std::lround(16384 * std::sin(2 * M_PI * double(i) / period))));
    }
    return DeltaEncode16(points);
}

XmSampleLayout XmToneSample(double period, int8_t relNote, int8_t finetune, bool sixteen,
                            const std::string &name) {
    XmSampleLayout s;
    // About a second and a half at 8363 Hz, looped whole.
    int periods = int(12000 / period);
    s.data = sixteen ? DeltaSine16(period, periods) : DeltaSine8(period, periods);
    s.loopStart = 0;
    // Counted in bytes of data, not in points, which matters for 16-bit samples.
    s.loopLength = uint32_t(s.data.size());
    // 0x10 marks 16-bit points and 1 a forward loop.
    s.type = uint8_t((sixteen ? 0x10 : 0) | 1);
    s.relNote = relNote;
    s.finetune = finetune;
    s.name = name;
    return s;
}

XmLayout XmOneNotePerSample(const std::vector<XmInstrumentLayout> &instruments, int rowsEach) {
    XmLayout layout;
    layout.instruments = instruments;
    layout.channels = 1;
    int rows = int(instruments.size()) * rowsEach;
    for (int first = 0; first < rows; first += 64) {
        XmPatternLayout p;
        // The last pattern keeps only the rows left over: 3 instruments at 32 rows each make
        // patterns of 64 and 32 rows.
        p.rows = uint16_t(rows - first < 64 ? rows - first : 64);
        for (int row = first; row < first + p.rows; row++) {
            // Taken from the row of the whole song, so a note may run on across a pattern's end.
            // With one row each, the note wins and no key off is written.
            int k = row / rowsEach, step = row % rowsEach;
            if (step == 0) {
                p.packed.push_back(0x80 | 0x01 | 0x02); // note and instrument
                p.packed.push_back(49);                 // C-4
                p.packed.push_back(uint8_t(k + 1));
            } else if (step == rowsEach - 1) {
                p.packed.push_back(0x80 | 0x01);
                p.packed.push_back(97); // key off
            } else {
                p.packed.push_back(0x80); // nothing
            }
        }
        layout.patterns.push_back(p);
    }
    return layout;
}

double XmPlayedHz(double period, int relNote, int finetune) {
    // Finetune counts in steps of 8, rounded down: 15 becomes 8, and -1 becomes -8.
    int fine = int(std::floor(finetune / 8.0)) * 8;
    // 128 finetune units make a semitone. A period of 32 points at relative note 0 sounds at 8363
    // / 32, about 261.3 Hz, and at 12 twice as high.
    return 8363.0 * std::pow(2.0, (relNote + fine / 128.0) / 12) / period;
}
