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
// identity). 0 or 1 (reason on stderr).
int Journal_AddPatch(int index, const char *fileName, const Patch_Record *patch);
// Adds one file's rewrite (a root key chunk added), as Journal_AddPatch adds a patch. 0 or 1.
int Journal_AddRewrite(int index, const char *fileName, const Patch_Rewrite *rewrite);
// Where the original of the rewritten file `index` is kept while the run goes on: beside the
// journal, named JOURNAL.INDEX.orig. Null when no journal is open or the name does not fit.
const char *Journal_KeptCopy(int index);
// Puts everything added so far on the disk (journal synced, its folder synced); after it the
// files may be written. 0 or 1.
int Journal_Commit();
// Records, on the disk, that the file's patch is written (with the file's identity after the
// write), or that it was refused or failed. 0 or 1. Only the process that created the journal
// writes it (workers report their writes to it).
int Journal_MarkWritten(int index, const Host_FileId *after);
int Journal_MarkFailed(int index);
// Records that the run ended (normally or interrupted) and closes the journal; when it ended
// well, the originals kept of rewritten files are removed. 0 or 1.
int Journal_Close(bool endedWell);
// harmola-tune --undo JOURNAL: for every file of the journal, puts the old bytes back where the
// file still holds the new ones (same device, inode and size, every patched offset holding its
// new byte); a file already holding all old bytes is reported as already as before; any other
// file is refused ("harmola-tune: PATH: not undone: REASON" on stderr). Prints one line a file
// on stdout ("undone PATH", "already as before PATH"). Returns the exit status: 0 when every
// file is as before, 1 otherwise (also for an unreadable or damaged journal, with a message).
int Journal_Undo(const char *path);
// harmola-tune --recover JOURNAL: finishes every file the journal does not record as written or
// failed (an interrupted run): where each patched offset holds its old or its new byte, the new
// bytes are written (so the file is fully patched) and the file is marked written ("finished
// PATH", or "already finished PATH" when it held them all); a file whose bytes are neither is
// refused ("harmola-tune: PATH: not finished: REASON"). Files already marked are left alone.
// Exit status 0 when every unfinished file was finished, 1 otherwise.
int Journal_Recover(const char *path);
