// Running the WAV, XI and FLAC readers on arbitrary bytes, with the checks every load must pass.
#include "tests/fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "instrument/flac.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/wav.h"

// Writes each input to a scratch file, runs a reader on it and checks what the reader left behind.
// FuzzLoad makes the file and calls CheckLoad, which clears Instrument, runs the reader and tests
// the globals Instrument, PatchSource and SoundInfo. After a successful load CheckPatchSource
// compares the recorded fields with the file's bytes. A failed check aborts, which libFuzzer
// reports as a crash. InstrumentWide has to be set before the call, since the limits tested here
// depend on it.
static std::string ScratchPath;
// Volatile, so that the compiler has to keep the sums and with them the reads of the points.
static volatile uint32_t PointSum;

static void RemoveScratch() { remove(ScratchPath.c_str()); }

static void Require(bool condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "reader check failed: %s\n", what);
        abort();
    }
}

void CheckPatchSource(const uint8_t *file, size_t fileSize) {
    Require(!PatchSource.Full, "every field fits the record");
    int rates = 0;
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field &field = PatchSource.Fields[i];
        rates += field.Holds == Holds_Rate ? 1 : 0;
        Require(field.Bytes >= 1 && field.Bytes <= Patch_FieldBytes, "a field of 1 to 10 bytes");
        Require(field.Sample < Instrument.SampleCount, "a field of a loaded sample");
        // A Far field gets the size and sample checks above, but its old bytes are not compared.
        if (field.Far) {
            continue;
        }
        // With a file of 100 bytes, a 4-byte field at 98 must hold the last two bytes and then 0,
        // 0.
        for (size_t k = 0; k < field.Bytes; k++) {
            size_t at = size_t(field.At) + k;
            Require(field.Old[k] == (at < fileSize ? file[at] : 0), "a field as the file holds it");
        }
    }
    // XI and FLAC loads must record no rate field; a load of another kind records exactly one.
    bool rated = PatchSource.Kind != File_XI && PatchSource.Kind != File_FLAC;
    Require(rates == (rated ? 1 : 0), "one rate, in a WAV or AIFF file");
    // FLAC's padding, which a root key's block may be written over, as the file holds it.
    const Patch_Room &room = PatchSource.Room;
    // Offset 0 stands for no padding, as a FLAC block cannot start before the signature.
    if (room.At != 0) {
        Require(PatchSource.Kind == File_FLAC, "padding only in a FLAC file");
        // Length leaves out the block's 4-byte header. At Patch_RootBlockBytes - 4 the new block
        // replaces the padding exactly; from Patch_RootBlockBytes up, 4 bytes or more remain for
        // the header of a smaller padding block. The lengths between would leave 1 to 3 bytes, too
        // few for a header.
        Require(room.Length == Patch_RootBlockBytes - 4 || room.Length >= Patch_RootBlockBytes,
                "padding that a root key's block fits");
        size_t count =
            room.Length == Patch_RootBlockBytes - 4 ? Patch_RootBlockBytes : Patch_RoomBytes;
        Require(size_t(room.At) + count <= fileSize, "padding within the file");
        Require(memcmp(room.Old, file + room.At, count) == 0, "padding as the file holds it");
        // The top bit marks the last metadata block, so 0x01 and 0x81 both pass.
        Require((file[room.At] & 0x7F) == 1, "a PADDING block");
    }
}

// The file's bytes.
static std::vector<uint8_t> Contents(const char *fileName) {
    std::vector<uint8_t> bytes;
    FILE *file = fopen(fileName, "rb");
    Require(file != nullptr, "the file can be read");
    // An int, so that a byte of 0xFF is not taken for EOF.
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    fclose(file);
    return bytes;
}

void CheckLoad(int (*reader)(const char *fileName), const char *fileName, size_t fileSize,
               bool isWav) {
    // Starts from null pointers and zero lengths, so a slot the reader never touches passes as
    // empty.
    memset(&Instrument, 0, sizeof Instrument);
    int result = reader(fileName);
    if (result == 0) {
        CheckPatchSource(Contents(fileName).data(), fileSize);
    }
    Require(result == 0 || result == 1, "result is 0 or 1");
    Require(Instrument.SampleCount <= 16, "at most 16 samples");
    size_t bytesHeld = 0;
    for (int i = 0; i < 16; i++) {
        SampleInfo &sample = Instrument.Samples[i];
        Require(static_cast<void *>(sample.Data) == static_cast<void *>(sample.Data16),
                "Data and Data16 point to the same buffer");
        // After a failed load nothing is freed here, so the reader must have released its own
        // buffers.
        if (result == 1 || i >= Instrument.SampleCount) {
            Require(sample.Data == nullptr, "no buffer outside the loaded samples");
            continue;
        }
        Require(sample.Data != nullptr, "every loaded sample has a buffer");
        bool wide = sample.Kind == Kind_XI16 || sample.Kind == Kind_WAV16;
        if (isWav) {
            Require(sample.Kind == Kind_WAV8 || sample.Kind == Kind_WAV16, "a WAV kind");
        } else {
            Require(sample.Kind == Kind_XI8 || sample.Kind == Kind_XI16, "an XI kind");
        }
        bytesHeld += static_cast<size_t>(sample.Length) * (wide ? 2 : 1);
        // Touch every point, so that a Length beyond the buffer shows.
        uint32_t sum = 0;
        for (uint32_t p = 0; p < sample.Length; p++) {
            sum += static_cast<uint32_t>(wide ? sample.Data16[p] : sample.Data[p]);
        }
        PointSum = sum;
        free(sample.Data);
    }
    // harmola-tune's WAV reading decodes companded bytes and ADPCM nibbles to 16-bit points: at
    // most 2 points a byte (IMA's and MS's headers hold fewer), 4 bytes of points. A FLAC frame
    // of 10 bytes or more holds at most 65535 points.
    size_t most = isWav && InstrumentWide ? 4 * fileSize : fileSize;
    // For a file of 100 bytes the limit is 400 bytes of points for wide WAV reading, 100
    // otherwise, and 10 * 65535 * 2 = 1310700 for FLAC.
    if (PatchSource.Kind == File_FLAC) {
        most = fileSize / 10 * 65535 * 2;
    }
    Require(bytesHeld <= most, "no more points than the file holds");
    if (isWav) {
        Require(memchr(SoundInfo.Kind, 0, sizeof SoundInfo.Kind) != nullptr, "the kind ends");
        Require(InstrumentWide || SoundInfo.Kind[0] == 0, "a kind only for harmola-tune");
        Require(result == 0 || (!SoundInfo.HasLoop && !SoundInfo.HasRootKey),
                "no loop or root key from a file that did not load");
        // LoopEnd is the loop's last point, not the one after it: in a sound of 100 points it is
        // at most 99.
        Require(!SoundInfo.HasLoop || (SoundInfo.LoopStart <= SoundInfo.LoopEnd &&
                                       SoundInfo.LoopEnd < Instrument.Samples[0].Length),
                "the loop lies within the sound");
        Require(!SoundInfo.HasRootKey || (SoundInfo.RootKey >= 0 && SoundInfo.RootKey <= 127),
                "a MIDI root key");
        Require(SoundInfo.RootCents >= 0.0 && SoundInfo.RootCents < 100.0,
                "the root's cents are a fraction of a semitone");
        Require(result != 0 || !SoundInfo.DataCut ||
                    (SoundInfo.PointsHeld == Instrument.Samples[0].Length &&
                     SoundInfo.PointsHeld < SoundInfo.PointsClaimed),
                "a cut-short data chunk tells the points read and more claimed");
    }
    // Drops the pointers freed above.
    memset(&Instrument, 0, sizeof Instrument);
}

void FuzzLoad(int (*reader)(const char *fileName), const uint8_t *data, size_t size) {
    // The name is made once per process and the file overwritten on later calls; the random
    // numbers keep parallel processes apart.
    if (ScratchPath.empty()) {
        std::random_device random;
        std::error_code error;
        std::filesystem::path dir = std::filesystem::temp_directory_path(error);
        ScratchPath =
            (dir / ("harmola-fuzz-" + std::to_string(random()) + std::to_string(random())))
                .string();
        atexit(RemoveScratch);
    }
    FILE *file = fopen(ScratchPath.c_str(), "wb");
    Require(file != nullptr, "scratch file can be written");
    Require(size == 0 || fwrite(data, 1, size, file) == size, "scratch file written whole");
    // Closing flushes the bytes, so the reader sees the file whole.
    Require(fclose(file) == 0, "scratch file closed");
    // FLAC counts as WAV here because its samples must have the WAV kinds too.
    CheckLoad(reader, ScratchPath.c_str(), size, reader == LoadWAV || reader == LoadFLAC);
}
