// Why a patch was not written, in the words of each place that says it: the sample screen,
// harmola-tune's report and its journal.
#pragma once

// Who says it.
enum {
    Patch_ToScreen, // the status area's second line under the write-back's message
    Patch_ToReport, // harmola-tune's rows and stderr: "not written: ..."
    Patch_ToJournal // the journal's undo and recover: "... left alone: ..."
};

// The reason for a result of Patch_Make, Patch_Apply, Patch_MakeRootKeyChunk or Patch_Finish
// with errno `reason`: the words of its own where the result has them, else (off the screen) the
// system's text for `reason`, else the place's words for any other failure. Null for the report
// when it has none of these (a file that is no longer a regular one).
const char *Patch_Reason(int result, int reason, int to);
