// harmola-tune's work on one file: load it, analyse every available sample as the sample screen
// does, report each sample, and patch the file as the sample screen's Save would.
#pragma once

#include <cstdio>

#include "instrument/patch.h"

struct Batch_Options {
    bool write;          // make the patch of a completely analysed file
    const char *plotDir; // a PNG of the sample screen per sample, or null
    bool precise;        // the correction follows the precise estimate (the default; --exact:
                         // the exact analysis alone, as the sample screen saves)
    double reference;    // the frequency of A-4 (--reference; 440)
    int target;          // the note the fundamental is to play as, C-0 = 0 (--target; C-4 = 48)
    bool nearest;        // the target of each sample is the note nearest its fundamental
    bool rootKey;        // write the measured root key into the file instead of the rate
    bool force;          // write what the run would otherwise hold back (--force): a sample
                         // of no clear pitch or an unsure estimate, a file whose data is cut short
};

// The patch result of --root-key on an XI file, which has no root key, and on a tracker module,
// whose samples are tuned by their relative note, finetune or rate alone.
enum { Batch_NoRootKey = 200, Batch_ModuleRootKey = 201 };

// What the analysis of one file leaves besides its rows.
struct Batch_Result {
    int Status;          // 0 when every available sample was tuned, 1 otherwise
    int Errno;           // the system's reason why the file could not be read, or 0
    bool Patched;        // Patch holds what saving the file writes (--write, every sample done)
    int PatchResult;     // Patch_Make's result when Patched (or Patch_MakeRootKey's,
                         // Patch_MakeRootKeyChunk's, Patch_Merge's over a bank's entries,
                         // Batch_NoRootKey or Batch_ModuleRootKey)
    bool RootKey;        // the patch writes the root key (--root-key), not the rate
    Patch_Record *Patch; // the patch, written later by the run (with a chunk appended when the
                         // root key goes into a new one): Batch_File's own record, which the
                         // next file's overwrites; null when not Patched
};

// Sets up the machine once per process: the readers of every format harmola-tune tunes, near
// pointers, the fonts and the picture of harmola.res beside the program at `programPath`. 0 on
// success, else Program_StartQuiet's result (nothing printed).
int Batch_Start(const char *programPath);

// Analyses the file and writes one row per sample (or one for a file that failed) to `rows`, as
// Report_PutRow writes them, each "written" Written_No until the run has written the patch, and
// Patched where the patch writes its sample. A bank (instrument/bank.h) is read an entry at a
// time, each analysed and judged as the sample of a one-sample file, with a row for every entry;
// the patches of the entries it writes make the file's one patch. Nothing is written to the file
// itself. Returns result->Status.
int Batch_File(const char *path, const char *relative, const Batch_Options *options, FILE *rows,
               Batch_Result *result);

// The row of a file that the list reached before as `first` (a link, a hard link, the same path
// again): "same file as FIRST", not analysed, nothing to write, status 0.
void Batch_SameFile(const char *path, const char *first, FILE *rows, Batch_Result *result);

// Leaves the graphics mode that Batch_File keeps up from one file to the next without pictures.
void Batch_Finish();

// The report's verdict for a file that is not a regular file.
extern const char Batch_NotRegular[];
