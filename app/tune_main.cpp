// harmola-tune: tunes a whole sample library from the command line, reporting before it writes.
#include "app/batch.h"
#include "app/tune_files.h"
#include "app/tune_options.h"
#include "app/tune_report.h"
#include "app/tune_run.h"
#include "platform/host.h"

// Runs one tuning job: options, then file collection, batch start, the run and its report. The &&
// chain stops at the first failing step, which gives status 1 without a report; the report must
// precede Report_Release, which frees its rows.
int ProgramMain(int argc, char **argv) {
    Options_Record options;
    int parsed = Options_Parse(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    int status = 0;
    bool ran =
        Files_Collect(argv + options.firstPath, argc - options.firstPath, options.recursive) &&
        Batch_Start(argv[0]) == 0 && Run_All(&options.batch, options.jobs, &status) == 0;
    if (ran) {
        Report_Print(options.format, stdout);
    } else {
        status = 1;
    }
    Report_Release();
    Run_Release();
    Files_Release();
    return status;
}
