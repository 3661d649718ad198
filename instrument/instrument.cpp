// The loaded instrument: one WAV or XI file held as up to 16 sample records.
#include "instrument/instrument.h"

#include <cstdlib>
#include <cstring>

InstrumentData Instrument;
double SampleFreq = 8363;
void *(*SampleAlloc)(size_t size) = malloc;
const char *InstrumentMessage;
const char *InstrumentSecondLine;
int InstrumentCause;
bool InstrumentWide;
Sound_Info SoundInfo;
int InstrumentErrno;

// Whether the name ends in the suffix (given in capitals), ignoring case.
static bool Instrument_EndsWith(const char *name, const char *suffix) {
    size_t length = strlen(name);
    size_t suffixLength = strlen(suffix);
    if (length < suffixLength) {
        return false;
    }
    const char *tail = name + length - suffixLength;
    for (size_t i = 0; i < suffixLength; i++) {
        char c = tail[i] >= 'a' && tail[i] <= 'z' ? char(tail[i] - 'a' + 'A') : tail[i];
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

// The banks of many samples, by their endings.
static int Instrument_BankKind(const char *name) {
    struct Ending {
        const char *Suffix;
        int Kind;
    };
    static const Ending endings[] = {
        {".XM", File_XM},   {".IT", File_IT},   {".ITI", File_IT},  {".ITS", File_IT},
        {".S3M", File_S3M}, {".MOD", File_MOD}, {".SF2", File_SF2}, {".SF3", File_SF2},
    };
    for (const Ending &ending : endings) {
        if (Instrument_EndsWith(name, ending.Suffix)) {
            return ending.Kind;
        }
    }
    return File_Unknown;
}

int Instrument_FileKind(const char *name) {
    if (Instrument_EndsWith(name, ".XI")) {
        return File_XI;
    }
    if (Instrument_EndsWith(name, ".WAV")) {
        return File_WAV;
    }
    // The file selector lists what the sample screen reads, which is no AIFF.
    if (InstrumentWide &&
        (Instrument_EndsWith(name, ".AIF") || Instrument_EndsWith(name, ".AIFF") ||
         Instrument_EndsWith(name, ".AIFC"))) {
        return File_AIFF;
    }
    return InstrumentWide ? Instrument_BankKind(name) : int(File_Unknown);
}

void ReleaseInstrument() {
    for (SampleInfo &s : Instrument.Samples) {
        if (s.Data != nullptr) {
            free(s.Data);
            s.Data = nullptr;
            s.Data16 = nullptr;
        }
    }
}
