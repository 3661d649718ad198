// The sample data of harmola-tune's wider formats turned into 16-bit mono points.
#include "instrument/pcm.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Turns interleaved integer or float frames into 16-bit mono points and words the format for
// display. Pcm_Decode steps by the frame size from Pcm_FrameBytes, gets each channel from
// Pcm_Point as a double on the 16-bit scale, and averages them; rounding and clamping come last,
// so channels are mixed at full precision. Channels must not be 0.
uint32_t Pcm_FrameBytes(const Pcm_Format *format) {
    return uint32_t(format->Channels) * uint32_t(format->Bits / 8);
}

// One point as a number on the 16-bit scale.
static double Pcm_Point(const Pcm_Format *format, const uint8_t *p) {
    int n = format->Bits / 8;
    uint64_t raw = 0;
    for (int i = 0; i < n; i++) {
        // Picks the most significant byte first in either byte order.
        int at = format->BigEndian ? i : n - 1 - i;
        raw = raw << 8 | p[at];
    }
    if (format->Encoding == Pcm_Float) {
        double v;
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
    // Unsigned bytes centre on 128: 128 gives 0 and 255 gives 32512.
    if (n == 1 && format->Unsigned8) {
        return (double(raw) - 128.0) * 256.0;
    }
    // Sign-extend, then scale to 16 bits.
    int shift = 64 - format->Bits;
    // Moving the sign bit to the top and back spreads it: 24-bit 0x800000 becomes -8388608, which
    // scales to -32768.
    int64_t value = int64_t(raw << shift) >> shift;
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
        // Clamped before the cast, because float input may exceed full scale.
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
    snprintf(text, size_t(size), "%s, %d-bits %s%s", container, format->Bits,
             format->Encoding == Pcm_Float ? "float " : "", channels);
}
