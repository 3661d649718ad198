// harmola-tune's journal: every patch of a run, on the disk before the first file is touched,
// and each file marked once it is written; --undo and --recover read it back.
#pragma once
#include "instrument/patch.h"

// The default journal of a run: journal-YYYYMMDD-HHMMSS-N.hj (N making it new) in
// $XDG_STATE_HOME/harmola/, or ~/.local/state/harmola/ when XDG_STATE_HOME is unset or not
// absolute. Null (reason on stderr) when neither can be told. Journal_Create given this very
// string moves on to the next N when another run took the name meanwhile (the string follows).
const char *Journal_DefaultPath();
// Creates the journal (its folder made when missing; an existing file is refused). 0, or 1 with
// "harmola-tune: PATH: REASON" on stderr.
int Journal_Create(const char *path);
// Adds one file's patch (the file's index in the run, its path as given, the patch with its
// identity and the bytes it appends); the path is journalled as given (for messages) and as
// resolved now (absolute, links followed), by which undo and recovery find the file. 0 or 1
// (reason on stderr).
int Journal_AddPatch(int index, const char *fileName, const Patch_Record *patch);
// Puts everything added so far on the disk (journal synced, its folder synced); after it the
// files may be written. 0 or 1.
int Journal_Commit();
// Records, on the disk, that the file's patch is written (with the file's identity after the
// write), or that it was refused or failed. 0 or 1. Only the process that created the journal
// writes it (workers report their writes to it).
int Journal_MarkWritten(int index, const Host_FileId *after);
int Journal_MarkFailed(int index);
// Records that the run ended (normally or interrupted) and closes the journal. 0 or 1.
int Journal_Close();
// The path of the open journal, or null when none is open.
const char *Journal_OpenPath();
// Journal_Close, then "harmola-tune: journal: PATH" on stderr; 0 when no journal is open.
int Journal_End();
// Replaces the whole file at `path` (which need not exist) by `size` bytes, journalled: after
// the patches, a record of its own holds its old bytes (if any) and the new ones, synced before
// the file is written beside itself and renamed over (Host_ReplaceWholeFile), then the file is
// marked as `index` (an index no patch of the journal has). --undo puts the old bytes back, or
// removes a file that was not there; --recover finishes it. 0, or 1 with a message.
int Journal_ReplaceWhole(int index, const char *path, const void *bytes, size_t size);
// harmola-tune --undo JOURNAL: for every file of the journal, found by its real path and only if
// it is still the file that was journalled (else "harmola-tune: PATH: not the file that was
// written: left alone"), takes the patch out where the file holds it (the old bytes back, an
// appended chunk cut off, also when an undo before was stopped half way); a file already
// holding all old bytes is reported as already as before; any other file is refused
// ("harmola-tune: PATH: not undone: REASON" on stderr). Prints one line a file on stdout
// ("undone PATH", "already as before PATH"). Returns the exit status: 0 when every file is as
// before, 1 otherwise, also for a journal that is unreadable, damaged or cut short (with a
// message; one cut before or inside its commit undoes nothing, one whose last record is torn
// after its commit undoes what the commit holds).
int Journal_Undo(const char *path);
// harmola-tune --recover JOURNAL: finishes every file the journal does not record as written or
// failed (an interrupted run): where each patched offset holds its old or its new byte and an
// appended chunk is all, part or none there, the rest is written (so the file is fully patched)
// and the file is marked written ("finished PATH", or "already finished PATH" when it held it
// all); a file in any other state is refused ("harmola-tune: PATH: not finished: REASON"), as
// is one that is not the file that was journalled. Files already marked are left alone; a torn
// end of the journal is covered. Exit status 0 when every unfinished file was finished, 1
// otherwise.
int Journal_Recover(const char *path);
