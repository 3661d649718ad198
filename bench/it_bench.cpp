// Benchmark of reading Impulse Tracker samples: plain and packed (2.14, 2.15), 8- and 16-bit, a
// million points each, from an ITS file the test builders write, through IT_Open and IT_Load as
// harmola-tune reads a bank's entry. Reported as points a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "instrument/bank.h"
#include "instrument/instrument.h"
#include "instrument/sample_file.h"
#include "tests/support/it_files.h"

namespace {

enum { Points = 1 << 20 };

// A tone with a little noise, as a recorded sample packs: neither silence nor noise.
std::vector<int16_t> Sound(bool sixteen) {
    std::vector<int16_t> points = ItTone(261.6, 44100, Points, sixteen ? 12000 : 50);
    std::mt19937 random(1);
    for (int16_t &point : points) {
        point = int16_t(point + int(random() % 9) - 4);
    }
    return points;
}

void Read(benchmark::State &state, bool sixteen, ItPacking packing) {
    ItSample sample;
    sample.sixteen = sixteen;
    sample.packing = packing;
    sample.points = Sound(sixteen);
    std::random_device random;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("harmola-it-bench-" + std::to_string(random()) + ".its"))
                           .string();
    Bytes bytes = BuildIts(sample);
    FILE *file = WriteFile(path, bytes) ? fopen(path.c_str(), "rb") : nullptr;
    if (file == nullptr) {
        state.SkipWithError("no scratch file");
        return;
    }
    for (auto _ : state) {
        memset(&Instrument, 0, sizeof Instrument);
        if (IT_Open(file, long(bytes.size())) != 0 || IT_Load(file, 0) != 0 ||
            Instrument.Samples[0].Length != Points) {
            state.SkipWithError("the sample did not load");
            break;
        }
        benchmark::DoNotOptimize(Instrument.Samples[0].Data16[Points - 1]);
        ReleaseInstrument();
        IT_Close();
    }
    fclose(file);
    remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations()) * Points);
    state.counters["file_bytes"] = double(bytes.size());
}

} // namespace

BENCHMARK_CAPTURE(Read, plain8, false, ItPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, plain16, true, ItPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, packed8, false, ItPack214)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, packed16, true, ItPack214)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, packed215_8, false, ItPack215)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read, packed215_16, true, ItPack215)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
