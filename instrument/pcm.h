// The sample data of harmola-tune's wider formats (WAV and AIFF of any width, integer or float,
// up to 8 channels) turned into the 16-bit mono points that the analysis sees.
#pragma once

#include <cstdint>

// Companded points are one byte each (G.711); ADPCM comes in blocks, decoded by Pcm_DecodeBlock.
enum {
    Pcm_Integer = 0,
    Pcm_Float = 1,
    Pcm_MuLaw = 2,
    Pcm_ALaw = 3,
    Pcm_ImaAdpcm = 4,
    Pcm_MsAdpcm = 5
};

struct Pcm_Format {
    int Encoding;   // Pcm_ (Integer: signed, or unsigned when 8 bits wide in a WAV)
    int Bits;       // 8, 16, 24 or 32 for integers; 32 or 64 for floats; 8 companded; 4 ADPCM
    int Channels;   // 1 to 8, interleaved
    bool BigEndian; // AIFF (but "sowt"); WAV is little-endian
    bool Unsigned8; // 8-bit points are unsigned (WAV), else signed (AIFF)
};

// Bytes a frame holds: one point per channel, each Bits / 8 bytes (not for ADPCM).
uint32_t Pcm_FrameBytes(const Pcm_Format *format);

// Decodes `frames` frames from `bytes` into `points`: each the mean of its channels, scaled to 16
// bits (an integer point by 2^(16 - Bits), a float point by 32768), rounded to the nearest
// (halves away from zero) and clipped to -32768..32767. A float that is not a number reads as 0.
// A 16-bit mono frame reads exactly as it is stored.
void Pcm_Decode(const Pcm_Format *format, const uint8_t *bytes, uint32_t frames, int16_t *points);

// The kind of a file for harmola-tune's report: "WAV, 24-bits stereo", "AIFF, 32-bits float
// 5 channels"; container is "WAV" or "AIFF". Writes at most `size` bytes with the NUL.
void Pcm_KindText(const char *container, const Pcm_Format *format, char *text, int size);

// An ADPCM block: BlockBytes bytes that decode to PerBlock frames of Channels (1 or 2) channels.
// MS ADPCM's predictor pairs (Coefficients of them, 1 to 256) are the format chunk's.
struct Pcm_Blocks {
    uint32_t BlockBytes;
    uint32_t PerBlock;
    int Coefficients;
    int16_t Coefficient[256][2];
};

// The frames an ADPCM block of BlockBytes bytes holds; 0 when its header does not fit.
uint32_t Pcm_FramesPerBlock(int encoding, int channels, uint32_t blockBytes);

// Decodes one ADPCM block of `bytes` bytes (a last block may be short) into at most PerBlock
// points, the mean of the channels. Returns the points decoded, or -1 when the block names a
// predictor the format chunk does not hold (MS ADPCM).
long Pcm_DecodeBlock(const Pcm_Format *format, const Pcm_Blocks *blocks, const uint8_t *block,
                     uint32_t bytes, int16_t *points);
