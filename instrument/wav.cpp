// WAV files: mono 8- and 16-bit PCM read into Instrument, and the tuned rate patched back.
#include "instrument/wav.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "platform/files.h"

static bool ReadWhole(FILE *file, uint8_t *buffer, size_t count) {
    return fread(buffer, 1, count, file) == count;
}

// Walks 8-byte headers of a 4-byte tag and a 32-bit size, skipping each header's size, until
// the header whose tag is `tag`; its size goes to `size`. The tag stands at byte `tagAt` (0 or
// 4) of the header, the size at the other half. False when no whole header is left to read.
static bool FindTag(FILE *file, long fileSize, const char *tag, int tagAt, uint32_t *size) {
    uint8_t header[8];
    while (ReadWhole(file, header, 8)) {
        *size = GetLE32(header + 4 - tagAt);
        if (IsTag(header + tagAt, tag)) {
            return true;
        }
        // A skip past the end finds no further header: stop here rather than seek out there.
        if (*size > SampleFile_BytesLeft(file, fileSize) ||
            fseek(file, static_cast<long>(*size), SEEK_CUR) != 0) {
            return false;
        }
    }
    return false;
}

int LoadWAV(const char *fileName) {
    int opened;
    FILE *file = Host_OpenRegularFile(fileName, "rb", &opened);
    if (file == nullptr) {
        return SampleFile_FailOpen("Unable to open the WAV file for reading!", opened);
    }
    SampleFile_Identify(file);
    long fileSize = SampleFile_Size(file);
    SampleInfo *sample = &Instrument.Samples[0];

    uint8_t riff[4];
    if (!ReadWhole(file, riff, 4) || !IsTag(riff, "RIFF")) {
        return SampleFile_FailLoad(file, "The WAV file has not the RIFF signature!");
    }
    uint32_t skip = 0;
    if (!FindTag(file, fileSize, "WAVE", 4, &skip)) {
        return SampleFile_FailLoad(file, "Can't find the WAVE chunk in the WAV file!");
    }
    long formatAt = ftell(file);
    int32_t writePos = static_cast<int32_t>(formatAt);
    // The rates lie 12 to 19 bytes into the chunk; a patch offset must fit in 31 bits.
    PatchSource.TooLarge = formatAt < 0 || formatAt > 0x7FFFFFFFL - 20;

    // The format chunk's body is taken as 16 bytes whatever size it declares.
    uint8_t format[24];
    if (!ReadWhole(file, format, 24) || !IsTag(format, "fmt ")) {
        return SampleFile_FailLoad(file, "Can't find the fmt (format) chunk in the WAV file!");
    }
    if (GetLE16(format + 8) != 1) {
        return SampleFile_FailLoad(file, "Can't process non-PCM WAV samples!");
    }
    if (GetLE16(format + 10) != 1) {
        return SampleFile_FailLoad(file, "Can't process non-mono samples!");
    }
    uint32_t rate = GetLE32(format + 12);
    memcpy(PatchSource.Rates, format + 12, 8);
    uint16_t bits = GetLE16(format + 22);

    uint32_t dataSize = 0;
    if (!FindTag(file, fileSize, "data", 0, &dataSize)) {
        return SampleFile_FailLoad(file, "Can't find the data chunk in the WAV file!");
    }
    uint8_t kind = 0;
    if (bits == 8) {
        kind = Kind_WAV8;
    } else if (bits == 16) {
        kind = Kind_WAV16;
    } else {
        return SampleFile_FailLoad(file, "Only 8-bits and 16-bits WAV samples can be processed!");
    }

    // A declared size can be anything up to 4 GiB: the buffer holds what the file still has.
    uint32_t count = dataSize;
    uint32_t left = SampleFile_BytesLeft(file, fileSize);
    if (count > left) {
        count = left;
    }
    // malloc(0) may give null, which is no failure here: an empty sample still gets a buffer.
    uint8_t *bytes = static_cast<uint8_t *>(SampleAlloc(count == 0 ? 1 : count));
    if (bytes == nullptr) {
        return SampleFile_FailLoad(file, "Unable to allocate memory for the WAV sample!");
    }
    size_t got = fread(bytes, 1, count, file);
    fclose(file);

    sample->Data = reinterpret_cast<int8_t *>(bytes);
    sample->Data16 = reinterpret_cast<int16_t *>(bytes);
    sample->Kind = kind;
    sample->WritePos = writePos;
    if (kind == Kind_WAV16) {
        sample->Length = static_cast<uint32_t>(got / 2);
        for (uint32_t i = 0; i < sample->Length; i++) {
            sample->Data16[i] = static_cast<int16_t>(GetLE16(bytes + 2 * i));
        }
    } else {
        sample->Length = static_cast<uint32_t>(got);
        for (uint32_t i = 0; i < sample->Length; i++) {
            bytes[i] = static_cast<uint8_t>(bytes[i] + 128);
        }
    }
    SampleFreq = rate;
    Instrument.SampleCount = 1;
    return 0;
}

int SaveWAV(const char *fileName) {
    return SampleFile_Save(fileName, "Error opening the WAV file for writing.");
}
