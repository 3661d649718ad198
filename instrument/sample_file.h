// What the readers and write-backs share: their messages, the file's extent, names as a row shows
// them.
#pragma once

#include <cstdint>
#include <cstdio>

// The second line of every reader message.
extern const char SampleFile_ReturnLine[];

// Closes the file (when there is one) and leaves the reader's message (InstrumentMessage over
// SampleFile_ReturnLine); returns 1, the readers' failure.
int SampleFile_FailLoad(FILE *file, const char *message);

// Leaves a reader's failure to open the file (`opened` and errno as Host_OpenRegularFile left
// them); returns 1, the readers' failure.
int SampleFile_FailOpen(const char *message, int opened);

// Writes the loaded instrument's patch into the file. 0 when it is written; otherwise leaves
// `message` over the reason's line (InstrumentMessage, InstrumentSecondLine) and returns 1, the
// write-backs' failure.
int SampleFile_Save(const char *fileName, const char *message);

// The wider readers' sample: `frames` frames at byte `at` of the file decoded, a block at a time so
// that only the points take memory, into Samples[0] as one 16-bit mono sample of as many frames
// as the file holds. 0, or the readers' failure with `memoryMessage` (file closed) when the
// points cannot be allocated.
struct Pcm_Format;
int SampleFile_ReadPoints(FILE *file, long at, uint32_t frames, const Pcm_Format *pcm,
                          const char *memoryMessage);

// Opens a regular file for reading as every reader does, clears PatchSource and takes the file's
// identity (SampleFile_Identify) and its length. Null after leaving the readers' failure to open
// it, with `message`.
FILE *SampleFile_Open(const char *fileName, const char *message, long *size);

// Clears PatchSource for the file being read and takes its identity, so that a save can tell it
// is still that file.
void SampleFile_Identify(FILE *file);

// Length of the file in bytes, 0 when it cannot be told; leaves the position at the start.
long SampleFile_Size(FILE *file);

// A name of `width` bytes as the file has it, as a row shows it: up to its first NUL, at most
// `size` - 1 characters, bytes that are not printable ASCII as '.', the blanks at its end dropped.
void SampleFile_Name(const uint8_t *bytes, int width, char *name, int size);

// Reads `count` bytes at offset `at`: false when the offset is past what the file's positions
// hold or the file ends first.
bool SampleFile_ReadAt(FILE *file, uint64_t at, void *bytes, size_t count);

// Bytes between the current position and the end of the file.
uint32_t SampleFile_BytesLeft(FILE *file, long fileSize);
