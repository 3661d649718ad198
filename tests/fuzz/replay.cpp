// WAV, XI, AIFF and FLAC files and banks of the fuzz corpus replayed through every reader, with
// any compiler.
// Usage: instrument_fuzz_replay DIR... (every file below each directory; missing ones skipped).
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "instrument/flac.h"
#include "instrument/instrument.h"
#include "instrument/wav.h"
#include "instrument/xi.h"
#include "tests/fuzz/aiff_check.h"
#include "tests/fuzz/bank_check.h"
#include "tests/fuzz/harness.h"
#include "tests/fuzz/it_check.h"
#include "tests/fuzz/module_check.h"
#include "tests/fuzz/sf2_check.h"

int main(int argc, char **argv) {
    int files = 0;
    for (int i = 1; i < argc; i++) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(argv[i], error);
        if (error) {
            continue;
        }
        std::vector<std::filesystem::path> paths;
        for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error)) {
                paths.push_back(it->path());
            }
        }
        for (const std::filesystem::path &path : paths) {
            size_t size = static_cast<size_t>(std::filesystem::file_size(path, error));
            std::string name = path.string();
            for (bool wide : {false, true}) {
                InstrumentWide = wide;
                CheckLoad(LoadWAV, name.c_str(), size, true);
                CheckLoad(LoadFLAC, name.c_str(), size, true);
            }
            CheckAiffLoad(name.c_str(), size);
            InstrumentWide = false;
            CheckLoad(LoadXI, name.c_str(), size, false);
            CheckAiffLoad(name.c_str(), size);
            CheckModuleLoad(File_MOD, name.c_str(), size);
            CheckModuleLoad(File_S3M, name.c_str(), size);
            CheckSf2Load(name.c_str(), size);
            // The bank readers tell the kind by the ending: the seeds of each are named so.
            std::string ending = path.extension().string();
            if (ending == ".xm" || ending == ".sf2" || ending == ".it" || ending == ".iti" ||
                ending == ".its") {
                CheckBank(name.c_str(), size);
            }
            CheckItLoad(name.c_str(), size);
            files++;
        }
    }
    printf("replayed %d files through every reader\n", files);
    return files > 0 ? 0 : 1;
}
