// Numbers of the WAV, XI and AIFF file formats: AIFF's 80-bit extended number.
#include "instrument/bytes.h"

#include <cmath>
#include <cstring>

// Converts between double and the big-endian extended number, whose value is mantissa x
// 2^(exponent - 16383 - 63). For 44100 the exponent is 0x400E and the mantissa 0xAC44 followed by
// 48 zero bits. Reading rounds the 64-bit mantissa to a double's 53 bits.
double GetExtended80(const uint8_t *bytes) {
    int sign = bytes[0] >> 7;
    int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; i++) {
        mantissa = mantissa << 8 | bytes[i];
    }
    double value;
    if (exponent == 0x7FFF) {
        value = (mantissa << 1) == 0 ? INFINITY : NAN;
    } else if (mantissa == 0) {
        value = 0.0;
    } else {
        value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    }
    return sign != 0 ? -value : value;
}

void PutExtended80(uint8_t *bytes, double value) {
    memset(bytes, 0, 10);
    // signbit also catches -0.0, which a comparison with zero would miss.
    if (std::signbit(value)) {
        bytes[0] = 0x80;
        value = -value;
    }
    if (value == 0.0 || std::isnan(value) || std::isinf(value)) {
        if (!(value == 0.0)) {
            bytes[0] |= 0x7F;
            bytes[1] = 0xFF;
            bytes[2] = std::isnan(value) ? 0xC0 : 0x80;
        }
        return;
    }
    int exponent;
    double fraction = std::frexp(value, &exponent); // value = fraction x 2^exponent, 0.5 <= f < 1
    uint64_t mantissa = uint64_t(std::ldexp(fraction, 64));
    // One less than frexp's exponent, since the format's mantissa counts from 1 to 2: 44100 is
    // 0.6729 x 2^16, giving 15 + 16383 = 16398.
    int biased = exponent - 1 + 16383;
    bytes[0] |= uint8_t(biased >> 8);
    bytes[1] = uint8_t(biased);
    for (int i = 9; i >= 2; i--) {
        bytes[i] = uint8_t(mantissa);
        mantissa >>= 8;
    }
}
