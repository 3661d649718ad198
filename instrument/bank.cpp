// Banks: the file held open while its entries are loaded one after the other, and the reader of
// its kind.
#include "instrument/bank.h"

#include <cstring>

#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "instrument/sample_file.h"

// Keeps one bank open at a time and passes each call to the reader of its kind. Bank_Open leaves
// the file and kind in the static Bank. Each Bank_Load then refills the shared Instrument,
// SoundInfo, PatchSource and BankEntry, so a caller must finish with one entry before loading the
// next. Bank_Close ends the cycle and also begins the next Bank_Open.
Bank_Entry BankEntry;

static struct {
    FILE *File;
    int Kind;
    Host_FileId Id;
} Bank;

bool Bank_IsBank(int kind) {
    return kind == File_XM || kind == File_IT || kind == File_S3M || kind == File_MOD ||
           kind == File_SF2;
}

static int Bank_Opened(int kind, FILE *file, long size) {
    switch (kind) {
    case File_XM:
        return XM_Open(file, size);
    case File_IT:
        return IT_Open(file, size);
    case File_S3M:
        return S3M_Open(file, size);
    case File_MOD:
        return MOD_Open(file, size);
    case File_SF2:
        return SF2_Open(file, size);
    default:
        return 1;
    }
}

int Bank_Open(const char *fileName) {
    // Releases the previous bank's points while Instrument still refers to them; the clearing
    // below would lose them.
    Bank_Close();
    memset(&Instrument, 0, sizeof Instrument);
    memset(&SoundInfo, 0, sizeof SoundInfo);
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    InstrumentErrno = 0;
    int kind = Instrument_FileKind(fileName);
    if (!Bank_IsBank(kind)) {
        return SampleFile_FailLoad(nullptr, "not a module or a SoundFont");
    }
    long size;
    FILE *file = SampleFile_Open(fileName, "Error opening file!", &size);
    if (file == nullptr) {
        return 1;
    }
    if (size == 0) {
        return SampleFile_FailLoad(file, "The file is empty."); // Cause_Empty: the run's words
    }
    if (Bank_Opened(kind, file, size) != 0) {
        // The reader left its message (SampleFile_FailLoad(nullptr, ...)) and the file open.
        fclose(file);
        return 1;
    }
    // Bank is filled only after the reader has succeeded. After a failed open its File stays null
    // and Bank_Load refuses every index.
    Bank.File = file;
    Bank.Kind = kind;
    // Kept aside because Bank_Load clears PatchSource for each entry and must put the file's
    // identity back.
    Bank.Id = PatchSource.File;
    return 0;
}

int Bank_Count() {
    switch (Bank.Kind) {
    case File_XM:
        return XM_Count();
    case File_IT:
        return IT_Count();
    case File_S3M:
        return S3M_Count();
    case File_MOD:
        return MOD_Count();
    case File_SF2:
        return SF2_Count();
    default:
        return 0;
    }
}

int Bank_Load(int index) {
    // Must precede the memset, which would wipe the only reference to the last entry's points.
    ReleaseInstrument();
    memset(&Instrument, 0, sizeof Instrument);
    memset(&SoundInfo, 0, sizeof SoundInfo);
    memset(&PatchSource, 0, sizeof PatchSource);
    memset(&BankEntry, 0, sizeof BankEntry);
    PatchSource.File = Bank.Id;
    PatchSource.Kind = Bank.Kind;
    // A starting rate that the entry's reader can replace.
    SampleFreq = 8363;
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    InstrumentErrno = 0;
    // Checked after the clearing, so a refused index leaves empty records and a null message, not
    // the previous entry's.
    if (Bank.File == nullptr || index < 0 || index >= Bank_Count()) {
        return 1;
    }
    switch (Bank.Kind) {
    case File_XM:
        return XM_Load(Bank.File, index);
    case File_IT:
        return IT_Load(Bank.File, index);
    case File_S3M:
        return S3M_Load(Bank.File, index);
    case File_MOD:
        return MOD_Load(Bank.File, index);
    case File_SF2:
        return SF2_Load(Bank.File, index);
    default:
        return 1;
    }
}

void Bank_Close() {
    ReleaseInstrument();
    // The reader is chosen by Bank.Kind, so this comes before Bank is zeroed.
    switch (Bank.Kind) {
    case File_XM:
        XM_Close();
        break;
    case File_IT:
        IT_Close();
        break;
    case File_S3M:
        S3M_Close();
        break;
    case File_MOD:
        MOD_Close();
        break;
    case File_SF2:
        SF2_Close();
        break;
    default:
        break;
    }
    if (Bank.File != nullptr) {
        fclose(Bank.File);
    }
    // With File null again, a second close does not call fclose twice.
    memset(&Bank, 0, sizeof Bank);
}
