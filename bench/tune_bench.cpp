// Benchmarks of the exact analysis as harmola-tune runs it (no drawing, buffers kept) and as the
// sample screen runs it (drawing, fresh buffers), against one FFTW transform of its N.
//
// Exact/bare/N times Tune of an N-point instrument tone without drawing and with its buffers
// kept; Exact/drawn/N the same analysis drawing on the emulated screen with fresh buffers, as the
// sample screen does; Worst/bare/N the bare analysis of noise that runs all fifty passes;
// Precise/N the precise estimate after it (Refine_Sample); FFT/measure/N one FFTW transform
// (fftwf_plan_dft_1d, single precision, in place, one thread, FFTW_MEASURE planned beforehand),
// FFT/harmola/N ours. Every transform's points are on large pages where the system has them
// (Host_AllocLarge), as harmola-tune's analysis has them.
// After the runs a table gives each median and its ratio to FFTW's.
#include <benchmark/benchmark.h>
#include <fftw3.h>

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
#include "analysis/refine.h"
#include "analysis/tune.h"
#include "bench/inputs.h"
#include "bench/screen.h"
#include "graphics/vesa2.h"
#include "instrument/instrument.h"
#include "platform/memory.h"
#include "resources/zft.h"

// The pointer is not installed here; the analysis only asks for its shapes.
void MouseSetPointer(int) {}

namespace {

enum Mode { Bare, Drawn, Precise };

void Analysis(benchmark::State &state, std::vector<int16_t> points, Mode mode) {
    SampleInfo sample = Bench_Sample(points);
    const Tune_Options options = {mode == Drawn, mode != Drawn, Readout_MiddleC};
    Precise_Result estimate;
    for (auto _ : state) {
        if (mode == Precise) {
            Tune(&sample, 0, sample.Length - 1, &options); // the estimate starts from its answer
        }
        auto start = std::chrono::steady_clock::now();
        if (mode == Precise) {
            Refine_Sample(&sample, 0, sample.Length - 1, &options, &estimate);
        } else {
            Tune(&sample, 0, sample.Length - 1, &options);
        }
        state.SetIterationTime(Bench_Seconds(start));
    }
    Tune_ReleaseBuffers();
    state.counters["hertz"] = sample.MeasuredFreq;
    state.counters["passes"] = TuneResult.Harmonics;
}

std::map<std::string, double> Medians; // by name, in microseconds

class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && !run.error_occurred &&
                run.aggregate_name == "median") {
                Medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void Configure(benchmark::internal::Benchmark *b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
}

double Median(const std::string &name) {
    auto found = Medians.find(name);
    return found == Medians.end() ? 0 : found->second;
}

} // namespace

int main(int argc, char **argv) {
    Bench_StartScreen();
    TuneAlloc = Host_AllocLarge; // as the program sets it
    std::vector<uint32_t> sizes;
    for (unsigned bits = 12; bits <= 20; bits++) {
        sizes.push_back(uint32_t(1) << bits);
    }
    for (uint32_t n : sizes) {
        std::string size = std::to_string(n);
        std::vector<int16_t> tone = Bench_Tone(n);
        Configure(benchmark::RegisterBenchmark(("FFT/measure/" + size).c_str(), Bench_Fftw, n,
                                               FFTW_MEASURE, true));
        Configure(benchmark::RegisterBenchmark(("FFT/harmola/" + size).c_str(), Bench_HarmolaFft, n,
                                               true));
        Configure(
            benchmark::RegisterBenchmark(("Exact/bare/" + size).c_str(), Analysis, tone, Bare));
        Configure(
            benchmark::RegisterBenchmark(("Exact/drawn/" + size).c_str(), Analysis, tone, Drawn));
        Configure(benchmark::RegisterBenchmark(("Worst/bare/" + size).c_str(), Analysis,
                                               Bench_Noise(n), Bare));
        Configure(
            benchmark::RegisterBenchmark(("Precise/" + size).c_str(), Analysis, tone, Precise));
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n%-8s %9s %9s %9s %9s %9s %9s %7s %7s %7s %7s %7s\n", "us, N", "MEASURE", "FFT",
                "bare", "drawn", "worst", "precise", "FFT/M", "bare/M", "drawn/M", "worst/M",
                "prec/b");
    for (uint32_t n : sizes) {
        std::string size = std::to_string(n);
        double measure = Median("FFT/measure/" + size);
        double fft = Median("FFT/harmola/" + size);
        double bare = Median("Exact/bare/" + size);
        double drawn = Median("Exact/drawn/" + size);
        double worst = Median("Worst/bare/" + size);
        double precise = Median("Precise/" + size);
        auto ratio = [](double a, double b) { return b == 0 ? 0 : a / b; };
        std::printf("%-8u %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %7.2f %7.2f\n", n,
                    measure, fft, bare, drawn, worst, precise, ratio(fft, measure),
                    ratio(bare, measure), ratio(drawn, measure), ratio(worst, measure),
                    ratio(precise, bare));
    }
    ZFT_Unload(&Font);
    Vesa2_Done();
    return 0;
}
