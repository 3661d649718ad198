// Running the SoundFont reader on a file, with the checks every bank and entry must pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the file with SF2_Open, loads its first entries, checks each entry's instrument, sound
// information, row and patch source against the file's bytes, and closes it. Aborts when a check
// fails.
void CheckSf2Load(const char *fileName, size_t fileSize);

// Writes the bytes to this process's scratch file (.sf2) and checks them as CheckSf2Load does.
void FuzzSf2(const uint8_t *data, size_t size);
