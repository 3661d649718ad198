// A module's reader driven as bank.cpp drives it: opened on the file, then each entry loaded
// alone, with what each load left recorded for the tests.
#pragma once

#include <string>
#include <vector>

#include "instrument/bank.h"
#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "tests/support/sample_files.h"

// A format's reader: its Open, Count, Load and Close (bank.h), and its kind of file.
struct ModuleReader {
    int (*open)(FILE *file, long size);
    int (*count)();
    int (*load)(FILE *file, int index);
    void (*close)();
    int kind; // File_
};
extern const ModuleReader ModReader;
extern const ModuleReader S3mReader;

struct LoadedEntry {
    int result = 0;
    std::string message; // empty when the load gave none
    Bank_Entry entry;
    std::string outOfRange; // the entry's verdict of a tuning its fields cannot hold, or empty
    std::vector<int16_t> points;
    double rate = 0;
    Sound_Info info;
    Patch_Source source;
    int sampleCount = 0;
    int kind = -1; // Samples[0].Kind
};

struct ModuleRead {
    int opened = 0;      // Open's result
    std::string message; // its message on a failure
    std::vector<LoadedEntry> entries;
};

// Writes the bytes to `path`, then opens and loads every entry as bank.cpp does, and closes.
ModuleRead ReadModule(const ModuleReader &reader, const std::string &path, const Bytes &bytes);

// What each entry of the module at `path` is (Bank_), or -1 for one whose load failed; empty when
// the reader refused the file. Lighter than ReadModule for a module of many entries.
std::vector<int> ModuleEntryKinds(const ModuleReader &reader, const std::string &path);

// Leaves entry `index` of the module at `path` loaded, as bank.cpp leaves it, for a patch to be
// made from it; the file and the reader closed again. The load's result.
int LoadModuleEntry(const ModuleReader &reader, const std::string &path, int index);
