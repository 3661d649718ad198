// A library of real samples for the library benchmark: every sample of an SF2 sound font written
// as a 16-bit mono WAV file with its rate, root key and loop (a smpl chunk).
//
// build/bench/sf2_wavs SF2 FOLDER   (the folder must exist; one file per sample, NNNN-NAME.wav)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutId(std::vector<uint8_t> &out, const char *id) { out.insert(out.end(), id, id + 4); }

// The first chunk called `id` among the chunks of [p, p + size), LIST bodies entered; null when
// there is none.
const uint8_t *FindChunk(const uint8_t *p, uint32_t size, const char *id, uint32_t *length) {
    for (uint32_t at = 0; at + 8 <= size;) {
        uint32_t n = U32(p + at + 4);
        if (n > size - at - 8) {
            return nullptr;
        }
        if (std::memcmp(p + at, id, 4) == 0) {
            *length = n;
            return p + at + 8;
        }
        if (std::memcmp(p + at, "LIST", 4) == 0 && n >= 4) {
            const uint8_t *inner = FindChunk(p + at + 12, n - 4, id, length);
            if (inner != nullptr) {
                return inner;
            }
        }
        at += 8 + n + (n & 1);
    }
    return nullptr;
}

// The sample's file name: its number and its name with anything but letters and digits as '_'.
void FileName(char *out, size_t size, const char *folder, uint32_t index, const uint8_t *name) {
    char clean[21] = {};
    for (int i = 0; i < 20 && name[i] != 0; i++) {
        char c = char(name[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        clean[i] = plain ? c : '_';
    }
    snprintf(out, size, "%s/%04u-%s.wav", folder, index, clean);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sf2_wavs SF2 FOLDER\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == nullptr) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> file;
    uint8_t buffer[1 << 16];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;) {
        file.insert(file.end(), buffer, buffer + got);
    }
    fclose(f);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "sfbk", 4) != 0) {
        fprintf(stderr, "%s: not an SF2 file\n", argv[1]);
        return 1;
    }
    uint32_t body = uint32_t(file.size() - 12);
    uint32_t smplSize = 0, shdrSize = 0;
    const uint8_t *smpl = FindChunk(file.data() + 12, body, "smpl", &smplSize);
    const uint8_t *shdr = FindChunk(file.data() + 12, body, "shdr", &shdrSize);
    if (smpl == nullptr || shdr == nullptr) {
        fprintf(stderr, "%s: no smpl or shdr chunk\n", argv[1]);
        return 1;
    }
    uint32_t points = smplSize / 2, written = 0;
    for (uint32_t s = 0; s + 1 < shdrSize / 46; s++) { // the last header ends the list
        const uint8_t *h = shdr + 46 * s;
        uint32_t start = U32(h + 20), end = U32(h + 24), loopStart = U32(h + 28);
        uint32_t loopEnd = U32(h + 32), rate = U32(h + 36);
        uint8_t key = h[40];
        uint16_t type = U16(h + 44);
        if ((type & 0x8000) != 0 || start >= end || end > points || rate == 0) {
            continue; // ROM samples and broken headers
        }
        uint32_t length = end - start;
        bool loop = loopStart >= start && loopEnd > loopStart + 1 && loopEnd <= end;
        std::vector<uint8_t> out;
        PutId(out, "RIFF");
        uint32_t smplChunk = loop ? 60 : 36;
        Put32(out, 4 + 24 + 8 + 2 * length + 8 + smplChunk);
        PutId(out, "WAVE");
        PutId(out, "fmt ");
        Put32(out, 16);
        Put16(out, 1);
        Put16(out, 1);
        Put32(out, rate);
        Put32(out, rate * 2);
        Put16(out, 2);
        Put16(out, 16);
        PutId(out, "data");
        Put32(out, 2 * length);
        out.insert(out.end(), smpl + 2 * size_t(start), smpl + 2 * size_t(end));
        PutId(out, "smpl");
        Put32(out, smplChunk);
        Put32(out, 0);                             // manufacturer
        Put32(out, 0);                             // product
        Put32(out, uint32_t(1000000000.0 / rate)); // sample period in ns
        Put32(out, key <= 127 ? key : 60);         // MIDI unity note
        Put32(out, 0);                             // pitch fraction
        Put32(out, 0);                             // SMPTE format
        Put32(out, 0);                             // SMPTE offset
        Put32(out, loop ? 1 : 0);                  // loops
        Put32(out, 0);                             // sampler data
        if (loop) {
            Put32(out, 0);                   // loop id
            Put32(out, 0);                   // forward
            Put32(out, loopStart - start);   // first point
            Put32(out, loopEnd - start - 1); // last point played
            Put32(out, 0);                   // fraction
            Put32(out, 0);                   // play count: for ever
        }
        char name[4096];
        FileName(name, sizeof name, argv[2], s, h);
        FILE *w = fopen(name, "wb");
        if (w == nullptr || fwrite(out.data(), 1, out.size(), w) != out.size() || fclose(w) != 0) {
            perror(name);
            return 1;
        }
        written++;
    }
    printf("%u samples written to %s\n", written, argv[2]);
    return 0;
}
