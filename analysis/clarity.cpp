// How clear a sample's pitch is: its level and how far it is from repeating at its period.
#include "analysis/clarity.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

static const int Clarity_Multiples = 5;     // the analysis may have taken a harmonic for f0
static const double Clarity_Repeats = 0.05; // a difference that needs no further multiple

static bool Clarity_EightBit(const SampleInfo *sample) {
    return sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8;
}

// The sum and the sum of squares of `count` points from `at`, as stored (8-bit points are not
// scaled). Integers, so that the sums are exact in any order.
static void Clarity_Sums(const SampleInfo *sample, size_t at, size_t count, int64_t *sum,
                         int64_t *squares) {
    // A square fits 32 bits unsigned, which lets the compiler widen it cheaply.
    int64_t s = 0;
    uint64_t q = 0;
    if (Clarity_EightBit(sample)) {
        for (size_t i = at; i < at + count; i++) {
            int32_t x = sample->Data[i];
            s += x;
            q += uint32_t(x * x);
        }
    } else {
        for (size_t i = at; i < at + count; i++) {
            int32_t x = sample->Data16[i];
            s += x;
            q += uint32_t(x * x);
        }
    }
    *sum = s;
    *squares = int64_t(q);
}

// The least normalised difference sum (u - v)^2 / sum ((u - m)^2 + (v - m)^2) of the W points
// of x from 0 and those `lag` later (m the mean of both spans; 1 where both are silent) about
// the lag `tau`: at the whole lags beside it, then the vertex of the parabola through them when
// it opens upward. The three lags share one pass over the points.
static double Clarity_Least(const int32_t *x, size_t W, double tau) {
    size_t t0 = size_t(std::nearbyint(tau));
    const int32_t *y = x + t0 - 1;
    int64_t su = 0, qu = 0, s0 = 0, s1 = 0, s2 = 0, q0 = 0, q1 = 0, q2 = 0, d0 = 0, d1 = 0, d2 = 0;
    for (size_t j = 0; j < W; j++) {
        int64_t u = x[j], v0 = y[j], v1 = y[j + 1], v2 = y[j + 2];
        su += u;
        qu += u * u;
        s0 += v0;
        s1 += v1;
        s2 += v2;
        q0 += v0 * v0;
        q1 += v1 * v1;
        q2 += v2 * v2;
        d0 += (u - v0) * (u - v0);
        d1 += (u - v1) * (u - v1);
        d2 += (u - v2) * (u - v2);
    }
    const int64_t sums[3] = {s0, s1, s2}, squares[3] = {q0, q1, q2}, diffs[3] = {d0, d1, d2};
    double a[3];
    for (int k = 0; k < 3; k++) {
        double sum = double(su + sums[k]);
        double energy = double(qu + squares[k]) - sum * sum / (2.0 * double(W));
        a[k] = energy > 0.0 ? double(diffs[k]) / energy : 1.0;
    }
    double least = a[0] < a[1] ? (a[0] < a[2] ? a[0] : a[2]) : (a[1] < a[2] ? a[1] : a[2]);
    double curve = a[0] + a[2] - 2.0 * a[1];
    if (a[1] <= a[0] && a[1] <= a[2] && curve > 0.0) {
        double vertex = a[1] - (a[2] - a[0]) * (a[2] - a[0]) / (8.0 * curve);
        least = vertex > 0.0 ? vertex : 0.0;
    }
    return least;
}

void Clarity_Measure(const SampleInfo *sample, uint32_t first, uint32_t last, double rate,
                     double hz, Clarity_Result *result) {
    size_t L = size_t(last) - first + 1;
    size_t frame = rate * 0.010 > 16.0 ? size_t(rate * 0.010) : 16;
    frame = frame < L ? frame : L;
    double loudest = 0.0;
    size_t loudestAt = 0;
    for (size_t f = 0; f + frame <= L; f += frame) {
        int64_t sum, squares;
        Clarity_Sums(sample, first + f, frame, &sum, &squares);
        double power =
            (double(squares) - double(sum) * double(sum) / double(frame)) / double(frame);
        if (power > loudest) {
            loudest = power;
            loudestAt = f;
        }
    }
    double scale = Clarity_EightBit(sample) ? 256.0 : 1.0;
    result->LevelDb = 10.0 * std::log10(loudest * scale * scale) - 20.0 * std::log10(32768.0);
    result->Measured = false;
    result->Aperiodicity = 1.0;
    double T = rate / hz;
    if (!(T >= 2.0) || !std::isfinite(T)) {
        return;
    }
    // The sustain, or the whole sample when the sustain is too short for the longest lag.
    size_t at = loudestAt + frame + size_t(rate * 0.050);
    at = at < size_t(0.4 * double(L)) ? at : size_t(0.4 * double(L));
    double fewest = 2.0 * T > 32.0 ? 2.0 * T : 32.0;
    if (double(L - at) < Clarity_Multiples * T + 2.0 + fewest) {
        at = 0;
    }
    // The points the differences compare, as integers.
    double longest = double(Clarity_Span) + std::nearbyint(Clarity_Multiples * T) + 2.0;
    size_t n = double(L - at) < longest ? L - at : size_t(longest);
    int32_t *x = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    if (x == nullptr) {
        return;
    }
    for (size_t i = 0; i < n; i++) {
        size_t p = first + at + i;
        x[i] = Clarity_EightBit(sample) ? sample->Data[p] : sample->Data16[p];
    }
    for (int q = 1; q <= Clarity_Multiples; q++) {
        double tau = q * T;
        double room = double(L - at) - std::nearbyint(tau) - 2.0;
        if (room < fewest) {
            break;
        }
        size_t W = room < double(Clarity_Span) ? size_t(room) : size_t(Clarity_Span);
        double a = Clarity_Least(x, W, tau);
        result->Measured = true;
        result->Aperiodicity = a < result->Aperiodicity ? a : result->Aperiodicity;
        if (result->Aperiodicity < Clarity_Repeats) {
            break; // no multiple can make it less clear
        }
    }
    free(x);
}
