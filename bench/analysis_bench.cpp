// Benchmarks of the spectrum analysis: the transform and whole analyses against FFTW.
//
// FFT/harmola/N times one in-place forward transform of N single-precision complex points;
// FFT/estimate/N and FFT/measure/N the same transform by FFTW (fftwf_plan_dft_1d, in place, one
// thread, planned beforehand with FFTW_ESTIMATE and FFTW_MEASURE). Tune/typical/N times a whole
// analysis of an N-point instrument tone that is found within the first passes, Tune/worst/N one
// of noise that runs all fifty passes, both drawing on the emulated screen. After the runs a table
// gives each median and minimum with its ratio to FFTW, and the memory that one analysis takes
// through its allocation seam.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "analysis/tune.h"
#include "bench/inputs.h"
#include "bench/screen.h"
#include "graphics/coords.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "platform/dos.h"
#include "platform/pc/pc.h"
#include "pointer/timer.h"
#include "resources/zft.h"

// The pointer is not installed here; the analysis only asks for its shapes.
void MouseSetPointer(int) {}

namespace {

// What one analysis asks for through its allocation seam (both buffers are held together).
size_t RequestedBytes = 0;

void *CountingAlloc(size_t size) {
    RequestedBytes += size;
    return std::malloc(size);
}

void Analysis(benchmark::State &state, std::vector<int16_t> points, bool worst) {
    SampleInfo sample = Bench_Sample(points);
    TuneAlloc = CountingAlloc;
    for (auto _ : state) {
        sample.MeasuredFreq = -1;
        RequestedBytes = 0;
        auto start = std::chrono::steady_clock::now();
        Tune(&sample, 0, sample.Length - 1, &Tune_ScreenOptions);
        state.SetIterationTime(Bench_Seconds(start));
    }
    TuneAlloc = std::malloc;
    bool allPasses = sample.MeasuredFreq == -1;
    if (worst != allPasses) {
        state.SkipWithError(worst ? "a fundamental was found" : "no fundamental found");
    }
    state.counters["tuned"] = sample.Tuned;
    state.counters["hertz"] = sample.MeasuredFreq;
    state.counters["bytes"] = double(RequestedBytes);
}

struct Times {
    double median = 0;
    double min = 0;
};
std::map<std::string, Times> Results; // by name, in microseconds
std::map<std::string, double> Bytes;

class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            if (run.run_type != Run::RT_Aggregate || run.error_occurred) {
                continue;
            }
            if (run.aggregate_name == "median") {
                Results[name].median = run.GetAdjustedRealTime();
                auto bytes = run.counters.find("bytes");
                if (bytes != run.counters.end()) {
                    Bytes[name] = bytes->second.value;
                }
            } else if (run.aggregate_name == "min") {
                Results[name].min = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double Minimum(const std::vector<double> &values) {
    return *std::min_element(values.begin(), values.end());
}

void Configure(benchmark::internal::Benchmark *b) {
    b->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", Minimum);
}

double Median(const std::string &name) {
    auto found = Results.find(name);
    return found == Results.end() ? 0 : found->second.median;
}

double Min(const std::string &name) {
    auto found = Results.find(name);
    return found == Results.end() ? 0 : found->second.min;
}

double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

// One row: our median and minimum, FFTW's medians, and our median over each of them and our
// minimum over FFTW MEASURE's minimum.
void PrintRow(const char *what, const std::string &ours, const std::string &size) {
    if (Results.count(ours) == 0) {
        return;
    }
    double estimate = Median("FFT/estimate/" + size);
    double measure = Median("FFT/measure/" + size);
    std::printf("%-22s %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f %8.2f\n", what, Median(ours),
                Min(ours), estimate, measure, Ratio(Median(ours), estimate),
                Ratio(Median(ours), measure), Ratio(Min(ours), Min("FFT/measure/" + size)));
}

} // namespace

int main(int argc, char **argv) {
    Bench_StartScreen();
    std::vector<uint32_t> fftSizes;
    for (unsigned bits = 10; bits <= 22; bits++) {
        fftSizes.push_back(uint32_t(1) << bits);
    }
    const uint32_t tuneSizes[] = {1u << 16, 1u << 20};
    for (uint32_t n : fftSizes) {
        std::string size = std::to_string(n);
        Configure(benchmark::RegisterBenchmark(("FFT/harmola/" + size).c_str(), Bench_HarmolaFft, n,
                                               false));
        Configure(benchmark::RegisterBenchmark(("FFT/estimate/" + size).c_str(), Bench_Fftw, n,
                                               unsigned(FFTW_ESTIMATE), false));
        Configure(benchmark::RegisterBenchmark(("FFT/measure/" + size).c_str(), Bench_Fftw, n,
                                               unsigned(FFTW_MEASURE), false));
    }
    for (uint32_t n : tuneSizes) {
        std::string size = std::to_string(n);
        Configure(benchmark::RegisterBenchmark(("Tune/typical/" + size).c_str(), Analysis,
                                               Bench_Tone(n), false));
        Configure(benchmark::RegisterBenchmark(("Tune/worst/" + size).c_str(), Analysis,
                                               Bench_Noise(n), true));
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n%-22s %10s %10s %10s %10s %8s %8s %8s\n", "us per call", "median", "min",
                "ESTIMATE", "MEASURE", "/ EST", "/ MEAS", "min /");
    std::printf("%-22s %10s %10s %10s %10s %8s %8s %8s\n", "", "", "", "median", "median", "median",
                "median", "MEAS min");
    for (uint32_t n : fftSizes) {
        std::string size = std::to_string(n);
        PrintRow(("FFT " + size).c_str(), "FFT/harmola/" + size, size);
    }
    for (uint32_t n : tuneSizes) {
        std::string size = std::to_string(n);
        PrintRow(("Tune typical " + size).c_str(), "Tune/typical/" + size, size);
        PrintRow(("Tune worst " + size).c_str(), "Tune/worst/" + size, size);
    }
    std::printf("\nMemory of one analysis through its allocation seam:\n");
    for (uint32_t n : tuneSizes) {
        std::string name = "Tune/typical/" + std::to_string(n);
        if (Bytes.count(name) != 0) {
            double limit = 12.0 * n + 2.0 * n + 1048576.0;
            std::printf("N = %-8u %12.0f bytes = %.2f N; limit 12 N + sample + 1 MiB = %.0f\n", n,
                        Bytes[name], Bytes[name] / n, limit);
        }
    }
    ZFT_Unload(&Font);
    Vesa2_Done();
    return 0;
}
