// One way in and out of a sample file: the reader and the write-back chosen by its kind.
#include "instrument/load_save.h"

#include <cstring>

#include "instrument/aiff.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"
#include "instrument/wav.h"
#include "instrument/xi.h"

// Loading picks a reader by the file's name, while saving picks a write-back by PatchSource.Kind,
// so a save depends on the load before it. Both first reset the shared message, cause and errno,
// then return the chosen function's result unchanged.
int LoadInstrument(const char *fileName) {
    // This zeroes the pointers to sample points without freeing what they point to.
    memset(&Instrument, 0, sizeof Instrument);
    memset(&SoundInfo, 0, sizeof SoundInfo);
    // Patch_AddField appends at Count and never clears Full, so fields left from an earlier file
    // would go into this one's patch.
    memset(&PatchSource, 0, sizeof PatchSource);
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    InstrumentErrno = 0;
    switch (Instrument_FileKind(fileName)) {
    case File_XI:
        return LoadXI(fileName);
    case File_WAV:
        return LoadWAV(fileName);
    case File_AIFF:
        return LoadAIFF(fileName);
    case File_XM:
    case File_IT:
    case File_S3M:
    case File_MOD:
    case File_SF2:
        // Banks are read an entry at a time (instrument/bank.h), never whole.
        return SampleFile_FailLoad(nullptr, "A module or a SoundFont is read a sample at a time.");
    default:
        return SampleFile_FailLoad(nullptr, InstrumentWide
                                                ? "Harmola can load only XI, WAV or AIFF files!"
                                                : "Harmola can load only XI or WAV files!");
    }
}

int SaveInstrument(const char *fileName) {
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    InstrumentErrno = 0;
    // The ending of fileName plays no part here.
    switch (PatchSource.Kind) {
    case File_AIFF:
        return SaveAIFF(fileName);
    case File_WAV:
        return SaveWAV(fileName);
    // Any kind but AIFF and WAV lands here, so one with its own write-back needs a case above.
    default:
        return SaveXI(fileName);
    }
}
