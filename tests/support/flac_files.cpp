// FLAC test files: frames encoded by libFLAC from points the test gives, metadata blocks laid out
// by the test, any field of them chosen by it.
#include "tests/support/flac_files.h"

#include <FLAC/stream_encoder.h>

namespace {

// libFLAC calls this with each run of encoded bytes in stream order, and they pile up in the Bytes
// given as client data. No seek callback goes with it, so libFLAC can't return to rewrite
// STREAMINFO at the end.
FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                       size_t bytes, uint32_t, uint32_t, void *data) {
    Bytes *out = static_cast<Bytes *>(data);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

} // namespace

FlacLayout EncodeFlac(const std::vector<int32_t> &interleaved, int channels, int bits,
                      uint32_t rate, uint32_t blockSize) {
    Bytes stream;
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    // A frame is one point of each channel: 7 points over 2 channels make 3 frames, and the odd
    // point is not encoded.
    uint32_t frames = uint32_t(interleaved.size() / size_t(channels));
    FLAC__stream_encoder_set_channels(encoder, uint32_t(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, uint32_t(bits));
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    FLAC__stream_encoder_set_blocksize(encoder, blockSize);
    FLAC__stream_encoder_set_streamable_subset(encoder, false);
    // The exact count goes into STREAMINFO at the start, as it can't be filled in later.
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    FLAC__stream_encoder_init_stream(encoder, Collect, nullptr, nullptr, nullptr, &stream);
    if (frames > 0) {
        FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), frames);
    }
    // Finishing flushes the last short block: of 1500 frames in blocks of 1152, the remaining 348
    // come out only here.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    // The encoder's own blocks are walked past; the test lays out its own.
    FlacLayout layout;
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= stream.size();) {
        last = (stream[at] & 0x80) != 0;
        // The length leaves out the 4 header bytes: a 34-byte STREAMINFO at 4 puts the next block
        // at 42.
        size_t length = size_t(stream[at + 1]) << 16 | size_t(stream[at + 2]) << 8 | stream[at + 3];
        if ((stream[at] & 0x7F) == FlacStreamInfo) {
            layout.blocks.push_back(
                {FlacStreamInfo,
                 Bytes(stream.begin() + long(at) + 4, stream.begin() + long(at + 4 + length)),
                 {},
                 {}});
        }
        at += 4 + length;
    }
    // The clamp keeps the iterator within the stream when a block's length runs past its end.
    layout.frames.assign(stream.begin() + long(at < stream.size() ? at : stream.size()),
                         stream.end());
    return layout;
}

Bytes BuildFlac(const FlacLayout &layout) {
    Bytes out = layout.head;
    for (size_t i = 0; i < layout.blocks.size(); i++) {
        const FlacBlock &block = layout.blocks[i];
        bool last = block.last.value_or(i + 1 == layout.blocks.size());
        // A given length changes only this field. The body is still written whole, so
        // FlacBlockOffset counts body sizes and not declared lengths.
        uint32_t length = block.length.value_or(uint32_t(block.body.size()));
        Put8(out, uint8_t((last ? 0x80 : 0) | block.type));
        PutBE24(out, length);
        PutBytes(out, block.body);
    }
    PutBytes(out, layout.frames);
    return out;
}

size_t FlacBlockOffset(const FlacLayout &layout, size_t index) {
    size_t at = layout.head.size();
    for (size_t i = 0; i < index; i++) {
        at += 4 + layout.blocks[i].body.size();
    }
    return at;
}

FlacBlock MakeFlacPadding(uint32_t length) { return {FlacPadding, Bytes(length, 0), {}, {}}; }

FlacBlock MakeFlacRiff(const WavChunk &chunk) {
    Bytes body;
    PutText(body, "riff");
    PutText(body, chunk.id);
    Put32(body, chunk.size);
    PutBytes(body, chunk.body);
    return {FlacApplication, body, {}, {}};
}
