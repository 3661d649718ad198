// The precise estimate (harmola --precise, harmola-tune --precise): YIN's octave, a finer period.
#include "analysis/precise.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define PRECISE_HAVE_X86 1
#include <immintrin.h>
#else
#define PRECISE_HAVE_X86 0
#endif

bool PreciseWideVectors = true;

static const double Precise_FLo = 261.6255653 / 64.0; // the exact analysis's range
static const double Precise_FHi = 261.6255653 * 16.0;
static const uint32_t Precise_MinLoop = 4;
static const uint32_t Precise_CircularMax = 2048; // longer loops are read as a linear region
static const uint32_t Precise_MaxRegion = 4096;
static const double Precise_SkipSeconds = 0.050; // past the envelope's peak: the attack is over
static const double Precise_Window = 0.03;       // candidate half-width, plus 0.5 / bin
static const double Precise_ThUp = 0.15;
static const double Precise_UpRatio = 1.5;
static const double Precise_UpEps = 0.01;
static const double Precise_ThKeep = 0.25;
static const double Precise_ThDown = 0.20;
static const double Precise_ThYin = 0.15;
static const double Precise_Snap = 0.08;
static const int Precise_Frames = 8;
static const double Precise_UpTarget = 32.0; // upsampled, a period spans at least this many points
static const double Precise_UpMax = 8.0;
static const uint32_t Precise_SustainSpan = 16384;
static const int Precise_HalfTaps = 16;
static const double Precise_Beta = 8.0;

// The transforms' twiddle factors, kept from one to the next: for each stage of `half`
// butterflies (a power of two), cos and sin of 2 pi k / (2 half) for k < half at half + k, up to
// stages of Precise_Twiddles.n / 2. A factor depends on its stage alone: 2 pi (k s) / (n s) for
// a power of two s is 2 pi k / n to the bit, as scaling by 2^j changes neither a product nor a
// quotient's rounding. Beside them the bit-reversed place of each point j < n, rev[j]: for a
// transform of n / 2^s points, rev[j] >> s.
static struct {
    double *cs;
    double *sn;
    uint32_t *rev;
    size_t n;
    int bits; // n = 2^bits
} Precise_Twiddles;

// The factors for transforms of up to n points (a power of two); false when out of memory.
static bool Precise_MakeTwiddles(size_t n) {
    if (Precise_Twiddles.n >= n) {
        return true;
    }
    double *cs = (double *)malloc(2 * n * sizeof(double) + n * sizeof(uint32_t));
    if (!cs) {
        return false;
    }
    double *sn = cs + n;
    uint32_t *rev = (uint32_t *)(cs + 2 * n);
    int bits = 0;
    while (((size_t)1 << bits) < n) {
        bits++;
    }
    for (size_t half = 1; half < n; half <<= 1) {
        size_t len = 2 * half;
        for (size_t k = 0; k < half; k++) {
            cs[half + k] = cos(2.0 * M_PI * (double)k / (double)len);
            sn[half + k] = sin(2.0 * M_PI * (double)k / (double)len);
        }
    }
    rev[0] = 0;
    for (size_t j = 1; j < n; j++) {
        rev[j] = (rev[j >> 1] >> 1) | ((uint32_t)(j & 1) << (bits - 1));
    }
    free(Precise_Twiddles.cs);
    Precise_Twiddles = {cs, sn, rev, n, bits};
    return true;
}

// The butterflies of one stage over all n points: the same products and sums in every path.
#define PRECISE_STAGE(re, im, n, half, cs, sn, sign)                                               \
    for (size_t i = 0; i < (n); i += 2 * (half)) {                                                 \
        double *rp = (re) + i, *ip = (im) + i, *rq = rp + (half), *iq = ip + (half);               \
        for (size_t k = 0; k < (half); k++) {                                                      \
            double wr = (cs)[k], wi = (sign) * (sn)[k];                                            \
            double xr = rq[k] * wr - iq[k] * wi;                                                   \
            double xi = rq[k] * wi + iq[k] * wr;                                                   \
            rq[k] = rp[k] - xr;                                                                    \
            iq[k] = ip[k] - xi;                                                                    \
            rp[k] += xr;                                                                           \
            ip[k] += xi;                                                                           \
        }                                                                                          \
    }

static void Precise_Stages(double *re, double *im, size_t n, double sign) {
    for (size_t half = 1; half < n; half <<= 1) {
        const double *cs = Precise_Twiddles.cs + half, *sn = Precise_Twiddles.sn + half;
        PRECISE_STAGE(re, im, n, half, cs, sn, sign)
    }
}

#if PRECISE_HAVE_X86
// One of the first three stages (half 1, 2 or 4) on the 8 points of re and im: each lane takes
// its butterfly's upper point (q) and lower point (p), the factor of its k, and keeps p + x or,
// in the upper lanes, p - x: the same products and sums as PRECISE_STAGE.
__attribute__((target("avx512f"))) static inline void Precise_Stage8(__m512d *re, __m512d *im,
                                                                     __m512i p, __m512i q,
                                                                     __mmask8 upper, __m512d wr,
                                                                     __m512d wi) {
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

// The stages with AVX-512 (n at least 8): the first three on 8 points at a time in registers,
// then 8 butterflies of a stage at a time. No step merged or reordered.
__attribute__((target("avx512f"))) static void Precise_StagesAvx512(double *re, double *im,
                                                                    size_t n, double sign) {
    const double *cs = Precise_Twiddles.cs, *sn = Precise_Twiddles.sn;
    __m512d s = _mm512_set1_pd(sign);
    // Lane l's factor in the stage of `half` is that of k = l mod half, at half + k.
    __m512d wr1 = _mm512_set1_pd(cs[1]), wi1 = _mm512_mul_pd(s, _mm512_set1_pd(sn[1]));
    __m512d wr2 = _mm512_setr_pd(cs[2], cs[3], cs[2], cs[3], cs[2], cs[3], cs[2], cs[3]);
    __m512d wi2 =
        _mm512_mul_pd(s, _mm512_setr_pd(sn[2], sn[3], sn[2], sn[3], sn[2], sn[3], sn[2], sn[3]));
    __m512d wr4 = _mm512_setr_pd(cs[4], cs[5], cs[6], cs[7], cs[4], cs[5], cs[6], cs[7]);
    __m512d wi4 =
        _mm512_mul_pd(s, _mm512_setr_pd(sn[4], sn[5], sn[6], sn[7], sn[4], sn[5], sn[6], sn[7]));
    __m512i p1 = _mm512_setr_epi64(0, 0, 2, 2, 4, 4, 6, 6),
            q1 = _mm512_setr_epi64(1, 1, 3, 3, 5, 5, 7, 7);
    __m512i p2 = _mm512_setr_epi64(0, 1, 0, 1, 4, 5, 4, 5),
            q2 = _mm512_setr_epi64(2, 3, 2, 3, 6, 7, 6, 7);
    __m512i p4 = _mm512_setr_epi64(0, 1, 2, 3, 0, 1, 2, 3),
            q4 = _mm512_setr_epi64(4, 5, 6, 7, 4, 5, 6, 7);
    for (size_t i = 0; i < n; i += 8) {
        __m512d r = _mm512_loadu_pd(re + i), m = _mm512_loadu_pd(im + i);
        Precise_Stage8(&r, &m, p1, q1, 0xaa, wr1, wi1);
        Precise_Stage8(&r, &m, p2, q2, 0xcc, wr2, wi2);
        Precise_Stage8(&r, &m, p4, q4, 0xf0, wr4, wi4);
        _mm512_storeu_pd(re + i, r);
        _mm512_storeu_pd(im + i, m);
    }
    for (size_t half = 8; half < n; half <<= 1) {
        const double *c = cs + half, *t = sn + half;
        for (size_t i = 0; i < n; i += 2 * half) {
            double *rp = re + i, *ip = im + i, *rq = rp + half, *iq = ip + half;
            for (size_t k = 0; k < half; k += 8) {
                __m512d wr = _mm512_loadu_pd(c + k), wi = _mm512_mul_pd(s, _mm512_loadu_pd(t + k));
                __m512d xrq = _mm512_loadu_pd(rq + k), xiq = _mm512_loadu_pd(iq + k);
                __m512d xr = _mm512_sub_pd(_mm512_mul_pd(xrq, wr), _mm512_mul_pd(xiq, wi));
                __m512d xi = _mm512_add_pd(_mm512_mul_pd(xrq, wi), _mm512_mul_pd(xiq, wr));
                __m512d xrp = _mm512_loadu_pd(rp + k), xip = _mm512_loadu_pd(ip + k);
                _mm512_storeu_pd(rq + k, _mm512_sub_pd(xrp, xr));
                _mm512_storeu_pd(iq + k, _mm512_sub_pd(xip, xi));
                _mm512_storeu_pd(rp + k, _mm512_add_pd(xrp, xr));
                _mm512_storeu_pd(ip + k, _mm512_add_pd(xip, xi));
            }
        }
    }
}
#endif

// Whether to take the AVX-512 paths.
static bool Precise_Wide() {
#if PRECISE_HAVE_X86
    return PreciseWideVectors && __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

// In place, n a power of two with its factors made (Precise_MakeTwiddles) and its points already
// in their bit-reversed places (Precise_Reversed); sign -1 forward, +1 backward (unscaled).
static void Precise_FFT(double *re, double *im, size_t n, int sign) {
#if PRECISE_HAVE_X86
    if (n >= 8 && Precise_Wide()) {
        Precise_StagesAvx512(re, im, n, double(sign));
        return;
    }
#endif
    Precise_Stages(re, im, n, double(sign));
}

static size_t Precise_PowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

// For every k < n (a power of two, its factors made) the statements given set vr and vi, which
// go to re and im at k's bit-reversed place. From 64 points on, k = n/8 top + 8 mid + bottom
// goes to n/8 rev(bottom) + 8 rev(mid) + rev(top): squares of 8 by 8 over the top and bottom
// bits, 8 cache lines read one after another and 8 written one after another, since lines n/8
// points apart fall in the same set of the cache.
#define PRECISE_REVERSED(n, re, im, k, vr, vi, ...)                                                \
    {                                                                                              \
        const uint32_t *rev_ = Precise_Twiddles.rev;                                               \
        int shift_ = Precise_Twiddles.bits;                                                        \
        for (size_t p_ = (n); p_ > 1; p_ >>= 1) {                                                  \
            shift_--;                                                                              \
        }                                                                                          \
        if ((n) < 64) {                                                                            \
            for (size_t k = 0; k < (n); k++) {                                                     \
                double vr, vi;                                                                     \
                __VA_ARGS__(re)[rev_[k] >> shift_] = vr;                                           \
                (im)[rev_[k] >> shift_] = vi;                                                      \
            }                                                                                      \
        } else {                                                                                   \
            static const size_t three_[8] = {0, 4, 2, 6, 1, 5, 3, 7};                              \
            size_t eighth_ = (n) / 8;                                                              \
            for (size_t mid_ = 0; mid_ < (n) / 64; mid_++) {                                       \
                double tr_[64], ti_[64];                                                           \
                for (size_t top_ = 0; top_ < 8; top_++) {                                          \
                    for (size_t bot_ = 0; bot_ < 8; bot_++) {                                      \
                        size_t k = top_ * eighth_ + mid_ * 8 + bot_;                               \
                        double vr, vi;                                                             \
                        __VA_ARGS__                                                                \
                        tr_[8 * three_[bot_] + three_[top_]] = vr;                                 \
                        ti_[8 * three_[bot_] + three_[top_]] = vi;                                 \
                    }                                                                              \
                }                                                                                  \
                size_t rmid_ = (size_t)(rev_[mid_] >> (shift_ + 6)) * 8;                           \
                for (size_t row_ = 0; row_ < 8; row_++) {                                          \
                    memcpy((re) + row_ * eighth_ + rmid_, tr_ + 8 * row_, 8 * sizeof(double));     \
                }                                                                                  \
                for (size_t row_ = 0; row_ < 8; row_++) {                                          \
                    memcpy((im) + row_ * eighth_ + rmid_, ti_ + 8 * row_, 8 * sizeof(double));     \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
    }

// r[tau] = sum_{j<na} a_j b_{j+tau} for tau = 0..nr-1, both real, from one transform of a + ib.
// nfft must hold na + nb points. 0, or 1 when out of memory.
static int Precise_Correlate(const double *a, size_t na, const double *b, size_t nb, size_t nfft,
                             double *r, size_t nr) {
    double *buf = (double *)malloc(4 * nfft * sizeof(double));
    if (!buf || !Precise_MakeTwiddles(nfft)) {
        free(buf);
        return 1;
    }
    double *zr = buf, *zi = buf + nfft, *pr = buf + 2 * nfft, *pi = buf + 3 * nfft;
    // Each point goes straight to its bit-reversed place, where the stages want it.
    PRECISE_REVERSED(nfft, zr, zi, j, vr, vi, {
        vr = j < na ? a[j] : 0.0;
        vi = j < nb ? b[j] : 0.0;
    })
    Precise_FFT(zr, zi, nfft, -1);
    PRECISE_REVERSED(nfft, pr, pi, k, vr, vi, {
        size_t m = (nfft - k) & (nfft - 1);
        double ar = 0.5 * (zr[k] + zr[m]), ai = 0.5 * (zi[k] - zi[m]);
        double br = 0.5 * (zi[k] + zi[m]), bi = 0.5 * (zr[m] - zr[k]);
        vr = ar * br + ai * bi;
        vi = ar * bi - ai * br;
    })
    Precise_FFT(pr, pi, nfft, 1);
    for (size_t t = 0; t < nr; t++) {
        r[t] = pr[t] / (double)nfft;
    }
    free(buf);
    return 0;
}

static double Precise_Mean(const double *y, size_t n) {
    double s = 0.0;
    for (size_t j = 0; j < n; j++) {
        s += y[j];
    }
    return n ? s / (double)n : 0.0;
}

// YIN's cumulative-mean normalisation of d[0..n], in place.
static void Precise_Normalise(double *d, size_t n) {
    double sum = 0.0;
    d[0] = 1.0;
    for (size_t t = 1; t <= n; t++) {
        sum += d[t];
        double mean = sum / (double)t;
        d[t] = mean > 0.0 ? d[t] / mean : 1.0;
    }
}

// d'(tau) for tau = 0..cap over a linear region of M points, window M - cap.
static int Precise_Yin(const double *x, size_t M, size_t cap, double *dn) {
    size_t W = M - cap;
    double *y = (double *)malloc((2 * M + 1) * sizeof(double));
    if (!y) {
        return 1;
    }
    double *c = y + M;
    double mean = Precise_Mean(x, M);
    // The running sum kept in a register: through memory each step would wait on the last store.
    double run = 0.0;
    c[0] = 0.0;
    for (size_t j = 0; j < M; j++) {
        double v = x[j] - mean;
        y[j] = v;
        run = run + v * v;
        c[j + 1] = run;
    }
    if (Precise_Correlate(y, W, y, M, Precise_PowerOfTwo(M + W), dn, cap + 1)) {
        free(y);
        return 1;
    }
    double e0 = c[W];
    dn[0] = 0.0;
    for (size_t t = 1; t <= cap; t++) {
        double d = e0 + (c[W + t] - c[t]) - 2.0 * dn[t];
        dn[t] = d > 0.0 ? d : 0.0;
    }
    free(y);
    Precise_Normalise(dn, cap);
    return 0;
}

// d'(tau) for tau = 0..P over a loop of P points played round and round: d(P) = 0.
static int Precise_Circular(const double *x, size_t P, double *dn) {
    double *y = (double *)calloc(P, sizeof(double));
    if (!y) {
        return 1;
    }
    double mean = Precise_Mean(x, P);
    for (size_t j = 0; j < P; j++) {
        y[j] = x[j] - mean;
    }
    int failed = Precise_Correlate(y, P, y, P, Precise_PowerOfTwo(2 * P), dn, P + 1);
    free(y);
    if (failed) {
        return 1;
    }
    double r0 = dn[0] + dn[P];
    // From the top down: R(tau) needs r(P - tau) while it is still the linear correlation.
    for (size_t t = 1; 2 * t <= P; t++) {
        double rt = dn[t] + dn[P - t];
        double d = 2.0 * (r0 - rt);
        dn[t] = dn[P - t] = d > 0.0 ? d : 0.0;
    }
    dn[0] = 0.0;
    dn[P] = 0.0;
    Precise_Normalise(dn, P);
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
    double d = 0.5 * (ym1 - yp1) / den;
    d = d < -0.5 ? -0.5 : (d > 0.5 ? 0.5 : d);
    *offset = d;
    *value = y0 - 0.25 * (ym1 - yp1) * d;
}

static void Precise_RefineMin(const double *dn, size_t n, size_t t, double *T, double *v) {
    if (t > 0 && t + 1 < n) {
        double d, value;
        Precise_Parabolic(-dn[t - 1], -dn[t], -dn[t + 1], &d, &value);
        *T = (double)t + d;
        *v = -value;
        return;
    }
    *T = (double)t;
    *v = dn[t];
}

// The least d' in lags [lo, hi] of dn[0..n), refined by a parabola. False when the span is empty.
static bool Precise_LocalMin(const double *dn, size_t n, double lo, double hi, double *T, double *v,
                             size_t *t) {
    double l = floor(lo), h = ceil(hi);
    if (l < 1.0) {
        l = 1.0;
    }
    if (h > (double)(n - 1)) {
        h = (double)(n - 1);
    }
    if (h < l) {
        return false;
    }
    size_t best = (size_t)l;
    for (size_t k = best + 1; k <= (size_t)h; k++) {
        if (dn[k] < dn[best]) {
            best = k;
        }
    }
    Precise_RefineMin(dn, n, best, T, v);
    if (*v < 0.0) {
        *v = 0.0;
    }
    *t = best;
    return true;
}

struct Precise_Pick {
    double T, V;
    size_t Lag;
};

// The candidate at q times the exact analysis's period Ts.
static bool Precise_Candidate(const double *dn, size_t n, double tmin, double tmax, double Ts,
                              double rel, double q, Precise_Pick *pick) {
    double T = Ts * q;
    double lo = T / (1.0 + rel), hi = T * (1.0 + rel);
    if (lo > tmax || hi < tmin) {
        return false;
    }
    return Precise_LocalMin(dn, n, lo > tmin ? lo : tmin, hi < tmax ? hi : tmax, &pick->T, &pick->V,
                            &pick->Lag);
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

static double Precise_I0(double x) {
    double sum = 1.0, term = 1.0, q = 0.25 * x * x;
    for (int k = 1; k < 200 && term > 1e-17 * sum; k++) {
        term *= q / ((double)k * (double)k);
        sum += term;
    }
    return sum;
}

#if PRECISE_HAVE_X86
// One phase r of Precise_Upsample over yp, the points less their mean with 15 before and 16
// after (silence, or the loop round again), 8 outputs to a vector: each output still adds its
// 32 taps in order.
__attribute__((target("avx512f"))) static void
Precise_UpsampleAvx512(const double *yp, size_t n, const double *h, int U, int r, double *out) {
    size_t j = 0;
    double t[32];
    for (; j < n; j += 32) {
        __m512d a0 = _mm512_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < 2 * Precise_HalfTaps; k++) {
            __m512d hk = _mm512_set1_pd(h[k]);
            a0 = _mm512_add_pd(a0, _mm512_mul_pd(hk, _mm512_loadu_pd(yp + j + k)));
            a1 = _mm512_add_pd(a1, _mm512_mul_pd(hk, _mm512_loadu_pd(yp + j + k + 8)));
            a2 = _mm512_add_pd(a2, _mm512_mul_pd(hk, _mm512_loadu_pd(yp + j + k + 16)));
            a3 = _mm512_add_pd(a3, _mm512_mul_pd(hk, _mm512_loadu_pd(yp + j + k + 24)));
        }
        _mm512_storeu_pd(t, a0);
        _mm512_storeu_pd(t + 8, a1);
        _mm512_storeu_pd(t + 16, a2);
        _mm512_storeu_pd(t + 24, a3);
        for (size_t l = 0; l < 32 && j + l < n; l++) {
            out[(j + l) * U + r] = t[l];
        }
    }
}
#endif

// Upsamples n points by U with a Kaiser-windowed sinc cut off at the input's Nyquist; the
// mean is removed first. A loop wraps round; a linear region is silent outside.
static void Precise_Upsample(const double *y, size_t n, int U, bool periodic, double *out) {
    double mean = Precise_Mean(y, n);
    double i0beta = Precise_I0(Precise_Beta);
    double h[2 * Precise_HalfTaps];
    // The wide path reads the points from a copy with the taps' reach on either side (and the
    // last block of 32's overhang): the same values as the plain path's, point by point.
    double *yp =
        Precise_Wide() ? (double *)malloc((n + 2 * Precise_HalfTaps + 32) * sizeof(double)) : NULL;
    if (yp) {
        for (size_t p = 0; p < n + 2 * Precise_HalfTaps + 32; p++) {
            long i = (long)p - (Precise_HalfTaps - 1);
            if (periodic) {
                long m = i % (long)n;
                yp[p] = y[m < 0 ? m + (long)n : m] - mean;
            } else {
                yp[p] = i >= 0 && i < (long)n ? y[i] - mean : 0.0;
            }
        }
    }
    for (int r = 0; r < U; r++) {
        for (int k = -Precise_HalfTaps + 1; k <= Precise_HalfTaps; k++) {
            double t = (double)k - (double)r / (double)U;
            double w = t / (Precise_HalfTaps + 0.5);
            w = 1.0 - w * w;
            w = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
            double sinc = t == 0.0 ? 1.0 : sin(M_PI * t) / (M_PI * t);
            h[k + Precise_HalfTaps - 1] = sinc * Precise_I0(Precise_Beta * sqrt(w)) / i0beta;
        }
#if PRECISE_HAVE_X86
        if (yp) {
            Precise_UpsampleAvx512(yp, n, h, U, r, out);
            continue;
        }
#endif
        for (size_t j = 0; j < n; j++) {
            double acc = 0.0;
            for (int k = -Precise_HalfTaps + 1; k <= Precise_HalfTaps; k++) {
                long i = (long)j + k;
                double v;
                if (periodic) {
                    long m = i % (long)n;
                    v = y[m < 0 ? m + (long)n : m] - mean;
                } else {
                    v = i >= 0 && i < (long)n ? y[i] - mean : 0.0;
                }
                acc += h[k + Precise_HalfTaps - 1] * v;
            }
            out[j * U + r] = acc;
        }
    }
    free(yp);
}

#if PRECISE_HAVE_X86
// The energies of 8 frames of `frame` points from x, side by side, each summed in order: the
// frames' next 8 points turned so that a vector holds one point of each frame.
__attribute__((target("avx512f"))) static void Precise_EnergiesAvx512(const double *x, size_t frame,
                                                                      double e[8]) {
    __m512d sum = _mm512_setzero_pd();
    __m512i lo = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14);
    __m512i hi = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
    for (size_t j = 0; j < frame; j += 8) {
        size_t left = frame - j;
        __mmask8 in = (__mmask8)(left >= 8 ? 0xff : (1u << left) - 1);
        __m512d r[8], t[8], u[8], v[8];
        for (int i = 0; i < 8; i++) {
            r[i] = _mm512_maskz_loadu_pd(in, x + i * frame + j);
        }
        // Pairs of frames, then pairs of pairs, then the halves: lane i of v[k] is point j + k of
        // frame i.
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_permutex2var_pd(r[i], lo, r[i + 1]);
            t[i + 1] = _mm512_permutex2var_pd(r[i], hi, r[i + 1]);
        }
        __m512i lo2 = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
        __m512i hi2 = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm512_permutex2var_pd(t[i], lo2, t[i + 2]);
            u[i + 1] = _mm512_permutex2var_pd(t[i + 1], lo2, t[i + 3]);
            u[i + 2] = _mm512_permutex2var_pd(t[i], hi2, t[i + 2]);
            u[i + 3] = _mm512_permutex2var_pd(t[i + 1], hi2, t[i + 3]);
        }
        __m512i lo4 = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
        __m512i hi4 = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
        for (int i = 0; i < 4; i++) {
            v[i] = _mm512_permutex2var_pd(u[i], lo4, u[i + 4]);
            v[i + 4] = _mm512_permutex2var_pd(u[i], hi4, u[i + 4]);
        }
        for (size_t k = 0; k < 8 && k < left; k++) {
            sum = _mm512_add_pd(sum, _mm512_mul_pd(v[k], v[k]));
        }
    }
    _mm512_storeu_pd(e, sum);
}
#endif

// Where the sustain starts: past the loudest 10 ms frame and the attack, at most 40 % in.
static size_t Precise_SustainStart(const double *x, size_t L, double fs) {
    size_t frame = (size_t)(fs * 0.010);
    if (frame < 16) {
        frame = 16;
    }
    size_t frames = L / frame;
    if (frames < 4) {
        return 0;
    }
    size_t loudest = 0, wide = Precise_Wide() ? frames / 8 * 8 : 0;
    double most = -1.0, energies[8];
    for (size_t i = 0; i < frames; i++) {
        double e = 0.0;
#if PRECISE_HAVE_X86
        if (i < wide) {
            if (i % 8 == 0) {
                Precise_EnergiesAvx512(x + i * frame, frame, energies);
            }
            e = energies[i % 8];
        }
#endif
        if (i >= wide) {
            for (size_t j = i * frame; j < (i + 1) * frame; j++) {
                e += x[j] * x[j];
            }
        }
        e = sqrt(e / (double)frame);
        if (e > most) {
            most = e;
            loudest = i;
        }
    }
    size_t a = (loudest + 1) * frame + (size_t)(fs * Precise_SkipSeconds);
    size_t cap = (size_t)(0.4 * (double)L);
    return a < cap ? a : cap;
}

// The correlations of x[0..W) with x[lag..lag + W) for the `count` (1 to 5) lags from `first`,
// into ncc[0..count): the sums side by side, each adding its terms in order (a lane past count
// repeats the first lag and is not given back).
#if PRECISE_HAVE_X86
// Precise_Ncc with the lags' points in one load, x[j] beside them in lane 5: its products there
// are uu's.
__attribute__((target("avx512f"))) static void
Precise_NccAvx512(const double *x, size_t W, size_t first, int count, double ncc[5]) {
    __mmask8 lags = (__mmask8)((1u << count) - 1);
    __m512d vv = _mm512_setzero_pd(), uv = vv;
    const double *y = x + first;
    for (size_t j = 0; j < W; j++) {
        __m512d u = _mm512_set1_pd(x[j]);
        __m512d v = _mm512_mask_mov_pd(_mm512_maskz_loadu_pd(lags, y + j), 0x20, u);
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
#endif

static void Precise_Ncc(const double *x, size_t W, size_t first, int count, double ncc[5]) {
#if PRECISE_HAVE_X86
    if (Precise_Wide()) {
        Precise_NccAvx512(x, W, first, count, ncc);
        return;
    }
#endif
    const double *y[5];
    for (int l = 0; l < 5; l++) {
        y[l] = x + first + (l < count ? l : 0);
    }
    double uu = 0.0, vv[5] = {0, 0, 0, 0, 0}, uv[5] = {0, 0, 0, 0, 0};
    for (size_t j = 0; j < W; j++) {
        double u = x[j];
        uu += u * u;
        for (int l = 0; l < 5; l++) {
            double v = y[l][j];
            vv[l] += v * v;
            uv[l] += u * v;
        }
    }
    for (int l = 0; l < count; l++) {
        double den = sqrt(uu * vv[l]);
        ncc[l] = den > 0.0 ? uv[l] / den : 0.0;
    }
}

// The period T0 refined over x[0..M) at ever longer lags m*T (m = 1, 8, 64, ..., then the most
// periods that half the span holds), where a fraction of a point is a small fraction of the lag.
// False when not even one lag fits (or out of memory); else the period and its correlation.
static bool Precise_LongLag(const double *x0, size_t M, double T0, double *T, double *ncc) {
    double *x = (double *)malloc((M ? M : 1) * sizeof(double));
    if (!x) {
        return false;
    }
    double mean = Precise_Mean(x0, M);
    for (size_t j = 0; j < M; j++) {
        x[j] = x0[j] - mean;
    }
    bool found = false;
    double t = T0;
    long mmax = (long)floor(((double)M / 2.0) / T0);
    for (long m = 1; m >= 1;) {
        long t0 = (long)nearbyint((double)m * t);
        long W = (long)M - t0 - 3;
        long least = (long)t > 8 ? (long)t : 8;
        if (W < least) {
            break;
        }
        long first = t0 - 2 > 1 ? t0 - 2 : 1;
        double cs[5] = {0, 0, 0, 0, 0};
        int count = (int)(t0 + 2 - first + 1), best = 0;
        Precise_Ncc(x, (size_t)W, (size_t)first, count, cs);
        for (int l = 1; l < count; l++) {
            if (cs[l] > cs[best]) {
                best = l;
            }
        }
        double d = 0.0, v = cs[best];
        if (best > 0 && best < count - 1) {
            Precise_Parabolic(cs[best - 1], cs[best], cs[best + 1], &d, &v);
        }
        t = ((double)(first + best) + d) / (double)m;
        *ncc = v;
        found = true;
        if (m >= mmax) {
            break;
        }
        m = m * 8 < mmax ? m * 8 : mmax;
    }
    free(x);
    *T = t;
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

#if PRECISE_HAVE_X86
// A frame's sums for Precise_Spread, the five shifts from `first` side by side: ev and diff of
// shift s in lane s of evs and diffs, and eu in lane 5 of evs (u itself in that lane of v).
__attribute__((target("avx512f"))) static void
Precise_ShiftsAvx512(const double *u, size_t W, size_t first, double evs[8], double diffs[8]) {
    __m512d ev = _mm512_setzero_pd(), diff = ev;
    const double *v = u + first;
    for (size_t j = 0; j < W; j++) {
        __m512d uj = _mm512_set1_pd(u[j]);
        __m512d vj = _mm512_mask_mov_pd(_mm512_maskz_loadu_pd(0x1f, v + j), 0x20, uj);
        __m512d d = _mm512_sub_pd(uj, vj);
        ev = _mm512_add_pd(ev, _mm512_mul_pd(vj, vj));
        diff = _mm512_add_pd(diff, _mm512_mul_pd(d, d));
    }
    _mm512_storeu_pd(evs, ev);
    _mm512_storeu_pd(diffs, diff);
}
#endif

// The period of each of up to 8 frames of y against T, in cents, at a lag of whole periods
// spanning 16 points or more; a frame whose least difference is on the edge or poor is left out.
static int Precise_Spread(const double *y, size_t n, double T, double *cents, int most) {
    double m = ceil(16.0 / T);
    if (m < 1.0) {
        m = 1.0;
    }
    double lag = m * T;
    double longest = 4.0 * lag + 8.0;
    double eighth = (double)(n / Precise_Frames);
    size_t frame = (size_t)(longest > eighth ? longest : eighth);
    if (n < 3 * frame) {
        return 0;
    }
    long t0 = (long)nearbyint(lag);
    size_t W = frame - (size_t)t0 - 3;
    int count = 0;
    bool wide = Precise_Wide();
    for (size_t i = 0; i + frame <= n && count < most; i += frame) {
        const double *u = y + i;
        double eu = 0.0, evs[8], diffs[8];
#if PRECISE_HAVE_X86
        if (wide) {
            Precise_ShiftsAvx512(u, W, (size_t)t0 - 2, evs, diffs);
            eu = evs[5];
        }
#endif
        if (!wide) {
            for (size_t j = 0; j < W; j++) {
                eu += u[j] * u[j];
            }
        }
        double a[5];
        int k = 0;
        for (int s = 0; s < 5; s++) {
            const double *v = u + t0 - 2 + s;
            double ev = 0.0, diff = 0.0;
            if (wide) {
                ev = evs[s];
                diff = diffs[s];
            } else {
                for (size_t j = 0; j < W; j++) {
                    ev += v[j] * v[j];
                    diff += (u[j] - v[j]) * (u[j] - v[j]);
                }
            }
            double den = eu + ev;
            a[s] = den > 0.0 ? diff / den : 1.0;
            if (a[s] < a[k]) {
                k = s;
            }
        }
        if (k > 0 && k < 4 && a[k] < 0.3) {
            double d, value;
            Precise_Parabolic(-a[k - 1], -a[k], -a[k + 1], &d, &value);
            cents[count++] = 1200.0 * log2(lag / ((double)(t0 - 2 + k) + d));
        }
    }
    return count;
}

static void Precise_Reject(const Precise_Input *input, Precise_Result *result) {
    result->Accepted = false;
    result->Freq = 0.0;
    result->UncertaintyCents = 0.0;
    result->DPrime = 1.0;
    result->Unsure = true;
    result->OctaveChanged = !(input->Bin > 0.0);
}

int Precise_Estimate(const Precise_Input *input, Precise_Result *result) {
    Precise_Reject(input, result);
    const double *x = input->Points;
    size_t L = input->Length;
    double fs = input->Rate;
    if (!x || L < 2 || !(fs > 0.0) || !std::isfinite(fs)) {
        return 0;
    }

    // The region: a short loop as it plays, round and round; else a stretch of the sustain.
    bool circular = false;
    size_t sustain = Precise_SustainStart(x, L, fs);
    size_t a, b;
    if (input->HasLoop && input->LoopStart < input->LoopEnd && input->LoopEnd <= L &&
        input->LoopEnd - input->LoopStart >= Precise_MinLoop) {
        a = input->LoopStart;
        b = input->LoopEnd;
        if (b - a <= Precise_CircularMax) {
            circular = true;
        } else if (b - a > Precise_MaxRegion) {
            b = a + Precise_MaxRegion;
        }
    } else {
        a = sustain;
        b = L;
        if (b - a > Precise_MaxRegion) {
            b = a + Precise_MaxRegion;
        }
        if (b - a < 32) {
            a = 0;
            b = L;
        }
    }
    double mean = Precise_Mean(x + a, b - a), energy = 0.0;
    for (size_t j = a; j < b; j++) {
        energy += (x[j] - mean) * (x[j] - mean);
    }
    if (!(energy > 0.0) || !std::isfinite(energy)) {
        return 0; // silence or a constant: no period to find
    }

    double bin = input->Bin;
    double fAnchor = input->N > 0 ? bin * fs / (double)input->N : 0.0;
    bool anchored = bin > 0.0 && fAnchor > Precise_FLo * 1.01 && std::isfinite(fAnchor);
    double Ts = anchored ? fs / fAnchor : 0.0;
    double rel = Precise_Window + (anchored ? 0.5 / bin : 0.0);
    double Tref = anchored ? Ts : fs / Precise_FHi * 2.0;
    double up = ceil(Precise_UpTarget / Tref);
    int U = (int)(up > Precise_UpMax ? Precise_UpMax : (up < 1.0 ? 1.0 : up));
    if (U > 1 && b - a > Precise_MaxRegion) {
        circular = false;
        b = a + Precise_MaxRegion;
    }
    size_t n = b - a;

    double *upsampled = NULL;
    const double *sig = x + a;
    size_t M = n;
    if (U > 1) {
        upsampled = (double *)malloc(n * U * sizeof(double));
        if (!upsampled) {
            return 1;
        }
        Precise_Upsample(x + a, n, U, circular, upsampled);
        sig = upsampled;
        M = n * U;
        // The filter rings at a linear region's ends.
        if (!circular && M > 64 * (size_t)U) {
            sig += 8 * U;
            M -= 16 * U;
        }
        Ts *= U;
    }
    double tmin = 0.95 * fs / Precise_FHi;
    tmin = (tmin > 2.0 ? tmin : 2.0) * U;

    double tmax, window;
    size_t count;
    double *dn;
    if (circular) {
        count = M + 1;
        dn = (double *)malloc(count * sizeof(double));
        if (!dn || Precise_Circular(sig, M, dn)) {
            free(dn);
            free(upsampled);
            return 1;
        }
        tmax = (double)M;
        window = (double)M;
    } else {
        double cap = (double)(M / 2);
        double low = (double)U * fs / 20.0;
        if (anchored) {
            low = 5.5 * Ts * (1.0 + rel);
            if (low < 2.2 * Ts) {
                low = 2.2 * Ts;
            }
        }
        long tau = (long)(cap < low ? cap : low);
        if (tau < (long)tmin + 3) {
            tau = (long)tmin + 3;
        }
        if (tau >= (long)M) {
            tau = (long)M - 2;
        }
        if (tau < 3) {
            free(upsampled);
            return 0; // too short to hold a period
        }
        count = (size_t)tau + 1;
        dn = (double *)malloc(count * sizeof(double));
        if (!dn || Precise_Yin(sig, M, (size_t)tau, dn)) {
            free(dn);
            free(upsampled);
            return 1;
        }
        tmax = (double)tau;
        window = (double)(M - (size_t)tau);
    }
    free(upsampled);

    // The octave: a higher candidate that is as periodic wins, a lower one only when the exact
    // analysis's period is poor.
    static const double ups[] = {1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2};
    static const double downs[] = {2, 3, 4, 5};
    Precise_Pick pick, c1;
    bool picked = false, octave = true;
    if (anchored) {
        bool has1 = Precise_Candidate(dn, count, tmin, tmax, Ts, rel, 1.0, &c1);
        for (size_t i = 0; i < sizeof ups / sizeof ups[0] && !picked; i++) {
            Precise_Pick r;
            if (Precise_Candidate(dn, count, tmin, tmax, Ts, rel, ups[i], &r) &&
                r.V < Precise_ThUp && (!has1 || r.V <= Precise_UpRatio * c1.V + Precise_UpEps)) {
                pick = r;
                picked = true;
            }
        }
        if (!picked && (!has1 || c1.V > Precise_ThKeep)) {
            for (size_t i = 0; i < sizeof downs / sizeof downs[0] && !picked; i++) {
                Precise_Pick r;
                if (Precise_Candidate(dn, count, tmin, tmax, Ts, rel, downs[i], &r) &&
                    r.V < Precise_ThDown) {
                    pick = r;
                    picked = true;
                }
            }
        }
        if (!picked && has1) {
            pick = c1;
            picked = true;
            octave = false;
        }
    }
    if (!picked) {
        pick.Lag = Precise_YinPick(dn, count, (size_t)ceil(tmin));
        Precise_RefineMin(dn, count, pick.Lag, &pick.T, &pick.V);
        if (pick.V < 0.0) {
            pick.V = 0.0;
        }
    }
    free(dn);

    double T = pick.T / U, coarse = T;
    if (circular) {
        // A loop plays at its own length: whole periods in it give its exact pitch.
        double P = (double)n;
        if ((double)pick.Lag >= U * P - 1.0 && T > P - 1.0 / U) {
            T = P;
        }
        double m = P / T;
        double whole = nearbyint(m);
        if (whole < 1.0) {
            whole = 1.0;
        }
        if (fabs(m - whole) < Precise_Snap) {
            T = P / whole;
        }
    } else {
        size_t end = a + Precise_SustainSpan < L ? a + Precise_SustainSpan : L;
        double fine, ncc;
        if (Precise_LongLag(x + a, end - a, T, &fine, &ncc) && ncc > 0.5 &&
            fabs(fine / T - 1.0) < 0.02) {
            T = fine;
        }
    }
    double f = fs / T;

    // The uncertainty: a floor, the fine step, the period's drift over the sustain, and for a
    // loop how far the sustain's own period lies from it.
    double sum = 0.25;
    double step = 1200.0 * log2(coarse / T);
    sum += step * step;
    size_t xa = sustain;
    size_t xb = xa + Precise_SustainSpan < L ? xa + Precise_SustainSpan : L;
    double cents[16], spread[16];
    int frames = Precise_Spread(x + xa, xb - xa, T, cents, 16);
    if (frames >= 3) {
        double med = Precise_Median(cents, frames);
        for (int i = 0; i < frames; i++) {
            spread[i] = fabs(cents[i] - med);
        }
        double mad = 1.4826 * Precise_Median(spread, frames);
        sum += mad * mad + med * med;
    } else {
        sum += 25.0; // too short to see the drift
    }
    if (circular && (double)(xb - xa) > 3.0 * T) {
        double heard, ncc;
        if (Precise_LongLag(x + xa, xb - xa, T, &heard, &ncc) && ncc > 0.5 &&
            fabs(heard / T - 1.0) < 0.02) {
            double off = 1200.0 * log2(T / heard);
            sum += off * off;
        }
    }
    double u = sqrt(sum);
    if (!std::isfinite(f) || !std::isfinite(u) || !std::isfinite(pick.V)) {
        return 0;
    }
    result->Freq = f;
    result->UncertaintyCents = u;
    result->DPrime = pick.V;
    // A window shorter than the period compares too little of the sound to be sure of it.
    result->Unsure = pick.V > Precise_ThYin || window < pick.T;
    result->OctaveChanged = octave;
    result->Accepted = Precise_FLo < f && f <= Precise_FHi;
    return 0;
}
