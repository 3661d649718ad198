// Running the WAV and XI readers on arbitrary bytes, with the checks every load must pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the bytes to this process's scratch file, loads it with `reader` (LoadWAV or LoadXI),
// checks the instrument it left and releases it. Aborts when a check fails.
void FuzzLoad(int (*reader)(const char *fileName), const uint8_t *data, size_t size);

// The libFuzzer entry point, which each fuzz target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Loads the file with `reader`, checks the instrument it left and releases it.
void CheckLoad(int (*reader)(const char *fileName), const char *fileName, size_t fileSize,
               bool isWav);
