// Code page 437, the PC's character set, mapped to Unicode for showing the text screen and for
// the host's file names in the emulated DOS directory.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t Cp437_ToUnicode(uint8_t code);
// Writes the UTF-8 form of a code point (below 10000h) into out; returns the bytes written.
int Cp437_Utf8(uint16_t codePoint, char out[3]);

// A host name (UTF-8) as DOS shows it: printable ASCII as itself, a character of the code page's
// upper half as its byte, and '?' for anything else (a character without a place, a control
// code, each byte that is not UTF-8). Cut to fit `size` bytes with its NUL. True when every
// character had its place, so that Cp437_ToUtf8 gives the name back.
bool Cp437_FromUtf8(const char *name, char *out, size_t size);
// A DOS name (code page 437) in UTF-8: its bytes from 80h as their characters. Cut to fit
// `size` bytes with its NUL, never inside a character; false when it was cut.
bool Cp437_ToUtf8(const char *name, char *out, size_t size);
