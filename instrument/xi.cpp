// XI files: FastTracker II instruments read into Instrument, and their tuning patched back.
#include "instrument/xi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instrument/bytes.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "platform/host_files.h"

static const char Signature[] = "Extended Instrument: ";

// Reads `count` bytes; what the file no longer holds reads as zero bytes.
static void ReadField(FILE *file, uint8_t *buffer, size_t count) {
    size_t got = fread(buffer, 1, count, file);
    memset(buffer + got, 0, count - got);
}

static uint8_t ReadByte(FILE *file) {
    uint8_t value;
    ReadField(file, &value, 1);
    return value;
}

static uint16_t ReadWord(FILE *file) {
    uint8_t bytes[2];
    ReadField(file, bytes, 2);
    return GetLE16(bytes);
}

static void Drop(FILE *file, size_t count) {
    uint8_t scratch[96];
    ReadField(file, scratch, count);
}

// Adds the field of the byte at `at`, for sample `index`.
static void AddByteField(int holds, uint64_t at, uint8_t old, int index) {
    Patch_Field field = Patch_NewField(holds, Coding_LE, 1, uint32_t(at), &old);
    field.Sample = uint16_t(index);
    field.Far = at > 0x7FFFFFFFu;
    Patch_AddField(&field);
}

void XI_SampleHeader(const uint8_t *header, uint64_t at, int index) {
    SampleInfo *sample = &Instrument.Samples[index];
    sample->Length = GetLE32(header);
    sample->LoopStart = GetLE32(header + 4);
    sample->LoopLength = GetLE32(header + 8);
    // The volume at 12.
    sample->Finetune = static_cast<int8_t>(header[13]);
    AddByteField(Holds_Finetune, at + 13, header[13], index);
    uint8_t type = header[14];
    sample->Kind = (type & 0x10) != 0 ? Kind_XI16 : Kind_XI8;
    sample->LoopType = type & 3;
    if (sample->LoopLength == 0) {
        sample->LoopType = 0;
    }
    // The panning at 15.
    sample->RelNote = static_cast<int8_t>(header[16]);
    AddByteField(Holds_RelNote, at + 16, header[16], index);
    // A reserved byte at 17.
    memcpy(sample->Name, header + 18, 22);
    sample->Name[22] = '\0';
    sample->Tuned = Tuned_Not;
}

static void ReadSampleHeader(FILE *file, int index) {
    long at = ftell(file);
    uint8_t header[XI_SampleHeaderSize];
    ReadField(file, header, sizeof header);
    XI_SampleHeader(header, uint64_t(at), index);
}

void XI_DecodeDeltas(SampleInfo *sample, uint8_t *bytes) {
    if (sample->Kind == Kind_XI16) {
        uint16_t previous = 0;
        for (uint32_t i = 0; i < sample->Length; i++) {
            previous = static_cast<uint16_t>(previous + GetLE16(bytes + 2 * i));
            sample->Data16[i] = static_cast<int16_t>(previous);
        }
    } else {
        uint8_t previous = 0;
        for (uint32_t i = 0; i < sample->Length; i++) {
            previous = static_cast<uint8_t>(previous + bytes[i]);
            bytes[i] = previous;
        }
    }
}

static void ReleaseSamples(int count) {
    for (int i = 0; i < count; i++) {
        free(Instrument.Samples[i].Data);
        Instrument.Samples[i].Data = nullptr;
        Instrument.Samples[i].Data16 = nullptr;
    }
}

int LoadXI(const char *fileName) {
    long fileSize;
    FILE *file = SampleFile_Open(fileName, "Unable to open the XI file for reading!", &fileSize);
    if (file == nullptr) {
        return 1;
    }

    uint8_t signature[21];
    ReadField(file, signature, 21);
    if (memcmp(signature, Signature, 21) != 0) {
        return SampleFile_FailLoad(file, "The file has not the XI signature!");
    }
    ReadField(file, reinterpret_cast<uint8_t *>(Instrument.Name), 22);
    Instrument.Name[22] = '\0';
    if (ReadByte(file) != 0x1A) {
        return SampleFile_FailLoad(file, "File is corrupted!");
    }
    Drop(file, 20); // tracker name
    if (ReadWord(file) != 0x0102) {
        return SampleFile_FailLoad(file, "Unknown XI version!");
    }
    // Note map, both envelopes, their 14 single-byte settings, fadeout, reserved.
    Drop(file, 96);
    Drop(file, 48);
    Drop(file, 48);
    Drop(file, 14);
    Drop(file, 2);
    Drop(file, 22);
    uint8_t sampleCount = static_cast<uint8_t>(ReadWord(file));
    if (sampleCount > 16) {
        return SampleFile_FailLoad(file, "File is corrupted!");
    }
    Instrument.SampleCount = sampleCount;
    for (int i = 0; i < sampleCount; i++) {
        ReadSampleHeader(file, i);
    }

    for (int i = 0; i < sampleCount; i++) {
        SampleInfo *sample = &Instrument.Samples[i];
        // A declared length can be anything up to 4 GiB: the buffer holds what the file still
        // has, and a sample after the end of the file gets none.
        uint32_t count = sample->Length;
        uint32_t left = SampleFile_BytesLeft(file, fileSize);
        if (count > left) {
            count = left;
        }
        // malloc(0) may give null, which is no failure here: an empty sample still gets a buffer.
        uint8_t *bytes = static_cast<uint8_t *>(SampleAlloc(count == 0 ? 1 : count));
        if (bytes == nullptr) {
            ReleaseSamples(i);
            return SampleFile_FailLoad(file, "Unable to allocate memory for an XI sample!");
        }
        sample->Data = reinterpret_cast<int8_t *>(bytes);
        sample->Data16 = reinterpret_cast<int16_t *>(bytes);
        sample->Length = static_cast<uint32_t>(fread(bytes, 1, count, file));
        if (sample->Kind == Kind_XI16) {
            sample->Length /= 2;
            sample->LoopStart /= 2;
            sample->LoopLength /= 2;
        }
        XI_DecodeDeltas(sample, bytes);
    }
    fclose(file);
    SampleFreq = 8363;
    PatchSource.Kind = File_XI;
    return 0;
}

int SaveXI(const char *fileName) {
    return SampleFile_Save(fileName, "Error opening the XI file for writing.");
}
