// Running a bank reader (instrument/bank.h) on arbitrary bytes, with the checks every open and
// every entry's load must pass; each bank format's fuzz target and the replay share it.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the file (named with its ending, ".xm", ".it"...) as a bank, loads every entry (up to a
// bound) and checks each: its row's texts end, one sample at most whose points lie in its
// buffer, no more points than the file could hold, its fields lie over the file's own bytes,
// each of the entry's one sample; then closes it. Aborts when a check fails.
void CheckBank(const char *fileName, size_t fileSize);

// Writes the bytes to this process's scratch file of that ending and checks it as a bank.
void FuzzBank(const uint8_t *data, size_t size, const char *ending);
