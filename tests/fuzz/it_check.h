// Running the Impulse Tracker reader on a file, with the checks every entry of a bank must pass.
#pragma once

#include <cstddef>

// Opens the file with the IT reader, loads every entry as a bank's entries are loaded, checks
// each entry's instrument, sound, row and patch source against the file's bytes, then releases
// it. Aborts when a check fails.
void CheckItLoad(const char *fileName, size_t fileSize);
