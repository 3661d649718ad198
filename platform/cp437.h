// Code page 437, the PC's character set, mapped to Unicode for showing the text screen.
#pragma once

#include <cstdint>

uint16_t Cp437_ToUnicode(uint8_t code);
// Writes the UTF-8 form of a code point (below 10000h) into out; returns the bytes written.
int Cp437_Utf8(uint16_t codePoint, char out[3]);
