// Tests of why a patch was not written, as the sample screen, the report and the journal say it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "instrument/patch.h"
#include "instrument/patch_reason.h"

namespace {

// One result of a patch with the errno that came with it, and the text that each of the three
// places must give for the pair.
struct Reason {
    int result;
    int reason; // errno
    const char *screen;
    const char *report; // null: the report's own words for a file no longer regular
    const char *journal;
};

TEST(PatchReason, EachPlaceSaysItInItsOwnWords) {
    // Copied into a string because strerror may reuse its buffer on a later call. The rows below
    // keep pointers from c_str(), so this string has to outlive them.
    const std::string denied = strerror(EACCES);
    const char *const inUse = "Maybe the file is in use, or it is read only.";
    const Reason cases[] = {
        {Patch_Changed, 0, "The file changed since it was loaded.",
         "the file changed since it was loaded", "it changed while it was being written"},
        {Patch_Changed, EIO, "The file changed since it was loaded.",
         "the file changed since it was loaded", "it changed while it was being written"},
        {Patch_TooLarge, 0, "The file is too large to be patched.", "too large", "too large"},
        {Patch_ChunkCut, 0, inUse, "its smpl (WAV) or INST (AIFF) chunk is cut short",
         "the write failed"},
        {Patch_FormMismatch, 0, inUse,
         "its RIFF or FORM size does not match its length, so no chunk can be added",
         "the write failed"},
        {Patch_OpenFailed, EACCES, inUse, denied.c_str(), denied.c_str()},
        {Patch_WriteFailed, EACCES, inUse, denied.c_str(), denied.c_str()},
        {Patch_OpenFailed, 0, inUse, nullptr, "the write failed"},
        {Patch_WriteFailed, 0, inUse, nullptr, "the write failed"},
    };
    // The errno counts for a failed open or write: EACCES puts the system's words in the report
    // and the journal, while Patch_Changed gives the same three texts with EIO as with 0.
    // EXPECT_STREQ matches a null pointer with null alone, so a null report must come back as null
    // and not as an empty string.
    for (const Reason &c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result << ", errno " << c.reason);
        EXPECT_STREQ(Patch_Reason(c.result, c.reason, Patch_ToScreen), c.screen);
        EXPECT_STREQ(Patch_Reason(c.result, c.reason, Patch_ToReport), c.report);
        EXPECT_STREQ(Patch_Reason(c.result, c.reason, Patch_ToJournal), c.journal);
    }
}

} // namespace
