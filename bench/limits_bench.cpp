// The analysis against limits measured in the same run, on whatever machine runs it.
//
// One run prints the machine (lscpu's model, processors and caches, and the kernel level that
// the analysis takes), then, all in time-stamp-counter ticks:
// - the floor: one pass of the exact butterfly alone (FFT_Pass over 2048 points, which stay in
//   the first-level cache), ticks per point and pass: the least of the half-spans 8 to 1024
//   before and after the rest, and for each N its own, the pass of half-span 256 timed in turns
//   with that N's items (on a loaded machine the floor moves too);
// - our transform (FFT, forward) at every N from 2^10 to 2^21, its ticks per point and pass and
//   their ratio to that N's floor, beside FFTW MEASURE (fftwf_plan_dft_1d, single precision, in
//   place, one thread, planned beforehand) and our time over FFTW's;
// - from 2^12 up, the exact analysis without drawing as harmola-tune runs it (buffers kept) of
//   the instrument tone of tune_bench, and of noise that runs all fifty passes, each over our
//   own transform of its N; and the precise estimate after it (Refine_Sample) over the exact
//   analysis;
// - the scaling reference: one FFTW MEASURE loop (2^16 and 2^17) alone, and one per processor
//   at the same time, each copy's rate at full load over its rate alone.
// Every figure is the median of many timed calls, the input copied in untimed before each; the
// items of one N are timed in turns (each turn after a call untimed, so that every item is timed
// warm), so that the machine's drift falls on all of them alike.
// Every transform's points are on large pages where the system has them (Host_AllocLarge).
// Run it pinned to one processor: taskset -c N build-release/bench/limits_bench (--most=BITS
// stops at 2^BITS, --no-scaling leaves the scaling reference out, --only-scaling runs only it;
// bench/scaling.sh sets harmola-tune's scaling beside it).
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "analysis/fft.h"
#include "analysis/machine.h"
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

// The time-stamp counter, or nanoseconds where there is none.
uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_lfence();
    uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
#else
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
#endif
}

// Ticks per second, against the steady clock over a tenth of a second.
double TicksPerSecond() {
    auto start = std::chrono::steady_clock::now();
    uint64_t first = Ticks();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    }
    uint64_t last = Ticks();
    return double(last - first) / Bench_Seconds(start);
}

// Something timed: `prepare` untimed before each call of `run`.
struct Item {
    std::function<void()> prepare;
    std::function<void()> run;
    std::vector<double> ticks;
};

// Times the items in turns, a few calls of each a turn after one untimed, until each has had
// `least` calls and about `budget` seconds; the median of each.
std::vector<double> Medians(std::vector<Item> &items, int least, double budget) {
    auto start = std::chrono::steady_clock::now();
    for (int turn = 0;; turn++) {
        for (Item &item : items) {
            // One call untimed first: each item is timed warm, whatever ran before it.
            item.prepare();
            item.run();
            for (int call = 0; call < 3; call++) {
                item.prepare();
                uint64_t from = Ticks();
                item.run();
                item.ticks.push_back(double(Ticks() - from));
            }
        }
        if (3 * (turn + 1) >= least && (Bench_Seconds(start) > budget || turn >= 2000)) {
            break;
        }
    }
    std::vector<double> medians;
    for (Item &item : items) {
        std::vector<double> &t = item.ticks;
        std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

// The lines of lscpu that name the processor, their count and their caches.
void Machine() {
    std::FILE *lscpu = popen("lscpu 2>/dev/null", "r");
    if (lscpu != nullptr) {
        char line[512];
        const char *wanted[] = {"Model name", "CPU(s):", "Thread(s) per core", "L1d",
                                "L2",         "L3",      "Hypervisor"};
        while (std::fgets(line, sizeof line, lscpu) != nullptr) {
            for (const char *w : wanted) {
                if (std::strncmp(line, w, std::strlen(w)) == 0) {
                    std::fputs(line, stdout);
                }
            }
        }
        pclose(lscpu);
    }
    const char *levels[] = {"portable", "AVX", "AVX-512"};
    std::printf("Kernel level: %s\n", levels[Machine_Level()]);
}

unsigned Log2(uint32_t n) {
    unsigned bits = 0;
    while ((uint32_t(1) << bits) < n) {
        bits++;
    }
    return bits;
}

float *Points(uint32_t n) { return static_cast<float *>(Host_AllocLarge(8 * size_t(n))); }

// Passes of the floor a timed call.
const int kFloorRepeats = 16;

// The floor: ticks per point of one pass of the butterflies over 2048 points (16 KiB, in the
// first-level cache with the pass's factors), the least of the passes with half-spans 8 to
// 1024, each timed alone: a timed call runs the pass kFloorRepeats times over the same points
// (which at most double a pass: 16 passes keep 16-bit values far from overflowing), so that the
// timing's own cost and the copy before it do not count.
double Floor() {
    const uint32_t n = 2048;
    std::vector<float> input = Bench_RandomPoints(n);
    float *x = Points(n);
    std::vector<Item> items;
    for (uint32_t half = 8; half < n; half *= 2) {
        Item item;
        item.prepare = [&input, x] { std::memcpy(x, input.data(), 8 * n); };
        item.run = [x, half] {
            for (int pass = 0; pass < kFloorRepeats; pass++) {
                FFT_Pass(x, n, half, +1);
            }
        };
        items.push_back(item);
    }
    std::vector<double> ticks = Medians(items, 301, 0.3);
    std::free(x);
    return *std::min_element(ticks.begin(), ticks.end()) / (double(n) * kFloorRepeats);
}

// One N: our transform and FFTW's, and from 2^12 up the analyses.
struct Row {
    uint32_t n;
    double floor, fft, fftw, bare, worst, precise;
};

// The points and the pass of the floor that every N times beside its own items: half-span 256.
const uint32_t kFloorPoints = 2048;
const uint32_t kFloorHalf = 256;

Row Measure(uint32_t n) {
    Row row = {n, 0, 0, 0, 0, 0, 0};
    std::vector<float> floorInput = Bench_RandomPoints(kFloorPoints);
    float *floorPoints = Points(kFloorPoints);
    std::vector<float> input = Bench_RandomPoints(n);
    float *ours = Points(n);
    float *theirs = Points(n);
    fftwf_complex *complex = reinterpret_cast<fftwf_complex *>(theirs);
    fftwf_plan plan = fftwf_plan_dft_1d(int(n), complex, complex, FFTW_FORWARD, FFTW_MEASURE);
    std::vector<Item> items(3);
    items[0].prepare = [&] { std::memcpy(ours, input.data(), 8 * size_t(n)); };
    items[0].run = [&] { FFT(ours, n, +1); };
    items[1].prepare = [&] { std::memcpy(theirs, input.data(), 8 * size_t(n)); };
    items[1].run = [&] { fftwf_execute(plan); };
    items[2].prepare = [&] { std::memcpy(floorPoints, floorInput.data(), 8 * kFloorPoints); };
    items[2].run = [&] {
        for (int pass = 0; pass < kFloorRepeats; pass++) {
            FFT_Pass(floorPoints, kFloorPoints, kFloorHalf, +1);
        }
    };

    std::vector<int16_t> tone = Bench_Tone(n);
    std::vector<int16_t> noise;
    SampleInfo toneSample = Bench_Sample(tone);
    SampleInfo noiseSample = {};
    const Tune_Options bare = {false, true, Readout_MiddleC};
    Precise_Result estimate;
    bool analyses = n >= (1u << 12);
    if (analyses) {
        noise = Bench_Noise(n);
        noiseSample = Bench_Sample(noise);
        items.resize(6);
        items[3].prepare = [] {};
        items[3].run = [&] { Tune(&toneSample, 0, n - 1, &bare); };
        items[4].prepare = [] {};
        items[4].run = [&] { Tune(&noiseSample, 0, n - 1, &bare); };
        // The estimate starts from the exact analysis's answer.
        items[5].prepare = [&] { Tune(&toneSample, 0, n - 1, &bare); };
        items[5].run = [&] { Refine_Sample(&toneSample, 0, n - 1, &bare, &estimate); };
    }
    std::vector<double> m = Medians(items, 31, n >= (1u << 19) ? 1.5 : 0.5);
    row.fft = m[0];
    row.fftw = m[1];
    row.floor = m[2] / (double(kFloorPoints) * kFloorRepeats);
    if (analyses) {
        row.bare = m[3];
        row.worst = m[4];
        row.precise = m[5];
    }
    std::free(floorPoints);
    Tune_ReleaseBuffers();
    fftwf_destroy_plan(plan);
    std::free(ours);
    std::free(theirs);
    return row;
}

// Transforms of n points a second of one FFTW MEASURE loop, with `copies` loops running at once
// (each on its own points), over `seconds`: the mean of the copies.
double FftwRate(uint32_t n, unsigned copies, double seconds) {
    std::vector<float> input = Bench_RandomPoints(n);
    std::vector<float *> buffers(copies);
    std::vector<fftwf_plan> plans(copies);
    for (unsigned c = 0; c < copies; c++) {
        buffers[c] = Points(n);
        std::memcpy(buffers[c], input.data(), 8 * size_t(n));
        fftwf_complex *x = reinterpret_cast<fftwf_complex *>(buffers[c]);
        plans[c] = fftwf_plan_dft_1d(int(n), x, x, FFTW_FORWARD, FFTW_MEASURE);
    }
    std::atomic<bool> go(false);
    std::vector<double> rates(copies);
    std::vector<std::thread> threads;
    for (unsigned c = 0; c < copies; c++) {
        threads.emplace_back([&, c] {
            while (!go.load()) {
            }
            auto start = std::chrono::steady_clock::now();
            uint64_t done = 0;
            while (Bench_Seconds(start) < seconds) {
                // The input copied in each time (in the rate alone and loaded alike), so that
                // the values stay finite.
                std::memcpy(buffers[c], input.data(), 8 * size_t(n));
                fftwf_execute(plans[c]);
                done++;
            }
            rates[c] = double(done) / Bench_Seconds(start);
        });
    }
    go.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    double sum = 0;
    for (unsigned c = 0; c < copies; c++) {
        sum += rates[c];
        fftwf_destroy_plan(plans[c]);
        std::free(buffers[c]);
    }
    return sum / copies;
}

double Ratio(double a, double b) { return b == 0 ? 0 : a / b; }

} // namespace

int main(int argc, char **argv) {
    bool scaling = true;
    unsigned most = 21;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--no-scaling") == 0) {
            scaling = false;
        } else if (std::strcmp(argv[i], "--only-scaling") == 0) {
            most = 0;
        } else if (std::strncmp(argv[i], "--most=", 7) == 0) {
            most = unsigned(std::atoi(argv[i] + 7));
        }
    }
    Bench_StartScreen();
    TuneAlloc = Host_AllocLarge; // as the program sets it
    Machine();
    double rate = TicksPerSecond();
    std::printf("Ticks: %.3f GHz\n", rate / 1e9);
    if (most < 10) {
        most = 0;
    }
    double floorBefore = most == 0 ? 0 : Floor();
    std::vector<Row> rows;
    for (unsigned bits = 10; bits <= most && bits <= 21; bits++) {
        rows.push_back(Measure(uint32_t(1) << bits));
    }
    double floorAfter = most == 0 ? 0 : Floor();
    double floor = std::min(floorBefore, floorAfter);
    if (most != 0) {
        std::printf("\nFloor: %.3f ticks a point and pass (%.3f before the transforms, %.3f "
                    "after)\n",
                    floor, floorBefore, floorAfter);
        std::printf(
            "(each row's own floor, its pass of half-span %u timed in turns with the row)\n",
            kFloorHalf);
        std::printf("\n%-5s %6s %8s %8s %7s %8s %6s | %9s %6s %6s %7s\n", "N", "floor", "FFT us",
                    "t/pp", "/floor", "MEASURE", "/MEAS", "exact us", "/FFT", "worst", "prec/ex");
    }
    for (const Row &r : rows) {
        unsigned bits = Log2(r.n);
        double perPoint = r.fft / (double(r.n) * bits);
        std::printf("2^%-3u %6.3f %8.1f %8.3f %7.2f %8.1f %6.2f", bits, r.floor, r.fft / rate * 1e6,
                    perPoint, perPoint / r.floor, r.fftw / rate * 1e6, Ratio(r.fft, r.fftw));
        if (r.bare > 0) {
            std::printf(" | %9.1f %6.2f %6.2f %7.2f\n", r.bare / rate * 1e6, Ratio(r.bare, r.fft),
                        Ratio(r.worst, r.fft), Ratio(r.precise, r.bare));
        } else {
            std::printf(" |\n");
        }
    }
    if (scaling) {
        unsigned copies = std::thread::hardware_concurrency();
        std::printf("\nScaling reference: FFTW MEASURE loops, %u at once against one alone\n",
                    copies);
        for (uint32_t n : {uint32_t(1) << 16, uint32_t(1) << 17}) {
            double alone = FftwRate(n, 1, 1.0);
            double loaded = FftwRate(n, copies, 2.0);
            std::printf("N = %u: alone %.0f /s, each of %u %.0f /s: %.2f of one alone\n", n, alone,
                        copies, loaded, loaded / alone);
        }
    }
    ZFT_Unload(&Font);
    Vesa2_Done();
    return 0;
}
