// FLAC test files: frames encoded by libFLAC from points the test gives, metadata blocks laid out
// by the test, any field of them chosen by it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/sample_files.h"

// Metadata block types.
enum { FlacStreamInfo = 0, FlacPadding = 1, FlacApplication = 2, FlacVorbisComment = 4 };

struct FlacBlock {
    int type;
    Bytes body;
    std::optional<uint32_t> length; // the body's size unless given (24 bits)
    std::optional<bool> last;       // set on the last block of the layout unless given
};

struct FlacLayout {
    Bytes head = {'f', 'L', 'a', 'C'}; // an ID3v2 tag may stand before the signature
    std::vector<FlacBlock> blocks;     // STREAMINFO first, as the format has it
    Bytes frames;
};

// `interleaved` frames of `channels` points of `bits` bits each (4 to 32) encoded by libFLAC with
// blocks of `blockSize` points: its STREAMINFO block and its frames, no other block.
FlacLayout EncodeFlac(const std::vector<int32_t> &interleaved, int channels, int bits,
                      uint32_t rate, uint32_t blockSize = 1152);

Bytes BuildFlac(const FlacLayout &layout);
// Offset of block `index`'s header in a file built from `layout`.
size_t FlacBlockOffset(const FlacLayout &layout, size_t index);

// A PADDING block of `length` zero bytes.
FlacBlock MakeFlacPadding(uint32_t length);
// An APPLICATION block "riff" keeping the RIFF chunk, as `flac --keep-foreign-metadata` keeps one.
FlacBlock MakeFlacRiff(const WavChunk &chunk);
