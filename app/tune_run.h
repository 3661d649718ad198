// harmola-tune's run: the files of the list analysed by worker processes, their rows gathered
// into the report in the order of the list.
#pragma once

#include "app/batch.h"

// Analyses every file of the list with `jobs` workers (at most one a file), showing progress on
// a terminal's stderr, and adds all rows to the report. 0 when the rows are there, with *status
// 0 when every available sample was tuned and 1 otherwise; 1 when the run itself failed
// (reported on stderr).
int Run_All(const Batch_Options *options, int jobs, int *status);

// Releases what the rows of the report point into.
void Run_Release();
