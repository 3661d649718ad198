// harmola-tune's run: the files of the list analysed by worker processes, their rows gathered
// into the report in the order of the list, and with --write their patches journalled and
// written.
#include "tune/run.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"
#include "instrument/bytes.h"
#include "instrument/patch_reason.h"
#include "platform/host_files.h"
#include "platform/workers.h"
#include "tune/file_list.h"
#include "tune/journal.h"
#include "tune/report.h"

// What a worker sends for each file it took, in its own temporary file: one record of the file's
// index and a length, then that many bytes: the file's Batch_Result, its patch packed (its
// length in 32 bits, then Patch_Pack's bytes; none when it has no patch), and its rows as
// Report_PutRow writes them. Lengths, not markers, frame them, so no file name can forge or hide
// one; a record cut short by a worker that was ended leaves its file not analysed. Zeros after each
// record, not counted in its length, start the next one at a multiple of Run_RecordAlign, so
// that the starter reads each Batch_Result where it lies.
struct Run_RecordHead {
    uint32_t Index;
    uint32_t Length;
};
static const size_t Run_RecordAlign = alignof(Batch_Result) > 8 ? alignof(Batch_Result) : 8;

// What the run knows of each file of the list.
struct Run_File {
    const Batch_Result *Result; // as the worker sent it, in the worker's output; null until then
    const uint8_t *Packed;      // its patch packed, in the worker's output, when Result->Patched
    size_t PackedSize;
    int EditCount;   // the bytes its patch changes
    int AppendCount; // and appends
    char *Rows;      // its rows as the worker sent them, in the worker's output (which
                     // the texts of its rows in the report point into)
    size_t RowsSize;
    int FirstRow; // its rows in the report
    int RowCount;
    bool Written; // its patch is on the disk
};

static struct {
    FILE **outputs;
    char **texts;
    int count;
    Run_File *files;
    char (*written)[160]; // per file: why its patch was not written, or empty
    Patch_Record *patch;  // the patch of the file at hand, unpacked: one record for the run
    bool gatherFailed;    // a worker's output read as it ended could not be read (reported)
} Run;

static const char Run_Name[] = "harmola-tune";

static void Run_SystemError(const char *what, int reason) {
    fprintf(stderr, "%s: %s: %s\n", Run_Name, what, strerror(reason));
}

// A worker's output from byte `from` to its end; null (reported) when it cannot be read.
static char *Run_SlurpFrom(FILE *f, long from, size_t *size) {
    if (fflush(f) != 0 || fseek(f, 0, SEEK_END) != 0) {
        Run_SystemError("temporary file", errno);
        return nullptr;
    }
    long end = ftell(f);
    if (end < from || fseek(f, from, SEEK_SET) != 0) {
        Run_SystemError("temporary file", errno);
        return nullptr;
    }
    size_t n = size_t(end - from);
    char *text = static_cast<char *>(malloc(n + 1));
    if (text == nullptr) {
        fprintf(stderr, "%s: out of memory\n", Run_Name);
        return nullptr;
    }
    *size = fread(text, 1, n, f);
    if (*size != n) {
        Run_SystemError("temporary file", ferror(f) ? errno : EIO);
        free(text);
        return nullptr;
    }
    text[*size] = 0;
    return text;
}

// The whole of a worker's output.
static char *Run_Slurp(FILE *f, size_t *size) { return Run_SlurpFrom(f, 0, size); }

static void Run_Progress(int done, int total, std::chrono::steady_clock::time_point start) {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double left = done > 0 ? elapsed / done * (total - done) : 0;
    fprintf(stderr, "\r%d of %d files, %.0f s elapsed, %.0f s left   ", done, total, elapsed, left);
    if (done == total) {
        fputc('\n', stderr);
    }
}

// The worker's record of a file; false when it could not be written (errno).
static bool Run_PutRecord(FILE *out, int index, const Batch_Result *result, const char *rows,
                          size_t size) {
    static const char zeros[Run_RecordAlign] = {};
    const Patch_Record *patch = result->Patched ? result->Patch : nullptr;
    size_t packedSize = patch != nullptr ? Patch_PackedSize(patch) : 0;
    uint8_t *packed = static_cast<uint8_t *>(malloc(packedSize + 1));
    if (packed == nullptr) {
        errno = ENOMEM;
        return false;
    }
    if (patch != nullptr) {
        Patch_Pack(patch, packed);
    }
    uint8_t length[4];
    PutLE32(length, uint32_t(packedSize));
    Run_RecordHead head = {uint32_t(index), uint32_t(sizeof *result + 4 + packedSize + size)};
    size_t pad =
        (Run_RecordAlign - (sizeof head + head.Length) % Run_RecordAlign) % Run_RecordAlign;
    bool put = fwrite(&head, sizeof head, 1, out) == 1 &&
               fwrite(result, sizeof *result, 1, out) == 1 && fwrite(length, 4, 1, out) == 1 &&
               (packedSize == 0 || fwrite(packed, 1, packedSize, out) == packedSize) &&
               (size == 0 || fwrite(rows, 1, size, out) == size) &&
               (pad == 0 || fwrite(zeros, 1, pad, out) == pad) && fflush(out) == 0;
    free(packed);
    return put;
}

// The order in which the files leave the shared queue: the largest first, so that no worker
// is left with a long file while the others stand idle; files of one size (and those whose size
// cannot be had) in the order of the list. The report keeps the order of the list whatever it is.
static struct {
    int *order;     // the queue's item k is file order[k]
    uint64_t *size; // per file
} Run_Queue;

static int Run_Larger(const void *a, const void *b) {
    int i = *static_cast<const int *>(a);
    int j = *static_cast<const int *>(b);
    uint64_t si = Run_Queue.size[i];
    uint64_t sj = Run_Queue.size[j];
    return si != sj ? (si > sj ? -1 : 1) : (i < j ? -1 : (i > j ? 1 : 0));
}

// Orders the queue; 1 when out of memory (reported).
static int Run_OrderQueue() {
    int count = Files_Count();
    Run_Queue.order = static_cast<int *>(malloc(sizeof(int) * (size_t(count) + 1)));
    Run_Queue.size = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * (size_t(count) + 1)));
    if (Run_Queue.order == nullptr || Run_Queue.size == nullptr) {
        fprintf(stderr, "%s: out of memory\n", Run_Name);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        Run_Queue.order[i] = i;
        // As the listing found it, without a second look; a file met before takes no time.
        Run_Queue.size[i] = Files_SameAs(i) < 0 ? Files_Size(i) : 0;
    }
    qsort(Run_Queue.order, size_t(count), sizeof(int), Run_Larger);
    return 0;
}

static void Run_ReleaseQueue() {
    free(Run_Queue.order);
    free(Run_Queue.size);
    Run_Queue = {};
}

// Analyses files from the shared queue into `out` until none is left. 0, or 1 when `out` could
// not be written (reported): the files that were not sent count as not analysed.
static int Run_Work(const Batch_Options *options, FILE *out) {
    // One file for the rows of every file the worker takes, each file's rows behind the last's.
    FILE *rows = nullptr;
    int status = 0;
    for (int k; (k = Workers_NextItem(Files_Count())) >= 0;) {
        int i = Run_Queue.order[k];
        if (Workers_Interrupted() != 0) {
            break;
        }
        rows = rows != nullptr ? rows : tmpfile();
        // A seek between the last file's reading and this one's writing, as streams need.
        long from = rows != nullptr && fseek(rows, 0, SEEK_END) == 0 ? ftell(rows) : -1;
        if (from < 0) {
            Run_SystemError("temporary file", errno);
            status = 1;
            break;
        }
        Batch_Result result;
        if (Files_SameAs(i) >= 0) {
            Batch_SameFile(Files_Path(i), Files_Path(Files_SameAs(i)), rows, &result);
        } else {
            Batch_File(Files_Path(i), Files_Relative(i), options, rows, &result);
        }
        size_t size = 0;
        char *text = ferror(rows) ? nullptr : Run_SlurpFrom(rows, from, &size);
        if (text == nullptr) {
            status = 1;
            break;
        }
        bool sent = size < UINT32_MAX / 4 && Run_PutRecord(out, i, &result, text, size);
        free(text);
        if (!sent) {
            Run_SystemError("temporary file", errno);
            status = 1;
            break;
        }
        Workers_ItemDone();
    }
    Batch_Finish();
    if (rows != nullptr) {
        fclose(rows);
    }
    return status;
}

static int Run_GatherOne(int w);

// Runs the analysis in the workers, or in this process for one. 0 when all have ended; 1 when
// the workers could not be started (reported). *failed tells that one failed.
static int Run_AnalyseQueue(const Batch_Options *options, int jobs, bool *failed) {
    bool progress = Workers_IsTerminal(2) != 0;
    auto start = std::chrono::steady_clock::now();
    Workers_ResetItems();
    if (jobs == 1) {
        *failed = Run_Work(options, Run.outputs[0]) != 0;
        if (progress && Workers_Interrupted() == 0) {
            Run_Progress(Workers_ItemsDone(), Files_Count(), start);
        }
        return 0;
    }
    // The twiddle tables of every span up to 2^15 made once, before the workers start, and
    // shared with them rather than made again in each.
    FFT_Prepare(uint32_t(1) << 16, +1);
    int worker = Workers_Start(jobs);
    if (worker >= 0) {
        Workers_Exit(Run_Work(options, Run.outputs[worker]));
    }
    if (worker == -2) {
        fprintf(stderr, "%s: cannot start the workers: %s\n", Run_Name, strerror(errno));
        return 1;
    }
    for (;;) {
        int ended = 0;
        int result = Workers_WaitOne(200, &ended);
        if (result == 0) {
            return 0;
        }
        if (result == -2) {
            Workers_Stop();
            return 0;
        }
        *failed = *failed || (result == 1 && ended);
        // Its output is read while the others still work, not after the last one.
        int w = result == 1 ? Workers_LastEnded() : -1;
        if (w >= 0 && w < Run.count && !Run.gatherFailed) {
            Run.gatherFailed = Run_GatherOne(w) != 0;
        }
        if (progress) {
            Run_Progress(Workers_ItemsDone(), Files_Count(), start);
        }
    }
}

// Run_AnalyseQueue over the queue ordered by size.
static int Run_Analyse(const Batch_Options *options, int jobs, bool *failed) {
    int result = Run_OrderQueue() != 0 ? 1 : Run_AnalyseQueue(options, jobs, failed);
    Run_ReleaseQueue();
    return result;
}

// Adds a file's rows to the report; their texts stay where they are.
static int Run_AddRows(Run_File *file, char *rows, size_t size) {
    file->FirstRow = Report_RowCount();
    for (char *at = rows; at < rows + size;) {
        Report_Row row;
        if (!Report_TakeRow(&at, rows + size, &row) || !Report_AddRow(&row)) {
            fprintf(stderr, "%s: a worker's rows are damaged, or out of memory\n", Run_Name);
            return 1;
        }
        file->RowCount++;
    }
    return 0;
}

// Takes a file's record of `length` bytes at `body`: its result, its patch (checked, and its
// counts kept), its rows. False when it does not hold them.
static bool Run_TakePatch(Run_File *file, char *body, uint32_t length) {
    if (length < sizeof(Batch_Result) + 4) {
        return false;
    }
    const Batch_Result *result = reinterpret_cast<const Batch_Result *>(body);
    const uint8_t *packed = reinterpret_cast<const uint8_t *>(body) + sizeof(Batch_Result);
    uint32_t packedSize = GetLE32(packed);
    uint32_t left = length - uint32_t(sizeof(Batch_Result)) - 4;
    if (packedSize > left || (packedSize != 0) != result->Patched) {
        return false;
    }
    if (result->Patched && !Patch_Unpack(packed + 4, packedSize, Run.patch)) {
        return false;
    }
    file->Result = result;
    file->Packed = packed + 4;
    file->PackedSize = packedSize;
    file->EditCount = result->Patched ? Run.patch->Count : 0;
    file->AppendCount = result->Patched ? Run.patch->AppendCount : 0;
    file->Rows = body + sizeof(Batch_Result) + 4 + packedSize;
    file->RowsSize = left - packedSize;
    return true;
}

// The file's patch, unpacked into the run's one record.
static const Patch_Record *Run_Patch(const Run_File *file) {
    Patch_Unpack(file->Packed, file->PackedSize, Run.patch); // checked when gathered
    return Run.patch;
}

// Reads the records of worker w's output, once it has ended. 0, or 1 when it could not be read
// or is damaged (reported).
static int Run_GatherOne(int w) {
    if (Run.outputs[w] == nullptr) {
        return 0; // read already
    }
    size_t size = 0;
    Run.texts[w] = Run_Slurp(Run.outputs[w], &size);
    fclose(Run.outputs[w]);
    Run.outputs[w] = nullptr;
    if (Run.texts[w] == nullptr) {
        return 1;
    }
    Run_RecordHead head;
    for (size_t at = 0; size - at >= sizeof head;) {
        memcpy(&head, Run.texts[w] + at, sizeof head);
        at += sizeof head;
        if (head.Length > size - at) {
            break; // cut short: the worker was ended while it wrote
        }
        Run_File *file = head.Index < uint32_t(Files_Count()) ? &Run.files[head.Index] : nullptr;
        char *body = Run.texts[w] + at;
        if (file == nullptr || file->Result != nullptr || !Run_TakePatch(file, body, head.Length)) {
            fprintf(stderr, "%s: a worker's output is damaged\n", Run_Name);
            return 1;
        }
        at += head.Length;
        size_t pad = (Run_RecordAlign - at % Run_RecordAlign) % Run_RecordAlign;
        at = pad < size - at ? at + pad : size;
    }
    return 0;
}

// Reads the records of every worker's output not read yet. 0, or 1 when one could not be read
// or is damaged.
static int Run_Gather() {
    if (Run.gatherFailed) {
        return 1;
    }
    for (int w = 0; w < Run.count; w++) {
        if (Run_GatherOne(w) != 0) {
            return 1;
        }
    }
    // The rows go into the report in the order of the files, whichever worker took them.
    for (int i = 0; i < Files_Count(); i++) {
        Run_File *file = &Run.files[i];
        if (file->Result != nullptr && Run_AddRows(file, file->Rows, file->RowsSize) != 0) {
            return 1;
        }
    }
    return 0;
}

// Why a patch was not written, as the rows and stderr say it.
static const char *Run_PatchReason(int result, int reason) {
    if (result == Batch_NoRootKey) {
        return "an XI file has no root key";
    }
    if (result == Batch_ModuleRootKey) {
        return "--root-key does not apply to tracker modules";
    }
    if (result == Batch_Damaged) {
        return "the file is damaged or cut short: nothing in it is written";
    }
    const char *why = Patch_Reason(result, reason, Patch_ToReport);
    return why != nullptr ? why : Batch_NotRegular;
}

static void Run_NotWritten(int index, int result, int reason) {
    const char *why = Run_PatchReason(result, reason);
    fprintf(stderr, "%s: %s: not written: %s\n", Run_Name, Files_Path(index), why);
    snprintf(Run.written[index], sizeof Run.written[index], "%s", why);
}

// The files whose patch changes bytes: they go into the journal.
static bool Run_Journalled(const Run_File *file) {
    const Batch_Result *r = file->Result;
    return r != nullptr && r->Patched && r->PatchResult == Patch_Done &&
           (file->EditCount > 0 || file->AppendCount > 0);
}

// Journals every patch, then writes them one file after the other. 0 when every patch is
// written; 1 otherwise (each failure reported); the run stops at an interrupt.
static int Run_Write(const char *journalPath) {
    int status = 0;
    int journalled = 0;
    for (int i = 0; i < Files_Count(); i++) {
        journalled += Run_Journalled(&Run.files[i]);
    }
    if (journalled > 0) {
        const char *journal = journalPath != nullptr ? journalPath : Journal_DefaultPath();
        if (journal == nullptr || Journal_Create(journal) != 0) {
            return 1;
        }
        for (int i = 0; i < Files_Count(); i++) {
            if (Run_Journalled(&Run.files[i]) &&
                Journal_AddPatch(i, Files_Path(i), Run_Patch(&Run.files[i])) != 0) {
                Journal_Close();
                return 1;
            }
        }
        if (Journal_Commit() != 0) {
            Journal_Close();
            return 1;
        }
    }
    for (int i = 0; i < Files_Count() && Workers_Interrupted() == 0; i++) {
        Run_File *file = &Run.files[i];
        if (file->Result == nullptr || !file->Result->Patched) {
            continue;
        }
        if (file->Result->PatchResult != Patch_Done) {
            Run_NotWritten(i, file->Result->PatchResult, 0);
            status = 1;
            continue;
        }
        Host_FileId after;
        int reason = 0;
        int result = Patch_Apply(Files_Path(i), Run_Patch(file), &after, &reason);
        bool marked = true;
        if (result == Patch_Done) {
            file->Written = true;
            if (Run_Journalled(file)) {
                marked = Journal_MarkWritten(i, &after) == 0;
            }
        } else {
            Run_NotWritten(i, result, reason);
            status = 1;
            if (Run_Journalled(file)) {
                marked = Journal_MarkFailed(i) == 0;
            }
        }
        if (!marked) {
            status = 1;
            break;
        }
    }
    // The journal stays open for what the run writes after the report (its SFZ); the run's end
    // closes it and names it.
    return status;
}

// Sets each row's "written" field (and the root key a written row's file now names) and adds
// the verdicts to the status.
static int Run_Finish() {
    int status = 0;
    for (int i = 0; i < Files_Count(); i++) {
        const Run_File *file = &Run.files[i];
        if (file->Result == nullptr) {
            if (Workers_Interrupted() == 0) {
                fprintf(stderr, "%s: %s was not analysed\n", Run_Name, Files_Path(i));
            }
            status = 1;
            continue;
        }
        if (Files_SameAs(i) >= 0) {
            continue; // its row says so; the first one counts
        }
        status |= file->Result->Status;
        for (int r = file->FirstRow; r < file->FirstRow + file->RowCount; r++) {
            Report_Row *row = Report_RowAt(r);
            // The rows whose sample the patch writes: tuned, or held back and forced.
            bool tuned = row->Patched;
            if (row->Bank && row->Verdict == Report_Failed) {
                // A bank's entry that could not be read: the others went on.
                if (row->Instrument != 0) {
                    fprintf(stderr, "%s: instrument %d, sample %d: %s\n", Files_Path(i),
                            row->Instrument, row->Sample, row->Message);
                } else {
                    fprintf(stderr, "%s: sample %d: %s\n", Files_Path(i), row->Sample,
                            row->Message);
                }
            } else if (!Report_Has(row, Column_Sample)) {
                // A file that failed as a whole: its message, with the system's reason.
                char buffer[96];
                const char *verdict = Report_VerdictText(row, buffer, sizeof buffer);
                int reason = file->Result->Errno;
                fprintf(stderr, "%s: %s%s%s\n", Files_Path(i), verdict, reason != 0 ? ": " : "",
                        reason != 0 ? strerror(reason) : "");
            }
            if (file->Written && tuned) {
                row->Written = !file->Result->RootKey       ? Written_Yes
                               : file->Result->RootKeyAdded ? Written_RootKeyAdded
                                                            : Written_RootKeySet;
                // The file now names the root key written.
                if (file->Result->RootKey && Report_Has(row, Column_NewRootKey)) {
                    row->RootKey = row->NewRootKey;
                    row->RootCents = row->NewRootCents;
                    Report_Set(row, Column_RootKey);
                    Report_Set(row, Column_RootCents);
                }
            } else if (tuned && Run.written[i][0] != 0) {
                row->Written = Written_Failed;
                row->Reason = Run.written[i];
            }
        }
    }
    return status;
}

int Run_All(const Run_Options *options, int *status) {
    *status = 0;
    int jobs = Workers_Limit(options->jobs);
    if (jobs > Files_Count()) {
        jobs = Files_Count() > 0 ? Files_Count() : 1;
    }
    Run.outputs = static_cast<FILE **>(calloc(size_t(jobs), sizeof(FILE *)));
    Run.texts = static_cast<char **>(calloc(size_t(jobs), sizeof(char *)));
    Run.files = static_cast<Run_File *>(calloc(size_t(Files_Count()) + 1, sizeof(Run_File)));
    Run.written = static_cast<char(*)[160]>(calloc(size_t(Files_Count()) + 1, 160));
    Run.patch = Patch_NewRecord();
    if (Run.outputs == nullptr || Run.texts == nullptr || Run.files == nullptr ||
        Run.written == nullptr || Run.patch == nullptr) {
        fprintf(stderr, "%s: out of memory\n", Run_Name);
        return 1;
    }
    Run.count = jobs;
    for (int w = 0; w < jobs; w++) {
        Run.outputs[w] = tmpfile();
        if (Run.outputs[w] == nullptr) {
            Run_SystemError("cannot make a temporary file", errno);
            return 1;
        }
    }
    bool failed = false;
    if (Run_Analyse(&options->batch, jobs, &failed) != 0 || Run_Gather() != 0) {
        return 1;
    }
    if (failed) {
        fprintf(stderr, "%s: a worker failed\n", Run_Name);
        *status = 1;
    }
    if ((options->batch.write || options->batch.rootKey) && Workers_Interrupted() == 0) {
        *status |= Run_Write(options->journal);
    }
    *status |= Run_Finish();
    int signal = Workers_Interrupted();
    if (signal != 0) {
        int written = 0;
        for (int i = 0; i < Files_Count(); i++) {
            written += Run.files[i].Written;
        }
        fprintf(stderr, "%s: interrupted; %d of %d files written\n", Run_Name, written,
                Files_Count());
        *status = 128 + signal;
    }
    return 0;
}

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
    free(Run.files);
    free(Run.written);
    free(Run.patch);
    memset(&Run, 0, sizeof Run);
}
