// A module's reader driven as bank.cpp drives it, each load's result recorded.
#include "tests/instrument/module_reader.h"

#include <cstring>

#include "instrument/sample_file.h"

const ModuleReader ModReader = {MOD_Open, MOD_Count, MOD_Load, MOD_Close, File_MOD};
const ModuleReader S3mReader = {S3M_Open, S3M_Count, S3M_Load, S3M_Close, File_S3M};

// Blanks the globals that a load fills, so what a test reads afterwards comes from that load and
// not from the one before. The instrument is released before its struct is zeroed, because the
// memset would lose the pointers to its points. The file's identity and kind go in after
// PatchSource is cleared, which wipes them too.
static void ClearForLoad(int kind, const Host_FileId &id) {
    ReleaseInstrument();
    memset(&Instrument, 0, sizeof Instrument);
    memset(&SoundInfo, 0, sizeof SoundInfo);
    memset(&PatchSource, 0, sizeof PatchSource);
    memset(&BankEntry, 0, sizeof BankEntry);
    PatchSource.File = id;
    PatchSource.Kind = kind;
    SampleFreq = 8363;
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
}

// Opens the file as bank.cpp does; null when the reader refused it (message in *read).
static FILE *OpenModule(const ModuleReader &reader, const std::string &path, ModuleRead *read,
                        Host_FileId *id) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        read->opened = -1;
        return nullptr;
    }
    // Leaves the file's identity in PatchSource.File. It is copied out because ClearForLoad zeroes
    // PatchSource ahead of a load and needs the identity to put back.
    SampleFile_Identify(file);
    *id = PatchSource.File;
    long size = SampleFile_Size(file);
    InstrumentMessage = nullptr;
    InstrumentCause = Cause_None;
    read->opened = reader.open(file, size);
    if (read->opened != 0) {
        read->message = InstrumentMessage != nullptr ? InstrumentMessage : "";
        // A refused file is closed here and the reader's close is not called. A caller owns the
        // file, and owes both closes, only when it gets a non-null pointer.
        fclose(file);
        return nullptr;
    }
    return file;
}

ModuleRead ReadModule(const ModuleReader &reader, const std::string &path, const Bytes &bytes) {
    ModuleRead read;
    WriteFile(path, bytes);
    Host_FileId id;
    FILE *file = OpenModule(reader, path, &read, &id);
    if (file == nullptr) {
        return read;
    }
    int count = reader.count();
    for (int k = 0; k < count; k++) {
        ClearForLoad(reader.kind, id);
        LoadedEntry loaded;
        loaded.result = reader.load(file, k);
        loaded.message = InstrumentMessage != nullptr ? InstrumentMessage : "";
        loaded.entry = BankEntry;
        loaded.outOfRange = BankEntry.OutOfRange != nullptr ? BankEntry.OutOfRange : "";
        const SampleInfo &s = Instrument.Samples[0];
        // The points are copied because the next ClearForLoad, or the release after the loop,
        // gives up the instrument that holds them. A null Data16 leaves the entry's points empty.
        if (s.Data16 != nullptr) {
            loaded.points.assign(s.Data16, s.Data16 + s.Length);
        }
        loaded.rate = SampleFreq;
        loaded.info = SoundInfo;
        loaded.source = PatchSource;
        loaded.sampleCount = Instrument.SampleCount;
        loaded.kind = s.Kind;
        read.entries.push_back(loaded);
    }
    ReleaseInstrument();
    reader.close();
    fclose(file);
    return read;
}

std::vector<int> ModuleEntryKinds(const ModuleReader &reader, const std::string &path) {
    ModuleRead read;
    Host_FileId id;
    std::vector<int> kinds;
    FILE *file = OpenModule(reader, path, &read, &id);
    if (file == nullptr) {
        return kinds;
    }
    for (int k = 0, count = reader.count(); k < count; k++) {
        ClearForLoad(reader.kind, id);
        // BankEntry is read only after a load that returned 0; after a failure its What would
        // still be the zero set by ClearForLoad.
        kinds.push_back(reader.load(file, k) == 0 ? BankEntry.What : -1);
    }
    ReleaseInstrument();
    reader.close();
    fclose(file);
    return kinds;
}

int LoadModuleEntry(const ModuleReader &reader, const std::string &path, int index) {
    ModuleRead read;
    Host_FileId id;
    FILE *file = OpenModule(reader, path, &read, &id);
    if (file == nullptr) {
        return 1;
    }
    // No release follows the load, unlike in the two functions above: the instrument and
    // PatchSource stay filled for the caller, who clears them.
    ClearForLoad(reader.kind, id);
    int result = reader.load(file, index);
    reader.close();
    fclose(file);
    return result;
}
