// harmola-tune's work on one file: load it, analyse every available sample as the sample screen
// does, report each sample, and patch the file as the sample screen's Save would.
#pragma once

#include <cstdio>

struct Batch_Options {
    bool write;          // patch the file after a complete analysis
    const char *plotDir; // a PNG of the sample screen per sample, or null
};

// Sets up the machine once per process: near pointers, the fonts and the picture of harmola.res
// beside the program at `programPath`. 0 on success; 1 with the loader's message printed.
int Batch_Start(const char *programPath);

// Analyses the file and writes one line per sample (or one for a file that failed) to `rows`:
// tab-separated fields in the order of Report_Column. Returns 0 when every available sample
// was tuned, 1 otherwise.
int Batch_File(const char *path, const Batch_Options *options, FILE *rows);
