// harmola-tune: tunes a whole sample library from the command line, reporting before it writes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "instrument/instrument.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/workers.h"
#include "tune/batch.h"
#include "tune/file_list.h"
#include "tune/journal.h"
#include "tune/options.h"
#include "tune/report.h"
#include "tune/run.h"
#include "tune/sfz.h"

// The report's last check: standard output took it all.
static int Tune_Flushed() {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "harmola-tune: standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

// Batch_Start, and why it failed in one line on stderr.
static bool Tune_Started(const char *programPath) {
    errno = 0;
    int started = Batch_Start(programPath);
    int reason = errno;
    if (started == Program_NoMemory) {
        fprintf(stderr, "harmola-tune: not enough memory to start\n");
    } else if (started == Program_NoResources) {
        fprintf(stderr, "harmola-tune: %s: %s\n", Program_ResourceFile(),
                strerror(reason != 0 ? reason : ENOENT));
    } else if (started != 0) {
        fprintf(stderr, "harmola-tune: %s: cannot be read\n", Program_ResourceFile());
    }
    return started == 0;
}

// The journal that the SFZ goes into: the run's, or a new one when the run wrote no file. 0, or
// 1 with a message.
static int Tune_OpenJournal(const char *journalPath) {
    if (Journal_OpenPath() != nullptr) {
        return 0;
    }
    const char *journal = journalPath != nullptr ? journalPath : Journal_DefaultPath();
    return journal != nullptr ? Journal_Create(journal) : 1;
}

int ProgramMain(int argc, char **argv) {
    Options_Record options;
    int parsed = Options_Parse(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    // A full disk or a file size limit is an error to report, not the end of the process.
    Host_FailWritesBeyondSizeLimit();
    if (options.undo != nullptr) {
        return Journal_Undo(options.undo) | Tune_Flushed();
    }
    if (options.recover != nullptr) {
        return Journal_Recover(options.recover) | Tune_Flushed();
    }
    Workers_CatchInterrupts();
    InstrumentWide = true; // AIFF files are listed too
    int status = 0;
    // An SFZ that may not be written is refused before any work: once before the list is made,
    // and once more against the files of the list.
    const char *sfz = options.sfz;
    bool force = options.run.batch.force;
    if (sfz != nullptr && Sfz_Check(sfz, force) != 0) {
        return 1;
    }
    int collected =
        Files_Collect(argv + options.firstPath, argc - options.firstPath, options.recursive);
    if (collected >= 0 && options.filesFrom != nullptr) {
        int listed = Files_CollectFrom(options.filesFrom, options.nulSeparated, options.recursive);
        collected = listed < 0 ? listed : collected | listed;
    }
    Files_Notes();
    if (collected >= 0 && sfz != nullptr && Sfz_Check(sfz, force) != 0) {
        collected = -1;
    }
    const char *plots = options.run.batch.plotDir;
    if (collected >= 0 && plots != nullptr && Host_MakeFolders(plots) != 0) {
        fprintf(stderr, "harmola-tune: %s: %s\n", plots, strerror(errno));
        collected = -1;
    }
    if (collected >= 0 && plots != nullptr && Files_NamePictures() != 0) {
        collected = -1;
    }
    bool ran = collected >= 0 && Tune_Started(argv[0]) && Run_All(&options.run, &status) == 0;
    if (ran) {
        Report_Layout layout = {options.format,
                                options.run.batch.precise,
                                options.run.batch.reference != 440.0,
                                options.wide,
                                !options.noHeader,
                                options.run.batch.write || options.run.batch.rootKey,
                                Workers_TerminalWidth(1),
                                Workers_IsTerminal(1) != 0,
                                options.run.batch.target != 48 || options.run.batch.nearest};
        Report_Print(&layout, stdout);
        // Checked again before a journal is made for it: the file may have come during the
        // analysis, and a refused SFZ leaves no empty journal.
        if (sfz != nullptr && (Sfz_Check(sfz, force) != 0 ||
                               Tune_OpenJournal(options.run.journal) != 0 || Sfz_Write(sfz) != 0)) {
            status |= 1;
        }
        int tail = collected | Tune_Flushed();
        status = status >= 128 ? status : status | tail; // an interrupt keeps its own status
    } else {
        status = 1;
    }
    if (Journal_End() != 0) {
        status = status >= 128 ? status : status | 1;
    }
    Report_Release();
    Run_Release();
    Files_Release();
    return status;
}
