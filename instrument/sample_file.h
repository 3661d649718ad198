// What the WAV and XI readers and write-backs share: their messages and the file's extent.
#pragma once

#include <cstdint>
#include <cstdio>

// The second line of every reader message.
extern const char SampleFile_ReturnLine[];

// Closes the file (when there is one) and shows the reader's message; returns 1, the readers'
// failure.
int SampleFile_FailLoad(FILE *file, const char *message);

// Shows a write-back's failure with the pointer hidden; returns 1, the write-backs' failure.
int SampleFile_FailSave(const char *message);

// Length of the file in bytes, 0 when it cannot be told; leaves the position at the start.
long SampleFile_Size(FILE *file);

// Bytes between the current position and the end of the file.
uint32_t SampleFile_BytesLeft(FILE *file, long fileSize);
