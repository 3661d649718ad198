// harmola-tune's command line: its options and the usage text.
#pragma once

#include "app/batch.h"
#include "app/tune_report.h"

struct Options_Record {
    Batch_Options batch;  // what each file's analysis does
    Report_Format format; // table on a terminal, CSV otherwise, unless asked
    int jobs;             // files analysed in parallel
    bool recursive;       // folders searched recursively
    int firstPath;        // index in argv of the first file or folder
};

// Reads the options that precede the files and folders. -1 when the program goes on; otherwise
// the exit status with which it ends at once (help and version: 0; a usage error, reported on
// stderr: 2).
int Options_Parse(int argc, char **argv, Options_Record *options);
