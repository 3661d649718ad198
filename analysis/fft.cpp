// The fast Fourier transform and the rounding that the spectrum analysis of the sample screen uses.
#include "analysis/fft.h"

#include <cmath>
#include <cstring>

// HARMOLA_FFT_PORTABLE leaves out the AVX kernel, so that the tests can check the portable one
// on any machine.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(HARMOLA_FFT_PORTABLE)
#define FFT_HAVE_AVX 1
#include <immintrin.h>
#else
#define FFT_HAVE_AVX 0
#endif

// The transform is the in-place radix-2 decimation-in-time loop whose twiddle factor (p, q) is
// advanced by the sine recurrence, in double, while the points stay single precision. Every
// butterfly computes exactly the values of that loop; what differs from the plain loop is only
// the order in which the independent butterflies of one pass are done, so that four of them go
// through one vector operation and the first passes run on blocks that stay in the cache. Each
// pass takes its twiddle factors from the recurrence, step by step, since any other way of
// getting them would change their last bits; the last passes restart it from saved states (see
// Ahead).

typedef float V2f __attribute__((vector_size(8)));
typedef double V2d __attribute__((vector_size(16)));
typedef double V4d __attribute__((vector_size(32)));

#define FFT_INLINE inline __attribute__((always_inline))

// Points of one block that all passes with a half-span below it finish before moving on, and
// the twiddle factors those passes take from one table (16 KiB on the stack).
static const uint32_t kBlockPoints = 1024;
// Twiddle factors of a later pass generated ahead of the butterflies that use them.
static const uint32_t kChunk = 64;
// Saved states of the recurrence of each of the last four passes (see Ahead).
static const uint32_t kSegments = 128;
// Sizes below this take the plain loop.
static const uint32_t kSmallPoints = 16;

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

// The last passes have few groups, so their butterflies would wait on the recurrence, a chain
// of dependent operations of nine cycles a step. So the recurrences of the last four passes run
// ahead, side by side, in the gaps of the reordering and the first passes, and save their state
// at the start of every segment; each of those passes then restarts its recurrence from eight
// saved states at once. Restarting from a saved state repeats exactly the same operations.
// The running part is copied into locals around the loops that step it, so that it stays in
// registers.
struct Ahead {
    Chains chains; // lane l: the pass with half-span N / 2^(l + 1)
    uint32_t done;
    uint32_t steps;
    unsigned segmentBits;
};

struct Saved {
    V4d p[kSegments]; // states at the segment starts, entry i for step i << segmentBits
    V4d q[kSegments];
};

static FFT_INLINE void Tick(Ahead &ahead, Saved &saved) {
    if (ahead.done >= ahead.steps) {
        return;
    }
    if ((ahead.done & ((uint32_t(1) << ahead.segmentBits) - 1)) == 0) {
        saved.p[ahead.done >> ahead.segmentBits] = ahead.chains.p;
        saved.q[ahead.done >> ahead.segmentBits] = ahead.chains.q;
    }
    AdvanceChains(ahead.chains);
    ahead.done++;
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
// The background recurrences take a few steps per tile pair while the lines come in.
static FFT_INLINE void Reorder(float *x, unsigned bits, Ahead &shared, Saved &saved) {
    const unsigned kTileBits = 3;
    if (bits < 2 * kTileBits + 4) {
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
    Ahead ahead = shared;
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
            Tick(ahead, saved);
            Tick(ahead, saved);
        }
    }
    shared = ahead;
}

// The portable kernel: one butterfly per 128-bit double vector, which any vector unit of
// two doubles (SSE2, NEON) or plain scalar code carries out.
struct PortableKernel {
    // Butterfly of the points at upper and lower with factor w = (p, q).
    static FFT_INLINE void Butterfly(float *upper, float *lower, const double *w) {
        V2f lo;
        std::memcpy(&lo, lower, sizeof lo);
        V2d x = __builtin_convertvector(lo, V2d);
        V2d p = {w[0], w[0]};
        V2d q = {w[1], w[1]};
        V2d px = p * x;
        V2d qx = q * __builtin_shufflevector(x, x, 1, 0);
        V2f t = __builtin_convertvector(__builtin_shufflevector(px - qx, px + qx, 0, 3), V2f);
        V2f up;
        std::memcpy(&up, upper, sizeof up);
        V2f a = up - t;
        V2f b = up + t;
        std::memcpy(lower, &a, sizeof a);
        std::memcpy(upper, &b, sizeof b);
    }

    // Butterflies k0 .. k0 + count - 1 (count a multiple of 4) of the group at x with
    // half-span half, w holding their factors as (p, q) pairs; ahead, when given, takes a step
    // every eight butterflies.
    static inline void Run(float *x, uint32_t half, uint32_t k0, uint32_t count, const double *w,
                           Ahead *ahead, Saved *saved) {
        float *upper = x + 2 * k0;
        float *lower = upper + 2 * half;
        for (uint32_t k = 0; k < count; k += 4) {
            for (uint32_t s = k; s < k + 4; s++) {
                Butterfly(upper + 2 * s, lower + 2 * s, w + 2 * s);
            }
            if (ahead != nullptr && (k & 4) != 0) {
                Tick(*ahead, *saved);
            }
        }
    }

    // The passes with half-span 1 and 2 over n points; pass h takes its factors from
    // table + 2h.
    static inline void FirstPasses(float *x, uint32_t n, const double *table) {
        const double one[2] = {1.0, 0.0};
        for (uint32_t i = 0; i < n; i += 2) {
            Butterfly(x + 2 * i, x + 2 * i + 2, one);
        }
        for (uint32_t i = 0; i < n; i += 4) {
            Butterfly(x + 2 * i, x + 2 * i + 4, table + 4);
            Butterfly(x + 2 * i + 2, x + 2 * i + 6, table + 6);
        }
    }
};

#if FFT_HAVE_AVX
#define FFT_AVX __attribute__((target("avx")))

// The AVX kernel: four butterflies at a time, their lower points and factors converted to double
// in pairs of points.
struct AvxKernel {
    // t = (p x_re - q x_im, p x_im + q x_re) for two points x, w holding their (p, q) pairs.
    FFT_AVX static inline __m256d Rotate(__m256d x, __m256d w) {
        __m256d p = _mm256_movedup_pd(w);
        __m256d q = _mm256_permute_pd(w, 0xF);
        __m256d px = _mm256_mul_pd(p, x);
        __m256d qx = _mm256_mul_pd(q, _mm256_permute_pd(x, 0x5));
        return _mm256_addsub_pd(px, qx);
    }

    // Four butterflies with upper points u and lower points v, w01 and w23 their factors.
    FFT_AVX static inline void Butterflies(__m256 &u, __m256 &v, __m256d w01, __m256d w23) {
        __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
        __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
        __m128 tLo = _mm256_cvtpd_ps(Rotate(lo, w01));
        __m128 tHi = _mm256_cvtpd_ps(Rotate(hi, w23));
        __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(tLo), tHi, 1);
        v = _mm256_sub_ps(u, t);
        u = _mm256_add_ps(u, t);
    }

    FFT_AVX static inline void Quad(float *upper, float *lower, const double *w) {
        __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(lower));
        __m256d hi = _mm256_cvtps_pd(_mm_loadu_ps(lower + 4));
        __m128 tLo = _mm256_cvtpd_ps(Rotate(lo, _mm256_loadu_pd(w)));
        __m128 tHi = _mm256_cvtpd_ps(Rotate(hi, _mm256_loadu_pd(w + 4)));
        __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(tLo), tHi, 1);
        __m256 u = _mm256_loadu_ps(upper);
        _mm256_storeu_ps(lower, _mm256_sub_ps(u, t));
        _mm256_storeu_ps(upper, _mm256_add_ps(u, t));
    }

    FFT_AVX static inline void Run(float *x, uint32_t half, uint32_t k0, uint32_t count,
                                   const double *w, Ahead *ahead, Saved *saved) {
        float *upper = x + 2 * k0;
        float *lower = upper + 2 * half;
        for (uint32_t k = 0; k < count; k += 4) {
            Quad(upper + 2 * k, lower + 2 * k, w + 2 * k);
            if (ahead != nullptr && (k & 4) != 0) {
                Tick(*ahead, *saved);
            }
        }
    }

    // The passes with half-span 1 and 2 on eight points at a time, held in two registers.
    FFT_AVX static inline void FirstPasses(float *x, uint32_t n, const double *table) {
        const __m256d one = _mm256_set_pd(0.0, 1.0, 0.0, 1.0);
        const __m256d second = _mm256_loadu_pd(table + 4);
        for (uint32_t i = 0; i < n; i += 8) {
            __m256 a = _mm256_loadu_ps(x + 2 * i);
            __m256 b = _mm256_loadu_ps(x + 2 * i + 8);
            // Half-span 1: points 0 2 | 4 6 against 1 3 | 5 7, as pairs of floats.
            __m256 u = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
            __m256 v = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2));
            Butterflies(u, v, one, one);
            a = _mm256_shuffle_ps(u, v, _MM_SHUFFLE(1, 0, 1, 0));
            b = _mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 2, 3, 2));
            // Half-span 2: points 0 1 | 4 5 against 2 3 | 6 7.
            u = _mm256_permute2f128_ps(a, b, 0x20);
            v = _mm256_permute2f128_ps(a, b, 0x31);
            Butterflies(u, v, second, second);
            _mm256_storeu_ps(x + 2 * i, _mm256_permute2f128_ps(u, v, 0x20));
            _mm256_storeu_ps(x + 2 * i + 8, _mm256_permute2f128_ps(u, v, 0x31));
        }
    }
};
#endif

// All passes with half-span below `points` on each block of that many points.
template <class Kernel>
static inline void EarlyPasses(float *x, uint32_t N, uint32_t points, int32_t direction,
                               Ahead &shared, Saved &saved) {
    alignas(32) double table[2 * kBlockPoints];
    for (uint32_t half = 2; half < points; half *= 2) {
        double alpha, beta;
        Coefficients(2 * half, direction, &alpha, &beta);
        double p = 1.0;
        double q = 0.0;
        for (uint32_t k = 0; k < half; k++) {
            table[2 * (half + k)] = p;
            table[2 * (half + k) + 1] = q;
            Advance(p, q, alpha, beta);
        }
    }
    Ahead ahead = shared;
    for (uint32_t start = 0; start < N; start += points) {
        float *block = x + 2 * start;
        Kernel::FirstPasses(block, points, table);
        for (uint32_t group = 0; group < points; group += 8) {
            Kernel::Run(block + 2 * group, 4, 0, 4, table + 8, nullptr, nullptr);
        }
        for (uint32_t half = 8; half < points; half *= 2) {
            for (uint32_t group = 0; group < points; group += 2 * half) {
                Kernel::Run(block + 2 * group, half, 0, half, table + 2 * half, &ahead, &saved);
            }
        }
    }
    shared = ahead;
}

// A pass with half-span half of kBlockPoints or more and many groups. The factors come in
// chunks; those of the next chunk are generated a few at a time after each group's run through
// the current one, so that the recurrence overlaps the butterflies.
template <class Kernel>
static inline void LatePass(float *x, uint32_t N, uint32_t half, int32_t direction) {
    double alpha, beta;
    Coefficients(2 * half, direction, &alpha, &beta);
    alignas(32) double chunks[2][2 * kChunk];
    double p = 1.0;
    double q = 0.0;
    for (uint32_t k = 0; k < kChunk; k++) {
        chunks[0][2 * k] = p;
        chunks[0][2 * k + 1] = q;
        Advance(p, q, alpha, beta);
    }
    uint32_t groups = N / (2 * half);
    uint32_t perGroup = groups >= kChunk ? 1 : kChunk / groups;
    uint32_t current = 0;
    for (uint32_t k0 = 0; k0 < half; k0 += kChunk) {
        const double *w = chunks[current];
        double *next = chunks[current ^ 1];
        uint32_t made = 0;
        for (uint32_t group = 0; group < N; group += 2 * half) {
            Kernel::Run(x + 2 * group, half, k0, kChunk, w, nullptr, nullptr);
            for (uint32_t s = 0; s < perGroup && made < kChunk; s++, made++) {
                next[2 * made] = p;
                next[2 * made + 1] = q;
                Advance(p, q, alpha, beta);
            }
        }
        current ^= 1;
    }
}

// Stores step s of the four lanes of c as (p, q) pairs into the rows of four chunk buffers.
static FFT_INLINE void StoreLanes(const Chains &c, double (*rows)[2 * kChunk], uint32_t s) {
    V4d evenLanes = __builtin_shufflevector(c.p, c.q, 0, 4, 2, 6);
    V4d oddLanes = __builtin_shufflevector(c.p, c.q, 1, 5, 3, 7);
    double even[4];
    double odd[4];
    std::memcpy(even, &evenLanes, sizeof even);
    std::memcpy(odd, &oddLanes, sizeof odd);
    std::memcpy(&rows[0][2 * s], even, 2 * sizeof(double));
    std::memcpy(&rows[1][2 * s], odd, 2 * sizeof(double));
    std::memcpy(&rows[2][2 * s], even + 2, 2 * sizeof(double));
    std::memcpy(&rows[3][2 * s], odd + 2, 2 * sizeof(double));
}

// One of the last four passes (lane = log2(N / 2 / half)): its recurrence restarts from the
// saved states, eight segments at a time.
template <class Kernel>
static inline void SegmentedPass(float *x, uint32_t N, uint32_t half, int32_t direction,
                                 unsigned segmentBits, const Saved &saved, unsigned lane) {
    double alpha, beta;
    Coefficients(2 * half, direction, &alpha, &beta);
    uint32_t length = uint32_t(1) << segmentBits;
    uint32_t segments = half >> segmentBits;
    alignas(32) double rows[8][2 * kChunk];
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
                uint32_t k0 = ((first + i) << segmentBits) + c0;
                for (uint32_t group = 0; group < N; group += 2 * half) {
                    Kernel::Run(x + 2 * group, half, k0, kChunk, rows[i], nullptr, nullptr);
                }
            }
        }
    }
}

static FFT_INLINE void StartAhead(Ahead &ahead, uint32_t N, int32_t direction) {
    ahead.done = 0;
    ahead.steps = 0;
    ahead.segmentBits = 0;
    if (N <= kBlockPoints) {
        return;
    }
    uint32_t length = N / (2 * kSegments) > kChunk ? N / (2 * kSegments) : kChunk;
    while ((uint32_t(1) << ahead.segmentBits) < length) {
        ahead.segmentBits++;
    }
    ahead.steps = N / 2 - length + 1;
    for (unsigned lane = 0; lane < 4; lane++) {
        double alpha, beta;
        Coefficients(N >> lane, direction, &alpha, &beta);
        ahead.chains.p[lane] = 1.0;
        ahead.chains.q[lane] = 0.0;
        ahead.chains.alpha[lane] = alpha;
        ahead.chains.beta[lane] = beta;
    }
}

template <class Kernel> static inline void Transform(float *x, uint32_t N, int32_t direction) {
    unsigned bits = 0;
    while ((uint32_t(1) << bits) < N) {
        bits++;
    }
    // Zeroed, since a transform without late passes copies its chains without ever setting them.
    Ahead ahead = {};
    Saved saved;
    StartAhead(ahead, N, direction);
    Reorder(x, bits, ahead, saved);
    uint32_t points = N < kBlockPoints ? N : kBlockPoints;
    EarlyPasses<Kernel>(x, N, points, direction, ahead, saved);
    while (ahead.done < ahead.steps) {
        Tick(ahead, saved);
    }
    for (uint32_t half = points; half < N; half *= 2) {
        if (half >= N / 16) {
            unsigned lane = 0;
            while ((N / 2 >> lane) != half) {
                lane++;
            }
            SegmentedPass<Kernel>(x, N, half, direction, ahead.segmentBits, saved, lane);
        } else {
            LatePass<Kernel>(x, N, half, direction);
        }
    }
}

#if FFT_HAVE_AVX
__attribute__((target("avx"), flatten)) static void TransformAvx(float *x, uint32_t N,
                                                                 int32_t direction) {
    Transform<AvxKernel>(x, N, direction);
}
#endif

__attribute__((flatten)) static void TransformPortable(float *x, uint32_t N, int32_t direction) {
    Transform<PortableKernel>(x, N, direction);
}

void FFT(float *array, uint32_t N, int32_t direction) {
    if (N < kSmallPoints) {
        PlainFFT(array, N, direction);
        return;
    }
#if FFT_HAVE_AVX
    if (__builtin_cpu_supports("avx")) {
        TransformAvx(array, N, direction);
        return;
    }
#endif
    TransformPortable(array, N, direction);
}

int32_t Round(double x) {
    int32_t t = int32_t(x);
    return x - t >= 0.5 ? t + 1 : t;
}
