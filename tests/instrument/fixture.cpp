// Test bench of the WAV and XI files: scratch directory, cleared instrument, recorded messages.
#include "tests/instrument/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "instrument/instrument.h"
#include "tests/instrument/ui_double.h"

// Gives each test an empty scratch directory and a zeroed instrument, and counts allocations and
// open descriptors so that a test can compare them afterwards. SetUp clears the instrument before
// it installs RecordingAlloc and resets the counters, and takes the descriptor baseline last.
// TearDown clears the instrument again, puts malloc back and deletes the directory.
int AllocCalls = 0;
int AllocRefuseAt = -1;
size_t AllocLargest = 0;

void *RecordingAlloc(size_t size) {
    // Refused requests are counted too: with AllocRefuseAt at 1, the second request gets null and
    // the third succeeds again.
    int call = AllocCalls++;
    if (size > AllocLargest) {
        AllocLargest = size;
    }
    return call == AllocRefuseAt ? nullptr : malloc(size);
}

int OpenFileCount() {
    std::error_code error;
    // The iterator holds a descriptor of its own on this directory, which is counted as well, so
    // compare two results rather than reading one as exact.
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error) {
        return -1;
    }
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        count++;
    }
    return count;
}

const FileChange FileChanges[4] = {
    {"truncated",
     [](const std::string &path, size_t) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
     }},
    {"grown", [](const std::string &path,
                 size_t) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }},
    {"replaced by a copy",
     [](const std::string &path, size_t) {
         // The bytes and the path stay the same, but the rename puts a different file behind the
         // path.
         std::string copy = path + ".copy";
         std::filesystem::copy_file(path, copy);
         std::filesystem::rename(copy, path);
     }},
    {"a patched byte changed, its time put back",
     [](const std::string &path, size_t patchedByte) {
         // Read before the write, which would update it. The XOR with a nonzero value always
         // alters the byte, 0x00 becoming 0x55, while the size stays the same.
         auto time = std::filesystem::last_write_time(path);
         Bytes bytes = ReadFile(path);
         bytes[patchedByte] ^= 0x55;
         WriteFile(path, bytes);
         std::filesystem::last_write_time(path, time);
     }},
};

void ClearInstrument() {
    // Must precede the memset, which wipes the buffer pointers.
    ReleaseInstrument();
    memset(&Instrument, 0, sizeof Instrument);
}

const Patch_Field *SaveField(int holds, int sample) {
    for (int i = 0; i < PatchSource.Count; i++) {
        const Patch_Field *field = &PatchSource.Fields[i];
        if (field->Holds == holds && field->Sample == sample) {
            return field;
        }
    }
    return nullptr;
}

uint32_t SaveFieldAt(int holds, int sample) {
    const Patch_Field *field = SaveField(holds, sample);
    return field != nullptr ? field->At : UINT32_MAX;
}

void InstrumentFiles::SetUp() {
    std::random_device random;
    dir = std::filesystem::temp_directory_path() /
          ("harmola-instrument-" + std::to_string(random()) + std::to_string(random()));
    // False when the directory already exists, so a name collision stops the test instead of
    // sharing files.
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ClearInstrument();
    ResetUiCalls();
    SampleAlloc = RecordingAlloc;
    AllocCalls = 0;
    AllocRefuseAt = -1;
    AllocLargest = 0;
    SampleFreq = 8363;
    openFiles = OpenFileCount();
}

void InstrumentFiles::TearDown() {
    ClearInstrument();
    SampleAlloc = malloc;
    std::error_code error;
    // Restores owner access a test may have removed, which could block the deletion; the error
    // code keeps both calls from throwing.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(dir, error);
}

std::string InstrumentFiles::Path(const std::string &name) const { return (dir / name).string(); }

std::string InstrumentFiles::Put(const std::string &name, const Bytes &bytes) {
    std::string path = Path(name);
    EXPECT_TRUE(WriteFile(path, bytes)) << path;
    return path;
}

std::string InstrumentFiles::ReadOnlyCopy(const std::string &name, const Bytes &bytes) {
    std::string path = Put(name, bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // Mode r+ opens for writing without truncating, so the probe leaves the contents intact.
    FILE *probe = fopen(path.c_str(), "r+b");
    if (probe != nullptr) {
        fclose(probe);
        return "";
    }
    return path;
}
