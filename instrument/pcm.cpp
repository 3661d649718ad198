// The sample data of harmola-tune's wider formats turned into 16-bit mono points.
#include "instrument/pcm.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Turns sample bytes into 16-bit mono points along two paths that share no state between calls.
// Pcm_Decode takes encodings whose points each stand alone (integers, floats, mu-law, A-law),
// reads each point as a double, and averages and clips each frame. Pcm_DecodeBlock takes ADPCM,
// where each point builds on the ones before it; every block restarts from its own header, so
// blocks can be decoded in any order. There the channels are mixed as they are decoded, through
// Pcm_Hear.
uint32_t Pcm_FrameBytes(const Pcm_Format *format) {
    return uint32_t(format->Channels) * uint32_t(format->Bits / 8);
}

// G.711's expansions of a companded byte, on the 16-bit scale.
static int Pcm_MuLawPoint(uint8_t byte) {
    // The byte is stored inverted, and a bias of 0x84 is added before the shift and taken off
    // after it: 0xFF gives 0, and 0x00 gives 0x84 - (252 << 7) = -32124.
    int u = ~byte & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}

static int Pcm_ALawPoint(uint8_t byte) {
    // Undoes the inversion of every other bit. No byte gives 0: 0xD5 becomes 0x80 and yields 8,
    // 0x55 becomes 0 and yields -8.
    int a = byte ^ 0x55;
    int t = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    // Segment 0 lacks the leading 0x100 of the others but has segment 1's spacing of 16, so its
    // top, 248, is followed by 264.
    if (segment == 0) {
        t += 8;
    } else {
        t = (t + 0x108) << (segment - 1);
    }
    return (a & 0x80) != 0 ? t : -t;
}

// One point as a number on the 16-bit scale.
static double Pcm_Point(const Pcm_Format *format, const uint8_t *p) {
    if (format->Encoding == Pcm_MuLaw) {
        return Pcm_MuLawPoint(p[0]);
    }
    if (format->Encoding == Pcm_ALaw) {
        return Pcm_ALawPoint(p[0]);
    }
    int n = format->Bits / 8;
    uint64_t raw = 0;
    for (int i = 0; i < n; i++) {
        // Picks the most significant byte first in either order: little-endian 56 34 12 (hex)
        // gives 0x123456.
        int at = format->BigEndian ? i : n - 1 - i;
        raw = raw << 8 | p[at];
    }
    if (format->Encoding == Pcm_Float) {
        double v;
        // Any float width but 4 bytes is read as an 8-byte double. `raw` is already a number in
        // the host's order, so its bits are copied as they are.
        if (n == 4) {
            uint32_t bits = uint32_t(raw);
            float f;
            memcpy(&f, &bits, 4);
            v = f;
        } else {
            memcpy(&v, &raw, 8);
        }
        return std::isnan(v) ? 0.0 : v * 32768.0;
    }
    // Silence is 128 here: 0 gives -32768 and 255 gives 32512.
    if (n == 1 && format->Unsigned8) {
        return (double(raw) - 128.0) * 256.0;
    }
    // Sign-extend, then scale to 16 bits.
    int shift = 64 - format->Bits;
    int64_t value = int64_t(raw << shift) >> shift;
    // Bits below the 16-bit scale stay as a fraction, so that rounding happens once, after the
    // channels are averaged.
    return std::ldexp(double(value), 16 - format->Bits);
}

void Pcm_Decode(const Pcm_Format *format, const uint8_t *bytes, uint32_t frames, int16_t *points) {
    uint32_t frameBytes = Pcm_FrameBytes(format);
    uint32_t pointBytes = uint32_t(format->Bits / 8);
    for (uint32_t f = 0; f < frames; f++) {
        const uint8_t *frame = bytes + size_t(f) * frameBytes;
        double sum = 0.0;
        for (int c = 0; c < format->Channels; c++) {
            sum += Pcm_Point(format, frame + size_t(c) * pointBytes);
        }
        // Infinities of both signs in one frame cancel: their mean is no number, heard as 0.
        double mean = std::round(sum / format->Channels);
        mean = std::isnan(mean) ? 0.0 : mean;
        // Clipped before the cast, since converting a double out of int16_t's range is undefined;
        // a float point of 1.0 arrives here as 32768.
        points[f] = int16_t(mean > 32767.0 ? 32767.0 : (mean < -32768.0 ? -32768.0 : mean));
    }
}

void Pcm_KindText(const char *container, const Pcm_Format *format, char *text, int size) {
    char channels[24];
    if (format->Channels == 1) {
        snprintf(channels, sizeof channels, "mono");
    } else if (format->Channels == 2) {
        snprintf(channels, sizeof channels, "stereo");
    } else {
        snprintf(channels, sizeof channels, "%d channels", format->Channels);
    }
    const char *coded = format->Encoding == Pcm_MuLaw      ? "mu-law"
                        : format->Encoding == Pcm_ALaw     ? "A-law"
                        : format->Encoding == Pcm_ImaAdpcm ? "IMA ADPCM"
                        : format->Encoding == Pcm_MsAdpcm  ? "MS ADPCM"
                                                           : nullptr;
    // Companded and ADPCM kinds are named without a bit depth: "WAV, mu-law mono" against "WAV,
    // 24-bits stereo".
    if (coded != nullptr) {
        snprintf(text, size_t(size), "%s, %s %s", container, coded, channels);
        return;
    }
    snprintf(text, size_t(size), "%s, %d-bits %s%s", container, format->Bits,
             format->Encoding == Pcm_Float ? "float " : "", channels);
}

// Rounds down to whole groups, and gives 0 for a block shorter than its header. A mono block of
// 256 bytes holds 1 + 252 / 4 * 8 = 505 points as IMA and 2 + 249 * 2 = 500 as MS. `channels` must
// not be 0.
uint32_t Pcm_FramesPerBlock(int encoding, int channels, uint32_t blockBytes) {
    uint32_t c = uint32_t(channels);
    if (encoding == Pcm_ImaAdpcm) {
        // A header of a point and a step per channel, then 8 points per 4 bytes of a channel.
        return blockBytes < 4 * c ? 0 : 1 + (blockBytes - 4 * c) / (4 * c) * 8;
    }
    // A header of a predictor, a step and two points per channel, then a point per nibble.
    return blockBytes < 7 * c ? 0 : 2 + (blockBytes - 7 * c) * 2 / c;
}

static int16_t Pcm_Clip16(int v) { return int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// The channels' mean of a frame, as Pcm_Decode takes it: 0 for the first channel's point when
// there are two, the mean when the second comes.
static void Pcm_Hear(int16_t *point, int channel, int channels, int v) {
    // The first channel's point waits in *point, so a frame's channels must come in order. Mono
    // ends here; stereo 100 and 201 become 151.
    if (channel == 0) {
        *point = int16_t(v);
    } else if (channel == channels - 1) {
        *point = int16_t(std::round((double(*point) + v) / channels));
    }
}

static const int Pcm_ImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

static const int Pcm_ImaIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

static long Pcm_DecodeIma(int channels, uint32_t perBlock, const uint8_t *block, uint32_t bytes,
                          int16_t *points) {
    uint32_t c = uint32_t(channels);
    uint32_t frames = Pcm_FramesPerBlock(Pcm_ImaAdpcm, channels, bytes);
    // A short last block gives fewer points, and a long one never writes more than perBlock.
    frames = frames > perBlock ? perBlock : frames;
    if (frames == 0) {
        return 0;
    }
    // Each channel in turn, its points in 4-byte groups that follow the others' groups.
    for (int ch = 0; ch < channels; ch++) {
        const uint8_t *head = block + 4 * ch;
        int predictor = int16_t(uint16_t(head[0] | head[1] << 8));
        // Held to the table's last entry, because the first step is looked up before the loop's
        // own clamp.
        int index = head[2] > 88 ? 88 : head[2];
        Pcm_Hear(&points[0], ch, channels, predictor);
        for (uint32_t f = 1; f < frames; f++) {
            uint32_t k = f - 1; // the channel's k-th coded point
            // For stereo, channel 1, f = 10: k = 9, so 8 header bytes, 8 for the first pair of
            // groups and 4 for channel 0's group give byte 20, whose high nibble is taken.
            uint32_t at = 4 * c + (k / 8) * 4 * c + 4 * uint32_t(ch) + (k % 8) / 2;
            int nibble = (k & 1) != 0 ? block[at] >> 4 : block[at] & 0x0F;
            int step = Pcm_ImaSteps[index];
            // Each shift truncates on its own: step 7 with nibble 7 gives 0 + 1 + 3 + 7 = 11,
            // where a single multiplication would give 13. The difference would carry into every
            // later point.
            int diff = step >> 3;
            diff += (nibble & 1) != 0 ? step >> 2 : 0;
            diff += (nibble & 2) != 0 ? step >> 1 : 0;
            diff += (nibble & 4) != 0 ? step : 0;
            predictor = Pcm_Clip16((nibble & 8) != 0 ? predictor - diff : predictor + diff);
            index += Pcm_ImaIndexStep[nibble];
            index = index < 0 ? 0 : (index > 88 ? 88 : index);
            Pcm_Hear(&points[f], ch, channels, predictor);
        }
    }
    return long(frames);
}

// Factors in 1/256, indexed by the unsigned nibble: small codes shrink the step to about 0.9,
// while nibble 8 (-8) triples it.
static const int Pcm_MsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                    768, 614, 512, 409, 307, 230, 230, 230};

static long Pcm_DecodeMs(int channels, const Pcm_Blocks *blocks, const uint8_t *block,
                         uint32_t bytes, int16_t *points) {
    uint32_t c = uint32_t(channels);
    uint32_t frames = Pcm_FramesPerBlock(Pcm_MsAdpcm, channels, bytes);
    frames = frames > blocks->PerBlock ? blocks->PerBlock : frames;
    if (frames == 0) {
        return 0;
    }
    // Room for two channels: callers must not pass more.
    int c1[2], c2[2], delta[2], s1[2], s2[2];
    for (uint32_t ch = 0; ch < c; ch++) {
        int predictor = block[ch];
        // An index outside the coefficient table fails the block with -1; an earlier channel may
        // already have written points 0 and 1.
        if (predictor >= blocks->Coefficients) {
            return -1;
        }
        c1[ch] = blocks->Coefficient[predictor][0];
        c2[ch] = blocks->Coefficient[predictor][1];
        // Header fields are grouped by kind, not by channel: for stereo, channel 1 has its step at
        // byte 4, its newer point at 8 and its older one at 12.
        const uint8_t *p = block + c + 2 * ch;
        delta[ch] = int16_t(uint16_t(p[0] | p[1] << 8));
        s1[ch] = int16_t(uint16_t(p[2 * c] | p[2 * c + 1] << 8));
        s2[ch] = int16_t(uint16_t(p[4 * c] | p[4 * c + 1] << 8));
        // The older point is played first.
        Pcm_Hear(&points[0], int(ch), channels, s2[ch]);
        if (frames > 1) {
            Pcm_Hear(&points[1], int(ch), channels, s1[ch]);
        }
    }
    // The guard keeps the unsigned subtraction from wrapping when only one point is wanted.
    uint32_t nibbles = frames > 2 ? (frames - 2) * c : 0;
    for (uint32_t k = 0; k < nibbles; k++) {
        uint32_t ch = k % c;
        uint8_t byte = block[7 * c + k / 2];
        // The high nibble comes first, the reverse of IMA, and channels alternate by nibble.
        int nibble = (k & 1) != 0 ? byte & 0x0F : byte >> 4;
        int sign = nibble >= 8 ? nibble - 16 : nibble;
        // Taken wide, so that no coefficients or step a file may hold can overflow.
        int64_t predicted = (int64_t(s1[ch]) * c1[ch] + int64_t(s2[ch]) * c2[ch]) >> 8;
        int64_t sum = predicted + int64_t(sign) * delta[ch];
        int v = Pcm_Clip16(int(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum)));
        s2[ch] = s1[ch];
        s1[ch] = v;
        // Adapts the step for the channel's next point, after this one has used it: 100 becomes
        // 300 after nibble 8, and 89 after nibble 0.
        int64_t step = int64_t(Pcm_MsAdapt[nibble]) * delta[ch] >> 8;
        // The floor of 16 keeps the step from shrinking to 0, where it would stay.
        delta[ch] = int(step < 16 ? 16 : (step > 0x7FFFFF ? 0x7FFFFF : step));
        Pcm_Hear(&points[2 + k / c], int(ch), channels, v);
    }
    return long(frames);
}

// Gives the number of points written, 0 for a block shorter than its header, or -1 for a bad MS
// predictor. `points` needs room for blocks->PerBlock of them. Every encoding but IMA is decoded
// as MS.
long Pcm_DecodeBlock(const Pcm_Format *format, const Pcm_Blocks *blocks, const uint8_t *block,
                     uint32_t bytes, int16_t *points) {
    if (format->Encoding == Pcm_ImaAdpcm) {
        return Pcm_DecodeIma(format->Channels, blocks->PerBlock, block, bytes, points);
    }
    return Pcm_DecodeMs(format->Channels, blocks, block, bytes, points);
}
