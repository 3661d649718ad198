// The precise estimate (harmola --precise, harmola-tune --precise): YIN's octave, a finer period.
#include "analysis/precise.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/machine.h"

#if defined(__x86_64__) || defined(__i386__)
#define PRECISE_HAVE_X86 1
#include <immintrin.h>
#else
#define PRECISE_HAVE_X86 0
#endif

static const double Precise_FLo = 261.6255653 / 64.0; // the exact analysis's range
static const double Precise_FHi = 261.6255653 * 16.0;
static const uint32_t Precise_MinLoop = 4;
static const uint32_t Precise_CircularMax = 2048; // longer loops are read as a linear region
static const uint32_t Precise_MaxRegion = 4096;
static const double Precise_SkipSeconds = 0.050; // past the envelope's peak: the attack is over
static const double Precise_Window = 0.03;       // candidate half-width, plus 0.5 / bin
static const double Precise_ThUp = 0.15;
static const double Precise_ThUpAgain = 0.25; // the decision about YIN's own answer
static const int Precise_Rounds = 4;          // of that decision, each on a shorter period
static const double Precise_UpRatio = 1.5;
static const double Precise_UpEps = 0.01;
static const double Precise_ThKeep = 0.25;
static const double Precise_ThDown = 0.20;
static const double Precise_ThYin = 0.15;
static const double Precise_MostCents = 20.0; // a wider uncertainty is unsure
static const double Precise_Snap = 0.08;
static const int Precise_Frames = 8;
static const double Precise_UpTarget = 32.0; // upsampled, a period spans at least this many points
static const double Precise_UpMax = 8.0;
static const uint32_t Precise_SustainSpan = 16384;
static const int Precise_HalfTaps = 16;
static const double Precise_Beta = 8.0;
// The stretched partials' fit: tried unless d' says the partials repeat together exactly.
static const double Precise_StretchGate = 0.001;
static const double Precise_StretchCents = 3.0; // a plain fit's residual that asks for the fit,
                                                // and the most the stretched fit may leave
static const double Precise_LeastStretch = 1e-5;
static const int Precise_Partials = 16;
static const size_t Precise_StretchPoints = 16384;

// The transforms' twiddle factors for transforms of up to Points points: for each stage of
// `half` butterflies (a power of two), cos and sin of 2 pi k / (2 half) for k < half at
// half + k. A factor depends on its stage alone: 2 pi (k s) / (n s) for a power of two s is
// 2 pi k / n to the bit, as scaling by 2^j changes neither a product nor a quotient's rounding.
// Beside them the bit-reversed place of each point j < Points, Reversed[j]: for a transform of
// Points / 2^s points, Reversed[j] >> s.
struct Precise_Table {
    double *Cos;
    double *Sin;
    uint32_t *Reversed;
    size_t Points;
    int Bits; // Points = 2^Bits
};

// The kept tables, one slot per size 2^bits. Thread rule: estimates may run in several threads
// at once. A slot is set once, by compare-and-swap, and its table is never changed or freed
// after (the process keeps it to the end): a table that two threads make at once is made twice,
// one of the two is kept and the other freed by the thread that made it, unseen by any other.
// A reader loads a slot with acquire ordering, so it sees the table as its maker wrote it.
static std::atomic<Precise_Table *> Precise_Tables[32];

// Makes the table of 2^bits points; null when out of memory.
static Precise_Table *Precise_MakeTable(int bits) {
    size_t points = size_t(1) << bits;
    size_t bytes = sizeof(Precise_Table) + 2 * points * sizeof(double) + points * sizeof(uint32_t);
    Precise_Table *table = static_cast<Precise_Table *>(std::malloc(bytes));
    if (table == nullptr) {
        return nullptr;
    }
    double *cosines = reinterpret_cast<double *>(table + 1);
    double *sines = cosines + points;
    uint32_t *reversed = reinterpret_cast<uint32_t *>(sines + points);
    for (size_t half = 1; half < points; half <<= 1) {
        size_t span = 2 * half;
        for (size_t k = 0; k < half; k++) {
            cosines[half + k] = cos(2.0 * M_PI * double(k) / double(span));
            sines[half + k] = sin(2.0 * M_PI * double(k) / double(span));
        }
    }
    reversed[0] = 0;
    for (size_t j = 1; j < points; j++) {
        reversed[j] = (reversed[j >> 1] >> 1) | (uint32_t(j & 1) << (bits - 1));
    }
    *table = {cosines, sines, reversed, points, bits};
    return table;
}

// The factors for a transform of n points (a power of two up to 2^31): the smallest kept table
// that holds them, else a new one; null when out of memory.
static const Precise_Table *Precise_TableFor(size_t n) {
    int bits = 0;
    while ((size_t(1) << bits) < n) {
        bits++;
    }
    for (int b = bits; b < 32; b++) {
        const Precise_Table *kept = Precise_Tables[b].load(std::memory_order_acquire);
        if (kept != nullptr) {
            return kept;
        }
    }
    Precise_Table *made = Precise_MakeTable(bits);
    if (made == nullptr) {
        return nullptr;
    }
    Precise_Table *expected = nullptr;
    if (!Precise_Tables[bits].compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
        std::free(made);
        return expected;
    }
    return made;
}

// The routines that run on vectors have the shape of the transform's kernels: the plain loops
// are the portable kernel, the AVX-512 kernel beside it gives the same bits (the same products
// and sums, each in the same order), and one dispatch per routine takes the kernel of
// Machine_Level().
struct Precise_PortableKernel {
    // The butterflies of the stage of `half` over all n points.
    static void Stage(double *re, double *im, size_t n, size_t half, const double *cosines,
                      const double *sines, double sign) {
        for (size_t i = 0; i < n; i += 2 * half) {
            double *rp = re + i, *ip = im + i, *rq = rp + half, *iq = ip + half;
            for (size_t k = 0; k < half; k++) {
                double wr = cosines[k], wi = sign * sines[k];
                double xr = rq[k] * wr - iq[k] * wi;
                double xi = rq[k] * wi + iq[k] * wr;
                rq[k] = rp[k] - xr;
                iq[k] = ip[k] - xi;
                rp[k] += xr;
                ip[k] += xi;
            }
        }
    }

    static void Stages(double *re, double *im, size_t n, double sign, const Precise_Table *table) {
        for (size_t half = 1; half < n; half <<= 1) {
            Stage(re, im, n, half, table->Cos + half, table->Sin + half, sign);
        }
    }

    // One phase r of the upsampling by `factor` of the n points less their mean, with its taps:
    // indices wrap round a loop and are silent outside a linear region.
    static void Phase(const double *points, size_t n, double mean, bool periodic,
                      const double *taps, int factor, int r, double *out) {
        for (size_t j = 0; j < n; j++) {
            double acc = 0.0;
            for (int k = -Precise_HalfTaps + 1; k <= Precise_HalfTaps; k++) {
                long i = long(j) + k;
                double v;
                if (periodic) {
                    long m = i % long(n);
                    v = points[m < 0 ? m + long(n) : m] - mean;
                } else {
                    v = i >= 0 && i < long(n) ? points[i] - mean : 0.0;
                }
                acc += taps[k + Precise_HalfTaps - 1] * v;
            }
            out[j * factor + r] = acc;
        }
    }

    // The energy of each of the 8 frames of `frame` points from points, each summed in order.
    static void Energies(const double *points, size_t frame, double energies[8]) {
        for (size_t i = 0; i < 8; i++) {
            double energy = 0.0;
            for (size_t j = i * frame; j < (i + 1) * frame; j++) {
                energy += points[j] * points[j];
            }
            energies[i] = energy;
        }
    }

    // The correlations of centred[0..window) with centred[lag..lag + window) for the `count` (1 to
    // 5) lags from `first`, into ncc[0..count): the sums side by side, each adding its terms in
    // order (a lane past count repeats the first lag and is not given back).
    static void Ncc(const double *centred, size_t window, size_t first, int count, double ncc[5]) {
        const double *lagged[5];
        for (int l = 0; l < 5; l++) {
            lagged[l] = centred + first + (l < count ? l : 0);
        }
        double uu = 0.0, vv[5] = {0, 0, 0, 0, 0}, uv[5] = {0, 0, 0, 0, 0};
        for (size_t j = 0; j < window; j++) {
            double u = centred[j];
            uu += u * u;
            for (int l = 0; l < 5; l++) {
                double v = lagged[l][j];
                vv[l] += v * v;
                uv[l] += u * v;
            }
        }
        for (int l = 0; l < count; l++) {
            double den = sqrt(uu * vv[l]);
            ncc[l] = den > 0.0 ? uv[l] / den : 0.0;
        }
    }

    // A frame's sums for the spread over `window` points of u: the energy of u, and of the five
    // shifts from `first` their energy and that of their difference from u.
    static void Shifts(const double *u, size_t window, size_t first, double *energy,
                       double shifted[5], double differences[5]) {
        double eu = 0.0;
        for (size_t j = 0; j < window; j++) {
            eu += u[j] * u[j];
        }
        *energy = eu;
        for (int s = 0; s < 5; s++) {
            const double *v = u + first + s;
            double ev = 0.0, diff = 0.0;
            for (size_t j = 0; j < window; j++) {
                ev += v[j] * v[j];
                diff += (u[j] - v[j]) * (u[j] - v[j]);
            }
            shifted[s] = ev;
            differences[s] = diff;
        }
    }
};

static double Precise_Mean(const double *values, size_t n) {
    double sum = 0.0;
    for (size_t j = 0; j < n; j++) {
        sum += values[j];
    }
    return n ? sum / double(n) : 0.0;
}

static double Precise_I0(double x) {
    double sum = 1.0, term = 1.0, quarter = 0.25 * x * x;
    for (int k = 1; k < 200 && term > 1e-17 * sum; k++) {
        term *= quarter / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

// The 32 taps of phase r of the upsampling by `factor`: a Kaiser-windowed sinc cut off at the
// input's Nyquist.
static void Precise_Taps(int factor, int r, double i0beta, double taps[2 * Precise_HalfTaps]) {
    for (int k = -Precise_HalfTaps + 1; k <= Precise_HalfTaps; k++) {
        double t = double(k) - double(r) / double(factor);
        double w = t / (Precise_HalfTaps + 0.5);
        w = 1.0 - w * w;
        w = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
        double sinc = t == 0.0 ? 1.0 : sin(M_PI * t) / (M_PI * t);
        taps[k + Precise_HalfTaps - 1] = sinc * Precise_I0(Precise_Beta * sqrt(w)) / i0beta;
    }
}

#if PRECISE_HAVE_X86
#define PRECISE_AVX512 __attribute__((target("avx512f")))

// The AVX-512 kernel: 8 lanes of doubles, each doing one of the plain loop's steps.
struct Precise_Avx512Kernel {
    // One of the first three stages (half 1, 2 or 4) on the 8 points of re and im: each lane
    // takes its butterfly's upper point (q) and lower point (p), the factor of its k, and keeps
    // p + x or, in the upper lanes, p - x: the same products and sums as the plain stage.
    PRECISE_AVX512 static inline void Stage8(__m512d *re, __m512d *im, __m512i p, __m512i q,
                                             __mmask8 upper, __m512d wr, __m512d wi) {
        // (Zero-masked with every lane kept: GCC 12 warns of the plain form's undefined source.)
        __m512d rp = _mm512_maskz_permutexvar_pd(0xff, p, *re);
        __m512d ip = _mm512_maskz_permutexvar_pd(0xff, p, *im);
        __m512d rq = _mm512_maskz_permutexvar_pd(0xff, q, *re);
        __m512d iq = _mm512_maskz_permutexvar_pd(0xff, q, *im);
        __m512d xr = _mm512_sub_pd(_mm512_mul_pd(rq, wr), _mm512_mul_pd(iq, wi));
        __m512d xi = _mm512_add_pd(_mm512_mul_pd(rq, wi), _mm512_mul_pd(iq, wr));
        *re = _mm512_mask_sub_pd(_mm512_add_pd(rp, xr), upper, rp, xr);
        *im = _mm512_mask_sub_pd(_mm512_add_pd(ip, xi), upper, ip, xi);
    }

    // The first three stages on 8 points at a time in registers.
    PRECISE_AVX512 static void FirstStages(double *re, double *im, size_t n, double sign,
                                           const Precise_Table *table) {
        const double *cs = table->Cos, *sn = table->Sin;
        __m512d s = _mm512_set1_pd(sign);
        // Lane l's factor in the stage of `half` is that of k = l mod half, at half + k.
        __m512d wr1 = _mm512_set1_pd(cs[1]), wi1 = _mm512_mul_pd(s, _mm512_set1_pd(sn[1]));
        __m512d wr2 = _mm512_setr_pd(cs[2], cs[3], cs[2], cs[3], cs[2], cs[3], cs[2], cs[3]);
        __m512d wi2 = _mm512_mul_pd(
            s, _mm512_setr_pd(sn[2], sn[3], sn[2], sn[3], sn[2], sn[3], sn[2], sn[3]));
        __m512d wr4 = _mm512_setr_pd(cs[4], cs[5], cs[6], cs[7], cs[4], cs[5], cs[6], cs[7]);
        __m512d wi4 = _mm512_mul_pd(
            s, _mm512_setr_pd(sn[4], sn[5], sn[6], sn[7], sn[4], sn[5], sn[6], sn[7]));
        __m512i p1 = _mm512_setr_epi64(0, 0, 2, 2, 4, 4, 6, 6),
                q1 = _mm512_setr_epi64(1, 1, 3, 3, 5, 5, 7, 7);
        __m512i p2 = _mm512_setr_epi64(0, 1, 0, 1, 4, 5, 4, 5),
                q2 = _mm512_setr_epi64(2, 3, 2, 3, 6, 7, 6, 7);
        __m512i p4 = _mm512_setr_epi64(0, 1, 2, 3, 0, 1, 2, 3),
                q4 = _mm512_setr_epi64(4, 5, 6, 7, 4, 5, 6, 7);
        for (size_t i = 0; i < n; i += 8) {
            __m512d r = _mm512_loadu_pd(re + i), m = _mm512_loadu_pd(im + i);
            Stage8(&r, &m, p1, q1, 0xaa, wr1, wi1);
            Stage8(&r, &m, p2, q2, 0xcc, wr2, wi2);
            Stage8(&r, &m, p4, q4, 0xf0, wr4, wi4);
            _mm512_storeu_pd(re + i, r);
            _mm512_storeu_pd(im + i, m);
        }
    }

    // One butterfly of 8 lanes: lower points (rq, iq) turned by (wr, wi) and taken from and
    // added to the upper ones (rp, ip), the plain stage's products and sums in its order.
    PRECISE_AVX512 static inline void Butterfly8(__m512d &rp, __m512d &ip, __m512d &rq, __m512d &iq,
                                                 __m512d wr, __m512d wi) {
        __m512d xr = _mm512_sub_pd(_mm512_mul_pd(rq, wr), _mm512_mul_pd(iq, wi));
        __m512d xi = _mm512_add_pd(_mm512_mul_pd(rq, wi), _mm512_mul_pd(iq, wr));
        rq = _mm512_sub_pd(rp, xr);
        iq = _mm512_sub_pd(ip, xi);
        rp = _mm512_add_pd(rp, xr);
        ip = _mm512_add_pd(ip, xi);
    }

    // The stage of `half` (8 or more) on the groups of points from `from` to `to`, 8
    // butterflies at a time.
    PRECISE_AVX512 static void Stage(double *re, double *im, size_t from, size_t to, size_t half,
                                     __m512d sign, const Precise_Table *table) {
        const double *c = table->Cos + half, *t = table->Sin + half;
        for (size_t i = from; i < to; i += 2 * half) {
            double *rp = re + i, *ip = im + i, *rq = rp + half, *iq = ip + half;
            for (size_t k = 0; k < half; k += 8) {
                __m512d wr = _mm512_loadu_pd(c + k);
                __m512d wi = _mm512_mul_pd(sign, _mm512_loadu_pd(t + k));
                __m512d a = _mm512_loadu_pd(rp + k), b = _mm512_loadu_pd(ip + k);
                __m512d x = _mm512_loadu_pd(rq + k), y = _mm512_loadu_pd(iq + k);
                Butterfly8(a, b, x, y, wr, wi);
                _mm512_storeu_pd(rq + k, x);
                _mm512_storeu_pd(iq + k, y);
                _mm512_storeu_pd(rp + k, a);
                _mm512_storeu_pd(ip + k, b);
            }
        }
    }

    // The stages of `half` and 2 half in one sweep: each group of 4 half points as quarters
    // q0 .. q3 goes through the first stage's butterflies (q0, q1) and (q2, q3), then the
    // second's (q0, q2) with factors k and (q1, q3) with factors half + k, 8 of each at a time.
    PRECISE_AVX512 static void StagePair(double *re, double *im, size_t n, size_t half,
                                         __m512d sign, const Precise_Table *table) {
        const double *c1 = table->Cos + half, *t1 = table->Sin + half;
        const double *c2 = table->Cos + 2 * half, *t2 = table->Sin + 2 * half;
        for (size_t i = 0; i < n; i += 4 * half) {
            double *r = re + i, *m = im + i;
            for (size_t k = 0; k < half; k += 8) {
                __m512d a[4], b[4];
                for (int q = 0; q < 4; q++) {
                    a[q] = _mm512_loadu_pd(r + q * half + k);
                    b[q] = _mm512_loadu_pd(m + q * half + k);
                }
                __m512d wr = _mm512_loadu_pd(c1 + k);
                __m512d wi = _mm512_mul_pd(sign, _mm512_loadu_pd(t1 + k));
                Butterfly8(a[0], b[0], a[1], b[1], wr, wi);
                Butterfly8(a[2], b[2], a[3], b[3], wr, wi);
                wr = _mm512_loadu_pd(c2 + k);
                wi = _mm512_mul_pd(sign, _mm512_loadu_pd(t2 + k));
                Butterfly8(a[0], b[0], a[2], b[2], wr, wi);
                wr = _mm512_loadu_pd(c2 + half + k);
                wi = _mm512_mul_pd(sign, _mm512_loadu_pd(t2 + half + k));
                Butterfly8(a[1], b[1], a[3], b[3], wr, wi);
                for (int q = 0; q < 4; q++) {
                    _mm512_storeu_pd(r + q * half + k, a[q]);
                    _mm512_storeu_pd(m + q * half + k, b[q]);
                }
            }
        }
    }

    // The stages (n at least 8, else the plain ones). Each butterfly needs only its own two
    // points from the stage before, so the order of the butterflies is free: the first three
    // stages in registers and the stages up to a block of 1024 points (16 KiB of points, held
    // in the first-level cache) block by block, then the later stages two at a time, each
    // sweep over the points doing two stages' butterflies. No step merged within a butterfly.
    PRECISE_AVX512 static void Stages(double *re, double *im, size_t n, double sign,
                                      const Precise_Table *table) {
        if (n < 8) {
            Precise_PortableKernel::Stages(re, im, n, sign, table);
            return;
        }
        __m512d s = _mm512_set1_pd(sign);
        const size_t block = n < 1024 ? n : 1024;
        for (size_t start = 0; start < n; start += block) {
            FirstStages(re + start, im + start, block, sign, table);
            for (size_t half = 8; half < block; half <<= 1) {
                Stage(re, im, start, start + block, half, s, table);
            }
        }
        size_t half = block;
        while (half < n) {
            if (4 * half <= n) {
                StagePair(re, im, n, half, s, table);
                half <<= 2;
            } else {
                Stage(re, im, 0, n, half, s, table);
                half <<= 1;
            }
        }
    }

    // One phase r over `padded`, the points less their mean with 15 before and 16 after
    // (silence, or the loop round again) and the last block of 32's overhang, 8 outputs to a
    // vector: each output still adds its 32 taps in order.
    PRECISE_AVX512 static void PaddedPhase(const double *padded, size_t n, const double *taps,
                                           int factor, int r, double *out) {
        double sums[32];
        for (size_t j = 0; j < n; j += 32) {
            __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
            for (int k = 0; k < 2 * Precise_HalfTaps; k++) {
                __m512d hk = _mm512_set1_pd(taps[k]);
                a0 = _mm512_add_pd(a0, _mm512_mul_pd(hk, _mm512_loadu_pd(padded + j + k)));
                a1 = _mm512_add_pd(a1, _mm512_mul_pd(hk, _mm512_loadu_pd(padded + j + k + 8)));
                a2 = _mm512_add_pd(a2, _mm512_mul_pd(hk, _mm512_loadu_pd(padded + j + k + 16)));
                a3 = _mm512_add_pd(a3, _mm512_mul_pd(hk, _mm512_loadu_pd(padded + j + k + 24)));
            }
            _mm512_storeu_pd(sums, a0);
            _mm512_storeu_pd(sums + 8, a1);
            _mm512_storeu_pd(sums + 16, a2);
            _mm512_storeu_pd(sums + 24, a3);
            for (size_t l = 0; l < 32 && j + l < n; l++) {
                out[(j + l) * factor + r] = sums[l];
            }
        }
    }

    // The energies of 8 frames of `frame` points from points, side by side, each summed in
    // order: the frames' next 8 points turned so that a vector holds one point of each frame.
    PRECISE_AVX512 static void Energies(const double *points, size_t frame, double energies[8]) {
        __m512d sum = _mm512_setzero_pd();
        for (size_t j = 0; j < frame; j += 8) {
            size_t left = frame - j;
            __mmask8 in = __mmask8(left >= 8 ? 0xff : (1u << left) - 1);
            __m512d r[8], v[8];
            for (int i = 0; i < 8; i++) {
                r[i] = _mm512_maskz_loadu_pd(in, points + i * frame + j);
            }
            // Lane i of v[k] is point j + k of frame i.
            Transpose(r, v);
            for (size_t k = 0; k < 8 && k < left; k++) {
                sum = _mm512_add_pd(sum, _mm512_mul_pd(v[k], v[k]));
            }
        }
        _mm512_storeu_pd(energies, sum);
    }

    // The lags' points in one load, centred[j] beside them in lane 5: its products there are uu's.
    PRECISE_AVX512 static void Ncc(const double *centred, size_t window, size_t first, int count,
                                   double ncc[5]) {
        __mmask8 lags = __mmask8((1u << count) - 1);
        __m512d vv = _mm512_setzero_pd(), uv = vv;
        const double *lagged = centred + first;
        for (size_t j = 0; j < window; j++) {
            __m512d u = _mm512_set1_pd(centred[j]);
            __m512d v = _mm512_mask_mov_pd(_mm512_maskz_loadu_pd(lags, lagged + j), 0x20, u);
            vv = _mm512_add_pd(vv, _mm512_mul_pd(v, v));
            uv = _mm512_add_pd(uv, _mm512_mul_pd(u, v));
        }
        double sv[8], su[8];
        _mm512_storeu_pd(sv, vv);
        _mm512_storeu_pd(su, uv);
        for (int l = 0; l < count; l++) {
            double den = sqrt(sv[5] * sv[l]);
            ncc[l] = den > 0.0 ? su[l] / den : 0.0;
        }
    }

    // The five shifts side by side: ev and diff of shift s in lane s, and the energy of u in
    // lane 5 of ev (u itself in that lane of v).
    PRECISE_AVX512 static void Shifts(const double *u, size_t window, size_t first, double *energy,
                                      double shifted[5], double differences[5]) {
        __m512d ev = _mm512_setzero_pd(), diff = ev;
        const double *v = u + first;
        for (size_t j = 0; j < window; j++) {
            __m512d uj = _mm512_set1_pd(u[j]);
            __m512d vj = _mm512_mask_mov_pd(_mm512_maskz_loadu_pd(0x1f, v + j), 0x20, uj);
            __m512d d = _mm512_sub_pd(uj, vj);
            ev = _mm512_add_pd(ev, _mm512_mul_pd(vj, vj));
            diff = _mm512_add_pd(diff, _mm512_mul_pd(d, d));
        }
        double evs[8], diffs[8];
        _mm512_storeu_pd(evs, ev);
        _mm512_storeu_pd(diffs, diff);
        *energy = evs[5];
        std::memcpy(shifted, evs, 5 * sizeof(double));
        std::memcpy(differences, diffs, 5 * sizeof(double));
    }

    // v[k] lane i = r[i] lane k: the 8 x 8 transpose (pairs of rows, then pairs of pairs, then
    // the halves).
    PRECISE_AVX512 static inline void Transpose(const __m512d *r, __m512d *v) {
        const __m512i lo = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14);
        const __m512i hi = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
        const __m512i lo2 = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
        const __m512i hi2 = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
        const __m512i lo4 = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
        const __m512i hi4 = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
        __m512d t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_permutex2var_pd(r[i], lo, r[i + 1]);
            t[i + 1] = _mm512_permutex2var_pd(r[i], hi, r[i + 1]);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm512_permutex2var_pd(t[i], lo2, t[i + 2]);
            u[i + 1] = _mm512_permutex2var_pd(t[i + 1], lo2, t[i + 3]);
            u[i + 2] = _mm512_permutex2var_pd(t[i], hi2, t[i + 2]);
            u[i + 3] = _mm512_permutex2var_pd(t[i + 1], hi2, t[i + 3]);
        }
        for (int i = 0; i < 4; i++) {
            v[i] = _mm512_permutex2var_pd(u[i], lo4, u[i + 4]);
            v[i + 4] = _mm512_permutex2var_pd(u[i], hi4, u[i + 4]);
        }
    }

    // The square of Precise_Reversed for middle part `mid`: rows[c] holds, lane by lane, the
    // points k = rev(c) n/8 + 8 mid + lane, each of which goes to n/8 rev(lane) + 8 rev(mid) +
    // c. Transposed, row `lane` holds them in the order of c, and goes to row rev(lane).
    PRECISE_AVX512 static inline void StoreSquare(double *to, size_t n, size_t reversedMid,
                                                  const __m512d *rows) {
        static const int three[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        __m512d v[8];
        Transpose(rows, v);
        for (int row = 0; row < 8; row++) {
            _mm512_storeu_pd(to + size_t(row) * (n / 8) + reversedMid, v[three[row]]);
        }
    }

    // The 8 points of x from `from` that lie below `count`, zeros past it.
    PRECISE_AVX512 static inline __m512d Below(const double *x, size_t from, size_t count) {
        if (from >= count) {
            return _mm512_setzero_pd();
        }
        size_t left = count - from;
        __mmask8 in = __mmask8(left >= 8 ? 0xff : (1u << left) - 1);
        return _mm512_maskz_loadu_pd(in, x + from);
    }

    // Precise_Correlate's first scatter (n at least 64): a's points and then zeros to re, b's
    // to im, each at its bit-reversed place, by whole squares.
    PRECISE_AVX512 static void ScatterPair(const double *a, size_t na, const double *b, size_t nb,
                                           size_t n, int shift, const uint32_t *reversed,
                                           double *re, double *im) {
        static const int three[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (size_t mid = 0; mid < n / 64; mid++) {
            __m512d rowsRe[8], rowsIm[8];
            for (int c = 0; c < 8; c++) {
                size_t k = size_t(three[c]) * (n / 8) + mid * 8;
                rowsRe[c] = Below(a, k, na);
                rowsIm[c] = Below(b, k, nb);
            }
            size_t reversedMid = size_t(reversed[mid] >> (shift + 6)) * 8;
            StoreSquare(re, n, reversedMid, rowsRe);
            StoreSquare(im, n, reversedMid, rowsIm);
        }
    }

    // Precise_Correlate's cross-spectrum at 8 points k from `k`, their mirrors m = n - k
    // (none of them 0) loaded backwards (zero-masked with every lane kept: GCC 12 warns of the
    // plain form's undefined source): the plain loop's products and sums in its order.
    PRECISE_AVX512 static inline void Cross8(const double *zr, const double *zi, size_t n, size_t k,
                                             __m512d *vr, __m512d *vi) {
        const __m512i backwards = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
        const __m512d half = _mm512_set1_pd(0.5);
        __m512d rk = _mm512_loadu_pd(zr + k), ik = _mm512_loadu_pd(zi + k);
        __m512d rm =
            _mm512_maskz_permutexvar_pd(0xff, backwards, _mm512_loadu_pd(zr + (n - k - 7)));
        __m512d im =
            _mm512_maskz_permutexvar_pd(0xff, backwards, _mm512_loadu_pd(zi + (n - k - 7)));
        __m512d ar = _mm512_mul_pd(half, _mm512_add_pd(rk, rm));
        __m512d ai = _mm512_mul_pd(half, _mm512_sub_pd(ik, im));
        __m512d br = _mm512_mul_pd(half, _mm512_add_pd(ik, im));
        __m512d bi = _mm512_mul_pd(half, _mm512_sub_pd(rm, rk));
        *vr = _mm512_add_pd(_mm512_mul_pd(ar, br), _mm512_mul_pd(ai, bi));
        *vi = _mm512_sub_pd(_mm512_mul_pd(ar, bi), _mm512_mul_pd(ai, br));
    }

    // Precise_Correlate's second scatter for the squares from middle part 1 on (n at least 64),
    // where no point is its own mirror's wrap: the square of middle part 0 holds k = 0.
    PRECISE_AVX512 static void ScatterCross(const double *zr, const double *zi, size_t n, int shift,
                                            const uint32_t *reversed, double *re, double *im) {
        static const int three[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (size_t mid = 1; mid < n / 64; mid++) {
            __m512d rowsRe[8], rowsIm[8];
            for (int c = 0; c < 8; c++) {
                Cross8(zr, zi, n, size_t(three[c]) * (n / 8) + mid * 8, &rowsRe[c], &rowsIm[c]);
            }
            size_t reversedMid = size_t(reversed[mid] >> (shift + 6)) * 8;
            StoreSquare(re, n, reversedMid, rowsRe);
            StoreSquare(im, n, reversedMid, rowsIm);
        }
    }
};
#endif

// The dispatch of each routine.

// In place, n a power of two with its factors in table and its points already in their
// bit-reversed places (Precise_Reversed); sign -1 forward, +1 backward (unscaled).
static void Precise_FFT(double *re, double *im, size_t n, int sign, const Precise_Table *table) {
    switch (Machine_Level()) {
#if PRECISE_HAVE_X86
    case Machine_Avx512:
        Precise_Avx512Kernel::Stages(re, im, n, double(sign), table);
        return;
#endif
    default:
        Precise_PortableKernel::Stages(re, im, n, double(sign), table);
        return;
    }
}

static void Precise_Energies(const double *points, size_t frame, double energies[8]) {
    switch (Machine_Level()) {
#if PRECISE_HAVE_X86
    case Machine_Avx512:
        Precise_Avx512Kernel::Energies(points, frame, energies);
        return;
#endif
    default:
        Precise_PortableKernel::Energies(points, frame, energies);
        return;
    }
}

static void Precise_Ncc(const double *centred, size_t window, size_t first, int count,
                        double ncc[5]) {
    switch (Machine_Level()) {
#if PRECISE_HAVE_X86
    case Machine_Avx512:
        Precise_Avx512Kernel::Ncc(centred, window, first, count, ncc);
        return;
#endif
    default:
        Precise_PortableKernel::Ncc(centred, window, first, count, ncc);
        return;
    }
}

static void Precise_Shifts(const double *u, size_t window, size_t first, double *energy,
                           double shifted[5], double differences[5]) {
    switch (Machine_Level()) {
#if PRECISE_HAVE_X86
    case Machine_Avx512:
        Precise_Avx512Kernel::Shifts(u, window, first, energy, shifted, differences);
        return;
#endif
    default:
        Precise_PortableKernel::Shifts(u, window, first, energy, shifted, differences);
        return;
    }
}

// The points less their mean with the taps' reach on either side and the last block of 32's
// overhang, for the AVX-512 phases; null when out of memory.
static double *Precise_Padded(const double *points, size_t n, double mean, bool periodic) {
    size_t count = n + 2 * Precise_HalfTaps + 32;
    double *padded = static_cast<double *>(std::malloc(count * sizeof(double)));
    if (padded == nullptr) {
        return nullptr;
    }
    for (size_t p = 0; p < count; p++) {
        long i = long(p) - (Precise_HalfTaps - 1);
        if (periodic) {
            long m = i % long(n);
            padded[p] = points[m < 0 ? m + long(n) : m] - mean;
        } else {
            padded[p] = i >= 0 && i < long(n) ? points[i] - mean : 0.0;
        }
    }
    return padded;
}

// Upsamples n points by `factor`; the mean is removed first. A loop wraps round; a linear region
// is silent outside. The AVX-512 phases read the points from a padded copy (the same values as
// the plain phase's, point by point); without the memory for it the plain phases do the work.
static void Precise_Upsample(const double *points, size_t n, int factor, bool periodic,
                             double *out) {
    double mean = Precise_Mean(points, n);
    double i0beta = Precise_I0(Precise_Beta);
    double taps[2 * Precise_HalfTaps];
    double *padded = nullptr;
#if PRECISE_HAVE_X86
    if (Machine_Level() == Machine_Avx512) {
        padded = Precise_Padded(points, n, mean, periodic);
    }
#endif
    for (int r = 0; r < factor; r++) {
        Precise_Taps(factor, r, i0beta, taps);
#if PRECISE_HAVE_X86
        if (padded != nullptr) {
            Precise_Avx512Kernel::PaddedPhase(padded, n, taps, factor, r, out);
            continue;
        }
#endif
        Precise_PortableKernel::Phase(points, n, mean, periodic, taps, factor, r, out);
    }
    std::free(padded);
}

static size_t Precise_PowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

// How far table->Reversed[j] is shifted down for a transform of n points.
static int Precise_ReversedShift(size_t n, const Precise_Table *table) {
    int shift = table->Bits;
    for (size_t p = n; p > 1; p >>= 1) {
        shift--;
    }
    return shift;
}

// The square of middle part `mid` (n at least 64): see Precise_Reversed.
template <class Value>
static inline void Precise_ReversedSquare(size_t n, size_t mid, const Precise_Table *table,
                                          double *re, double *im, Value value) {
    static const size_t three[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int shift = Precise_ReversedShift(n, table);
    size_t eighth = n / 8;
    double squareRe[64], squareIm[64];
    for (size_t top = 0; top < 8; top++) {
        for (size_t bottom = 0; bottom < 8; bottom++) {
            size_t k = top * eighth + mid * 8 + bottom;
            double vr, vi;
            value(k, &vr, &vi);
            squareRe[8 * three[bottom] + three[top]] = vr;
            squareIm[8 * three[bottom] + three[top]] = vi;
        }
    }
    size_t reversedMid = size_t(table->Reversed[mid] >> (shift + 6)) * 8;
    for (size_t row = 0; row < 8; row++) {
        std::memcpy(re + row * eighth + reversedMid, squareRe + 8 * row, 8 * sizeof(double));
    }
    for (size_t row = 0; row < 8; row++) {
        std::memcpy(im + row * eighth + reversedMid, squareIm + 8 * row, 8 * sizeof(double));
    }
}

// For every k < n (a power of two, table holding it) value(k, &vr, &vi) gives the point that
// goes to re and im at k's bit-reversed place. From 64 points on, k = n/8 top + 8 mid + bottom
// goes to n/8 rev(bottom) + 8 rev(mid) + rev(top): squares of 8 by 8 over the top and bottom
// bits, 8 cache lines read one after another and 8 written one after another, since lines n/8
// points apart fall in the same set of the cache.
template <class Value>
static inline void Precise_Reversed(size_t n, const Precise_Table *table, double *re, double *im,
                                    Value value) {
    if (n < 64) {
        const uint32_t *reversed = table->Reversed;
        int shift = Precise_ReversedShift(n, table);
        for (size_t k = 0; k < n; k++) {
            double vr, vi;
            value(k, &vr, &vi);
            re[reversed[k] >> shift] = vr;
            im[reversed[k] >> shift] = vi;
        }
        return;
    }
    for (size_t mid = 0; mid < n / 64; mid++) {
        Precise_ReversedSquare(n, mid, table, re, im, value);
    }
}

// r[tau] = sum_{j<na} a_j b_{j+tau} for tau = 0..nr-1, both real, from one transform of a + ib.
// nfft must hold na + nb points. 0, or 1 when out of memory.
static int Precise_Correlate(const double *a, size_t na, const double *b, size_t nb, size_t nfft,
                             double *r, size_t nr) {
    double *buffer = static_cast<double *>(std::malloc(4 * nfft * sizeof(double)));
    const Precise_Table *table = buffer != nullptr ? Precise_TableFor(nfft) : nullptr;
    if (table == nullptr) {
        std::free(buffer);
        return 1;
    }
    double *zr = buffer, *zi = buffer + nfft, *pr = buffer + 2 * nfft, *pi = buffer + 3 * nfft;
    // Each point goes straight to its bit-reversed place, where the stages want it.
    auto pair = [&](size_t j, double *vr, double *vi) {
        *vr = j < na ? a[j] : 0.0;
        *vi = j < nb ? b[j] : 0.0;
    };
    auto cross = [&](size_t k, double *vr, double *vi) {
        size_t m = (nfft - k) & (nfft - 1);
        double ar = 0.5 * (zr[k] + zr[m]), ai = 0.5 * (zi[k] - zi[m]);
        double br = 0.5 * (zi[k] + zi[m]), bi = 0.5 * (zr[m] - zr[k]);
        *vr = ar * br + ai * bi;
        *vi = ar * bi - ai * br;
    };
    bool vectors = false;
#if PRECISE_HAVE_X86
    vectors = Machine_Level() == Machine_Avx512 && nfft >= 64;
#endif
    if (!vectors) {
        Precise_Reversed(nfft, table, zr, zi, pair);
        Precise_FFT(zr, zi, nfft, -1, table);
        Precise_Reversed(nfft, table, pr, pi, cross);
    }
#if PRECISE_HAVE_X86
    if (vectors) {
        // The squares of the plain scatter, 8 points a vector: the square that holds k = 0
        // (middle part 0) the plain way.
        int shift = Precise_ReversedShift(nfft, table);
        Precise_Avx512Kernel::ScatterPair(a, na, b, nb, nfft, shift, table->Reversed, zr, zi);
        Precise_FFT(zr, zi, nfft, -1, table);
        Precise_ReversedSquare(nfft, 0, table, pr, pi, cross);
        Precise_Avx512Kernel::ScatterCross(zr, zi, nfft, shift, table->Reversed, pr, pi);
    }
#endif
    Precise_FFT(pr, pi, nfft, 1, table);
    for (size_t t = 0; t < nr; t++) {
        r[t] = pr[t] / double(nfft);
    }
    std::free(buffer);
    return 0;
}

// YIN's cumulative-mean normalisation of d[0..n], in place.
static void Precise_Normalise(double *d, size_t n) {
    double sum = 0.0;
    d[0] = 1.0;
    for (size_t t = 1; t <= n; t++) {
        sum += d[t];
        double mean = sum / double(t);
        d[t] = mean > 0.0 ? d[t] / mean : 1.0;
    }
}

// d'(tau) for tau = 0..cap over a linear region of `count` points, window count - cap.
static int Precise_Yin(const double *points, size_t count, size_t cap, double *dn) {
    size_t window = count - cap;
    double *centred = static_cast<double *>(std::malloc((2 * count + 1) * sizeof(double)));
    if (centred == nullptr) {
        return 1;
    }
    double *energies = centred + count;
    double mean = Precise_Mean(points, count);
    // The running sum kept in a register: through memory each step would wait on the last store.
    double run = 0.0;
    energies[0] = 0.0;
    for (size_t j = 0; j < count; j++) {
        double v = points[j] - mean;
        centred[j] = v;
        run = run + v * v;
        energies[j + 1] = run;
    }
    // The transform wraps round: r(tau) takes points up to window + tau <= count, so count
    // points hold every lag wanted without a wrapped one.
    if (Precise_Correlate(centred, window, centred, count, Precise_PowerOfTwo(count), dn,
                          cap + 1)) {
        std::free(centred);
        return 1;
    }
    double e0 = energies[window];
    dn[0] = 0.0;
    for (size_t t = 1; t <= cap; t++) {
        double d = e0 + (energies[window + t] - energies[t]) - 2.0 * dn[t];
        dn[t] = d > 0.0 ? d : 0.0;
    }
    std::free(centred);
    Precise_Normalise(dn, cap);
    return 0;
}

// d'(tau) for tau = 0..loop over a loop of `loop` points played round and round: d(loop) = 0.
static int Precise_Circular(const double *points, size_t loop, double *dn) {
    double *centred = static_cast<double *>(std::calloc(loop, sizeof(double)));
    if (centred == nullptr) {
        return 1;
    }
    double mean = Precise_Mean(points, loop);
    for (size_t j = 0; j < loop; j++) {
        centred[j] = points[j] - mean;
    }
    int failed =
        Precise_Correlate(centred, loop, centred, loop, Precise_PowerOfTwo(2 * loop), dn, loop + 1);
    std::free(centred);
    if (failed) {
        return 1;
    }
    double r0 = dn[0] + dn[loop];
    // From the top down: R(tau) needs r(loop - tau) while it is still the linear correlation.
    for (size_t t = 1; 2 * t <= loop; t++) {
        double rt = dn[t] + dn[loop - t];
        double d = 2.0 * (r0 - rt);
        dn[t] = dn[loop - t] = d > 0.0 ? d : 0.0;
    }
    dn[0] = 0.0;
    dn[loop] = 0.0;
    Precise_Normalise(dn, loop);
    return 0;
}

// The vertex of the parabola through three points: its offset (within +-0.5) and value; none
// (offset 0, the middle value) when it does not open downwards.
static void Precise_Parabolic(double ym1, double y0, double yp1, double *offset, double *value) {
    double den = ym1 - 2.0 * y0 + yp1;
    if (den >= 0.0) {
        *offset = 0.0;
        *value = y0;
        return;
    }
    double vertex = 0.5 * (ym1 - yp1) / den;
    vertex = vertex < -0.5 ? -0.5 : (vertex > 0.5 ? 0.5 : vertex);
    *offset = vertex;
    *value = y0 - 0.25 * (ym1 - yp1) * vertex;
}

static void Precise_RefineMin(const double *dn, size_t n, size_t t, double *period, double *value) {
    if (t > 0 && t + 1 < n) {
        double offset, least;
        Precise_Parabolic(-dn[t - 1], -dn[t], -dn[t + 1], &offset, &least);
        *period = double(t) + offset;
        *value = -least;
        return;
    }
    *period = double(t);
    *value = dn[t];
}

// A candidate period: its lag in the d' it was found in, refined, its d', its integer lag.
struct Precise_Pick {
    double T, V;
    size_t Lag;
};

// The least d' in lags [lo, hi] of dn[0..n), refined by a parabola. False when the span is empty.
static bool Precise_LocalMin(const double *dn, size_t n, double lo, double hi, Precise_Pick *pick) {
    double low = floor(lo), high = ceil(hi);
    if (low < 1.0) {
        low = 1.0;
    }
    if (high > double(n - 1)) {
        high = double(n - 1);
    }
    if (high < low) {
        return false;
    }
    size_t best = size_t(low);
    for (size_t k = best + 1; k <= size_t(high); k++) {
        if (dn[k] < dn[best]) {
            best = k;
        }
    }
    Precise_RefineMin(dn, n, best, &pick->T, &pick->V);
    if (pick->V < 0.0) {
        pick->V = 0.0;
    }
    pick->Lag = best;
    return true;
}

// Plain YIN: the first dip below the threshold from tau_min on, walked down to its bottom; else
// the global minimum.
static size_t Precise_YinPick(const double *dn, size_t n, size_t tmin) {
    size_t t = tmin > 2 ? tmin : 2;
    for (; t + 1 < n; t++) {
        if (dn[t] < Precise_ThYin) {
            while (t + 1 < n && dn[t + 1] < dn[t]) {
                t++;
            }
            return t;
        }
    }
    size_t lo = tmin > 2 ? tmin : 2;
    if (lo > n - 1) {
        lo = n - 1;
    }
    size_t best = lo;
    for (size_t k = lo + 1; k < n; k++) {
        if (dn[k] < dn[best]) {
            best = k;
        }
    }
    return best;
}

// Where the sustain starts: past the loudest 10 ms frame and the attack, at most 40 % in. The
// frames go eight at a time through the kernels, the last few one by one.
static size_t Precise_SustainStart(const double *points, size_t length, double rate) {
    size_t frame = size_t(rate * 0.010);
    if (frame < 16) {
        frame = 16;
    }
    size_t frames = length / frame;
    if (frames < 4) {
        return 0;
    }
    size_t loudest = 0, grouped = frames / 8 * 8;
    double most = -1.0, energies[8];
    for (size_t i = 0; i < frames; i++) {
        double energy = 0.0;
        if (i < grouped) {
            if (i % 8 == 0) {
                Precise_Energies(points + i * frame, frame, energies);
            }
            energy = energies[i % 8];
        } else {
            for (size_t j = i * frame; j < (i + 1) * frame; j++) {
                energy += points[j] * points[j];
            }
        }
        energy = sqrt(energy / double(frame));
        if (energy > most) {
            most = energy;
            loudest = i;
        }
    }
    size_t start = (loudest + 1) * frame + size_t(rate * Precise_SkipSeconds);
    size_t cap = size_t(0.4 * double(length));
    return start < cap ? start : cap;
}

// The period `seed` refined over points[0..count) at ever longer lags m*T (m = 1, 8, 64, ...,
// then the most periods that half the span holds), where a fraction of a point is a small
// fraction of the lag. False when not even one lag fits (or out of memory); else the period and
// its correlation.
static bool Precise_LongLag(const double *points, size_t count, double seed, double *period,
                            double *ncc) {
    double *centred = static_cast<double *>(std::malloc((count ? count : 1) * sizeof(double)));
    if (centred == nullptr) {
        return false;
    }
    double mean = Precise_Mean(points, count);
    for (size_t j = 0; j < count; j++) {
        centred[j] = points[j] - mean;
    }
    bool found = false;
    double t = seed;
    long most = long(floor((double(count) / 2.0) / seed));
    for (long m = 1; m >= 1;) {
        long lag = long(nearbyint(double(m) * t));
        long window = long(count) - lag - 3;
        long least = long(t) > 8 ? long(t) : 8;
        if (window < least) {
            break;
        }
        long first = lag - 2 > 1 ? lag - 2 : 1;
        double correlations[5] = {0, 0, 0, 0, 0};
        int lags = int(lag + 2 - first + 1), best = 0;
        Precise_Ncc(centred, size_t(window), size_t(first), lags, correlations);
        for (int l = 1; l < lags; l++) {
            if (correlations[l] > correlations[best]) {
                best = l;
            }
        }
        double offset = 0.0, peak = correlations[best];
        if (best > 0 && best < lags - 1) {
            Precise_Parabolic(correlations[best - 1], correlations[best], correlations[best + 1],
                              &offset, &peak);
        }
        t = (double(first + best) + offset) / double(m);
        *ncc = peak;
        found = true;
        if (m >= most) {
            break;
        }
        m = m * 8 < most ? m * 8 : most;
    }
    std::free(centred);
    *period = t;
    return found;
}

static void Precise_Sort(double *v, int n) {
    for (int i = 1; i < n; i++) {
        double key = v[i];
        int j = i - 1;
        for (; j >= 0 && v[j] > key; j--) {
            v[j + 1] = v[j];
        }
        v[j + 1] = key;
    }
}

static double Precise_Median(double *v, int n) {
    Precise_Sort(v, n);
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The period of each of up to 8 frames of the n points against `period`, in cents, at a lag of
// whole periods spanning 16 points or more; a frame whose least difference is on the edge or poor
// is left out.
static int Precise_Spread(const double *points, size_t n, double period, double *cents, int most) {
    double periods = ceil(16.0 / period);
    if (periods < 1.0) {
        periods = 1.0;
    }
    double lag = periods * period;
    double longest = 4.0 * lag + 8.0;
    double eighth = double(n / Precise_Frames);
    size_t frame = size_t(longest > eighth ? longest : eighth);
    if (n < 3 * frame) {
        return 0;
    }
    long whole = long(nearbyint(lag));
    size_t window = frame - size_t(whole) - 3;
    int count = 0;
    for (size_t i = 0; i + frame <= n && count < most; i += frame) {
        double eu, evs[5], diffs[5];
        Precise_Shifts(points + i, window, size_t(whole) - 2, &eu, evs, diffs);
        double measure[5];
        int k = 0;
        for (int s = 0; s < 5; s++) {
            double den = eu + evs[s];
            measure[s] = den > 0.0 ? diffs[s] / den : 1.0;
            if (measure[s] < measure[k]) {
                k = s;
            }
        }
        if (k > 0 && k < 4 && measure[k] < 0.3) {
            double offset, value;
            Precise_Parabolic(-measure[k - 1], -measure[k], -measure[k + 1], &offset, &value);
            cents[count++] = 1200.0 * log2(lag / (double(whole - 2 + k) + offset));
        }
    }
    return count;
}

static void Precise_Reject(const Precise_Input *input, Precise_Result *result) {
    result->Accepted = false;
    result->Freq = 0.0;
    result->UncertaintyCents = 0.0;
    result->DPrime = 1.0;
    result->Inharmonicity = 0.0;
    result->Unsure = true;
    result->OctaveChanged = !(input->Bin > 0.0);
}

// How a step that can end the estimate ended.
enum { Precise_Found = 0, Precise_NoMemory = 1, Precise_NoPeriod = 2 };

// The block of points the period is read from: a short loop as it plays, round and round; else
// a stretch of the sustain.
struct Precise_Block {
    size_t Start;
    size_t End;
    bool Circular;
    size_t Sustain; // where the sustain starts, for its drift
};

// The block; false when it is silence or a constant, with no period to find.
static bool Precise_FindBlock(const Precise_Input *input, Precise_Block *block) {
    const double *points = input->Points;
    size_t length = input->Length;
    block->Circular = false;
    block->Sustain = Precise_SustainStart(points, length, input->Rate);
    size_t start, end;
    if (input->HasLoop && input->LoopStart < input->LoopEnd && input->LoopEnd <= length &&
        input->LoopEnd - input->LoopStart >= Precise_MinLoop) {
        start = input->LoopStart;
        end = input->LoopEnd;
        if (end - start <= Precise_CircularMax) {
            block->Circular = true;
        } else if (end - start > Precise_MaxRegion) {
            end = start + Precise_MaxRegion;
        }
    } else {
        start = block->Sustain;
        end = length;
        if (end - start > Precise_MaxRegion) {
            end = start + Precise_MaxRegion;
        }
        if (end - start < 32) {
            start = 0;
            end = length;
        }
    }
    block->Start = start;
    block->End = end;
    double mean = Precise_Mean(points + start, end - start), energy = 0.0;
    for (size_t j = start; j < end; j++) {
        energy += (points[j] - mean) * (points[j] - mean);
    }
    return energy > 0.0 && std::isfinite(energy);
}

// The exact analysis's answer as the estimate starts from it, and the upsampling it asks for.
struct Precise_Anchor {
    bool Anchored;
    double Period; // the exact analysis's period in points, 0 without an anchor
    double Rel;    // the candidates' half-width
    int Factor;    // the upsampling
};

static Precise_Anchor Precise_Anchoring(const Precise_Input *input) {
    double rate = input->Rate;
    double bin = input->Bin;
    double anchorFreq = input->N > 0 ? bin * rate / double(input->N) : 0.0;
    Precise_Anchor anchor;
    anchor.Anchored = bin > 0.0 && anchorFreq > Precise_FLo * 1.01 && std::isfinite(anchorFreq);
    anchor.Period = anchor.Anchored ? rate / anchorFreq : 0.0;
    anchor.Rel = Precise_Window + (anchor.Anchored ? 0.5 / bin : 0.0);
    double reference = anchor.Anchored ? anchor.Period : rate / Precise_FHi * 2.0;
    double up = ceil(Precise_UpTarget / reference);
    anchor.Factor = int(up > Precise_UpMax ? Precise_UpMax : (up < 1.0 ? 1.0 : up));
    return anchor;
}

// YIN's d' over the block, in upsampled lags.
struct Precise_Lags {
    double *Dn; // d'(0 .. Count - 1), malloc'd
    size_t Count;
    double TauMin;
    double TauMax;
    double Window; // the points each lag compares
    double Period; // the anchor's period in upsampled points
    bool Circular; // over a loop played round and round, Count - 1 points
};

// The longest lag of a linear region of `count` upsampled points; 0 when it cannot hold a period.
static size_t Precise_LinearCap(size_t count, double tmin, const Precise_Anchor *anchor,
                                double period, double rate) {
    double cap = double(count / 2);
    double low = double(anchor->Factor) * rate / 20.0;
    if (anchor->Anchored) {
        low = 5.5 * period * (1.0 + anchor->Rel);
        if (low < 2.2 * period) {
            low = 2.2 * period;
        }
    }
    long tau = long(cap < low ? cap : low);
    if (tau < long(tmin) + 3) {
        tau = long(tmin) + 3;
    }
    if (tau >= long(count)) {
        tau = long(count) - 2;
    }
    return tau < 3 ? 0 : size_t(tau);
}

// d' of the block's points, `count` of them from `signal`: over the loop played round and round
// or over a linear region.
static int Precise_Difference(const double *signal, size_t count, bool circular, double tmin,
                              const Precise_Anchor *anchor, double rate, Precise_Lags *lags) {
    size_t cap = count;
    if (!circular) {
        cap = Precise_LinearCap(count, tmin, anchor, lags->Period, rate);
        if (cap == 0) {
            return Precise_NoPeriod; // too short to hold a period
        }
    }
    lags->Count = cap + 1;
    lags->Dn = static_cast<double *>(std::malloc(lags->Count * sizeof(double)));
    if (lags->Dn == nullptr) {
        return Precise_NoMemory;
    }
    int failed = circular ? Precise_Circular(signal, count, lags->Dn)
                          : Precise_Yin(signal, count, cap, lags->Dn);
    if (failed) {
        std::free(lags->Dn);
        return Precise_NoMemory;
    }
    lags->TauMax = double(cap);
    lags->Window = circular ? double(count) : double(count - cap);
    lags->Circular = circular;
    return Precise_Found;
}

// The periods the block holds: the block upsampled where its period is short, then d'.
static int Precise_Periods(const Precise_Input *input, Precise_Block *block,
                           const Precise_Anchor *anchor, Precise_Lags *lags) {
    int factor = anchor->Factor;
    if (factor > 1 && block->End - block->Start > Precise_MaxRegion) {
        block->Circular = false;
        block->End = block->Start + Precise_MaxRegion;
    }
    size_t n = block->End - block->Start;
    const double *signal = input->Points + block->Start;
    double *upsampled = nullptr;
    size_t count = n;
    lags->Period = anchor->Period;
    if (factor > 1) {
        upsampled = static_cast<double *>(std::malloc(n * factor * sizeof(double)));
        if (upsampled == nullptr) {
            return Precise_NoMemory;
        }
        Precise_Upsample(signal, n, factor, block->Circular, upsampled);
        signal = upsampled;
        count = n * factor;
        // The filter rings at a linear region's ends.
        if (!block->Circular && count > 64 * size_t(factor)) {
            signal += 8 * factor;
            count -= 16 * factor;
        }
        lags->Period *= factor;
    }
    double tmin = 0.95 * input->Rate / Precise_FHi;
    lags->TauMin = (tmin > 2.0 ? tmin : 2.0) * factor;
    int found =
        Precise_Difference(signal, count, block->Circular, lags->TauMin, anchor, input->Rate, lags);
    std::free(upsampled);
    return found;
}

// The candidate at q times the anchor's period.
static bool Precise_Candidate(const Precise_Lags *lags, double rel, double q, Precise_Pick *pick) {
    double period = lags->Period * q;
    double lo = period / (1.0 + rel), hi = period * (1.0 + rel);
    if (lo > lags->TauMax || hi < lags->TauMin) {
        return false;
    }
    return Precise_LocalMin(lags->Dn, lags->Count, lo > lags->TauMin ? lo : lags->TauMin,
                            hi < lags->TauMax ? hi : lags->TauMax, pick);
}

// The octave check about the anchor: a higher candidate that is as periodic wins, a lower one
// only when the exact analysis's period is poor. False when the anchor's own candidate is kept.
static bool Precise_AnchoredPick(const Precise_Lags *lags, double rel, double thUp,
                                 Precise_Pick *pick, bool *picked) {
    static const double ups[] = {1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2};
    static const double downs[] = {2, 3, 4, 5};
    Precise_Pick own;
    bool hasOwn = Precise_Candidate(lags, rel, 1.0, &own);
    for (double q : ups) {
        Precise_Pick candidate;
        if (Precise_Candidate(lags, rel, q, &candidate) && candidate.V < thUp &&
            (!hasOwn || candidate.V <= Precise_UpRatio * own.V + Precise_UpEps)) {
            *pick = candidate;
            *picked = true;
            return true;
        }
    }
    if (!hasOwn || own.V > Precise_ThKeep) {
        for (double q : downs) {
            Precise_Pick candidate;
            if (Precise_Candidate(lags, rel, q, &candidate) && candidate.V < Precise_ThDown) {
                *pick = candidate;
                *picked = true;
                return true;
            }
        }
    }
    if (hasOwn) {
        *pick = own;
        *picked = true;
        return false;
    }
    return true;
}

// YIN's own answer: the first lag that is periodic enough, else the most periodic.
static void Precise_YinAnswer(const Precise_Lags *lags, Precise_Pick *pick) {
    pick->Lag = Precise_YinPick(lags->Dn, lags->Count, size_t(ceil(lags->TauMin)));
    Precise_RefineMin(lags->Dn, lags->Count, pick->Lag, &pick->T, &pick->V);
    if (pick->V < 0.0) {
        pick->V = 0.0;
    }
}

// The period's octave or harmonic about the anchor. False when no candidate about it is
// periodic enough, and YIN has to answer instead; *octave is then left alone.
static bool Precise_OctaveCheck(Precise_Lags *lags, const Precise_Anchor *anchor,
                                Precise_Pick *pick, bool *octave) {
    bool picked = false;
    if (anchor->Anchored) {
        *octave = Precise_AnchoredPick(lags, anchor->Rel, Precise_ThUp, pick, &picked);
        // The candidates reach a sixth of the anchor's period: an anchor on a subharmonic
        // several octaves down leaves the decision short of the fundamental, so it runs again
        // about each shorter period it takes.
        double anchored = lags->Period;
        for (int round = 0; *octave && picked && pick->T < anchored && round < Precise_Rounds;
             round++) {
            lags->Period = pick->T;
            bool again = false;
            Precise_Pick higher;
            if (!Precise_AnchoredPick(lags, Precise_Window, Precise_ThUp, &higher, &again) ||
                !again || !(higher.T < pick->T)) {
                break;
            }
            *pick = higher;
        }
        lags->Period = anchored;
    }
    return picked;
}

// YIN's answer, and the decision run again about it: YIN can settle on a far multiple of a
// weak fundamental's period, so the higher candidates are let in up to a d' of 0.25, and the
// decision runs about each shorter period it takes until it keeps its own.
static void Precise_YinAgain(Precise_Lags *lags, Precise_Pick *pick) {
    Precise_YinAnswer(lags, pick);
    double anchored = lags->Period;
    for (int round = 0; round < Precise_Rounds; round++) {
        lags->Period = pick->T;
        bool picked = false;
        Precise_Pick higher;
        if (!Precise_AnchoredPick(lags, Precise_Window, Precise_ThUpAgain, &higher, &picked) ||
            !picked || !(higher.T < pick->T)) {
            break;
        }
        *pick = higher;
    }
    lags->Period = anchored;
}

// The difference of a loop played round at whole divisions of it: the loop's d' undone to its
// d(tau) (d'(1) = 1 sets the scale), then read at n / m by the periodic sinc, exact for the
// band-limited loop where a fractional lag's parabola is not. Each over the mean of d.
// Precise_NoPeriod when d cannot be undone.
static int Precise_Divisions(const Precise_Lags *lags, const int *m, int count, double *at) {
    size_t n = lags->Count - 1;
    double *d = static_cast<double *>(std::malloc(n * sizeof(double)));
    if (d == nullptr) {
        return Precise_NoMemory;
    }
    d[0] = 0.0;
    double sum = 0.0;
    bool ok = n >= 4;
    for (size_t t = 1; t < n && ok; t++) {
        double v = lags->Dn[t];
        d[t] = t == 1 ? 1.0 : v * sum / (double(t) - v);
        sum += d[t];
        ok = std::isfinite(d[t]) && d[t] >= 0.0 && sum > 0.0;
    }
    double mean = sum / double(n);
    // sin(pi (s - t)) = (-1)^t sin(pi s); the angle pi (s - t) / n turned by a fixed step.
    double stepCos = cos(M_PI / double(n)), stepSin = sin(M_PI / double(n));
    for (int i = 0; i < count && ok; i++) {
        double s = double(n) / double(m[i]);
        if (fabs(s - nearbyint(s)) < 1e-9) {
            size_t lag = size_t(nearbyint(s));
            at[i] = lag < n ? d[lag] / mean : 0.0; // a whole lag; the loop's length repeats
            continue;
        }
        double top = sin(M_PI * s), c = cos(M_PI * s / double(n)), sn = sin(M_PI * s / double(n));
        double value = 0.0;
        for (size_t t = 0; t < n; t++) {
            double below = n % 2 ? sn : sn / c;
            value += d[t] * ((t % 2 ? -top : top) / (double(n) * below));
            double turned = c * stepCos + sn * stepSin;
            sn = sn * stepCos - c * stepSin;
            c = turned;
        }
        at[i] = value / mean;
    }
    std::free(d);
    return ok ? Precise_Found : Precise_NoPeriod;
}

// A loop played round repeats exactly at its own period, so where the pick divides it a whole
// number of times, a division by fewer that repeats where the pick's does not (the test for as
// periodic, turned round) is the period: a weak odd partial is still a partial. 1 when out of
// memory.
static int Precise_LoopOctave(const Precise_Lags *lags, Precise_Pick *pick) {
    if (!lags->Circular || !(pick->T > 0.0)) {
        return 0;
    }
    double n = double(lags->Count - 1);
    double whole = nearbyint(n / pick->T);
    if (whole < 2.0 || whole > 64.0 || fabs(n / pick->T - whole) >= Precise_Snap) {
        return 0;
    }
    int m = int(whole);
    for (int round = 0; round < Precise_Rounds; round++) {
        static const int qs[] = {2, 3};
        int tried[3] = {m, 0, 0}, count = 1;
        for (int q : qs) {
            if (m % q == 0) {
                tried[count++] = m / q;
            }
        }
        double at[3];
        int read = count > 1 ? Precise_Divisions(lags, tried, count, at) : Precise_NoPeriod;
        if (read == Precise_NoMemory) {
            return 1;
        }
        if (read != Precise_Found) {
            break;
        }
        int next = 0;
        for (int i = 1; i < count && next == 0; i++) {
            if (at[i] < Precise_ThUp && at[0] > Precise_UpRatio * at[i] + Precise_UpEps) {
                next = tried[i];
            }
        }
        if (next == 0) {
            break;
        }
        m = next;
    }
    if (double(m) != whole) {
        size_t lag = size_t(nearbyint(n / m));
        Precise_RefineMin(lags->Dn, lags->Count, lag < lags->Count - 1 ? lag : lags->Count - 1,
                          &pick->T, &pick->V);
        pick->T = n / m;
        pick->Lag = lag;
        pick->V = pick->V < 0.0 ? 0.0 : pick->V;
    }
    return 0;
}

// d' between whole lags read by the Kaiser-windowed sinc over the 32 lags about t (d is as
// band-limited as the points), where the lags' parabola reads a bright tone's minimum high half
// a point off a whole lag. NaN where the taps leave the lags.
static double Precise_Between(const Precise_Lags *lags, double t) {
    long first = long(floor(t)) - Precise_HalfTaps + 1;
    if (first < 1 || first + 2 * Precise_HalfTaps > long(lags->Count)) {
        return NAN;
    }
    double i0beta = Precise_I0(Precise_Beta), value = 0.0;
    for (long j = first; j < first + 2 * Precise_HalfTaps; j++) {
        double x = t - double(j);
        double w = x / (Precise_HalfTaps + 0.5);
        w = 1.0 - w * w;
        w = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
        double sinc = x == 0.0 ? 1.0 : sin(M_PI * x) / (M_PI * x);
        value += lags->Dn[j] * sinc * Precise_I0(Precise_Beta * sqrt(w)) / i0beta;
    }
    return value;
}

static double Precise_Peak(const double *power, size_t lo, size_t hi, double least);
static int Precise_Power(const double *points, size_t n, double *power);

// Whether the sustain's spectrum holds a partial of `freq` below `below` (found as the stretched
// fit finds one); 0, or 1 when out of memory.
static int Precise_PartialBelow(const Precise_Input *input, const Precise_Block *block, double freq,
                                double below, bool *found) {
    *found = false;
    size_t start = block->Sustain, available = input->Length - block->Sustain;
    size_t n = Precise_StretchPoints;
    while (n > available) {
        n >>= 1;
    }
    if (n < 1024 || double(n) < 8.0 * input->Rate / freq) {
        return 0;
    }
    double *power = static_cast<double *>(std::malloc(n / 2 * sizeof(double)));
    if (power == nullptr || Precise_Power(input->Points + start, n, power) != 0) {
        std::free(power);
        return 1;
    }
    double most = 0.0, binHz = input->Rate / double(n);
    for (size_t j = 1; j < n / 2; j++) {
        most = power[j] > most ? power[j] : most;
    }
    double half = 0.25 * freq / binHz;
    half = half < 2.0 ? 2.0 : half;
    for (int k = 1; k * freq < below * (1.0 - 0.25 / k) && !*found; k++) {
        double centre = k * freq / binHz;
        if (centre + half >= double(n / 2) - 1.0) {
            break;
        }
        size_t lo = centre - half < 1.0 ? 1 : size_t(centre - half);
        *found = Precise_Peak(power, lo, size_t(centre + half), most * 1e-6) > 0.0;
    }
    std::free(power);
    return 0;
}

// The same turned-round test over a linear region, on d' read between the lags: an octave or a
// twelfth below the pick that repeats where the pick does not is the period, where the
// spectrum holds a partial of it below the pick's fundamental. (A bar's partials at 1, 3 and
// 6.3 times its first repeat better at three periods than at one, 6.3 nearly meeting 19 thirds,
// though nothing sounds below the first.) 1 when out of memory.
static int Precise_LinearOctave(const Precise_Input *input, const Precise_Block *block, int factor,
                                Precise_Lags *lags, Precise_Pick *pick) {
    if (lags->Circular) {
        return 0;
    }
    double anchored = lags->Period;
    for (int round = 0; round < Precise_Rounds; round++) {
        static const double qs[] = {2, 3};
        double own = Precise_Between(lags, pick->T);
        bool lower = false;
        lags->Period = pick->T;
        for (double q : qs) {
            Precise_Pick candidate;
            if (!lower && Precise_Candidate(lags, Precise_Window, q, &candidate)) {
                double v = Precise_Between(lags, candidate.T);
                bool partial = false;
                if (v < Precise_ThUp && own > Precise_UpRatio * v + Precise_UpEps &&
                    Precise_PartialBelow(input, block, input->Rate * factor / candidate.T,
                                         input->Rate * factor / pick->T, &partial) != 0) {
                    lags->Period = anchored;
                    return 1;
                }
                if (partial) {
                    *pick = candidate;
                    lower = true;
                }
            }
        }
        if (!lower) {
            break;
        }
    }
    lags->Period = anchored;
    return 0;
}

// The period refined from the octave check's: a loop plays at its own length, so whole periods
// in it give its exact pitch; a linear region's period is read at long lags.
static double Precise_Refine(const Precise_Input *input, const Precise_Block *block, int factor,
                             const Precise_Pick *pick, double coarse) {
    double period = coarse;
    if (block->Circular) {
        double loop = double(block->End - block->Start);
        if (double(pick->Lag) >= factor * loop - 1.0 && period > loop - 1.0 / factor) {
            period = loop;
        }
        double periods = loop / period;
        double whole = nearbyint(periods);
        if (whole < 1.0) {
            whole = 1.0;
        }
        if (fabs(periods - whole) < Precise_Snap) {
            period = loop / whole;
        }
        return period;
    }
    size_t start = block->Start;
    size_t length = input->Length;
    size_t end = start + Precise_SustainSpan < length ? start + Precise_SustainSpan : length;
    double fine, ncc;
    if (Precise_LongLag(input->Points + start, end - start, period, &fine, &ncc) && ncc > 0.5 &&
        fabs(fine / period - 1.0) < 0.02) {
        period = fine;
    }
    return period;
}

// The uncertainty in cents: a floor, the fine step, the period's drift over the sustain, and for
// a loop how far the sustain's own period lies from it.
static double Precise_Uncertainty(const Precise_Input *input, const Precise_Block *block,
                                  double coarse, double period) {
    double sum = 0.25;
    double step = 1200.0 * log2(coarse / period);
    sum += step * step;
    size_t length = input->Length;
    size_t start = block->Sustain;
    size_t end = start + Precise_SustainSpan < length ? start + Precise_SustainSpan : length;
    const double *sustain = input->Points + start;
    double cents[16], spread[16];
    int frames = Precise_Spread(sustain, end - start, period, cents, 16);
    if (frames >= 3) {
        double median = Precise_Median(cents, frames);
        for (int i = 0; i < frames; i++) {
            spread[i] = fabs(cents[i] - median);
        }
        double mad = 1.4826 * Precise_Median(spread, frames);
        sum += mad * mad + median * median;
    } else {
        sum += 25.0; // too short to see the drift
    }
    if (block->Circular && double(end - start) > 3.0 * period) {
        double heard, ncc;
        if (Precise_LongLag(sustain, end - start, period, &heard, &ncc) && ncc > 0.5 &&
            fabs(heard / period - 1.0) < 0.02) {
            double off = 1200.0 * log2(period / heard);
            sum += off * off;
        }
    }
    return sqrt(sum);
}

// The strongest bin of power[lo..hi], a local peak, refined by a parabola on its log; 0 when none.
static double Precise_Peak(const double *power, size_t lo, size_t hi, double least) {
    size_t best = lo;
    for (size_t j = lo; j <= hi; j++) {
        best = power[j] > power[best] ? j : best;
    }
    if (best == lo || best == hi || !(power[best] > least)) {
        return 0.0;
    }
    double offset, value;
    Precise_Parabolic(log(power[best - 1] + 1e-300), log(power[best]),
                      log(power[best + 1] + 1e-300), &offset, &value);
    return double(best) + offset;
}

// f0^2 and f0^2 B of the least-squares line through (k^2, (f_k / k)^2); false when degenerate.
static bool Precise_StretchLine(const double *f, const int *k, int count, double *a, double *b) {
    double mx = 0.0, my = 0.0;
    for (int i = 0; i < count; i++) {
        mx += double(k[i] * k[i]) / count;
        my += (f[i] / k[i]) * (f[i] / k[i]) / count;
    }
    double sxy = 0.0, sxx = 0.0;
    for (int i = 0; i < count; i++) {
        double dx = double(k[i] * k[i]) - mx;
        sxy += dx * ((f[i] / k[i]) * (f[i] / k[i]) - my);
        sxx += dx * dx;
    }
    if (!(sxx > 0.0)) {
        return false;
    }
    *b = sxy / sxx;
    *a = my - *b * mx;
    return *a > 0.0;
}

// The rms distance in cents of the partials from k f0 sqrt(1 + B k^2).
static double Precise_StretchResidual(const double *f, const int *k, int count, double f0,
                                      double stretch) {
    double sum = 0.0;
    for (int i = 0; i < count; i++) {
        double c = 1200.0 * log2(f[i] / (k[i] * f0 * sqrt(1.0 + stretch * k[i] * k[i])));
        sum += c * c;
    }
    return sqrt(sum / count);
}

// The partials of the sustain's spectrum, each looked for where the fit so far puts it; how
// many were found.
static int Precise_FindPartials(const double *power, size_t n, double binHz, double freq, double *f,
                                int *k) {
    double most = 0.0;
    for (size_t j = 1; j < n / 2; j++) {
        most = power[j] > most ? power[j] : most;
    }
    double f0 = freq, stretch = 0.0;
    int count = 0;
    for (int h = 1; h <= Precise_Partials; h++) {
        double centre = h * f0 * sqrt(1.0 + stretch * h * h) / binHz;
        double half = 0.25 * freq / binHz;
        half = half < 2.0 ? 2.0 : half;
        if (centre + half >= double(n / 2) - 1.0) {
            break;
        }
        size_t lo = centre - half < 1.0 ? 1 : size_t(centre - half);
        double peak = Precise_Peak(power, lo, size_t(centre + half), most * 1e-6);
        if (peak > 0.0) {
            f[count] = peak * binHz;
            k[count++] = h;
        }
        double a, b;
        if (count >= 3 && Precise_StretchLine(f, k, count, &a, &b) && b >= 0.0) {
            f0 = sqrt(a);
            stretch = b / a;
        }
    }
    return count;
}

// What the stretched fit's transform of n points (a power of two) needs beside the FFT's
// factors: its Hann window, and cos and sin of 2 pi k / n for k < n / 2, which turn the
// transform of n / 2 points that holds the real points two by two into the n points'. One slot
// per size 2^bits, kept as the tables are (set once by compare-and-swap, never changed or
// freed): the window's cosines cost more than the transform they weight.
struct Precise_Spectrum {
    const double *Window; // n points
    const double *Cos;    // n / 2 each
    const double *Sin;
};
static std::atomic<double *> Precise_Spectra[32];

// The window and factors of n points; false when out of memory.
static bool Precise_SpectrumFor(size_t n, Precise_Spectrum *spectrum) {
    int bits = 0;
    while ((size_t(1) << bits) < n) {
        bits++;
    }
    double *kept = Precise_Spectra[bits].load(std::memory_order_acquire);
    if (kept == nullptr) {
        double *made = static_cast<double *>(std::malloc(2 * n * sizeof(double)));
        if (made == nullptr) {
            return false;
        }
        for (size_t j = 0; j < n; j++) {
            made[j] = 0.5 - 0.5 * cos(2.0 * M_PI * double(j) / double(n));
        }
        for (size_t k = 0; k < n / 2; k++) {
            made[n + k] = cos(2.0 * M_PI * double(k) / double(n));
            made[n + n / 2 + k] = sin(2.0 * M_PI * double(k) / double(n));
        }
        kept = made;
        double *expected = nullptr;
        if (!Precise_Spectra[bits].compare_exchange_strong(
                expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
            std::free(made);
            kept = expected;
        }
    }
    *spectrum = {kept, kept + n, kept + n + n / 2};
    return true;
}

// The power of bins 0 .. n/2 - 1 of the Hann-windowed n points (less their mean, a power of two
// from 1024), from one transform of n / 2 points: point j of it is x(2j) + i x(2j + 1). 1 when
// out of memory.
static int Precise_Power(const double *points, size_t n, double *power) {
    size_t m = n / 2;
    double *buffer = static_cast<double *>(std::malloc(2 * m * sizeof(double)));
    const Precise_Table *table = buffer != nullptr ? Precise_TableFor(m) : nullptr;
    Precise_Spectrum spectrum;
    if (table == nullptr || !Precise_SpectrumFor(n, &spectrum)) {
        std::free(buffer);
        return 1;
    }
    double *re = buffer, *im = buffer + m;
    double mean = Precise_Mean(points, n);
    const double *window = spectrum.Window;
    Precise_Reversed(m, table, re, im, [&](size_t j, double *vr, double *vi) {
        *vr = (points[2 * j] - mean) * window[2 * j];
        *vi = (points[2 * j + 1] - mean) * window[2 * j + 1];
    });
    Precise_FFT(re, im, m, -1, table);
    // X(k) = E + e^(-2 pi i k / n) O, E and O the transforms of the even and odd points:
    // E = (Z(k) + conj Z(m - k)) / 2, O = (Z(k) - conj Z(m - k)) / 2i.
    for (size_t k = 0; k < m; k++) {
        size_t c = (m - k) & (m - 1);
        double er = 0.5 * (re[k] + re[c]), ei = 0.5 * (im[k] - im[c]);
        double odr = 0.5 * (im[k] + im[c]), odi = 0.5 * (re[c] - re[k]);
        double wr = spectrum.Cos[k], wi = -spectrum.Sin[k];
        double xr = er + (wr * odr - wi * odi), xi = ei + (wr * odi + wi * odr);
        power[k] = xr * xr + xi * xi;
    }
    std::free(buffer);
    return 0;
}

// Stretched partials (bells, bars, pianos' low notes): where the plain harmonic fit to the
// sustain's partials leaves a residual and f_k = k f0 sqrt(1 + B k^2) fits them much better,
// *freq becomes the fit's first partial and *stretch its B. 1 when out of memory.
static int Precise_Stretch(const Precise_Input *input, const Precise_Block *block, double *freq,
                           double *stretch) {
    size_t start = block->Sustain, available = input->Length - block->Sustain;
    size_t n = Precise_StretchPoints;
    while (n > available) {
        n >>= 1;
    }
    if (n < 1024 || double(n) < 8.0 * input->Rate / *freq) {
        return 0;
    }
    double *power = static_cast<double *>(std::malloc(n / 2 * sizeof(double)));
    if (power == nullptr || Precise_Power(input->Points + start, n, power) != 0) {
        std::free(power);
        return 1;
    }
    double f[Precise_Partials];
    int k[Precise_Partials];
    int count = Precise_FindPartials(power, n, input->Rate / double(n), *freq, f, k);
    std::free(power);
    if (count < 5) {
        return 0;
    }
    double num = 0.0, den = 0.0;
    for (int i = 0; i < count; i++) {
        num += k[i] * f[i];
        den += double(k[i] * k[i]);
    }
    double plain = Precise_StretchResidual(f, k, count, num / den, 0.0);
    double a, b;
    if (!(plain > Precise_StretchCents) || !Precise_StretchLine(f, k, count, &a, &b)) {
        return 0;
    }
    double f0 = sqrt(a), fitted = b / a;
    double left = Precise_StretchResidual(f, k, count, f0, fitted);
    if (!(fitted > Precise_LeastStretch) || !(left < 0.5 * plain) ||
        !(left < Precise_StretchCents)) {
        return 0;
    }
    *freq = f0 * sqrt(1.0 + fitted);
    *stretch = fitted;
    return 0;
}

int Precise_Estimate(const Precise_Input *input, Precise_Result *result) {
    Precise_Reject(input, result);
    if (input->Points == nullptr || input->Length < 2 || !(input->Rate > 0.0) ||
        !std::isfinite(input->Rate)) {
        return 0;
    }
    Precise_Block block;
    if (!Precise_FindBlock(input, &block)) {
        return 0;
    }
    Precise_Block whole = block;
    Precise_Anchor anchor = Precise_Anchoring(input);
    Precise_Lags lags;
    int found = Precise_Periods(input, &block, &anchor, &lags);
    if (found != Precise_Found) {
        return found == Precise_NoMemory ? 1 : 0;
    }
    Precise_Pick pick;
    bool octave = true;
    int factor = anchor.Factor;
    if (!Precise_OctaveCheck(&lags, &anchor, &pick, &octave)) {
        octave = true;
        if (anchor.Anchored) {
            // No candidate about the anchor: measured again as with no anchor, whose period then
            // sets neither the lags' span nor the upsampling.
            std::free(lags.Dn);
            block = whole;
            Precise_Input plain = *input;
            plain.Bin = 0.0;
            Precise_Anchor none = Precise_Anchoring(&plain);
            found = Precise_Periods(input, &block, &none, &lags);
            if (found != Precise_Found) {
                return found == Precise_NoMemory ? 1 : 0;
            }
            factor = none.Factor;
        }
        Precise_YinAgain(&lags, &pick);
    }
    double before = pick.T;
    if (Precise_LoopOctave(&lags, &pick) != 0) {
        std::free(lags.Dn);
        return 1;
    }
    if (Precise_LinearOctave(input, &block, factor, &lags, &pick) != 0) {
        std::free(lags.Dn);
        return 1;
    }
    octave = octave || pick.T != before;
    // The anchor's own candidate least at its window's edge is no minimum: d' falls on beyond
    // it, towards a lag that inharmonic partials (a bar's) pull the period to. The exact
    // analysis's period stands, with the d' there.
    if (!octave && anchor.Anchored && !block.Circular) {
        double lo = floor(lags.Period / (1.0 + anchor.Rel));
        double hi = ceil(lags.Period * (1.0 + anchor.Rel));
        size_t at = size_t(nearbyint(lags.Period));
        if ((double(pick.Lag) <= lo || double(pick.Lag) >= hi) && at + 1 < lags.Count) {
            Precise_RefineMin(lags.Dn, lags.Count, at, &pick.T, &pick.V);
            pick.V = pick.V < 0.0 ? 0.0 : pick.V;
            pick.T = lags.Period;
            pick.Lag = at;
        }
    }
    double coarse = pick.T / factor;
    double period = Precise_Refine(input, &block, factor, &pick, coarse);
    // A loop's whole periods that repeat at least as well as the decision's pick are no step
    // away from it (the pick can sit at a candidate's edge, short of the loop's own length).
    double stepped = coarse;
    if (block.Circular && std::isfinite(period) && period > 0.0) {
        size_t snapped = size_t(nearbyint(period * factor));
        if (snapped < lags.Count && lags.Dn[snapped] <= pick.V) {
            stepped = period;
        }
    }
    std::free(lags.Dn);
    double freq = input->Rate / period;
    double uncertainty = Precise_Uncertainty(input, &block, stepped, period);
    double stretch = 0.0;
    if (pick.V > Precise_StretchGate && std::isfinite(freq) && freq > 0.0 &&
        Precise_Stretch(input, &block, &freq, &stretch) != 0) {
        return 1;
    }
    if (!std::isfinite(freq) || !std::isfinite(uncertainty) || !std::isfinite(pick.V)) {
        return 0;
    }
    result->Freq = freq;
    result->UncertaintyCents = uncertainty;
    result->DPrime = pick.V;
    result->Inharmonicity = stretch;
    // Doubt of the period alone: a range is a verdict of its own. A window shorter than the
    // period compares too little of the sound to be sure of it. Stretched partials that the fit
    // holds to a few cents do not repeat together, so their d' is no doubt.
    result->Unsure = (pick.V > Precise_ThYin && stretch == 0.0) ||
                     uncertainty > Precise_MostCents || lags.Window < pick.T;
    result->OctaveChanged = octave;
    result->Accepted = Precise_FLo < freq && freq <= Precise_FHi;
    return 0;
}
