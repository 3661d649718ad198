// harmola-tune's command line: its options and the usage text.
#pragma once

#include "app/tune_report.h"
#include "app/tune_run.h"

struct Options_Record {
    Run_Options run;      // what the run does: analysis, workers, journal
    Report_Format format; // table on a terminal, CSV otherwise, unless asked
    bool recursive;       // folders searched recursively
    const char *undo;     // --undo JOURNAL, or null
    const char *recover;  // --recover JOURNAL, or null
    const char *sfz;      // --sfz FILE: an SFZ instrument of the tuned samples, or null
    int firstPath;        // index in argv of the first file or folder
};

// Reads the options that precede the files and folders. -1 when the program goes on; otherwise
// the exit status with which it ends at once (help and version: 0; a usage error, reported on
// stderr: 2).
int Options_Parse(int argc, char **argv, Options_Record *options);
