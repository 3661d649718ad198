// harmola-tune's run: the files of the list analysed by worker processes, their rows gathered
// into the report in the order of the list.
#include "app/tune_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tune_files.h"
#include "app/tune_report.h"
#include "platform/workers.h"

// Each worker's output: per file, a line "#FILE index", then the file's rows.
static struct {
    // One temporary file per worker, opened before the workers start, so that a worker writes to
    // the same file the parent later reads.
    FILE **outputs;
    // The outputs read back into memory; the report's rows point into them, so they stay until
    // Run_Release.
    char **texts;
    int count;
} Run;

// Reads the file from its start into a NUL-ended buffer that the caller frees. An empty file, or
// one whose length ftell cannot tell, gives an empty string; null means out of memory, and *size
// is then not set.
static char *Run_Slurp(FILE *f, size_t *size) {
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *text = static_cast<char *>(malloc(n > 0 ? size_t(n) + 1 : 1));
    if (text == nullptr) {
        return nullptr;
    }
    *size = n > 0 ? fread(text, 1, size_t(n), f) : 0;
    text[*size] = 0;
    return text;
}

// The time left assumes the average so far: 10 of 40 files in 5 s gives 5 / 10 * 30 = 15 s. The
// carriage return redraws the same line, and the trailing spaces cover the end of a longer one.
static void Run_Progress(int done, int total, std::chrono::steady_clock::time_point start) {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double left = done > 0 ? elapsed / done * (total - done) : 0;
    fprintf(stderr, "\r%d of %d files, %.0f s elapsed, %.0f s left   ", done, total, elapsed, left);
    if (done == total) {
        fputc('\n', stderr);
    }
}

// Worker `w` of `jobs` analyses files w, w + jobs, ... into `out`.
static int Run_Work(int w, int jobs, const Batch_Options *options, FILE *out) {
    int status = 0;
    for (int i = w; i < Files_Count(); i += jobs) {
        // Rows collect in a file of their own and the marker is written only once Batch_File
        // returns, so a worker that dies during a file leaves no marker for it and Run_Gather
        // reports that file.
        FILE *rows = tmpfile();
        if (rows == nullptr) {
            return 1;
        }
        status |= Batch_File(Files_Path(i), options, rows);
        size_t size;
        char *text = Run_Slurp(rows, &size);
        fclose(rows);
        fprintf(out, "#FILE %d\n", i);
        if (text != nullptr) {
            fwrite(text, 1, size, out);
            free(text);
        }
        // Flushed after each file, so that finished rows reach the parent even if the worker dies
        // on a later one.
        fflush(out);
        Workers_ItemDone();
    }
    return status;
}

// Runs the workers; 0 when all have ended, with *status 1 when one failed.
static int Run_Workers(const Batch_Options *options, int jobs, int *status) {
    bool progress = Workers_IsTerminal(2) != 0;
    auto start = std::chrono::steady_clock::now();
    if (jobs == 1) {
        // No worker is started for a single job. A step of the whole file count makes each
        // Run_Work call handle just file i, which lets the progress be shown in between.
        for (int i = 0; i < Files_Count(); i++) {
            *status |= Run_Work(i, Files_Count(), options, Run.outputs[0]);
            if (progress) {
                Run_Progress(i + 1, Files_Count(), start);
            }
        }
        return 0;
    }
    int worker = Workers_Start(jobs);
    // Zero or more is the number of the worker this process has become: it does its share and
    // exits with its status, while the parent goes on to the wait below.
    if (worker >= 0) {
        Workers_Exit(Run_Work(worker, jobs, options, Run.outputs[worker]));
    }
    if (worker == -2) {
        fprintf(stderr, "harmola-tune: cannot start the workers\n");
        return 1;
    }
    for (;;) {
        int failed = 0;
        // 0 means that no worker is left, 1 that one has ended; any other result only refreshes
        // the progress.
        int ended = Workers_WaitOne(200, &failed);
        if (ended == 0) {
            return 0;
        }
        *status |= ended == 1 && failed;
        if (progress) {
            Run_Progress(Workers_ItemsDone(), Files_Count(), start);
        }
    }
}

// Reads the workers' outputs and adds the rows, in the order of the files.
static int Run_Gather(int *status) {
    // Null marks a file without a marker. The extra element keeps the size above zero for an empty
    // list, where calloc might return null.
    char **fileStart = static_cast<char **>(calloc(size_t(Files_Count()) + 1, sizeof(char *)));
    if (fileStart == nullptr) {
        return 1;
    }
    for (int w = 0; w < Run.count; w++) {
        size_t size;
        Run.texts[w] = Run_Slurp(Run.outputs[w], &size);
        fclose(Run.outputs[w]);
        Run.outputs[w] = nullptr;
        // A null text skips the loop, leaving that worker's files without a start.
        for (char *line = Run.texts[w]; line != nullptr && *line != 0;) {
            char *end = strchr(line, '\n');
            if (end != nullptr) {
                *end = 0;
            }
            int index;
            if (sscanf(line, "#FILE %d", &index) == 1 && index >= 0 && index < Files_Count()) {
                // With two workers and four files, the outputs hold files 0, 2 and 1, 3; indexing
                // by the marker restores the order of the list.
                fileStart[index] = end != nullptr ? end + 1 : line + strlen(line);
            }
            line = end != nullptr ? end + 1 : line + strlen(line);
        }
    }
    for (int i = 0; i < Files_Count(); i++) {
        if (fileStart[i] == nullptr) {
            fprintf(stderr, "harmola-tune: %s was not analysed\n", Files_Path(i));
            *status = 1;
            continue;
        }
        // The file's rows run up to the next marker; markers and rows were cut into lines above.
        for (char *line = fileStart[i]; *line != '#' && *line != 0;) {
            char *next = line + strlen(line) + 1; // before the row's tabs are cut into fields
            if (!Report_AddRow(line)) {
                fprintf(stderr, "harmola-tune: out of memory\n");
                free(fileStart);
                return 1;
            }
            line = next;
            int row = Report_RowCount() - 1;
            const char *verdict = Report_Field(row, Column_Verdict);
            // Any other verdict makes the run's status 1, but it is printed here only when the row
            // names no sample.
            if (strcmp(verdict, "tuned") != 0) {
                if (Report_Field(row, Column_Sample)[0] == 0) {
                    fprintf(stderr, "%s: %s\n", Files_Path(i), verdict);
                }
                *status = 1;
            }
        }
    }
    // Only the table of starts goes; the texts must stay for the rows.
    free(fileStart);
    return 0;
}

// A failure returns at once and leaves what was opened or allocated to Run_Release.
int Run_All(const Batch_Options *options, int jobs, int *status) {
    *status = 0;
    // Eight jobs for three files become three; an empty list still gets one, so the arrays are not
    // empty.
    if (jobs > Files_Count()) {
        jobs = Files_Count() > 0 ? Files_Count() : 1;
    }
    Run.outputs = static_cast<FILE **>(calloc(size_t(jobs), sizeof(FILE *)));
    Run.texts = static_cast<char **>(calloc(size_t(jobs), sizeof(char *)));
    if (Run.outputs == nullptr || Run.texts == nullptr) {
        return 1;
    }
    // Set before the files are opened, so that Run_Release closes the earlier ones if a later one
    // fails; calloc left the rest null.
    Run.count = jobs;
    for (int w = 0; w < jobs; w++) {
        Run.outputs[w] = tmpfile();
        if (Run.outputs[w] == nullptr) {
            fprintf(stderr, "harmola-tune: cannot make a temporary file\n");
            return 1;
        }
    }
    if (Run_Workers(options, jobs, status) != 0) {
        return 1;
    }
    return Run_Gather(status);
}

// Copes with a run that stopped at any step, and a second call does nothing. The report's rows
// must not be read afterwards.
void Run_Release() {
    for (int w = 0; w < Run.count; w++) {
        if (Run.outputs != nullptr && Run.outputs[w] != nullptr) {
            fclose(Run.outputs[w]);
        }
        if (Run.texts != nullptr) {
            free(Run.texts[w]);
        }
    }
    free(Run.outputs);
    free(Run.texts);
    Run.outputs = nullptr;
    Run.texts = nullptr;
    Run.count = 0;
}
