// Numbers of the WAV, XI and AIFF file formats, decoded and encoded byte by byte: little-endian
// (WAV, XI) and big-endian (AIFF) integers, and AIFF's 80-bit extended number.
#pragma once

#include <cstdint>

inline uint16_t GetLE16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t GetLE32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline void PutLE32(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t GetBE16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline uint32_t GetBE32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// The 80-bit IEEE extended number of AIFF (sign and 15-bit exponent, then a 64-bit mantissa
// with its leading bit), big-endian. Infinities and NaNs come back as such.
double GetExtended80(const uint8_t *bytes);

// Writes the number as an 80-bit extended, exactly: every double is one.
void PutExtended80(uint8_t *bytes, double value);

// True when the four bytes spell the four-character tag (a RIFF or AIFF chunk identifier, a form
// type, an AIFF-C compression type).
inline bool IsTag(const uint8_t *bytes, const char *tag) {
    return bytes[0] == static_cast<uint8_t>(tag[0]) && bytes[1] == static_cast<uint8_t>(tag[1]) &&
           bytes[2] == static_cast<uint8_t>(tag[2]) && bytes[3] == static_cast<uint8_t>(tag[3]);
}
