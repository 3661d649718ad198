// What the WAV, XI and AIFF readers and write-backs share: their messages and the file's extent.
#include "instrument/sample_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/patch_reason.h"
#include "instrument/pcm.h"

// Carries a sample file from opening to saving. Opening records the file's identity in PatchSource
// and measures its length; the readers then decode points into Samples[0], and saving builds a
// patch and applies it to the named file. Failures leave a cause, a message and a second line in
// the shared Instrument globals and return 1, or null from the opener.
const char SampleFile_ReturnLine[] = "Press any key to return to the file selector...";

int SampleFile_FailLoad(FILE *file, const char *message) {
    // A more specific cause set beforehand, as SampleFile_FailOpen does, is kept. The emptiness
    // test needs the file still open, so it precedes fclose.
    if (InstrumentCause == Cause_None || InstrumentCause == Cause_NotWav) {
        bool empty = file != nullptr && fseek(file, 0, SEEK_END) == 0 && ftell(file) == 0;
        InstrumentCause =
            empty ? Cause_Empty : (InstrumentCause == Cause_None ? Cause_Content : Cause_NotWav);
    }
    if (file != nullptr) {
        fclose(file);
    }
    InstrumentMessage = message;
    InstrumentSecondLine = SampleFile_ReturnLine;
    return 1;
}

int SampleFile_FailOpen(const char *message, int opened) {
    InstrumentCause = opened == Host_NotRegular ? Cause_NotRegular : Cause_System;
    // errno is taken before any later library call can overwrite it.
    InstrumentErrno = opened == Host_NotRegular ? 0 : errno;
    return SampleFile_FailLoad(nullptr, message);
}

int SampleFile_Save(const char *fileName, const char *message) {
    // A record large enough for a bank: on the heap.
    Patch_Record *patch = Patch_NewRecord();
    int reason = 0;
    // A failed allocation becomes a write failure with ENOMEM, so it reaches the reporting below
    // with a nonzero reason and stays Cause_System.
    int result = patch != nullptr ? Patch_Make(patch) : int(Patch_WriteFailed);
    if (patch == nullptr) {
        reason = ENOMEM;
    }
    if (result == Patch_Done) {
        result = Patch_Apply(fileName, patch, nullptr, &reason);
    }
    free(patch);
    if (result == Patch_Done) {
        return 0;
    }
    InstrumentCause = Cause_System;
    InstrumentErrno = reason;
    if (result == Patch_Changed) {
        InstrumentCause = Cause_Changed;
    } else if (result == Patch_TooLarge) {
        InstrumentCause = Cause_TooLarge;
    } else if (reason == 0) {
        InstrumentCause = result == Patch_OpenFailed ? Cause_NotRegular : Cause_Content;
    }
    InstrumentMessage = message;
    InstrumentSecondLine = Patch_Reason(result, reason, Patch_ToScreen);
    return 1;
}

// The format must have whole-byte points, because the frame size divides the block. A failed seek
// or short read still returns 0, with Length giving the frames actually decoded; the file stays
// open on success.
int SampleFile_ReadPoints(FILE *file, long at, uint32_t frames, const Pcm_Format *pcm,
                          const char *memoryMessage) {
    uint32_t frameBytes = Pcm_FrameBytes(pcm);
    int16_t *points = static_cast<int16_t *>(SampleAlloc(frames == 0 ? 1 : size_t(frames) * 2));
    if (points == nullptr) {
        return SampleFile_FailLoad(file, memoryMessage);
    }
    uint32_t done = 0;
    if (frames > 0 && fseek(file, at, SEEK_SET) == 0) {
        uint8_t block[4096]; // whole frames of at most 8 channels of 8 bytes
        // Rounding down keeps frames whole across reads: 24-bit stereo has 6-byte frames, so 682
        // fit, using 4092 bytes.
        uint32_t perBlock = uint32_t(sizeof block) / frameBytes;
        while (done < frames) {
            uint32_t want = frames - done < perBlock ? frames - done : perBlock;
            // fread counts complete frames, so a partial one at the file's end is dropped.
            uint32_t got = static_cast<uint32_t>(fread(block, frameBytes, want, file));
            Pcm_Decode(pcm, block, got, points + done);
            done += got;
            if (got < want) {
                break;
            }
        }
    }
    SampleInfo *sample = &Instrument.Samples[0];
    sample->Data = reinterpret_cast<int8_t *>(points);
    sample->Data16 = points;
    sample->Kind = Kind_WAV16;
    sample->Length = done;
    return 0;
}

FILE *SampleFile_Open(const char *fileName, const char *message, long *size) {
    int opened;
    FILE *file = Host_OpenRegularFile(fileName, "rb", &opened);
    if (file == nullptr) {
        SampleFile_FailOpen(message, opened);
        return nullptr;
    }
    SampleFile_Identify(file);
    *size = SampleFile_Size(file);
    return file;
}

void SampleFile_Identify(FILE *file) {
    memset(&PatchSource, 0, sizeof PatchSource);
    if (Host_IdentifyFile(file, &PatchSource.File) != 0) {
        memset(&PatchSource.File, 0, sizeof PatchSource.File); // no save can match it
    }
}

long SampleFile_Size(FILE *file) {
    long size = 0;
    if (fseek(file, 0, SEEK_END) == 0) {
        size = ftell(file);
    }
    rewind(file);
    // ftell gives -1 on failure, which becomes 0.
    return size < 0 ? 0 : size;
}

uint32_t SampleFile_BytesLeft(FILE *file, long fileSize) {
    long here = ftell(file);
    if (here < 0 || here >= fileSize) {
        return 0;
    }
    unsigned long left = static_cast<unsigned long>(fileSize - here);
    // Where long has 64 bits, a larger remainder is capped at 4294967295 instead of wrapping.
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

// The size must be at least 1, as the NUL is always written.
void SampleFile_Name(const uint8_t *bytes, int width, char *name, int size) {
    int n = 0;
    for (int i = 0; i < width && n < size - 1 && bytes[i] != 0; i++) {
        name[n++] = bytes[i] >= 32 && bytes[i] < 127 ? char(bytes[i]) : '.';
    }
    // Trimming follows the cut to size, so blanks exposed by the cut go too.
    while (n > 0 && name[n - 1] == ' ') {
        n--;
    }
    name[n] = '\0';
}

bool SampleFile_ReadAt(FILE *file, uint64_t at, void *bytes, size_t count) {
    // The range check comes first, since a 32-bit long would otherwise mangle the offset. Reading
    // 0 bytes succeeds if the seek does.
    return at <= uint64_t(LONG_MAX) && fseek(file, long(at), SEEK_SET) == 0 &&
           fread(bytes, 1, count, file) == count;
}
