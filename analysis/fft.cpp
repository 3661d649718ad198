// The fast Fourier transform and the rounding that the spectrum analysis of the sample screen uses.
#include "analysis/fft.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis/machine.h"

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
// three (or four) at a time on small tiles. The twiddle factors are the recurrence's own values,
// step by step, since any other way of getting them would change their last bits: the recurrence of
// each pass runs once and its values are kept for later transforms (see Table); the last
// passes of large transforms restart it from kept states instead (see Saved), and so do the
// passes whose table would be larger than FFT_TableLimit factors (see Starts).

uint32_t FFT_TableLimit = uint32_t(1) << 17;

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
// only when they are not among the last four passes of the transform. (At 2^17 rather than 2^15,
// the last passes of 2^17 and 2^18 points read their factors, 1 and 2 MiB, instead of making
// them again: 10 % faster at 2^17 and 2^18; the tables stay within the 4 MiB that they take from
// 2^22 on.)
static const uint32_t kTableHalf = uint32_t(1) << 17;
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
// recurrence, their p first and then their q. Made by the first transform that needs them and
// kept; a table that two threads make at once is made twice, and one of the two is kept.
static std::atomic<double *> Tables[2][32];

static const double *Table(unsigned b, int32_t direction) {
    std::atomic<double *> &slot = Tables[direction > 0][b];
    double *table = slot.load(std::memory_order_acquire);
    if (table != nullptr) {
        return table;
    }
    uint32_t h = uint32_t(1) << b;
    size_t bytes = (16 * size_t(h) + 63) / 64 * 64;
    double *made = static_cast<double *>(std::aligned_alloc(64, bytes));
    if (made == nullptr) {
        return nullptr;
    }
    double alpha, beta;
    Coefficients(2 * h, direction, &alpha, &beta);
    double p = 1.0;
    double q = 0.0;
    for (uint32_t k = 0; k < h; k++) {
        made[k] = p;
        made[h + k] = q;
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

// The recurrence of a pass with half-span h = 2^b in one direction kept at the start of each
// of its kSegments segments, for a pass of a large transform whose table would be larger than
// FFT_TableLimit allows: its factors are made again from there, eight segments at once, as the
// last passes make theirs. Kept per half-span and direction, as the tables are.
struct Starts {
    double p[kSegments];
    double q[kSegments];
};

static std::atomic<Starts *> StartStates[2][32];

static const Starts *StartsFor(unsigned b, int32_t direction) {
    std::atomic<Starts *> &slot = StartStates[direction > 0][b];
    Starts *starts = slot.load(std::memory_order_acquire);
    if (starts != nullptr) {
        return starts;
    }
    starts = static_cast<Starts *>(std::aligned_alloc(64, (sizeof(Starts) + 63) / 64 * 64));
    if (starts == nullptr) {
        return nullptr;
    }
    uint32_t h = uint32_t(1) << b;
    uint32_t length = h / kSegments;
    double alpha, beta;
    Coefficients(2 * h, direction, &alpha, &beta);
    double p = 1.0;
    double q = 0.0;
    for (uint32_t k = 0; k < h; k++) {
        if (k % length == 0) {
            starts->p[k / length] = p;
            starts->q[k / length] = q;
        }
        Advance(p, q, alpha, beta);
    }
    Starts *expected = nullptr;
    if (!slot.compare_exchange_strong(expected, starts, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        std::free(starts);
        return expected;
    }
    return starts;
}

// The last four passes of a transform of N points: above kTableHalf, from N / 16 up.
static FFT_INLINE bool LastPass(uint32_t half, uint32_t N) {
    return half > kTableHalf && half >= N / 16;
}

// The smallest table limit: each segment of a pass above it holds at least kChunk steps.
static const uint32_t kLeastTableLimit = kSegments * kChunk / 2;

// A pass with half-span half of a transform of N points takes its factors from a table: the
// early passes always, and every other pass but the last four up to FFT_TableLimit.
static FFT_INLINE bool TablePass(uint32_t half, uint32_t N) {
    uint32_t limit = FFT_TableLimit > kLeastTableLimit ? FFT_TableLimit : kLeastTableLimit;
    return !LastPass(half, N) && (half < kBlockPoints || half <= limit);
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

// Every kernel gives these, with the factors of a pass as two arrays, p holding their p and q
// their q:
// - FirstPasses(x, n, tables): the passes with half-span 1, 2 and 4 over n points (a multiple
//   of 16) in their natural layout, tables[b] the table of half-span 2^b; they leave the points
//   in the kernel's own layout;
// - Run(x, half, count, p, q): butterflies 0 .. count - 1 (count a multiple of 16) in the
//   kernel's layout with the upper points from x, the lower ones from x + 2 half, butterfly s
//   taking factor s;
// - RunLast(x, half, count, p, q): the same for the last pass of a transform, leaving those
//   points in the natural layout;
// - Reorder(x, bits, tables): the bit-reversal permutation of the 2^bits points; a kernel may
//   do the first passes on the way, leaving its own layout, and then gives true.

// The portable kernel: one butterfly per 128-bit double vector, which any vector unit of
// two doubles (SSE2, NEON) or plain scalar code carries out. Its layout is the natural one.
struct PortableKernel {
    // Whether the kernel has Tile (below), the fused passes on a tile held in registers.
    static const bool kRegisterTiles = false;

    static FFT_INLINE void Butterfly(float *upper, float *lower, double p, double q) {
        V2f lo;
        std::memcpy(&lo, lower, sizeof lo);
        V2d x = __builtin_convertvector(lo, V2d);
        V2d pp = {p, p};
        V2d qq = {-q, q};
        V2f t = __builtin_convertvector(pp * x + qq * __builtin_shufflevector(x, x, 1, 0), V2f);
        V2f up;
        std::memcpy(&up, upper, sizeof up);
        V2f a = up - t;
        V2f b = up + t;
        std::memcpy(lower, &a, sizeof a);
        std::memcpy(upper, &b, sizeof b);
    }

    static inline void Run(float *x, uint32_t half, uint32_t count, const double *p,
                           const double *q) {
        float *lower = x + 2 * half;
        for (uint32_t s = 0; s < count; s++) {
            Butterfly(x + 2 * s, lower + 2 * s, p[s], q[s]);
        }
    }

    static inline void FirstPasses(float *x, uint32_t n, const double *const *tables) {
        for (uint32_t half = 1, b = 0; half < 8; half *= 2, b++) {
            const double *p = tables[b];
            for (uint32_t group = 0; group < n; group += 2 * half) {
                Run(x + 2 * group, half, half, p, p + half);
            }
        }
    }

    static inline void RunLast(float *x, uint32_t half, uint32_t count, const double *p,
                               const double *q) {
        Run(x, half, count, p, q);
    }

    static inline bool Reorder(float *x, unsigned bits, const double *const *) {
        ::Reorder(x, bits);
        return false;
    }
};

#if FFT_HAVE_X86
#define FFT_AVX __attribute__((target("avx")))

// The AVX kernel: four butterflies at a time, their lower points converted to double in pairs.
// Its layout is the natural one.
struct AvxKernel {
    static const bool kRegisterTiles = false;

    // (p re - q im, p im + q re) for the two points of x, with p = (p0, p0, p1, p1) and
    // q = (-q0, q0, -q1, q1).
    FFT_AVX static FFT_INLINE __m256d Rotate(__m256d x, __m256d p, __m256d q) {
        return _mm256_add_pd(_mm256_mul_pd(p, x), _mm256_mul_pd(q, _mm256_permute_pd(x, 0x5)));
    }

    // The factors of two butterflies laid out for Rotate; the sign is flipped exactly.
    FFT_AVX static FFT_INLINE void Factors(const double *p, const double *q, __m256d &pp,
                                           __m256d &qq) {
        const __m256d sign = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
        pp = _mm256_blend_pd(_mm256_broadcast_sd(p), _mm256_broadcast_sd(p + 1), 0xC);
        qq = _mm256_xor_pd(_mm256_blend_pd(_mm256_broadcast_sd(q), _mm256_broadcast_sd(q + 1), 0xC),
                           sign);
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

    FFT_AVX static FFT_INLINE void Quad(float *upper, float *lower, const double *p,
                                        const double *q) {
        __m256d p01, q01, p23, q23;
        Factors(p, q, p01, q01);
        Factors(p + 2, q + 2, p23, q23);
        __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(lower));
        __m256d hi = _mm256_cvtps_pd(_mm_loadu_ps(lower + 4));
        __m128 tLo = _mm256_cvtpd_ps(Rotate(lo, p01, q01));
        __m128 tHi = _mm256_cvtpd_ps(Rotate(hi, p23, q23));
        __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(tLo), tHi, 1);
        __m256 u = _mm256_loadu_ps(upper);
        _mm256_storeu_ps(lower, _mm256_sub_ps(u, t));
        _mm256_storeu_ps(upper, _mm256_add_ps(u, t));
    }

    FFT_AVX static inline void Run(float *x, uint32_t half, uint32_t count, const double *p,
                                   const double *q) {
        float *lower = x + 2 * half;
        for (uint32_t k = 0; k < count; k += 4) {
            Quad(x + 2 * k, lower + 2 * k, p + k, q + k);
        }
    }

    // The passes with half-span 1 and 2 on eight points at a time, held in two registers, then
    // the pass with half-span 4.
    FFT_AVX static inline void FirstPasses(float *x, uint32_t n, const double *const *tables) {
        const double one[2] = {tables[0][0], tables[0][0]};
        const double oneQ[2] = {tables[0][1], tables[0][1]};
        __m256d p1, q1, p2, q2;
        Factors(one, oneQ, p1, q1);
        Factors(tables[1], tables[1] + 2, p2, q2);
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
            Quad(x + 2 * i, x + 2 * i + 8, tables[2], tables[2] + 4);
        }
    }

    FFT_AVX static inline void RunLast(float *x, uint32_t half, uint32_t count, const double *p,
                                       const double *q) {
        Run(x, half, count, p, q);
    }

    static inline bool Reorder(float *x, unsigned bits, const double *const *) {
        ::Reorder(x, bits);
        return false;
    }
};

#define FFT_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined register, which
// its own uninitialized-use warnings then report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The AVX-512 kernel: eight butterflies at a time. Its layout keeps each run of eight points
// (one 64-byte line) as their eight real parts followed by their eight imaginary parts, so that
// the lower points of eight butterflies convert to double as two vectors, real and imaginary,
// with no shuffle; the conversions and shuffles share the processor's few shuffle units, while
// the products and sums have more.
struct Avx512Kernel {
    static const bool kRegisterTiles = true;

    // Eight butterflies with upper points u and lower points v in that layout.
    FFT_AVX512 static FFT_INLINE void Butterflies(__m512 &u, __m512 &v, __m512d p, __m512d q) {
        __m512d re = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
        __m512d im =
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
        __m256 tRe = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(p, re), _mm512_mul_pd(q, im)));
        __m256 tIm = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(p, im), _mm512_mul_pd(q, re)));
        __m512 t = _mm512_castpd_ps(_mm512_insertf64x4(
            _mm512_castps_pd(_mm512_castps256_ps512(tRe)), _mm256_castps_pd(tIm), 1));
        v = _mm512_sub_ps(u, t);
        u = _mm512_add_ps(u, t);
    }

    template <bool natural>
    FFT_AVX512 static FFT_INLINE void Octet(float *upper, float *lower, const double *p,
                                            const double *q) {
        __m512d re = _mm512_cvtps_pd(_mm256_loadu_ps(lower));
        __m512d im = _mm512_cvtps_pd(_mm256_loadu_ps(lower + 8));
        __m512d pv = _mm512_loadu_pd(p);
        __m512d qv = _mm512_loadu_pd(q);
        __m256 tRe = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(pv, re), _mm512_mul_pd(qv, im)));
        __m256 tIm = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(pv, im), _mm512_mul_pd(qv, re)));
        __m512 t = _mm512_castpd_ps(_mm512_insertf64x4(
            _mm512_castps_pd(_mm512_castps256_ps512(tRe)), _mm256_castps_pd(tIm), 1));
        __m512 u = _mm512_loadu_ps(upper);
        __m512 v = _mm512_sub_ps(u, t);
        u = _mm512_add_ps(u, t);
        if (natural) {
            __m512i pairs = Pairs();
            v = _mm512_permutexvar_ps(pairs, v);
            u = _mm512_permutexvar_ps(pairs, u);
        }
        _mm512_storeu_ps(lower, v);
        _mm512_storeu_ps(upper, u);
    }

    FFT_AVX512 static inline void Run(float *x, uint32_t half, uint32_t count, const double *p,
                                      const double *q) {
        float *lower = x + 2 * half;
        for (uint32_t k = 0; k < count; k += 8) {
            Octet<false>(x + 2 * k, lower + 2 * k, p + k, q + k);
        }
    }

    FFT_AVX512 static inline void RunLast(float *x, uint32_t half, uint32_t count, const double *p,
                                          const double *q) {
        float *lower = x + 2 * half;
        for (uint32_t k = 0; k < count; k += 8) {
            Octet<true>(x + 2 * k, lower + 2 * k, p + k, q + k);
        }
    }

    // The lanes that turn a line of eight points from the kernel's layout back to pairs.
    FFT_AVX512 static FFT_INLINE __m512i Pairs() {
        return _mm512_set_epi32(15, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 0);
    }

    FFT_AVX512 static FFT_INLINE __m512i Index(const int32_t *lanes) {
        __m512i index;
        std::memcpy(&index, lanes, sizeof index);
        return index;
    }

    // Where the real part of point `point` of sixteen is, among the 32 floats of two registers
    // whose lanes hold the points of `lanes` in the kernel's layout (or, natural, in pairs).
    static int32_t Place(const uint8_t *lanes, unsigned point, bool natural) {
        for (unsigned i = 0; i < 16; i++) {
            if (lanes[i] == point) {
                unsigned r = i / 8;
                return int32_t(natural ? 2 * i : 16 * r + i % 8);
            }
        }
        return 0;
    }

    // The passes with half-span 1, 2 and 4 on sixteen points at a time, held in two registers
    // of eight: before each pass the points are dealt so that one register holds the upper
    // point of every butterfly and the other its lower point; at the end they are dealt into
    // the kernel's layout.
    FFT_AVX512 static inline void FirstPasses(float *x, uint32_t n, const double *const *tables) {
        // The points in the lanes of the two registers before each pass and at the end.
        // clang-format off
        static const uint8_t order[5][16] = {
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},     // as loaded
            {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15},     // half-span 1
            {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15},     // half-span 2
            {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15},     // half-span 4
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},     // stored
        };
        // clang-format on
        __m512i index[8];
        for (unsigned step = 0; step < 4; step++) {
            int32_t lanes[2][16];
            for (unsigned r = 0; r < 2; r++) {
                for (unsigned m = 0; m < 8; m++) {
                    int32_t at = Place(order[step], order[step + 1][8 * r + m], step == 0);
                    lanes[r][m] = at;
                    lanes[r][8 + m] = at + (step == 0 ? 1 : 8);
                }
                index[2 * step + r] = Index(lanes[r]);
            }
        }
        // The factors of the butterfly in lane m of each pass: k = (its upper point) mod
        // half-span.
        __m512d p[3];
        __m512d q[3];
        for (unsigned b = 0; b < 3; b++) {
            uint32_t half = uint32_t(1) << b;
            alignas(64) double w[2][8];
            for (unsigned m = 0; m < 8; m++) {
                uint32_t k = order[b + 1][m] & (half - 1);
                w[0][m] = tables[b][k];
                w[1][m] = tables[b][half + k];
            }
            p[b] = _mm512_load_pd(w[0]);
            q[b] = _mm512_load_pd(w[1]);
        }
        // Two sets of sixteen points at a time where there are two, so that one set's chain of
        // dependent steps overlaps the other's. Only transforms of 16 and 32 points come here:
        // from 64 points up the reordering does these passes.
        if (n < 32) {
            Sixteens<1>(x, n, index, p, q);
        } else {
            Sixteens<2>(x, n, index, p, q);
        }
    }

    // The first passes on `sets` sets of sixteen points at a time, every loop over the sets
    // unrolled so that they stay in registers through all three passes.
    template <unsigned sets>
    FFT_AVX512 static FFT_INLINE void Sixteens(float *x, uint32_t n, const __m512i *index,
                                               const __m512d *p, const __m512d *q) {
        for (uint32_t i = 0; i < n; i += 16 * sets) {
            float *y = x + 2 * i;
            __m512 a[sets];
            __m512 b[sets];
#pragma GCC unroll 8
            for (unsigned k = 0; k < sets; k++) {
                a[k] = _mm512_loadu_ps(y + 32 * k);
                b[k] = _mm512_loadu_ps(y + 32 * k + 16);
            }
#pragma GCC unroll 3
            for (unsigned pass = 0; pass < 3; pass++) {
#pragma GCC unroll 8
                for (unsigned k = 0; k < sets; k++) {
                    __m512 u = _mm512_permutex2var_ps(a[k], index[2 * pass], b[k]);
                    __m512 v = _mm512_permutex2var_ps(a[k], index[2 * pass + 1], b[k]);
                    Butterflies(u, v, p[pass], q[pass]);
                    a[k] = u;
                    b[k] = v;
                }
            }
#pragma GCC unroll 8
            for (unsigned k = 0; k < sets; k++) {
                _mm512_storeu_ps(y + 32 * k, _mm512_permutex2var_ps(a[k], index[6], b[k]));
                _mm512_storeu_ps(y + 32 * k + 16, _mm512_permutex2var_ps(a[k], index[7], b[k]));
            }
        }
    }

    // Eight butterflies whose factor is p = 1, q = 0, the first of every pass: t = (1 re - 0 im,
    // 1 im + 0 re) rounded to single is re + (-0) im and im + 0 re in single precision, since
    // both products are exact (zero, signed as the product, or NaN) and so is each sum.
    FFT_AVX512 static FFT_INLINE void Unrotated(__m512 &u, __m512 &v) {
        const __m512 zeros = _mm512_castpd_ps(_mm512_insertf64x4(
            _mm512_castps_pd(_mm512_set1_ps(-0.0f)), _mm256_castps_pd(_mm256_setzero_ps()), 1));
        __m512 swapped = _mm512_shuffle_f32x4(v, v, _MM_SHUFFLE(1, 0, 3, 2));
        __m512 t = _mm512_add_ps(v, _mm512_mul_ps(zeros, swapped));
        v = _mm512_sub_ps(u, t);
        u = _mm512_add_ps(u, t);
    }

    // Eight butterflies with the factor (p, q) of every lane.
    FFT_AVX512 static FFT_INLINE void Rotated(__m512 &u, __m512 &v, double p, double q) {
        Butterflies(u, v, _mm512_set1_pd(p), _mm512_set1_pd(q));
    }

    // Loads the 8 x 8 tile of middle part b and does the first three passes on it. Row k of the
    // result, r[k], holds in lane c the point that goes to place k of the line of eight points
    // [rev c, rev b] (see ::Reorder), which is where the first passes take their points from:
    // the row loaded from high part rev k. The rows are turned into the kernel's layout first,
    // then go through the passes as whole vectors.
    FFT_AVX512 static FFT_INLINE void FirstOfTile(const float *x, uint32_t b, unsigned highShift,
                                                  const double *const *tables, __m512 *r) {
        static const uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        static const int32_t parts[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
        __m512i index = Index(parts);
        for (unsigned k = 0; k < 8; k++) {
            r[k] = _mm512_permutexvar_ps(
                index, _mm512_loadu_ps(x + 2 * ((rev3[k] << highShift) | (b << 3))));
        }
        const double *t1 = tables[1];
        const double *t2 = tables[2];
        Unrotated(r[0], r[1]);
        Unrotated(r[2], r[3]);
        Unrotated(r[4], r[5]);
        Unrotated(r[6], r[7]);
        Unrotated(r[0], r[2]);
        Rotated(r[1], r[3], t1[1], t1[3]);
        Unrotated(r[4], r[6]);
        Rotated(r[5], r[7], t1[1], t1[3]);
        Unrotated(r[0], r[4]);
        Rotated(r[1], r[5], t2[1], t2[5]);
        Rotated(r[2], r[6], t2[2], t2[6]);
        Rotated(r[3], r[7], t2[3], t2[7]);
    }

    // Stores the rows of FirstOfTile transposed: line [rev c, rev b] gets lane c of every row,
    // its real parts and then its imaginary parts. The real and the imaginary halves of the
    // rows are two 8 x 8 matrices, transposed side by side within 128-bit lanes.
    FFT_AVX512 static FFT_INLINE void StoreLines(float *x, uint32_t br, unsigned highShift,
                                                 const __m512 *r) {
        static const uint32_t rev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        __m512 t[8];
        for (unsigned k = 0; k < 8; k += 2) {
            t[k] = _mm512_unpacklo_ps(r[k], r[k + 1]);
            t[k + 1] = _mm512_unpackhi_ps(r[k], r[k + 1]);
        }
        // u[j] holds, lane by lane, columns j, j + 4 (real) and j, j + 4 (imaginary) of rows
        // 0-3; u[j + 4] the same of rows 4-7.
        __m512 u[8];
        for (unsigned k = 0; k < 8; k += 4) {
            u[k] = _mm512_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[k + 1] = _mm512_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[k + 2] = _mm512_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[k + 3] = _mm512_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        for (unsigned j = 0; j < 4; j++) {
            __m512 low = _mm512_mask_shuffle_f32x4(u[j], 0xF0F0, u[j + 4], u[j + 4], 0x80);
            __m512 high = _mm512_mask_shuffle_f32x4(u[j + 4], 0x0F0F, u[j], u[j], 0x31);
            _mm512_storeu_ps(x + 2 * ((rev3[j] << highShift) | (br << 3)), low);
            _mm512_storeu_ps(x + 2 * ((rev3[j + 4] << highShift) | (br << 3)), high);
        }
    }

    // The reordering of the points by whole tiles (see ::Reorder), with the first three passes
    // done on each tile on the way; true when it did them (sizes of 64 points or more).
    FFT_AVX512 static inline bool Reorder(float *x, unsigned bits, const double *const *tables) {
        if (bits < 6) {
            ::Reorder(x, bits);
            return false;
        }
        unsigned middleBits = bits - 6;
        unsigned highShift = middleBits + 3;
        uint32_t middles = uint32_t(1) << middleBits;
        for (uint32_t b = 0; b < middles; b++) {
            uint32_t br = Reverse(b, middleBits);
            if (br < b) {
                continue;
            }
            __m512 r[8];
            FirstOfTile(x, b, highShift, tables, r);
            if (br == b) {
                StoreLines(x, b, highShift, r);
                continue;
            }
            __m512 s[8];
            FirstOfTile(x, br, highShift, tables, s);
            StoreLines(x, br, highShift, r);
            StoreLines(x, b, highShift, s);
        }
        return true;
    }

    // The fused passes with half-spans h .. h 2^(r - 1) on one tile (see FusedPasses) of 2^r
    // rows h points apart, `width` points of each (16, or 8 for four passes, a register a row) at
    // column i of its block: the rows
    // are loaded once, go through the r passes in registers, as Run would take them through
    // memory, butterfly for butterfly, and are stored once (with last, in pairs, as RunLast
    // leaves them). The passes then need no store of one pass to reach the loads of the next.
    template <unsigned r, unsigned width>
    FFT_AVX512 static inline void Tile(float *tile, uint32_t h, uint32_t i, bool last,
                                       const double *const *p) {
        const unsigned rows = 1u << r;
        const unsigned w = width / 8;
        __m512 u[rows][w];
#pragma GCC unroll 16
        for (unsigned m = 0; m < rows; m++) {
#pragma GCC unroll 2
            for (unsigned j = 0; j < w; j++) {
                u[m][j] = _mm512_loadu_ps(tile + 2 * m * h + 16 * j);
            }
        }
#pragma GCC unroll 4
        for (unsigned s = 0; s < r; s++) {
            uint32_t step = 1u << s;
            uint32_t half = h << s;
#pragma GCC unroll 16
            for (unsigned m = 0; m < rows; m++) {
                if ((m & step) != 0) {
                    continue;
                }
                const double *f = p[s] + (m & (step - 1)) * h + i;
#pragma GCC unroll 2
                for (unsigned j = 0; j < w; j++) {
                    Butterflies(u[m][j], u[m + step][j], _mm512_loadu_pd(f + 8 * j),
                                _mm512_loadu_pd(f + half + 8 * j));
                }
            }
        }
        __m512i pairs = Pairs();
#pragma GCC unroll 16
        for (unsigned m = 0; m < rows; m++) {
#pragma GCC unroll 2
            for (unsigned j = 0; j < w; j++) {
                __m512 v = last ? _mm512_permutexvar_ps(pairs, u[m][j]) : u[m][j];
                _mm512_storeu_ps(tile + 2 * m * h + 16 * j, v);
            }
        }
    }
};
#endif

// All passes with half-span below `points` on each block of that many points; the first three
// only when the reordering has not done them.
template <class Kernel>
static FFT_INLINE void EarlyPasses(float *x, uint32_t N, uint32_t points, bool firstDone,
                                   const double *const *tables) {
    for (uint32_t start = 0; start < N; start += points) {
        float *block = x + 2 * start;
        if (!firstDone) {
            Kernel::FirstPasses(block, points, tables);
        }
        unsigned b = 3;
        for (uint32_t half = 8; half < points; half *= 2, b++) {
            const double *p = tables[b];
            // A transform of up to one block ends with these passes: the last one leaves the
            // points in pairs as it stores them.
            bool last = N == points && 2 * half == points;
            for (uint32_t group = 0; group < points; group += 2 * half) {
                if (last) {
                    Kernel::RunLast(block + 2 * group, half, half, p, p + half);
                } else {
                    Kernel::Run(block + 2 * group, half, half, p, p + half);
                }
            }
        }
    }
}

// The passes with half-span 2^b .. 2^(b + r - 1) (r up to 3) done together: each tile of
// 2^r rows of kTilePoints points, the rows 2^b points apart, goes through all r passes while
// it stays in the cache.
template <class Kernel>
static FFT_INLINE void FusedPasses(float *x, uint32_t N, unsigned b, unsigned r, bool last,
                                   const double *const *tables) {
    uint32_t h = uint32_t(1) << b;
    uint32_t rows = uint32_t(1) << r;
    if constexpr (Kernel::kRegisterTiles) {
        const double *p[4] = {};
        for (unsigned s = 0; s < r; s++) {
            p[s] = tables[b + s];
        }
        // Four passes on tiles of 16 rows of 8 points (one register each), fewer on tiles of
        // kTilePoints.
        uint32_t width = r == 4 ? 8 : kTilePoints;
        for (uint32_t block = 0; block < N; block += rows * h) {
            for (uint32_t i = 0; i < h; i += width) {
                float *tile = x + 2 * (block + i);
                if (r == 4) {
                    Kernel::template Tile<4, 8>(tile, h, i, last, p);
                } else if (r == 3) {
                    Kernel::template Tile<3, kTilePoints>(tile, h, i, last, p);
                } else if (r == 2) {
                    Kernel::template Tile<2, kTilePoints>(tile, h, i, last, p);
                } else {
                    Kernel::template Tile<1, kTilePoints>(tile, h, i, last, p);
                }
            }
        }
        return;
    }
    for (uint32_t block = 0; block < N; block += rows * h) {
        for (uint32_t i = 0; i < h; i += kTilePoints) {
            float *tile = x + 2 * (block + i);
            for (unsigned s = 0; s < r; s++) {
                uint32_t step = uint32_t(1) << s;
                uint32_t half = h << s;
                const double *p = tables[b + s];
                for (uint32_t m = 0; m < rows; m++) {
                    if ((m & step) != 0) {
                        continue;
                    }
                    uint32_t k = (m & (step - 1)) * h + i;
                    if (last && s == r - 1) {
                        Kernel::RunLast(tile + 2 * m * h, half, kTilePoints, p + k, p + half + k);
                    } else {
                        Kernel::Run(tile + 2 * m * h, half, kTilePoints, p + k, p + half + k);
                    }
                }
            }
        }
    }
}

// Stores step s of the four lanes of c into the rows of four factor buffers, each buffer kChunk
// values of p followed by kChunk of q.
static FFT_INLINE void StoreLanes(const Chains &c, double (*rows)[2 * kChunk], uint32_t s) {
    double p[4];
    double q[4];
    std::memcpy(p, &c.p, sizeof p);
    std::memcpy(q, &c.q, sizeof q);
    for (unsigned l = 0; l < 4; l++) {
        rows[l][s] = p[l];
        rows[l][kChunk + s] = q[l];
    }
}

// Eight segments of a pass from segment `first` on, each 2^segmentBits steps long, whose
// recurrences start from the lanes of lo and hi: kChunk factors of each at a time, each chunk
// applied to every group of the pass.
template <class Kernel>
static FFT_INLINE void RunSegments(float *x, uint32_t N, uint32_t half, unsigned segmentBits,
                                   uint32_t first, Chains lo, Chains hi, bool last) {
    uint32_t length = uint32_t(1) << segmentBits;
    alignas(64) double rows[8][2 * kChunk];
    for (uint32_t c0 = 0; c0 < length; c0 += kChunk) {
        for (uint32_t s = 0; s < kChunk; s++) {
            StoreLanes(lo, rows, s);
            StoreLanes(hi, rows + 4, s);
            AdvanceChains(lo);
            AdvanceChains(hi);
        }
        for (uint32_t i = 0; i < 8; i++) {
            uint32_t k0 = ((first + i) << segmentBits) + c0;
            for (uint32_t group = 0; group < N; group += 2 * half) {
                if (last) {
                    Kernel::RunLast(x + 2 * (group + k0), half, kChunk, rows[i], rows[i] + kChunk);
                } else {
                    Kernel::Run(x + 2 * (group + k0), half, kChunk, rows[i], rows[i] + kChunk);
                }
            }
        }
    }
}

// Chains of eight recurrences of one pass from their gathered states: lanes[0] and [1] the p
// and q of the first four, [2] and [3] those of the next four. The lanes are gathered first and
// the vectors loaded whole: setting the lanes of a vector one by one reads the rest of it before
// it holds anything.
static FFT_INLINE void LoadChains(const double (*lanes)[4], uint32_t half, int32_t direction,
                                  Chains *lo, Chains *hi) {
    double alpha, beta;
    Coefficients(2 * half, direction, &alpha, &beta);
    double coefficients[2][4] = {{alpha, alpha, alpha, alpha}, {beta, beta, beta, beta}};
    std::memcpy(&lo->p, lanes[0], sizeof lo->p);
    std::memcpy(&lo->q, lanes[1], sizeof lo->q);
    std::memcpy(&hi->p, lanes[2], sizeof hi->p);
    std::memcpy(&hi->q, lanes[3], sizeof hi->q);
    std::memcpy(&lo->alpha, coefficients[0], sizeof lo->alpha);
    std::memcpy(&lo->beta, coefficients[1], sizeof lo->beta);
    hi->alpha = lo->alpha;
    hi->beta = lo->beta;
}

// One of the last four passes (lane = log2(N / 2 / half)): its recurrence restarts from the
// kept states, eight segments at a time.
template <class Kernel>
static FFT_INLINE void SegmentedPass(float *x, uint32_t N, uint32_t half, int32_t direction,
                                     const Saved &saved, unsigned lane, bool last) {
    uint32_t segments = half >> saved.segmentBits;
    for (uint32_t first = 0; first < segments; first += 8) {
        double lanes[4][4];
        for (unsigned i = 0; i < 4; i++) {
            lanes[0][i] = saved.p[first + i][lane];
            lanes[1][i] = saved.q[first + i][lane];
            lanes[2][i] = saved.p[first + 4 + i][lane];
            lanes[3][i] = saved.q[first + 4 + i][lane];
        }
        Chains lo;
        Chains hi;
        LoadChains(lanes, half, direction, &lo, &hi);
        RunSegments<Kernel>(x, N, half, saved.segmentBits, first, lo, hi, last);
    }
}

// A pass above the table limit (half = 2^b): its recurrence restarts from its kept starts.
template <class Kernel>
static FFT_INLINE void StartedPass(float *x, uint32_t N, unsigned b, int32_t direction,
                                   const Starts &starts, bool last) {
    uint32_t half = uint32_t(1) << b;
    unsigned segmentBits = b - unsigned(__builtin_ctz(kSegments));
    for (uint32_t first = 0; first < kSegments; first += 8) {
        double lanes[4][4];
        for (unsigned i = 0; i < 4; i++) {
            lanes[0][i] = starts.p[first + i];
            lanes[1][i] = starts.q[first + i];
            lanes[2][i] = starts.p[first + 4 + i];
            lanes[3][i] = starts.q[first + 4 + i];
        }
        Chains lo;
        Chains hi;
        LoadChains(lanes, half, direction, &lo, &hi);
        RunSegments<Kernel>(x, N, half, segmentBits, first, lo, hi, last);
    }
}

template <class Kernel>
static FFT_INLINE void Transform(float *x, unsigned bits, int32_t direction,
                                 const double *const *tables, const Starts *const *starts,
                                 const Saved *saved) {
    uint32_t N = uint32_t(1) << bits;
    bool firstDone = Kernel::Reorder(x, bits, tables);
    uint32_t points = N < kBlockPoints ? N : kBlockPoints;
    EarlyPasses<Kernel>(x, N, points, firstDone, tables);
    unsigned b = 0;
    while ((uint32_t(1) << b) < points) {
        b++;
    }
    while (b < bits) {
        uint32_t half = uint32_t(1) << b;
        if (LastPass(half, N)) {
            SegmentedPass<Kernel>(x, N, half, direction, *saved, bits - 1 - b, b + 1 == bits);
            b++;
            continue;
        }
        if (!TablePass(half, N)) {
            StartedPass<Kernel>(x, N, b, direction, *starts[b], b + 1 == bits);
            b++;
            continue;
        }
        // The table passes from here on, three at a time; on register tiles four where four
        // are left, or five in a transform of up to 2^15 points (four at a time measured no
        // faster than three from six on, and 2 to 5 % slower at 2^18 and 2^19 where five are
        // left).
        unsigned left = 1;
        while (b + left < bits && TablePass(half << left, N)) {
            left++;
        }
        unsigned r = left < 3 ? left : 3;
        if (Kernel::kRegisterTiles && (left == 4 || (left == 5 && N <= (uint32_t(1) << 15)))) {
            r = 4;
        }
        FusedPasses<Kernel>(x, N, b, r, b + r == bits, tables);
        b += r;
    }
}

#if FFT_HAVE_X86
__attribute__((target("avx512f"), flatten)) static void
TransformAvx512(float *x, unsigned bits, int32_t direction, const double *const *tables,
                const Starts *const *starts, const Saved *saved) {
    Transform<Avx512Kernel>(x, bits, direction, tables, starts, saved);
}

__attribute__((target("avx"), flatten)) static void
TransformAvx(float *x, unsigned bits, int32_t direction, const double *const *tables,
             const Starts *const *starts, const Saved *saved) {
    Transform<AvxKernel>(x, bits, direction, tables, starts, saved);
}
#endif

__attribute__((flatten)) static void TransformPortable(float *x, unsigned bits, int32_t direction,
                                                       const double *const *tables,
                                                       const Starts *const *starts,
                                                       const Saved *saved) {
    Transform<PortableKernel>(x, bits, direction, tables, starts, saved);
}

// The butterflies of one pass with half-span 2^b, on every group of the n points.
template <class Kernel>
static FFT_INLINE void OnePass(float *x, uint32_t n, unsigned b, const double *p) {
    uint32_t half = uint32_t(1) << b;
    for (uint32_t group = 0; group < n; group += 2 * half) {
        Kernel::Run(x + 2 * group, half, half, p, p + half);
    }
}

#if FFT_HAVE_X86
__attribute__((target("avx512f"), flatten)) static void PassAvx512(float *x, uint32_t n, unsigned b,
                                                                   const double *p) {
    OnePass<Avx512Kernel>(x, n, b, p);
}

__attribute__((target("avx"), flatten)) static void PassAvx(float *x, uint32_t n, unsigned b,
                                                            const double *p) {
    OnePass<AvxKernel>(x, n, b, p);
}
#endif

__attribute__((flatten)) static void PassPortable(float *x, uint32_t n, unsigned b,
                                                  const double *p) {
    OnePass<PortableKernel>(x, n, b, p);
}

#if FFT_HAVE_X86
#pragma GCC diagnostic pop
#endif

// The tables and kept states that a transform of 2^bits points (from kSmallPoints on) takes,
// made where they are not yet; false when the memory for one is not there.
static bool Prepare(unsigned bits, int32_t direction, const double **tables, const Starts **starts,
                    const Saved **saved) {
    uint32_t N = uint32_t(1) << bits;
    for (unsigned b = 0; b < bits; b++) {
        if (TablePass(uint32_t(1) << b, N)) {
            tables[b] = Table(b, direction);
            if (tables[b] == nullptr) {
                return false;
            }
        } else if (!LastPass(uint32_t(1) << b, N)) {
            starts[b] = StartsFor(b, direction);
            if (starts[b] == nullptr) {
                return false;
            }
        } else if (*saved == nullptr) {
            *saved = SavedFor(bits, direction);
            if (*saved == nullptr) {
                return false;
            }
        }
    }
    return true;
}

static unsigned Bits(uint32_t N) {
    unsigned bits = 0;
    while ((uint32_t(1) << bits) < N) {
        bits++;
    }
    return bits;
}

void FFT_Prepare(uint32_t N, int32_t direction) {
    const double *tables[32] = {};
    const Starts *starts[32] = {};
    const Saved *saved = nullptr;
    if (N >= kSmallPoints) {
        Prepare(Bits(N), direction, tables, starts, &saved);
    }
}

void FFT(float *array, uint32_t N, int32_t direction) {
    if (N < kSmallPoints) {
        PlainFFT(array, N, direction);
        return;
    }
    unsigned bits = Bits(N);
    // Without the memory for a table the plain loop does the same work.
    const double *tables[32] = {};
    const Starts *starts[32] = {};
    const Saved *saved = nullptr;
    if (!Prepare(bits, direction, tables, starts, &saved)) {
        PlainFFT(array, N, direction);
        return;
    }
    switch (Machine_Level()) {
#if FFT_HAVE_X86
    case Machine_Avx512:
        TransformAvx512(array, bits, direction, tables, starts, saved);
        return;
    case Machine_Avx:
        TransformAvx(array, bits, direction, tables, starts, saved);
        return;
#endif
    default:
        TransformPortable(array, bits, direction, tables, starts, saved);
        return;
    }
}

bool FFT_Pass(float *x, uint32_t n, uint32_t half, int32_t direction) {
    unsigned b = Bits(half);
    if (half < 8 || (uint32_t(1) << b) != half || half > n / 2 || n % (2 * half) != 0) {
        return false;
    }
    const double *p = Table(b, direction);
    if (p == nullptr) {
        return false;
    }
    switch (Machine_Level()) {
#if FFT_HAVE_X86
    case Machine_Avx512:
        PassAvx512(x, n, b, p);
        return true;
    case Machine_Avx:
        PassAvx(x, n, b, p);
        return true;
#endif
    default:
        PassPortable(x, n, b, p);
        return true;
    }
}

void FFT_Release() {
    for (unsigned d = 0; d < 2; d++) {
        for (unsigned b = 0; b < 32; b++) {
            std::free(Tables[d][b].exchange(nullptr));
            std::free(SavedStates[d][b].exchange(nullptr));
            std::free(StartStates[d][b].exchange(nullptr));
        }
    }
}

int32_t Round(double x) {
    int32_t t = int32_t(x);
    return x - t >= 0.5 ? t + 1 : t;
}
