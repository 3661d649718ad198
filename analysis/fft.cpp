// The fast Fourier transform and the rounding that the spectrum analysis of the sample screen uses.
#include "analysis/fft.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define FFT_HAVE_X86 1
#include <immintrin.h>
#else
#define FFT_HAVE_X86 0
#endif

// The transform is the in-place radix-2 decimation-in-time loop whose twiddle factor (p, q) is
// advanced by the sine recurrence, in double, while the points stay single precision. Every
// butterfly computes exactly the values of that loop; what differs from the plain loop is only
// the order in which the independent butterflies are done: several of them go through one
// vector operation, the first passes run on blocks that stay in the cache, and later passes run
// three at a time on small tiles. The twiddle factors are the recurrence's own values, step by
// step, since any other way of getting them would change their last bits: the recurrence of
// each pass runs once and its values are kept for later transforms (see Table); the last
// passes of large transforms restart it from kept states instead (see Saved).

int32_t FFT_KernelLimit = FFT_KERNEL_AVX512;

typedef float V2f __attribute__((vector_size(8)));
typedef double V2d __attribute__((vector_size(16)));
typedef double V4d __attribute__((vector_size(32)));

#define FFT_INLINE inline __attribute__((always_inline))

// Points of one block that all passes with a half-span below it finish before moving on.
static const uint32_t kBlockPoints = 1024;
// Twiddle factors of a segmented pass generated ahead of the butterflies that use them.
static const uint32_t kChunk = 64;
// Kept states of the recurrence of each of the last four passes (see Saved).
static const uint32_t kSegments = 128;
// Sizes below this take the plain loop.
static const uint32_t kSmallPoints = 16;
// Passes with a half-span up to this always take their factors from a kept table; larger ones
// only when they are not among the last four passes of the transform.
static const uint32_t kTableHalf = uint32_t(1) << 15;
// Points of one row of a tile of the fused passes: two cache lines.
static const uint32_t kTilePoints = 16;

static FFT_INLINE void Coefficients(uint32_t span, int32_t direction, double *alpha, double *beta) {
    double theta = direction * (6.28318530717959 / span);
    double h = std::sin(0.5 * theta);
    *alpha = (h * -2.0) * h;
    *beta = std::sin(theta);
}

static FFT_INLINE void Advance(double &p, double &q, double alpha, double beta) {
    double p0 = p;
    p = p * alpha - q * beta + p;
    q = q * alpha + p0 * beta + q;
}

// Four recurrences side by side, one per lane, each exactly as Advance computes it.
struct Chains {
    V4d p;
    V4d q;
    V4d alpha;
    V4d beta;
};

static FFT_INLINE void AdvanceChains(Chains &c) {
    V4d p0 = c.p;
    c.p = c.p * c.alpha - c.q * c.beta + c.p;
    c.q = c.q * c.alpha + p0 * c.beta + c.q;
}

// The twiddle factors of the pass with half-span h = 2^b in one direction: the h steps of its
// recurrence as h pairs (p, p) followed by h pairs (-q, q), so that a point (re, im) times the
// first plus (im, re) times the second is (p re - q im, p im + q re) to the bit. Made by the
// first transform that needs them and kept; a table that two threads make at once is made
// twice, and one of the two is kept.
static std::atomic<double *> Tables[2][32];

static const double *Table(unsigned b, int32_t direction) {
    std::atomic<double *> &slot = Tables[direction > 0][b];
    double *table = slot.load(std::memory_order_acquire);
    if (table != nullptr) {
        return table;
    }
    uint32_t h = uint32_t(1) << b;
    size_t bytes = (32 * size_t(h) + 63) / 64 * 64;
    double *made = static_cast<double *>(std::aligned_alloc(64, bytes));
    if (made == nullptr) {
        return nullptr;
    }
    double alpha, beta;
    Coefficients(2 * h, direction, &alpha, &beta);
    double p = 1.0;
    double q = 0.0;
    for (uint32_t k = 0; k < h; k++) {
        made[2 * k] = p;
        made[2 * k + 1] = p;
        made[2 * h + 2 * k] = -q;
        made[2 * h + 2 * k + 1] = q;
        Advance(p, q, alpha, beta);
    }
    double *expected = nullptr;
    if (!slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        std::free(made);
        return expected;
    }
    return made;
}

// The last four passes of a large transform would need tables as large as the points, so their
// recurrences are kept only at the start of every segment: lane l for the pass with half-span
// N / 2^(l + 1), entry i for step i << segmentBits. Each of those passes restarts its recurrence
// from eight kept states at once; restarting repeats exactly the same operations. Kept per size
// and direction, as the tables are.
struct Saved {
    V4d p[kSegments];
    V4d q[kSegments];
    unsigned segmentBits;
};

static std::atomic<Saved *> SavedStates[2][32];

static const Saved *SavedFor(unsigned bits, int32_t direction) {
    std::atomic<Saved *> &slot = SavedStates[direction > 0][bits];
    Saved *saved = slot.load(std::memory_order_acquire);
    if (saved != nullptr) {
        return saved;
    }
    saved = static_cast<Saved *>(std::aligned_alloc(64, (sizeof(Saved) + 63) / 64 * 64));
    if (saved == nullptr) {
        return nullptr;
    }
    uint32_t N = uint32_t(1) << bits;
    uint32_t length = N / (2 * kSegments) > kChunk ? N / (2 * kSegments) : kChunk;
    saved->segmentBits = 0;
    while ((uint32_t(1) << saved->segmentBits) < length) {
        saved->segmentBits++;
    }
    Chains c;
    for (unsigned lane = 0; lane < 4; lane++) {
        double alpha, beta;
        Coefficients(N >> lane, direction, &alpha, &beta);
        c.p[lane] = 1.0;
        c.q[lane] = 0.0;
        c.alpha[lane] = alpha;
        c.beta[lane] = beta;
    }
    uint32_t steps = N / 2 - length + 1;
    for (uint32_t s = 0; s < steps; s++) {
        if ((s & (length - 1)) == 0) {
            saved->p[s >> saved->segmentBits] = c.p;
            saved->q[s >> saved->segmentBits] = c.q;
        }
        AdvanceChains(c);
    }
    Saved *expected = nullptr;
    if (!slot.compare_exchange_strong(expected, saved, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        std::free(saved);
        return expected;
    }
    return saved;
}

// A pass with half-span half of a transform of N points takes its factors from a table.
static FFT_INLINE bool TablePass(uint32_t half, uint32_t N) {
    return half <= kTableHalf || half < N / 16;
}

// The loop as it stands, 1-based over the 2N elements: element k is array[k - 1].
static void PlainFFT(float *array, uint32_t N, int32_t direction) {
    auto a = [array](uint32_t k) -> float & { return array[k - 1]; };
    uint32_t n = 2 * N;
    uint32_t j = 1;
    for (uint32_t i = 1; i < n; i += 2) {
        if (j > i) {
            float t = a(j);
            a(j) = a(i);
            a(i) = t;
            t = a(j + 1);
            a(j + 1) = a(i + 1);
            a(i + 1) = t;
        }
        uint32_t m = n >> 1;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    uint32_t span = 2;
    while (n > span) {
        uint32_t stride = 2 * span;
        double alpha, beta;
        Coefficients(span, direction, &alpha, &beta);
        double p = 1.0;
        double q = 0.0;
        for (uint32_t m = 1; m < span; m += 2) {
            for (uint32_t i = m; i <= n; i += stride) {
                j = i + span;
                float tRe = p * a(j) - q * a(j + 1);
                float tIm = p * a(j + 1) + q * a(j);
                a(j) = a(i) - tRe;
                a(j + 1) = a(i + 1) - tIm;
                a(i) = a(i) + tRe;
                a(i + 1) = a(i + 1) + tIm;
            }
            Advance(p, q, alpha, beta);
        }
        span = stride;
    }
}

static uint32_t Reverse(uint32_t x, unsigned bits) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    x = (x >> 16) | (x << 16);
    return bits == 0 ? 0 : x >> (32 - bits);
}

static FFT_INLINE void SwapPoints(float *x, uint32_t i, uint32_t j) {
    uint64_t u, v;
    std::memcpy(&u, x + 2 * i, 8);
    std::memcpy(&v, x + 2 * j, 8);
    std::memcpy(x + 2 * i, &v, 8);
    std::memcpy(x + 2 * j, &u, 8);
}

// The bit-reversal permutation of the points. With the index split into high, middle and low
// bits [a b c], point [a b c] goes to [rev c, rev b, rev a]: the 8 x 8 tile of middle part b is
// exchanged with the tile of rev b, so that every swap of a tile pair stays within 16 cache lines.
static FFT_INLINE void Reorder(float *x, unsigned bits) {
    const unsigned kTileBits = 3;
    if (bits < 2 * kTileBits + 2) {
        uint32_t n = uint32_t(1) << bits;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t r = Reverse(i, bits);
            if (i < r) {
                SwapPoints(x, i, r);
            }
        }
        return;
    }
    unsigned middleBits = bits - 2 * kTileBits;
    unsigned highShift = middleBits + kTileBits;
    uint32_t middles = uint32_t(1) << middleBits;
    const uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint32_t b = 0; b < middles; b++) {
        uint32_t br = Reverse(b, middleBits);
        if (br < b) {
            continue;
        }
        for (uint32_t a = 0; a < 8; a++) {
            for (uint32_t c = 0; c < 8; c++) {
                uint32_t from = (a << highShift) | (b << kTileBits) | c;
                uint32_t to = (rev3[c] << highShift) | (br << kTileBits) | rev3[a];
                if (b < br || from < to) {
                    SwapPoints(x, from, to);
                }
            }
        }
    }
}

// Every kernel gives these, over the points as pairs of floats and the factors as a table's two
// halves, pp holding (p, p) pairs and qq (-q, q) pairs:
// - Run(x, half, count, pp, qq): butterflies 0 .. count - 1 (count a multiple of 16) with the
//   upper points from x, the lower ones from x + 2 half, butterfly s taking factor s;
// - FirstPasses(x, n, tables): the passes with half-span 1, 2 and 4 over n points (a multiple
//   of 16), tables[b] the table of half-span 2^b.

// The portable kernel: one butterfly per 128-bit double vector, which any vector unit of
// two doubles (SSE2, NEON) or plain scalar code carries out.
struct PortableKernel {
    static FFT_INLINE void Butterfly(float *upper, float *lower, const double *pp,
                                     const double *qq) {
        V2f lo;
        std::memcpy(&lo, lower, sizeof lo);
        V2d x = __builtin_convertvector(lo, V2d);
        V2d p;
        V2d q;
        std::memcpy(&p, pp, sizeof p);
        std::memcpy(&q, qq, sizeof q);
        V2f t = __builtin_convertvector(p * x + q * __builtin_shufflevector(x, x, 1, 0), V2f);
        V2f up;
        std::memcpy(&up, upper, sizeof up);
        V2f a = up - t;
        V2f b = up + t;
        std::memcpy(lower, &a, sizeof a);
        std::memcpy(upper, &b, sizeof b);
    }

    static inline void Run(float *x, uint32_t half, uint32_t count, const double *pp,
                           const double *qq) {
        float *lower = x + 2 * half;
        for (uint32_t s = 0; s < count; s++) {
            Butterfly(x + 2 * s, lower + 2 * s, pp + 2 * s, qq + 2 * s);
        }
    }

    static inline void FirstPasses(float *x, uint32_t n, const double *const *tables) {
        for (uint32_t half = 1, b = 0; half < 8; half *= 2, b++) {
            const double *pp = tables[b];
            const double *qq = pp + 2 * half;
            for (uint32_t group = 0; group < n; group += 2 * half) {
                Run(x + 2 * group, half, half, pp, qq);
            }
        }
    }
};

#if FFT_HAVE_X86
#define FFT_AVX __attribute__((target("avx")))

// The AVX kernel: four butterflies at a time, their lower points converted to double in pairs.
struct AvxKernel {
    // (p re - q im, p im + q re) for the two points of x.
    FFT_AVX static FFT_INLINE __m256d Rotate(__m256d x, __m256d p, __m256d q) {
        return _mm256_add_pd(_mm256_mul_pd(p, x), _mm256_mul_pd(q, _mm256_permute_pd(x, 0x5)));
    }

    // Four butterflies with upper points u and lower points v; p01, q01 the factors of the
    // first two, p23, q23 of the other two.
    FFT_AVX static FFT_INLINE void Butterflies(__m256 &u, __m256 &v, __m256d p01, __m256d q01,
                                               __m256d p23, __m256d q23) {
        __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
        __m128 tLo = _mm256_cvtpd_ps(Rotate(lo, p01, q01));
        __m128 tHi = _mm256_cvtpd_ps(Rotate(hi, p23, q23));
        __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(tLo), tHi, 1);
        v = _mm256_sub_ps(u, t);
        u = _mm256_add_ps(u, t);
    }

    FFT_AVX static FFT_INLINE void Quad(float *upper, float *lower, const double *pp,
                                        const double *qq) {
        __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(lower));
        __m256d hi = _mm256_cvtps_pd(_mm_loadu_ps(lower + 4));
        __m128 tLo = _mm256_cvtpd_ps(Rotate(lo, _mm256_loadu_pd(pp), _mm256_loadu_pd(qq)));
        __m128 tHi = _mm256_cvtpd_ps(Rotate(hi, _mm256_loadu_pd(pp + 4), _mm256_loadu_pd(qq + 4)));
        __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(tLo), tHi, 1);
        __m256 u = _mm256_loadu_ps(upper);
        _mm256_storeu_ps(lower, _mm256_sub_ps(u, t));
        _mm256_storeu_ps(upper, _mm256_add_ps(u, t));
    }

    FFT_AVX static inline void Run(float *x, uint32_t half, uint32_t count, const double *pp,
                                   const double *qq) {
        float *lower = x + 2 * half;
        for (uint32_t k = 0; k < count; k += 4) {
            Quad(x + 2 * k, lower + 2 * k, pp + 2 * k, qq + 2 * k);
        }
    }

    // The passes with half-span 1 and 2 on eight points at a time, held in two registers, then
    // the pass with half-span 4.
    FFT_AVX static inline void FirstPasses(float *x, uint32_t n, const double *const *tables) {
        const double *one = tables[0];
        const __m256d p1 = _mm256_set_pd(one[1], one[0], one[1], one[0]);
        const __m256d q1 = _mm256_set_pd(one[3], one[2], one[3], one[2]);
        const __m256d p2 = _mm256_loadu_pd(tables[1]);
        const __m256d q2 = _mm256_loadu_pd(tables[1] + 4);
        for (uint32_t i = 0; i < n; i += 8) {
            __m256 a = _mm256_loadu_ps(x + 2 * i);
            __m256 b = _mm256_loadu_ps(x + 2 * i + 8);
            // Half-span 1: points 0 2 | 4 6 against 1 3 | 5 7, as pairs of floats.
            __m256 u = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
            __m256 v = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2));
            Butterflies(u, v, p1, q1, p1, q1);
            a = _mm256_shuffle_ps(u, v, _MM_SHUFFLE(1, 0, 1, 0));
            b = _mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 2, 3, 2));
            // Half-span 2: points 0 1 | 4 5 against 2 3 | 6 7.
            u = _mm256_permute2f128_ps(a, b, 0x20);
            v = _mm256_permute2f128_ps(a, b, 0x31);
            Butterflies(u, v, p2, q2, p2, q2);
            _mm256_storeu_ps(x + 2 * i, _mm256_permute2f128_ps(u, v, 0x20));
            _mm256_storeu_ps(x + 2 * i + 8, _mm256_permute2f128_ps(u, v, 0x31));
        }
        for (uint32_t i = 0; i < n; i += 8) {
            Quad(x + 2 * i, x + 2 * i + 8, tables[2], tables[2] + 8);
        }
    }
};

#define FFT_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined register, which
// its own uninitialized-use warnings then report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The AVX-512 kernel: eight butterflies at a time, their lower points converted to double in
// fours.
struct Avx512Kernel {
    FFT_AVX512 static FFT_INLINE __m512d Rotate(__m512d x, __m512d p, __m512d q) {
        return _mm512_add_pd(_mm512_mul_pd(p, x), _mm512_mul_pd(q, _mm512_permute_pd(x, 0x55)));
    }

    // The eight rotated points t of the points v, p0 q0 the factors of the first four, p1 q1
    // of the others.
    FFT_AVX512 static FFT_INLINE __m512 Rotated(__m512d x0, __m512d x1, __m512d p0, __m512d q0,
                                                __m512d p1, __m512d q1) {
        __m256 t0 = _mm512_cvtpd_ps(Rotate(x0, p0, q0));
        __m256 t1 = _mm512_cvtpd_ps(Rotate(x1, p1, q1));
        return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(t0)),
                                                   _mm256_castps_pd(t1), 1));
    }

    FFT_AVX512 static FFT_INLINE void Butterflies(__m512 &u, __m512 &v, __m512d p0, __m512d q0,
                                                  __m512d p1, __m512d q1) {
        __m512d x0 = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
        __m512d x1 =
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
        __m512 t = Rotated(x0, x1, p0, q0, p1, q1);
        v = _mm512_sub_ps(u, t);
        u = _mm512_add_ps(u, t);
    }

    FFT_AVX512 static FFT_INLINE void Octet(float *upper, float *lower, const double *pp,
                                            const double *qq) {
        __m512d x0 = _mm512_cvtps_pd(_mm256_loadu_ps(lower));
        __m512d x1 = _mm512_cvtps_pd(_mm256_loadu_ps(lower + 8));
        __m512 t = Rotated(x0, x1, _mm512_loadu_pd(pp), _mm512_loadu_pd(qq),
                           _mm512_loadu_pd(pp + 8), _mm512_loadu_pd(qq + 8));
        __m512 u = _mm512_loadu_ps(upper);
        _mm512_storeu_ps(lower, _mm512_sub_ps(u, t));
        _mm512_storeu_ps(upper, _mm512_add_ps(u, t));
    }

    FFT_AVX512 static inline void Run(float *x, uint32_t half, uint32_t count, const double *pp,
                                      const double *qq) {
        float *lower = x + 2 * half;
        for (uint32_t k = 0; k < count; k += 8) {
            Octet(x + 2 * k, lower + 2 * k, pp + 2 * k, qq + 2 * k);
        }
    }

    FFT_AVX512 static FFT_INLINE __m512i Index(const int64_t *lanes) {
        __m512i index;
        std::memcpy(&index, lanes, sizeof index);
        return index;
    }

    // The passes with half-span 1, 2 and 4 on sixteen points at a time, held in two registers
    // of eight: before each pass the points are dealt so that one register holds the upper
    // point of every butterfly and the other its lower point.
    FFT_AVX512 static inline void FirstPasses(float *x, uint32_t n, const double *const *tables) {
        // Lanes are points: 0-7 from the first register, 8-15 from the second.
        // clang-format off
        static const int64_t deal[8][8] = {
            {0, 2, 4, 6, 8, 10, 12, 14}, {1, 3, 5, 7, 9, 11, 13, 15},  // points 0 2 4 ... | 1 3 5 ...
            {0, 8, 2, 10, 4, 12, 6, 14}, {1, 9, 3, 11, 5, 13, 7, 15},  // 0 1 4 5 ... | 2 3 6 7 ...
            {0, 1, 8, 9, 4, 5, 12, 13},  {2, 3, 10, 11, 6, 7, 14, 15}, // 0 1 2 3 8 ... | 4 5 6 7 12 ...
            {0, 1, 2, 3, 8, 9, 10, 11},  {4, 5, 6, 7, 12, 13, 14, 15}, // back in order
        };
        // clang-format on
        // The factors of the butterfly in lane m of each pass: k = m mod half-span.
        alignas(64) double w[3][4][8];
        for (unsigned b = 0; b < 3; b++) {
            uint32_t half = uint32_t(1) << b;
            for (unsigned m = 0; m < 8; m++) {
                uint32_t k = m & (half - 1);
                for (unsigned e = 0; e < 2; e++) {
                    w[b][2 * (m / 4)][2 * (m % 4) + e] = tables[b][2 * k + e];
                    w[b][2 * (m / 4) + 1][2 * (m % 4) + e] = tables[b][2 * half + 2 * k + e];
                }
            }
        }
        __m512d f[3][4];
        for (unsigned b = 0; b < 3; b++) {
            for (unsigned r = 0; r < 4; r++) {
                f[b][r] = _mm512_load_pd(w[b][r]);
            }
        }
        __m512i index[8];
        for (unsigned i = 0; i < 8; i++) {
            index[i] = Index(deal[i]);
        }
        for (uint32_t i = 0; i < n; i += 16) {
            __m512d a = _mm512_castps_pd(_mm512_loadu_ps(x + 2 * i));
            __m512d b = _mm512_castps_pd(_mm512_loadu_ps(x + 2 * i + 16));
            for (unsigned pass = 0; pass < 3; pass++) {
                __m512 u = _mm512_castpd_ps(_mm512_permutex2var_pd(a, index[2 * pass], b));
                __m512 v = _mm512_castpd_ps(_mm512_permutex2var_pd(a, index[2 * pass + 1], b));
                Butterflies(u, v, f[pass][0], f[pass][1], f[pass][2], f[pass][3]);
                a = _mm512_castps_pd(u);
                b = _mm512_castps_pd(v);
            }
            _mm512_storeu_ps(x + 2 * i, _mm512_castpd_ps(_mm512_permutex2var_pd(a, index[6], b)));
            _mm512_storeu_ps(x + 2 * i + 16,
                             _mm512_castpd_ps(_mm512_permutex2var_pd(a, index[7], b)));
        }
    }
};
#endif

// All passes with half-span below `points` on each block of that many points.
template <class Kernel>
static FFT_INLINE void EarlyPasses(float *x, uint32_t N, uint32_t points,
                                   const double *const *tables) {
    for (uint32_t start = 0; start < N; start += points) {
        float *block = x + 2 * start;
        Kernel::FirstPasses(block, points, tables);
        unsigned b = 3;
        for (uint32_t half = 8; half < points; half *= 2, b++) {
            const double *pp = tables[b];
            const double *qq = pp + 2 * half;
            for (uint32_t group = 0; group < points; group += 2 * half) {
                Kernel::Run(block + 2 * group, half, half, pp, qq);
            }
        }
    }
}

// The passes with half-span 2^b .. 2^(b + r - 1) (r up to 3) done together: each tile of
// 2^r rows of kTilePoints points, the rows 2^b points apart, goes through all r passes while
// it stays in the cache.
template <class Kernel>
static FFT_INLINE void FusedPasses(float *x, uint32_t N, unsigned b, unsigned r,
                                   const double *const *tables) {
    uint32_t h = uint32_t(1) << b;
    uint32_t rows = uint32_t(1) << r;
    for (uint32_t block = 0; block < N; block += rows * h) {
        for (uint32_t i = 0; i < h; i += kTilePoints) {
            float *tile = x + 2 * (block + i);
            for (unsigned s = 0; s < r; s++) {
                uint32_t step = uint32_t(1) << s;
                uint32_t half = h << s;
                const double *pp = tables[b + s];
                const double *qq = pp + 2 * half;
                for (uint32_t m = 0; m < rows; m++) {
                    if ((m & step) != 0) {
                        continue;
                    }
                    uint32_t k = (m & (step - 1)) * h + i;
                    Kernel::Run(tile + 2 * m * h, half, kTilePoints, pp + 2 * k, qq + 2 * k);
                }
            }
        }
    }
}

// Stores step s of the four lanes of c into the rows of four factor buffers, each buffer kChunk
// (p, p) pairs followed by kChunk (-q, q) pairs.
static FFT_INLINE void StoreLanes(const Chains &c, double (*rows)[4 * kChunk], uint32_t s) {
    double p[4];
    double q[4];
    std::memcpy(p, &c.p, sizeof p);
    std::memcpy(q, &c.q, sizeof q);
    for (unsigned l = 0; l < 4; l++) {
        rows[l][2 * s] = p[l];
        rows[l][2 * s + 1] = p[l];
        rows[l][2 * kChunk + 2 * s] = -q[l];
        rows[l][2 * kChunk + 2 * s + 1] = q[l];
    }
}

// One of the last four passes (lane = log2(N / 2 / half)): its recurrence restarts from the
// kept states, eight segments at a time.
template <class Kernel>
static FFT_INLINE void SegmentedPass(float *x, uint32_t N, uint32_t half, int32_t direction,
                                     const Saved &saved, unsigned lane) {
    double alpha, beta;
    Coefficients(2 * half, direction, &alpha, &beta);
    uint32_t length = uint32_t(1) << saved.segmentBits;
    uint32_t segments = half >> saved.segmentBits;
    alignas(64) double rows[8][4 * kChunk];
    for (uint32_t first = 0; first < segments; first += 8) {
        // The lanes are gathered first and the vectors loaded whole: setting the lanes of a
        // vector one by one reads the rest of it before it holds anything.
        double lanes[6][4];
        for (unsigned i = 0; i < 4; i++) {
            lanes[0][i] = saved.p[first + i][lane];
            lanes[1][i] = saved.q[first + i][lane];
            lanes[2][i] = saved.p[first + 4 + i][lane];
            lanes[3][i] = saved.q[first + 4 + i][lane];
            lanes[4][i] = alpha;
            lanes[5][i] = beta;
        }
        Chains lo;
        Chains hi;
        std::memcpy(&lo.p, lanes[0], sizeof lo.p);
        std::memcpy(&lo.q, lanes[1], sizeof lo.q);
        std::memcpy(&hi.p, lanes[2], sizeof hi.p);
        std::memcpy(&hi.q, lanes[3], sizeof hi.q);
        std::memcpy(&lo.alpha, lanes[4], sizeof lo.alpha);
        std::memcpy(&lo.beta, lanes[5], sizeof lo.beta);
        hi.alpha = lo.alpha;
        hi.beta = lo.beta;
        for (uint32_t c0 = 0; c0 < length; c0 += kChunk) {
            for (uint32_t s = 0; s < kChunk; s++) {
                StoreLanes(lo, rows, s);
                StoreLanes(hi, rows + 4, s);
                AdvanceChains(lo);
                AdvanceChains(hi);
            }
            for (uint32_t i = 0; i < 8; i++) {
                uint32_t k0 = ((first + i) << saved.segmentBits) + c0;
                for (uint32_t group = 0; group < N; group += 2 * half) {
                    Kernel::Run(x + 2 * (group + k0), half, kChunk, rows[i], rows[i] + 2 * kChunk);
                }
            }
        }
    }
}

template <class Kernel>
static FFT_INLINE void Transform(float *x, unsigned bits, int32_t direction,
                                 const double *const *tables, const Saved *saved) {
    uint32_t N = uint32_t(1) << bits;
    Reorder(x, bits);
    uint32_t points = N < kBlockPoints ? N : kBlockPoints;
    EarlyPasses<Kernel>(x, N, points, tables);
    unsigned b = 0;
    while ((uint32_t(1) << b) < points) {
        b++;
    }
    while (b < bits) {
        uint32_t half = uint32_t(1) << b;
        if (!TablePass(half, N)) {
            SegmentedPass<Kernel>(x, N, half, direction, *saved, bits - 1 - b);
            b++;
            continue;
        }
        unsigned r = 1;
        while (r < 3 && b + r < bits && TablePass(half << r, N)) {
            r++;
        }
        FusedPasses<Kernel>(x, N, b, r, tables);
        b += r;
    }
}

#if FFT_HAVE_X86
__attribute__((target("avx512f"), flatten)) static void TransformAvx512(float *x, unsigned bits,
                                                                        int32_t direction,
                                                                        const double *const *tables,
                                                                        const Saved *saved) {
    Transform<Avx512Kernel>(x, bits, direction, tables, saved);
}

__attribute__((target("avx"), flatten)) static void TransformAvx(float *x, unsigned bits,
                                                                 int32_t direction,
                                                                 const double *const *tables,
                                                                 const Saved *saved) {
    Transform<AvxKernel>(x, bits, direction, tables, saved);
}
#endif

__attribute__((flatten)) static void TransformPortable(float *x, unsigned bits, int32_t direction,
                                                       const double *const *tables,
                                                       const Saved *saved) {
    Transform<PortableKernel>(x, bits, direction, tables, saved);
}

#if FFT_HAVE_X86
#pragma GCC diagnostic pop
#endif

int32_t FFT_Kernel() {
#if FFT_HAVE_X86
    if (FFT_KernelLimit >= FFT_KERNEL_AVX512 && __builtin_cpu_supports("avx512f")) {
        return FFT_KERNEL_AVX512;
    }
    if (FFT_KernelLimit >= FFT_KERNEL_AVX && __builtin_cpu_supports("avx")) {
        return FFT_KERNEL_AVX;
    }
#endif
    return FFT_KERNEL_PORTABLE;
}

void FFT(float *array, uint32_t N, int32_t direction) {
    if (N < kSmallPoints) {
        PlainFFT(array, N, direction);
        return;
    }
    unsigned bits = 0;
    while ((uint32_t(1) << bits) < N) {
        bits++;
    }
    // Without the memory for a table the plain loop does the same work.
    const double *tables[32] = {};
    const Saved *saved = nullptr;
    for (unsigned b = 0; b < bits; b++) {
        if (TablePass(uint32_t(1) << b, N)) {
            tables[b] = Table(b, direction);
            if (tables[b] == nullptr) {
                PlainFFT(array, N, direction);
                return;
            }
        } else if (saved == nullptr) {
            saved = SavedFor(bits, direction);
            if (saved == nullptr) {
                PlainFFT(array, N, direction);
                return;
            }
        }
    }
    switch (FFT_Kernel()) {
#if FFT_HAVE_X86
    case FFT_KERNEL_AVX512:
        TransformAvx512(array, bits, direction, tables, saved);
        return;
    case FFT_KERNEL_AVX:
        TransformAvx(array, bits, direction, tables, saved);
        return;
#endif
    default:
        TransformPortable(array, bits, direction, tables, saved);
        return;
    }
}

void FFT_Release() {
    for (unsigned d = 0; d < 2; d++) {
        for (unsigned b = 0; b < 32; b++) {
            std::free(Tables[d][b].exchange(nullptr));
            std::free(SavedStates[d][b].exchange(nullptr));
        }
    }
}

int32_t Round(double x) {
    int32_t t = int32_t(x);
    return x - t >= 0.5 ? t + 1 : t;
}
