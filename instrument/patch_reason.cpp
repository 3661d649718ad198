// Why a patch was not written, in the words of each place that says it: the sample screen,
// harmola-tune's report and its journal.
#include "instrument/patch_reason.h"

#include <cstring>

#include "instrument/patch.h"

// The result that no row names: any other failure.
enum { Patch_OtherFailure = -1 };

struct Patch_Words {
    int Result;
    const char *Said[3]; // by Patch_ToScreen, Patch_ToReport, Patch_ToJournal; null: not its own
};

// clang-format off
static const Patch_Words Patch_Reasons[] = {
    {Patch_Changed, {"The file changed since it was loaded.", "the file changed since it was loaded",
                     "it changed while it was being written"}},
    {Patch_TooLarge, {"The file is too large to be patched.", "too large", "too large"}},
    {Patch_ChunkCut, {nullptr, "its smpl (WAV) or INST (AIFF) chunk is cut short", nullptr}},
    {Patch_FormMismatch, {nullptr, "its RIFF or FORM size does not match its length, so no chunk can be added", nullptr}},
    {Patch_Overlap, {nullptr, "two of its samples edit one byte", nullptr}},
    {Patch_OtherFailure, {"Maybe the file is in use, or it is read only.", nullptr, "the write failed"}},
};
// clang-format on

static const char *Patch_Said(int result, int to) {
    for (const Patch_Words &words : Patch_Reasons) {
        if (words.Result == result) {
            return words.Said[to];
        }
    }
    return nullptr;
}

const char *Patch_Reason(int result, int reason, int to) {
    const char *own = Patch_Said(result, to);
    if (own != nullptr) {
        return own;
    }
    if (to != Patch_ToScreen && reason != 0) {
        return strerror(reason);
    }
    return Patch_Said(Patch_OtherFailure, to);
}
