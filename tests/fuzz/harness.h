// Running the WAV, XI and FLAC readers on arbitrary bytes, with the checks every load must pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the bytes to this process's scratch file, loads it with `reader` (LoadWAV, LoadXI or
// LoadFLAC), checks the instrument it left and releases it. Aborts when a check fails.
void FuzzLoad(int (*reader)(const char *fileName), const uint8_t *data, size_t size);

// The libFuzzer entry point, which each fuzz target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Checks the fields a save may change that the last load left in PatchSource against the file's
// bytes: each holds the bytes it lies over (a byte past the end as 0, as the XI reader reads it),
// and belongs to a loaded sample. Aborts when a check fails.
void CheckPatchSource(const uint8_t *file, size_t fileSize);

// Loads the file with `reader`, checks the instrument it left and releases it.
void CheckLoad(int (*reader)(const char *fileName), const char *fileName, size_t fileSize,
               bool isWav);
