// harmola-tune's run: the files of the list analysed by worker processes, their rows gathered
// into the report in the order of the list, and with --write their patches journalled and
// written.
#pragma once

#include "tune/batch.h"

struct Run_Options {
    Batch_Options batch;
    int jobs;            // workers asked for
    const char *journal; // the journal of the writes, or null for the default one
};

// Analyses every file of the list, showing progress on a terminal's stderr, adds all rows to the
// report and, when asked, writes the patches of the completely analysed files (journalled first).
// 0 when the rows are there, with *status the exit status (0 when every available sample was
// tuned and every patch written, 1 otherwise, 128 + the signal after an interrupt); 1 when the
// run itself failed (reported on stderr).
int Run_All(const Run_Options *options, int *status);

// Releases what the rows of the report point into.
void Run_Release();
