// Test bench of the WAV and XI files: scratch directory, cleared instrument, recorded messages.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "instrument/instrument.h"
#include "instrument/patch.h"
#include "tests/instrument/ui_double.h"
#include "tests/support/sample_files.h"

// Files this process holds open, -1 when that cannot be told.
int OpenFileCount();

// The ways a file can change between its load and its save, each of which the save must refuse:
// `patchedByte` is a byte that the save would write.
struct FileChange {
    const char *label;
    void (*make)(const std::string &path, size_t patchedByte);
};
extern const FileChange FileChanges[4];

// Frees every sample buffer and clears the whole instrument, as the main loop does.
void ClearInstrument();

// The field of PatchSource that holds `holds` for the sample, or null when there is none; and
// its offset, or UINT32_MAX when there is none.
const Patch_Field *SaveField(int holds, int sample = 0);
uint32_t SaveFieldAt(int holds, int sample = 0);

// An allocator for SampleAlloc that records each request and refuses request number
// AllocRefuseAt (counting from 0; never when negative).
extern int AllocCalls;
extern int AllocRefuseAt;
extern size_t AllocLargest;
void *RecordingAlloc(size_t size);

class InstrumentFiles : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string &name) const;
    // Writes the file into the scratch directory and gives its path.
    std::string Put(const std::string &name, const Bytes &bytes);
    // A path whose open for update fails: a read-only file when this process cannot write to
    // one, else empty (running as root, where permissions do not stop writing).
    std::string ReadOnlyCopy(const std::string &name, const Bytes &bytes);

    std::filesystem::path dir;
    int openFiles = 0;
};

// The state every failed load must leave: result 1, one message with the return line left for the
// program (the reader shows none), the file closed, no buffer left.
#define EXPECT_LOAD_FAILED(result, message)                                                        \
    do {                                                                                           \
        EXPECT_EQ((result), 1);                                                                    \
        EXPECT_EQ(ReaderSaid().messageCount, 1);                                                   \
        EXPECT_EQ(ReaderSaid().firstLine, (message));                                              \
        EXPECT_EQ(ReaderSaid().secondLine, "Press any key to return to the file selector...");     \
        EXPECT_EQ(UiCalls.messageCount, 0) << "the reader showed its message";                     \
        EXPECT_TRUE(UiCalls.pointerShapes.empty()) << "the reader set the pointer";                \
        EXPECT_EQ(OpenFileCount(), openFiles) << "the file was left open";                         \
        for (int i_ = 0; i_ < 16; i_++) {                                                          \
            EXPECT_EQ(Instrument.Samples[i_].Data, nullptr) << "sample " << i_;                    \
            EXPECT_EQ(Instrument.Samples[i_].Data16, nullptr) << "sample " << i_;                  \
        }                                                                                          \
    } while (0)
