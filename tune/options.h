// harmola-tune's command line: its options and the usage text.
#pragma once

#include "tune/report.h"
#include "tune/run.h"

struct Options_Record {
    Run_Options run;       // what the run does: analysis, workers, journal
    Report_Format format;  // table on a terminal, CSV otherwise, unless asked
    bool recursive;        // folders searched recursively
    const char *undo;      // --undo JOURNAL, or null
    const char *recover;   // --recover JOURNAL, or null
    const char *sfz;       // --sfz FILE: an SFZ instrument of the tuned samples, or null
    const char *filesFrom; // --files-from FILE ("-": standard input): more paths, or null
    bool nulSeparated;     // -0: those paths are ended by NULs, not newlines
    bool wide;             // --wide: the terminal's table shows every column
    bool noHeader;         // --no-header: the CSV and the table without their heading
    int firstPath;         // index in argv of the first file or folder (argv is reordered so
                           // that the operands follow the options)
};

// Reads the options, wherever they stand before "--". -1 when the program goes on; otherwise
// the exit status with which it ends at once (help and version: 0; a usage error, reported on
// stderr in one line and a pointer to --help: 2).
int Options_Parse(int argc, char **argv, Options_Record *options);
