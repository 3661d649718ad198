// SoundFont 2 and 3 test banks built from a description in memory.
#include "tests/support/sf2_files.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <vorbis/vorbisenc.h>

namespace {

// A chunk with its declared size (the bank's lie, when it tells one) and its pad byte.
void PutChunk(Bytes &out, const Sf2Bank &bank, const std::string &id, const Bytes &body) {
    PutText(out, id, 4);
    auto lie = bank.sizes.find(id);
    // A lie changes this field alone: the whole body still follows, so a "smpl" of 100 bytes
    // declared as 8 keeps its 100. The key is the chunk's id, so an entry for "LIST" falsifies all
    // three lists.
    Put32(out, lie != bank.sizes.end() ? lie->second : uint32_t(body.size()));
    PutBytes(out, body);
    // RIFF chunks start on even offsets. The pad byte is not counted in the size: a body of 45
    // bytes is declared as 45 and takes 46.
    if (body.size() % 2 != 0) {
        Put8(out, 0);
    }
}

Bytes List(const std::string &type, const Bytes &chunks) {
    Bytes body;
    PutText(body, type, 4);
    PutBytes(body, chunks);
    return body;
}

// The generators of a list of zones, and their bags.
void PutZones(const std::vector<Sf2Zone> &zones, Bytes &bags, Bytes &gens, uint16_t &bag,
              uint16_t &gen) {
    for (const Sf2Zone &zone : zones) {
        // A bag holds the index of its zone's first generator, and the next bag's index ends it.
        // From gen 0, zones of 3 and 2 generators write 0 and 3 and leave gen at 5 for the next
        // owner, which is why both counters are references.
        Put16(bags, gen);
        Put16(bags, 0);
        bag++;
        for (const Sf2Gen &g : zone) {
            Put16(gens, g.op);
            Put16(gens, uint16_t(g.amount));
            gen++;
        }
    }
}

} // namespace

Sf2Zone Sf2SampleZone(uint16_t sample, std::vector<Sf2Gen> gens) {
    // The sample goes last because a reader ignores what follows it in the zone. The cast keeps
    // the 16 bits: sample 40000 is held as -25536 and PutZones writes 40000 again.
    gens.push_back({Sf2_SampleId, int16_t(sample)});
    return gens;
}

Bytes BuildSf2(const Sf2Bank &bank) {
    Bytes info, version;
    Put16(version, bank.major);
    Put16(version, bank.minor);
    PutChunk(info, bank, "ifil", version);
    Bytes name;
    PutText(name, "Test bank", 10);
    PutChunk(info, bank, "INAM", name);

    Bytes smpl, sm24, shdr;
    for (const Sf2Sample &s : bank.samples) {
        uint32_t start, end;
        if (!s.vorbis.empty()) {
            // For a Vorbis sample the header's start and end are byte offsets into smpl, not point
            // numbers.
            start = uint32_t(smpl.size());
            PutBytes(smpl, s.vorbis);
            end = uint32_t(smpl.size());
        } else {
            // Here they count points of two bytes. A first sample of 100 points gets 0 and 100,
            // and after its 46 zero points the next one starts at 146.
            start = uint32_t(smpl.size() / 2);
            for (size_t i = 0; i < s.points.size(); i++) {
                Put16(smpl, uint16_t(s.points[i]));
                // One low byte goes in for each point, given or not, so that sm24 stays in step
                // with the points written to smpl.
                Put8(sm24, i < s.low.size() ? s.low[i] : 0);
            }
            end = uint32_t(smpl.size() / 2);
            for (int i = 0; i < 46; i++) {
                Put16(smpl, 0);
                Put8(sm24, 0);
            }
        }
        bool loop = s.loopStart != 0 || s.loopEnd != 0;
        // Loop points are written from the start of smpl for plain points, but from the sample's
        // own first point for Vorbis, whose start is in bytes. With start 146, a loop of 10 to 90
        // is written as 156 to 236. A lying start does not move the loop.
        uint32_t base = s.vorbis.empty() ? start : 0;
        PutText(shdr, s.name, 20);
        Put32(shdr, s.start.value_or(start));
        Put32(shdr, s.end.value_or(end));
        Put32(shdr, loop ? base + s.loopStart : 0);
        Put32(shdr, loop ? base + s.loopEnd : 0);
        Put32(shdr, s.rate);
        Put8(shdr, s.key);
        Put8(shdr, uint8_t(s.correction));
        Put16(shdr, s.link);
        Put16(shdr, s.type);
    }
    PutText(shdr, "EOS", 20);
    // The terminal record must be as long as the others, 46 bytes: the name's 20 and 26 zeros.
    shdr.resize(shdr.size() + 26, 0);
    Bytes sdta;
    PutChunk(sdta, bank, "smpl", smpl);
    if (bank.sm24) {
        PutChunk(sdta, bank, "sm24", sm24);
    }

    Bytes inst, ibag, igen;
    uint16_t bag = 0, gen = 0;
    for (const Sf2Instrument &i : bank.instruments) {
        PutText(inst, i.name, 20);
        // The bag index is stored before PutZones advances it, so it names this instrument's first
        // zone.
        Put16(inst, bag);
        PutZones(i.zones, ibag, igen, bag, gen);
    }
    PutText(inst, "EOI", 20);
    // The last instrument has no successor, so this terminal record gives the end of its zones.
    Put16(inst, bag);
    // One terminal bag in a single write: the generator index in the low half, modulator index 0
    // in the high half. It closes the last zone.
    Put32(ibag, gen);
    Put32(igen, 0);

    std::vector<Sf2Preset> presets = bank.presets;
    // Without presets, two instruments become programs 0 and 1 of bank 0, each with one zone that
    // names only its instrument.
    if (presets.empty()) {
        for (size_t i = 0; i < bank.instruments.size(); i++) {
            Sf2Preset p;
            p.name = "preset " + std::to_string(i);
            p.program = uint16_t(i);
            p.zones.push_back({{Sf2_Instrument, int16_t(i)}});
            presets.push_back(p);
        }
    }
    Bytes phdr, pbag, pgen;
    // The preset lists have bags and generators of their own, so their indices start again from 0.
    bag = 0;
    gen = 0;
    for (const Sf2Preset &p : presets) {
        PutText(phdr, p.name, 20);
        Put16(phdr, p.program);
        Put16(phdr, p.bank);
        Put16(phdr, bag);
        Put32(phdr, 0);
        Put32(phdr, 0);
        Put32(phdr, 0);
        PutZones(p.zones, pbag, pgen, bag, gen);
    }
    PutText(phdr, "EOP", 20);
    Put16(phdr, 0);
    Put16(phdr, 0);
    Put16(phdr, bag);
    // The three unused 32-bit fields, as zeros, bring the terminal record to the 38 bytes of a
    // preset header.
    phdr.resize(phdr.size() + 12, 0);
    Put32(pbag, gen);
    Put32(pgen, 0);
    // No zone writes modulators, so the terminal record of 10 zero bytes is the whole list, for
    // presets and instruments alike.
    Bytes mod(10, 0);

    Bytes pdta;
    // The format fixes this order of the pdta chunks, so a new entry must keep to it.
    const std::pair<const char *, const Bytes *> lists[] = {
        {"phdr", &phdr}, {"pbag", &pbag}, {"pmod", &mod},  {"pgen", &pgen}, {"inst", &inst},
        {"ibag", &ibag}, {"imod", &mod},  {"igen", &igen}, {"shdr", &shdr}};
    for (const auto &list : lists) {
        bool left = false;
        for (const std::string &out : bank.leaveOut) {
            left = left || out == list.first;
        }
        if (!left) {
            PutChunk(pdta, bank, list.first, *list.second);
        }
    }

    Bytes body;
    PutText(body, "sfbk", 4);
    PutChunk(body, bank, "LIST", List("INFO", info));
    PutChunk(body, bank, "LIST", List("sdta", sdta));
    PutChunk(body, bank, "LIST", List("pdta", pdta));
    Bytes file;
    PutText(file, "RIFF", 4);
    // The size counts "sfbk" and the lists but not the 8 bytes of this header. It is written
    // without PutChunk, so only riffSize can falsify it, not an entry in sizes.
    Put32(file, bank.riffSize.value_or(uint32_t(body.size())));
    PutBytes(file, body);
    return file;
}

// Walks the chunk headers from `at` to `end` and enters lists depth first. It returns the offset
// of a body, and 0 can mean not found because a body has at least its 8-byte header before it.
// Declared sizes steer the walk, so a lying one changes what is reached.
static size_t Sf2Find(const Bytes &file, size_t at, size_t end, const std::string &id) {
    while (at + 8 <= end) {
        uint32_t size = uint32_t(file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16) |
                        uint32_t(file[at + 7]) << 24;
        if (memcmp(&file[at], id.data(), 4) == 0) {
            return at + 8;
        }
        size_t next = at + 8 + size + (size & 1);
        // A list that claims to reach past its parent is not entered. The 12 bytes skipped below
        // are its header and its type.
        if (memcmp(&file[at], "LIST", 4) == 0 && next <= end) {
            size_t inner = Sf2Find(file, at + 12, next, id);
            if (inner != 0) {
                return inner;
            }
        }
        at = next;
    }
    return 0;
}

size_t Sf2ChunkAt(const Bytes &file, const std::string &id) {
    // The search starts behind "RIFF", its size and "sfbk", and ends at the real file size, so a
    // false riffSize does not disturb it.
    return Sf2Find(file, 12, file.size(), id);
}

std::vector<int16_t> Sf2Tone(double hz, uint32_t rate, uint32_t count, double amplitude) {
    std::vector<int16_t> points(count);
    for (uint32_t i = 0; i < count; i++) {
        double t = double(i) / rate, v = 0;
        for (int k = 1; k <= 4; k++) {
            v += std::sin(2 * M_PI * hz * k * t) / k;
        }
        // The four partials sum to at most 1 + 1/2 + 1/3 + 1/4 = 2.083, and 0.6 of that is 1.25.
        // The default amplitude of 12000 therefore stays within 15000, inside 16 bits.
        points[i] = int16_t(std::lround(amplitude * 0.6 * v));
    }
    return points;
}

Bytes Sf2Vorbis(const std::vector<int16_t> &points, uint32_t rate) {
    vorbis_info info;
    vorbis_info_init(&info);
    Bytes out;
    // On failure the result is empty, and BuildSf2 takes a sample with an empty stream as one of
    // plain points.
    if (vorbis_encode_init_vbr(&info, 1, long(rate), 0.6f) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_packet head, commentHead, codeHead;
    vorbis_analysis_headerout(&dsp, &comment, &head, &commentHead, &codeHead);
    ogg_stream_packetin(&stream, &head);
    ogg_stream_packetin(&stream, &commentHead);
    ogg_stream_packetin(&stream, &codeHead);
    ogg_page page;
    // A page only points into the stream's own buffers, so it is copied out before the next call
    // on the stream.
    auto putPage = [&]() {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    // Flushing closes the header pages early, because Vorbis audio must begin on a fresh page.
    while (ogg_stream_flush(&stream, &page) != 0) {
        putPage();
    }
    for (size_t at = 0;; at += 1024) {
        // 2500 points go in as 1024, 1024, 452 and then 0. The 0 tells the encoder that the input
        // has ended, and the blocks it still holds are drained before the loop stops.
        size_t n = at < points.size() ? std::min<size_t>(1024, points.size() - at) : 0;
        if (n > 0) {
            float **buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (size_t i = 0; i < n; i++) {
                buffer[0][i] = float(points[at + i]) / 32768.0f;
            }
        }
        vorbis_analysis_wrote(&dsp, int(n));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    putPage();
                }
            }
        }
        if (n == 0) {
            break;
        }
    }
    while (ogg_stream_flush(&stream, &page) != 0) {
        putPage();
    }
    // Teardown runs against the set-up: the block refers to the dsp state and that to the info, so
    // the info goes last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

bool Sf2PlayerAvailable() { return system("fluidsynth --version >/dev/null 2>&1") == 0; }

// A MIDI file of one track: the program, then each note on for `ticks`, then a rest of a quarter of
// that, at 480 ticks a beat and 120 beats a minute (960 ticks a second).
static Bytes Sf2Midi(int program, const std::vector<int> &notes, uint32_t ticks) {
    Bytes track = {0x00, 0xC0, uint8_t(program)};
    auto delta = [&](uint32_t value) {
        uint8_t bytes[5];
        int n = 0;
        // Groups of seven bits are collected lowest first and written highest first, with the top
        // bit set on all but the last byte. 960 is 7 * 128 + 64 and becomes 0x87 0x40. Five bytes
        // hold any 32-bit value.
        bytes[n++] = uint8_t(value & 0x7F);
        while ((value >>= 7) != 0) {
            bytes[n++] = uint8_t(0x80 | (value & 0x7F));
        }
        while (n > 0) {
            Put8(track, bytes[--n]);
        }
    };
    uint32_t rest = 0;
    for (int note : notes) {
        delta(rest);
        PutBytes(track, {0x90, uint8_t(note), 100});
        delta(ticks);
        PutBytes(track, {0x80, uint8_t(note), 0});
        // The silence is kept as the delta of the next event, be it a note or the end of the
        // track, so the last note gets its rest too.
        rest = ticks / 4;
    }
    delta(rest);
    PutBytes(track, {0xFF, 0x2F, 0x00});
    Bytes midi;
    PutText(midi, "MThd", 4);
    // A header of 6 bytes: format 0, one track, 0x01E0 = 480 ticks a beat. No tempo is written, so
    // MIDI's default of 120 beats a minute holds.
    PutBytes(midi, {0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0});
    PutText(midi, "MTrk", 4);
    uint32_t size = uint32_t(track.size());
    // MIDI sizes are big-endian, unlike those of RIFF.
    PutBytes(midi, {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    PutBytes(midi, track);
    return midi;
}

bool Sf2Render(const std::string &path, int program, const std::vector<int> &notes, double seconds,
               uint32_t rate, std::vector<int16_t> *points, std::string *why) {
    std::string midi = path + ".mid", wav = path + ".render.wav";
    if (!WriteFile(midi, Sf2Midi(program, notes, uint32_t(seconds * 960)))) {
        *why = "cannot write " + midi;
        return false;
    }
    std::string command = "fluidsynth -ni -q -g 1 -R 0 -C 0 -r " + std::to_string(rate) + " -F '" +
                          wav + "' -T wav '" + path + "' '" + midi + "' >/dev/null 2>&1";
    int status = system(command.c_str());
    Bytes bytes = ReadFile(wav);
    // Both temporary files go before the result is judged, so a failed render leaves neither
    // behind.
    remove(midi.c_str());
    remove(wav.c_str());
    if (status != 0 || bytes.size() < 12) {
        *why = "fluidsynth did not render " + path;
        return false;
    }
    // Its WAV: 16-bit points, interleaved channels, mixed to one.
    size_t at = 12, channels = 2;
    points->clear();
    while (at + 8 <= bytes.size()) {
        uint32_t size = uint32_t(bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16) |
                        uint32_t(bytes[at + 7]) << 24;
        // The channel count lies 2 bytes into the body, at + 10, so 12 bytes from the header on
        // must be there.
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && at + 12 <= bytes.size()) {
            channels = bytes[at + 10] | bytes[at + 11] << 8;
        }
        if (memcmp(&bytes[at], "data", 4) == 0 && channels > 0) {
            // The declared size is clamped to the bytes really read, and the loop takes whole
            // frames only.
            size_t end = std::min(bytes.size(), at + 8 + size_t(size));
            for (size_t p = at + 8; p + 2 * channels <= end; p += 2 * channels) {
                int sum = 0;
                for (size_t c = 0; c < channels; c++) {
                    sum += int16_t(bytes[p + 2 * c] | bytes[p + 2 * c + 1] << 8);
                }
                // The mean of the channels fits 16 bits again: 1000 and 2000 give 1500.
                points->push_back(int16_t(sum / int(channels)));
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    *why = "fluidsynth's output has no data chunk";
    return false;
}
