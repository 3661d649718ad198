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
    Put32(out, lie != bank.sizes.end() ? lie->second : uint32_t(body.size()));
    PutBytes(out, body);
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
            start = uint32_t(smpl.size());
            PutBytes(smpl, s.vorbis);
            end = uint32_t(smpl.size());
        } else {
            start = uint32_t(smpl.size() / 2);
            for (size_t i = 0; i < s.points.size(); i++) {
                Put16(smpl, uint16_t(s.points[i]));
                Put8(sm24, i < s.low.size() ? s.low[i] : 0);
            }
            end = uint32_t(smpl.size() / 2);
            for (int i = 0; i < 46; i++) {
                Put16(smpl, 0);
                Put8(sm24, 0);
            }
        }
        bool loop = s.loopStart != 0 || s.loopEnd != 0;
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
        Put16(inst, bag);
        PutZones(i.zones, ibag, igen, bag, gen);
    }
    PutText(inst, "EOI", 20);
    Put16(inst, bag);
    Put32(ibag, gen);
    Put32(igen, 0);

    std::vector<Sf2Preset> presets = bank.presets;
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
    phdr.resize(phdr.size() + 12, 0);
    Put32(pbag, gen);
    Put32(pgen, 0);
    Bytes mod(10, 0);

    Bytes pdta;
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
    Put32(file, bank.riffSize.value_or(uint32_t(body.size())));
    PutBytes(file, body);
    return file;
}

static size_t Sf2Find(const Bytes &file, size_t at, size_t end, const std::string &id) {
    while (at + 8 <= end) {
        uint32_t size = uint32_t(file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16) |
                        uint32_t(file[at + 7]) << 24;
        if (memcmp(&file[at], id.data(), 4) == 0) {
            return at + 8;
        }
        size_t next = at + 8 + size + (size & 1);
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
    return Sf2Find(file, 12, file.size(), id);
}

std::vector<int16_t> Sf2Tone(double hz, uint32_t rate, uint32_t count, double amplitude) {
    std::vector<int16_t> points(count);
    for (uint32_t i = 0; i < count; i++) {
        double t = double(i) / rate, v = 0;
        for (int k = 1; k <= 4; k++) {
            v += std::sin(2 * M_PI * hz * k * t) / k;
        }
        points[i] = int16_t(std::lround(amplitude * 0.6 * v));
    }
    return points;
}

Bytes Sf2Vorbis(const std::vector<int16_t> &points, uint32_t rate) {
    vorbis_info info;
    vorbis_info_init(&info);
    Bytes out;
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
    auto putPage = [&]() {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    while (ogg_stream_flush(&stream, &page) != 0) {
        putPage();
    }
    for (size_t at = 0;; at += 1024) {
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
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
