// The tuning analysis of the sample screen: spectrum plot, harmonic search and verdict.
#include "analysis/tune.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "analysis/fft.h"
#include "analysis/machine.h"
#include "analysis/readout.h"
#include "graphics/coords.h"
#include "graphics/draw.h"
#include "graphics/layout.h"
#include "graphics/msgbox.h"
#include "graphics/vesa2.h"
#include "pointer/timer.h"
#include "resources/zft.h"

void *(*TuneAlloc)(size_t size) = std::malloc;
Tune_Result TuneResult;

// The buffers kept for the next analysis, for transforms up to n points; n is 0 when none are.
static struct {
    float *points;
    double *spectrum;
    uint64_t n;
} Tune_Kept;

// The plot's size, and the levels it spans: 0 dB on its top row down to -96 dB on its bottom row.
static const int Tune_PlotColumns = Layout_Spectrum.x2 - Layout_Spectrum.x1 + 1;
static const int Tune_PlotRows = Layout_Spectrum.y2 - Layout_Spectrum.y1 + 1;
static const int Tune_RangeDb = 96;
// The search folds in one more harmonic per pass and gives up after this many.
static const int32_t Tune_MaxHarmonics = 50;

// The frequency scale under the plot: a label per 2 kHz of sample rate, that is per kilohertz
// up to half the rate, spaced by the rounded count.
static void Tune_FrequencyScale() {
    const Layout_Box scale = Layout_Scale;
    Vesa2_SetClipWindow(scale.x1, scale.y1, scale.x2, scale.y2);
    Vesa2_BoxClip(scale.x1, scale.y1, scale.x2, scale.y2, Colour_Background, Vesa2_LFB);
    int labels = int(SampleFreq / 2000.0);
    int spacing = Round(SampleFreq / 2000.0);
    for (int k = 1; k <= labels; k++) {
        int x = Layout_ScaleLabels.x + ((scale.x2 - scale.x1) * (k - 1)) / spacing;
        Vesa2_DrawNumberClip(x, Layout_ScaleLabels.y, k, 0, 2, 0, &Font, Colour_Text,
                             Colour_Background);
    }
}

// The scans of the analysis over the points and the spectrum have the shape of the transform's
// kernels: the plain loop of each, and kernels beside it that do as many of its steps as fit
// their vectors and return where they stopped, the plain loop finishing the rest. One dispatch
// per scan takes the kernel of Machine_Level(). Each scan gives the bits of its plain loop: a
// maximum does not depend on the order of its values (max(v, largest) passing over a value that
// is not a number, as the plain loops do), the sums are of whole numbers in integers, and every
// other value is computed from its own inputs alone with the same operations.

// A bin's magnitude is the square root of its square: the search compares squares where their
// order is all it needs, and takes the roots only of the bins whose values it reads.
static double Tune_Square(const float *points, uint64_t i) {
    double re = points[2 * i];
    double im = points[2 * i + 1];
    return re * re + im * im;
}

static double Tune_Magnitude(const float *points, uint64_t i) {
    return std::sqrt(Tune_Square(points, i));
}

// The value of point i of the sample as the transform takes it: an 8-bit point times 256.
static int Tune_Value(const SampleInfo *sample, bool eightBit, uint32_t i) {
    return eightBit ? sample->Data[i] * 256 : sample->Data16[i];
}

// The plain loops, from step i on.

// Bins i .. bins - 1 of the spectrum from the transform, raising *largest to the largest of them.
static void Tune_MagnitudesPlain(const float *points, double *spectrum, uint64_t i, uint64_t bins,
                                 double *largest) {
    for (; i < bins; i++) {
        spectrum[i] = Tune_Magnitude(points, i);
        if (spectrum[i] > *largest) {
            *largest = spectrum[i];
        }
    }
}

// The same with the squares of the bins, not their roots.
static void Tune_SquaresPlain(const float *points, double *spectrum, uint64_t i, uint64_t bins,
                              double *largest) {
    for (; i < bins; i++) {
        spectrum[i] = Tune_Square(points, i);
        if (spectrum[i] > *largest) {
            *largest = spectrum[i];
        }
    }
}

// Values i .. count - 1 replaced by their square roots.
static void Tune_RootsPlain(double *values, uint64_t i, uint64_t count) {
    for (; i < count; i++) {
        values[i] = std::sqrt(values[i]);
    }
}

// The first of values k .. count - 1 that is at least `least`, or count. (A value that is not a
// number is never at least anything.)
static uint64_t Tune_FirstAtLeastPlain(const double *values, uint64_t k, uint64_t count,
                                       double least) {
    for (; k < count; k++) {
        if (values[k] >= least) {
            return k;
        }
    }
    return count;
}

// Adds the positive and the negative values of the span's points i .. length - 1 from `first`.
static void Tune_SumsPlain(const SampleInfo *sample, bool eightBit, uint32_t first, uint32_t i,
                           uint32_t length, int64_t *positive, int64_t *negative) {
    for (; i < length; i++) {
        int v = Tune_Value(sample, eightBit, first + i);
        *positive += v > 0 ? v : 0;
        *negative += v < 0 ? v : 0;
    }
}

// Points i .. length - 1 of the transform from the span's points from `first`, each
// float(v - mean) with an imaginary part of 0.
static void Tune_PointsPlain(const SampleInfo *sample, bool eightBit, uint32_t first, uint32_t i,
                             uint32_t length, double mean, float *points) {
    for (; i < length; i++) {
        points[2 * size_t(i)] = float(Tune_Value(sample, eightBit, first + i) - mean);
        points[2 * size_t(i) + 1] = 0.0f;
    }
}

// The largest of `largest` and values k .. count - 1.
static double Tune_LargestPlain(const double *values, uint64_t k, uint64_t count, double largest) {
    for (; k < count; k++) {
        largest = values[k] > largest ? values[k] : largest;
    }
    return largest;
}

// The portable kernel: SSE2 where the compiler has it (every x86-64), else nothing, leaving
// every step to the plain loops.
struct Tune_PortableKernel {
#if defined(__SSE2__)
    // The largest of the lanes of four vectors of maxima (none of them a value that is not a
    // number).
    static double LanesMax(const __m128d largest[4]) {
        __m128d m =
            _mm_max_pd(_mm_max_pd(largest[0], largest[1]), _mm_max_pd(largest[2], largest[3]));
        double lanes[2];
        _mm_storeu_pd(lanes, m);
        return lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    }

    // The magnitudes of two points, or with roots false their squares.
    template <bool roots> static __m128d Magnitudes2(const float *points) {
        __m128 pair = _mm_loadu_ps(points);
        __m128d first = _mm_cvtps_pd(pair);
        __m128d second = _mm_cvtps_pd(_mm_movehl_ps(pair, pair));
        first = _mm_mul_pd(first, first);
        second = _mm_mul_pd(second, second);
        __m128d sum = _mm_add_pd(_mm_unpacklo_pd(first, second), _mm_unpackhi_pd(first, second));
        return roots ? _mm_sqrt_pd(sum) : sum;
    }

    // Two at a time (the same products, sum and square root, each correctly rounded); with roots
    // false the squares.
    template <bool roots>
    static uint64_t Magnitudes(const float *points, double *spectrum, uint64_t i, uint64_t bins,
                               double *largestValue) {
        __m128d largest[4] = {_mm_set1_pd(*largestValue), _mm_setzero_pd(), _mm_setzero_pd(),
                              _mm_setzero_pd()};
        for (; i + 8 <= bins; i += 8) {
            for (int j = 0; j < 4; j++) {
                __m128d magnitude = Magnitudes2<roots>(points + 2 * (i + 2 * j));
                _mm_storeu_pd(spectrum + i + 2 * j, magnitude);
                largest[j] = _mm_max_pd(magnitude, largest[j]);
            }
        }
        for (; i + 2 <= bins; i += 2) {
            __m128d magnitude = Magnitudes2<roots>(points + 2 * i);
            _mm_storeu_pd(spectrum + i, magnitude);
            largest[0] = _mm_max_pd(magnitude, largest[0]);
        }
        *largestValue = LanesMax(largest);
        return i;
    }

    // Two at a time.
    static uint64_t Roots(double *values, uint64_t i, uint64_t count) {
        for (; i + 2 <= count; i += 2) {
            _mm_storeu_pd(values + i, _mm_sqrt_pd(_mm_loadu_pd(values + i)));
        }
        return i;
    }

    // Eight at a time: the first eight that hold one at least `least` are left to the plain loop.
    static uint64_t FirstAtLeast(const double *values, uint64_t k, uint64_t count, double least) {
        const __m128d bound = _mm_set1_pd(least);
        for (; k + 8 <= count; k += 8) {
            __m128d any = _mm_setzero_pd();
            for (int j = 0; j < 4; j++) {
                any = _mm_or_pd(any, _mm_cmpge_pd(_mm_loadu_pd(values + k + 2 * j), bound));
            }
            if (_mm_movemask_pd(any) != 0) {
                break;
            }
        }
        return k;
    }

    // Eight points at a time, as 16-bit words (a byte times 256 fits): pairs of their positive
    // and of their negative parts add up into 32-bit lanes, which stay below 2^31 for 16384
    // rounds and are then carried into the 64-bit sums.
    static uint32_t Sums(const SampleInfo *sample, bool eightBit, uint32_t first, uint32_t i,
                         uint32_t length, int64_t *positive, int64_t *negative) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i ones = _mm_set1_epi16(1);
        while (length - i >= 8) {
            __m128i up = zero;
            __m128i down = zero;
            uint32_t rounds = (length - i) / 8 < 16384 ? (length - i) / 8 : 16384;
            for (uint32_t r = 0; r < rounds; r++, i += 8) {
                __m128i words;
                if (eightBit) {
                    __m128i bytes = _mm_loadl_epi64(
                        reinterpret_cast<const __m128i *>(sample->Data + first + i));
                    words = _mm_unpacklo_epi8(zero, bytes);
                } else {
                    words = _mm_loadu_si128(
                        reinterpret_cast<const __m128i *>(sample->Data16 + first + i));
                }
                up = _mm_add_epi32(up, _mm_madd_epi16(_mm_max_epi16(words, zero), ones));
                down = _mm_add_epi32(down, _mm_madd_epi16(_mm_min_epi16(words, zero), ones));
            }
            int32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), up);
            *positive += int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), down);
            *negative += int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        }
        return i;
    }

    // Four at a time.
    static uint32_t Points(const SampleInfo *sample, bool eightBit, uint32_t first, uint32_t i,
                           uint32_t length, double mean, float *points) {
        const __m128i zero = _mm_setzero_si128();
        const __m128d centre = _mm_set1_pd(mean);
        for (; length - i >= 4; i += 4) {
            __m128i values;
            if (eightBit) {
                int32_t four;
                std::memcpy(&four, sample->Data + first + i, sizeof four);
                // Each byte into the top of a 32-bit lane, shifted down with its sign: times 256.
                __m128i bytes = _mm_unpacklo_epi8(zero, _mm_cvtsi32_si128(four));
                values = _mm_srai_epi32(_mm_unpacklo_epi16(zero, bytes), 16);
            } else {
                __m128i words =
                    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(sample->Data16 + first + i));
                values = _mm_srai_epi32(_mm_unpacklo_epi16(zero, words), 16);
            }
            __m128 low = _mm_cvtpd_ps(_mm_sub_pd(_mm_cvtepi32_pd(values), centre));
            __m128 high =
                _mm_cvtpd_ps(_mm_sub_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(values, 0xEE)), centre));
            float *at = points + 2 * size_t(i);
            _mm_storeu_ps(at, _mm_unpacklo_ps(low, _mm_setzero_ps()));
            _mm_storeu_ps(at + 4, _mm_unpacklo_ps(high, _mm_setzero_ps()));
        }
        return i;
    }

    // max(v, largest) is v > largest ? v : largest, a value that is not a number included; four
    // of them run side by side.
    static uint64_t Largest(const double *values, uint64_t k, uint64_t count, double *start) {
        __m128d largest[4];
        for (__m128d &l : largest) {
            l = _mm_set1_pd(*start);
        }
        for (; k + 8 <= count; k += 8) {
            for (int j = 0; j < 4; j++) {
                largest[j] = _mm_max_pd(_mm_loadu_pd(values + k + 2 * j), largest[j]);
            }
        }
        for (; k + 2 <= count; k += 2) {
            largest[0] = _mm_max_pd(_mm_loadu_pd(values + k), largest[0]);
        }
        *start = LanesMax(largest);
        return k;
    }

#else
    template <bool roots>
    static uint64_t Magnitudes(const float *, double *, uint64_t i, uint64_t, double *) {
        return i;
    }
    static uint64_t Roots(double *, uint64_t i, uint64_t) { return i; }
    static uint64_t FirstAtLeast(const double *, uint64_t k, uint64_t, double) { return k; }
    static uint32_t Sums(const SampleInfo *, bool, uint32_t, uint32_t i, uint32_t, int64_t *,
                         int64_t *) {
        return i;
    }
    static uint32_t Points(const SampleInfo *, bool, uint32_t, uint32_t i, uint32_t, double,
                           float *) {
        return i;
    }
    static uint64_t Largest(const double *, uint64_t k, uint64_t, double *) { return k; }
#endif
};

#if defined(__x86_64__) || defined(__i386__)
#define TUNE_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined register, which
// its own uninitialized-use warnings then report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The AVX-512 kernel: sixteen or thirty-two steps at a time while they fit, then the portable
// kernel's.
struct Tune_Avx512Kernel {
    // Sixteen at a time (the same products, sum and square root, each correctly rounded); with
    // roots false the squares.
    template <bool roots>
    TUNE_AVX512 static uint64_t Magnitudes(const float *points, double *spectrum, uint64_t i,
                                           uint64_t bins, double *largest) {
        // The real parts of eight points from the squares of two halves, then the imaginary ones.
        const __m512i reals = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
        const __m512i imaginaries = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
        __m512d top[2] = {_mm512_set1_pd(*largest), _mm512_set1_pd(*largest)};
        for (; i + 16 <= bins; i += 16) {
            for (int j = 0; j < 2; j++) {
                const float *at = points + 2 * (i + 8 * j);
                __m512d low = _mm512_cvtps_pd(_mm256_loadu_ps(at));
                __m512d high = _mm512_cvtps_pd(_mm256_loadu_ps(at + 8));
                low = _mm512_mul_pd(low, low);
                high = _mm512_mul_pd(high, high);
                __m512d sum = _mm512_add_pd(_mm512_permutex2var_pd(low, reals, high),
                                            _mm512_permutex2var_pd(low, imaginaries, high));
                __m512d magnitude = roots ? _mm512_sqrt_pd(sum) : sum;
                _mm512_storeu_pd(spectrum + i + 8 * j, magnitude);
                top[j] = _mm512_max_pd(magnitude, top[j]);
            }
        }
        double lanes[8];
        _mm512_storeu_pd(lanes, _mm512_max_pd(top[0], top[1]));
        for (double lane : lanes) {
            *largest = lane > *largest ? lane : *largest;
        }
        return Tune_PortableKernel::Magnitudes<roots>(points, spectrum, i, bins, largest);
    }

    // Sixteen at a time.
    TUNE_AVX512 static uint64_t Roots(double *values, uint64_t i, uint64_t count) {
        for (; i + 16 <= count; i += 16) {
            _mm512_storeu_pd(values + i, _mm512_sqrt_pd(_mm512_loadu_pd(values + i)));
            _mm512_storeu_pd(values + i + 8, _mm512_sqrt_pd(_mm512_loadu_pd(values + i + 8)));
        }
        return Tune_PortableKernel::Roots(values, i, count);
    }

    // A fold with h from 2 to 8, eight bins at a time: the magnitudes of bins h i .. h (i + 7)
    // are picked from the h vectors that hold bins h i .. h (i + 8) - 1, two vectors a
    // permutation, while all those bins are below `readable`.
    template <unsigned h>
    TUNE_AVX512 static uint64_t Fold(double *to, const double *from, const double *magnitudes,
                                     uint64_t i, uint64_t limit, uint64_t readable, double *start) {
        const unsigned pairs = (7 * h) / 16 + 1;
        int64_t places[8];
        __mmask8 lanes[pairs] = {};
        for (unsigned j = 0; j < 8; j++) {
            places[j] = int64_t((h * j) % 16);
            lanes[(h * j) / 16] = __mmask8(lanes[(h * j) / 16] | (1u << j));
        }
        const __m512i place = _mm512_loadu_si512(places);
        __m512d largest = _mm512_set1_pd(*start);
        for (; i + 8 <= limit && (i + 8) * h <= readable; i += 8) {
            const double *m = magnitudes + i * h;
            __m512d picked = _mm512_setzero_pd();
#pragma GCC unroll 4
            for (unsigned p = 0; p < pairs; p++) {
                __m512d a = _mm512_loadu_pd(m + 16 * p);
                __m512d b = 16 * p + 8 < 8 * h ? _mm512_loadu_pd(m + 16 * p + 8) : a;
                picked = _mm512_mask_mov_pd(picked, lanes[p], _mm512_permutex2var_pd(a, place, b));
            }
            __m512d v = _mm512_mul_pd(_mm512_loadu_pd(from + i), picked);
            _mm512_storeu_pd(to + i, v);
            largest = _mm512_max_pd(v, largest);
        }
        double values[8];
        _mm512_storeu_pd(values, largest);
        for (double lane : values) {
            *start = lane > *start ? lane : *start;
        }
        return i;
    }

    // Thirty-two at a time: the first thirty-two that hold one at least `least` are left to the
    // portable kernel and the plain loop.
    TUNE_AVX512 static uint64_t FirstAtLeast(const double *values, uint64_t k, uint64_t count,
                                             double least) {
        const __m512d bound = _mm512_set1_pd(least);
        for (; k + 32 <= count; k += 32) {
            __mmask8 any = 0;
            for (int j = 0; j < 4; j++) {
                any |= _mm512_cmp_pd_mask(_mm512_loadu_pd(values + k + 8 * j), bound, _CMP_GE_OQ);
            }
            if (any != 0) {
                return Tune_PortableKernel::FirstAtLeast(values, k, k + 32, least);
            }
        }
        return Tune_PortableKernel::FirstAtLeast(values, k, count, least);
    }

    // Sixteen points of the span from `at` as 32-bit whole numbers (an 8-bit point times 256).
    TUNE_AVX512 static inline __m512i Values16(const SampleInfo *sample, bool eightBit,
                                               uint32_t at) {
        if (eightBit) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sample->Data + at));
            return _mm512_slli_epi32(_mm512_cvtepi8_epi32(bytes), 8);
        }
        return _mm512_cvtepi16_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample->Data16 + at)));
    }

    // The sum of every 32-bit lane, in 64 bits.
    TUNE_AVX512 static int64_t LaneSum(__m512i lanes) {
        int32_t values[16];
        _mm512_storeu_si512(values, lanes);
        int64_t sum = 0;
        for (int32_t v : values) {
            sum += v;
        }
        return sum;
    }

    // Sixteen at a time. Each lane adds at most 32768 a round for 32768 rounds, below 2^31,
    // before it is carried.
    TUNE_AVX512 static uint32_t Sums(const SampleInfo *sample, bool eightBit, uint32_t first,
                                     uint32_t i, uint32_t length, int64_t *positive,
                                     int64_t *negative) {
        const __m512i zero = _mm512_setzero_si512();
        while (length - i >= 16) {
            __m512i up = zero;
            __m512i down = zero;
            uint32_t rounds = (length - i) / 16 < 32768 ? (length - i) / 16 : 32768;
            for (uint32_t r = 0; r < rounds; r++, i += 16) {
                __m512i v = Values16(sample, eightBit, first + i);
                up = _mm512_add_epi32(up, _mm512_max_epi32(v, zero));
                down = _mm512_add_epi32(down, _mm512_min_epi32(v, zero));
            }
            *positive += LaneSum(up);
            *negative += LaneSum(down);
        }
        return Tune_PortableKernel::Sums(sample, eightBit, first, i, length, positive, negative);
    }

    // Sixteen at a time. A float's bits widened to 64 with zeros are the float and a 0 after it.
    TUNE_AVX512 static uint32_t Points(const SampleInfo *sample, bool eightBit, uint32_t first,
                                       uint32_t i, uint32_t length, double mean, float *points) {
        const __m512d centre = _mm512_set1_pd(mean);
        for (; length - i >= 16; i += 16) {
            __m512i v = Values16(sample, eightBit, first + i);
            __m512d low = _mm512_sub_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), centre);
            __m512d high =
                _mm512_sub_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)), centre);
            float *at = points + 2 * size_t(i);
            _mm512_storeu_si512(at,
                                _mm512_cvtepu32_epi64(_mm256_castps_si256(_mm512_cvtpd_ps(low))));
            _mm512_storeu_si512(at + 16,
                                _mm512_cvtepu32_epi64(_mm256_castps_si256(_mm512_cvtpd_ps(high))));
        }
        return Tune_PortableKernel::Points(sample, eightBit, first, i, length, mean, points);
    }

    // The largest of the four vectors' lanes and `start`.
    TUNE_AVX512 static double Top(const __m512d *largest, double start) {
        double lanes[8];
        _mm512_storeu_pd(lanes, _mm512_max_pd(_mm512_max_pd(largest[0], largest[1]),
                                              _mm512_max_pd(largest[2], largest[3])));
        double top = start;
        for (double lane : lanes) {
            top = lane > top ? lane : top;
        }
        return top;
    }

    // Thirty-two at a time, then eight, then the last few under a mask (a lane left out keeps
    // its largest): the search asks for many short ranges, which the narrower loops after
    // these would take step by step.
    TUNE_AVX512 static uint64_t Largest(const double *values, uint64_t k, uint64_t count,
                                        double *start) {
        __m512d largest[4];
        for (__m512d &l : largest) {
            l = _mm512_set1_pd(*start);
        }
        for (; k + 32 <= count; k += 32) {
            for (int j = 0; j < 4; j++) {
                largest[j] = _mm512_max_pd(_mm512_loadu_pd(values + k + 8 * j), largest[j]);
            }
        }
        for (; k + 8 <= count; k += 8) {
            largest[0] = _mm512_max_pd(_mm512_loadu_pd(values + k), largest[0]);
        }
        if (k < count) {
            __mmask8 left = __mmask8((1u << (count - k)) - 1);
            largest[1] = _mm512_mask_max_pd(largest[1], left,
                                            _mm512_maskz_loadu_pd(left, values + k), largest[1]);
            k = count;
        }
        *start = Top(largest, *start);
        return k;
    }
};
#pragma GCC diagnostic pop
#endif

// Bins 0 .. bins - 1 of the spectrum from the transform, and the largest of them.
static double Tune_Magnitudes(const float *points, double *spectrum, uint64_t bins) {
    double largest = 0.0;
    uint64_t i = 0;
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        i = Tune_Avx512Kernel::Magnitudes<true>(points, spectrum, i, bins, &largest);
        break;
#endif
    default:
        i = Tune_PortableKernel::Magnitudes<true>(points, spectrum, i, bins, &largest);
        break;
    }
    Tune_MagnitudesPlain(points, spectrum, i, bins, &largest);
    return largest;
}

// The squares of bins 0 .. bins - 1 of the spectrum, and the largest of bins 1 on (or 0).
static double Tune_Squares(const float *points, double *spectrum, uint64_t bins) {
    spectrum[0] = Tune_Square(points, 0);
    double largest = 0.0;
    uint64_t i = 1;
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        i = Tune_Avx512Kernel::Magnitudes<false>(points, spectrum, i, bins, &largest);
        break;
#endif
    default:
        i = Tune_PortableKernel::Magnitudes<false>(points, spectrum, i, bins, &largest);
        break;
    }
    Tune_SquaresPlain(points, spectrum, i, bins, &largest);
    return largest;
}

// The first `count` values replaced by their square roots.
static void Tune_Roots(double *values, uint64_t count) {
    uint64_t i = 0;
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        i = Tune_Avx512Kernel::Roots(values, i, count);
        break;
#endif
    default:
        i = Tune_PortableKernel::Roots(values, i, count);
        break;
    }
    Tune_RootsPlain(values, i, count);
}

// The first of values k .. count - 1 that is at least `least`, or count.
static uint64_t Tune_FirstAtLeast(const double *values, uint64_t k, uint64_t count, double least) {
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        k = Tune_Avx512Kernel::FirstAtLeast(values, k, count, least);
        break;
#endif
    default:
        k = Tune_PortableKernel::FirstAtLeast(values, k, count, least);
        break;
    }
    return Tune_FirstAtLeastPlain(values, k, count, least);
}

// The sums of the positive and of the negative values of the span's `length` points from first.
static void Tune_Sums(const SampleInfo *sample, bool eightBit, uint32_t first, uint32_t length,
                      int64_t *positive, int64_t *negative) {
    uint32_t i = 0;
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        i = Tune_Avx512Kernel::Sums(sample, eightBit, first, i, length, positive, negative);
        break;
#endif
    default:
        i = Tune_PortableKernel::Sums(sample, eightBit, first, i, length, positive, negative);
        break;
    }
    Tune_SumsPlain(sample, eightBit, first, i, length, positive, negative);
}

// The first `length` points of the transform from the span's points, without their mean.
static void Tune_Points(const SampleInfo *sample, bool eightBit, uint32_t first, uint32_t length,
                        double mean, float *points) {
    uint32_t i = 0;
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        i = Tune_Avx512Kernel::Points(sample, eightBit, first, i, length, mean, points);
        break;
#endif
    default:
        i = Tune_PortableKernel::Points(sample, eightBit, first, i, length, mean, points);
        break;
    }
    Tune_PointsPlain(sample, eightBit, first, i, length, mean, points);
}

// The largest of `largest` and the `count` values.
static double Tune_Largest(const double *values, uint64_t count, double largest) {
    uint64_t k = 0;
    switch (Machine_Level()) {
#if defined(__x86_64__) || defined(__i386__)
    case Machine_Avx512:
        k = Tune_Avx512Kernel::Largest(values, k, count, &largest);
        break;
#endif
    default:
        k = Tune_PortableKernel::Largest(values, k, count, &largest);
        break;
    }
    return Tune_LargestPlain(values, k, count, largest);
}

// The first `length` of the n points receive the span, without its mean, the rest 0. The values
// are whole numbers of at most 32768 in size, so that every partial sum of up to 2^32 of them is
// a whole number below 2^53, which a double holds exactly: summing them in integers, in any
// order, gives the very sums that adding them one by one into doubles gives. Each point is then
// float(v - mean), as converting v to float (exact) and taking the mean away in double gives.
static void Tune_CopySpan(const SampleInfo *sample, uint32_t first, uint32_t length, uint64_t n,
                          float *points) {
    bool eightBit = sample->Kind == Kind_XI8 || sample->Kind == Kind_WAV8;
    bool sixteenBit = sample->Kind == Kind_XI16 || sample->Kind == Kind_WAV16;
    if (!eightBit && !sixteenBit) {
        length = 0;
    }
    std::memset(points + 2 * size_t(length), 0, 8 * (n - length));
    if (length == 0) {
        return;
    }
    int64_t positive = 0;
    int64_t negative = 0;
    Tune_Sums(sample, eightBit, first, length, &positive, &negative);
    double mean = double(positive) / length + double(negative) / length;
    Tune_Points(sample, eightBit, first, length, mean, points);
}

// The dominant of bins 1 .. active - 1, whose largest value (or 0) is maxVal: in b, the first bin
// that holds it, which is where a scan raising the maximum bin by bin would last raise it; b
// stays when no bin exceeds 0. (A value that is not a number never exceeds anything.)
static void Tune_Dominant(const double *spectrum, uint64_t active, double maxVal, double *b) {
    if (maxVal > 0) {
        *b = double(Tune_FirstAtLeast(spectrum, 1, active, maxVal));
    }
}

// The same over the squares of the bins, whose largest root (or 0) is maxVal: the first bin
// whose root is maxVal. Every square whose root is maxVal lies above the square of the value
// just below maxVal (taken a step lower again for its rounding), so only the squares from there
// up are rooted to see.
static void Tune_DominantRoot(const double *squares, uint64_t active, double maxVal, double *b) {
    if (!(maxVal > 0)) {
        return;
    }
    double below = std::nextafter(maxVal, 0.0);
    double least = std::nextafter(below * below, 0.0);
    for (uint64_t k = Tune_FirstAtLeast(squares, 1, active, least); k < active;
         k = Tune_FirstAtLeast(squares, k + 1, active, least)) {
        if (std::sqrt(squares[k]) == maxVal) {
            *b = double(k);
            return;
        }
    }
}

// Whether bin i lies as far from b as reach or farther (exactly: i - b is exact below 2^53).
static bool Tune_Far(uint64_t i, double b, double reach) {
    return std::fabs(double(i) - b) >= reach;
}

// The strongest competitor of b: the largest value of the bins i in 1 .. active - 1 with
// |i - b| >= b / 2.2, or 0. The bins nearer than that are one unbroken run about b (the
// distance grows both ways from it), so the competitors are the bins below the run and those
// above it, each range scanned for its largest value alone.
static double Tune_Competitor(const double *spectrum, uint64_t active, double b) {
    double reach = b / 2.2;
    uint64_t low = active; // the run's first bin, and the first bin after it
    uint64_t high = active;
    if (reach > 0) {
        // b is a whole bin and nearer than reach to itself; the guesses are put right bin by bin.
        double below = std::floor(b - reach);
        low = below < 1 ? 1 : uint64_t(below);
        while (low > 1 && !Tune_Far(low - 1, b, reach)) {
            low--;
        }
        while (Tune_Far(low, b, reach)) {
            low++;
        }
        high = uint64_t(std::ceil(b + reach));
        while (high - 1 > low && Tune_Far(high - 1, b, reach)) {
            high--;
        }
        while (!Tune_Far(high, b, reach)) {
            high++;
        }
        low = low < active ? low : active;
        high = high < active ? high : active;
    }
    double largest = 0.0;
    if (low > 1) {
        largest = Tune_Largest(spectrum + 1, low - 1, largest);
    }
    if (high < active) {
        largest = Tune_Largest(spectrum + high, active - high, largest);
    }
    return largest;
}

// Bins 0 .. limit - 1 of the product `from` times the magnitudes of the bins h times as far
// (magnitudes held below bin `readable`), into `to` (the same products, each correctly
// rounded), and the largest of bins 1 on (or 0): a largest value does not depend on the order in
// which the values come, so four are kept side by side. (Gathering the magnitudes of a larger h
// into vectors measured slower than the plain loads.)
static double Tune_FoldHarmonic(double *to, const double *from, const double *magnitudes,
                                uint64_t limit, uint64_t h, uint64_t readable) {
    to[0] = from[0] * magnitudes[0];
    double largest[4] = {0.0, 0.0, 0.0, 0.0};
    uint64_t i = 1;
#if defined(__x86_64__) || defined(__i386__)
    // The folds with h up to 8 read magnitudes close enough together for whole vectors.
    if (Machine_Level() == Machine_Avx512) {
        double *top = &largest[0];
        switch (h) {
        case 2:
            i = Tune_Avx512Kernel::Fold<2>(to, from, magnitudes, i, limit, readable, top);
            break;
        case 3:
            i = Tune_Avx512Kernel::Fold<3>(to, from, magnitudes, i, limit, readable, top);
            break;
        case 4:
            i = Tune_Avx512Kernel::Fold<4>(to, from, magnitudes, i, limit, readable, top);
            break;
        case 5:
            i = Tune_Avx512Kernel::Fold<5>(to, from, magnitudes, i, limit, readable, top);
            break;
        case 6:
            i = Tune_Avx512Kernel::Fold<6>(to, from, magnitudes, i, limit, readable, top);
            break;
        case 7:
            i = Tune_Avx512Kernel::Fold<7>(to, from, magnitudes, i, limit, readable, top);
            break;
        case 8:
            i = Tune_Avx512Kernel::Fold<8>(to, from, magnitudes, i, limit, readable, top);
            break;
        default:
            break;
        }
    }
#endif
    for (; i + 4 <= limit; i += 4) {
        for (uint64_t j = 0; j < 4; j++) {
            double v = from[i + j] * magnitudes[(i + j) * h];
            to[i + j] = v;
            largest[j] = v > largest[j] ? v : largest[j];
        }
    }
    for (; i < limit; i++) {
        double v = from[i] * magnitudes[i * h];
        to[i] = v;
        largest[0] = v > largest[0] ? v : largest[0];
    }
    double top = largest[0];
    for (int j = 1; j < 4; j++) {
        top = largest[j] > top ? largest[j] : top;
    }
    return top;
}

// The harmonic product search over the spectrum's bins 1 .. bins - 1 (the magnitudes): the bin of
// a peak that stands more than 18 dB above every competitor, or 0; an accepted peak's pass and
// margin go into TuneResult. Folding in h harmonics multiplies bin i when 2 i h < N / 2, that is
// 4 i h < N, and sets the others to 0 for good, so that the later passes look no further than the
// last bin that can still be above 0. The folds read magnitudes only up to bin (N - 1) / 4, so
// their product is kept in the last bins of the spectrum, past every magnitude they read (from
// N = 4 on; below, no pass has a bin to look at). With `squares` the spectrum holds the squares
// of the magnitudes: the first pass finds its peak and competitor among them (the root of the
// largest square is the largest magnitude), and only the magnitudes that the folds read are
// then rooted. `largest` is the largest of bins 1 on (or 0).
static double Tune_Search(double *spectrum, uint64_t n, uint64_t bins, bool squares,
                          double largest) {
    uint64_t active = bins;
    double b = 0.0;
    const double *magnitudes = spectrum;
    uint64_t most = (n - 1) / 8 + 1; // the bins that the first fold keeps
    double *product = bins > most ? spectrum + (bins - most) : spectrum;
    const double *current = spectrum;
    double maxVal = largest;
    for (int32_t h = 1;;) {
        if (h > Tune_MaxHarmonics) {
            return 0.0;
        }
        double compVal;
        if (squares && h == 1) {
            maxVal = std::sqrt(maxVal);
            Tune_DominantRoot(current, active, maxVal, &b);
            compVal = std::sqrt(Tune_Competitor(current, active, b));
        } else {
            Tune_Dominant(current, active, maxVal, &b);
            compVal = Tune_Competitor(current, active, b);
        }
        // A ratio below 7.9 is below 17.95 dB: its logarithm is taken only when it may pass.
        double ratio = maxVal / compVal;
        double margin = ratio < 7.9 ? 0.0 : 20 * std::log10(ratio);
        if (margin > 18) {
            TuneResult.Harmonics = h;
            TuneResult.MarginDb = margin;
            return b;
        }
        h = h + 1;
        uint64_t limit = (n - 1) / (4 * uint64_t(h)) + 1;
        limit = limit < active ? limit : active;
        uint64_t read = (n - 1) / 4 + 1;
        read = read < bins ? read : bins;
        if (squares && h == 2) {
            Tune_Roots(spectrum, read);
        }
        maxVal = 0.0;
        if (limit > 1) {
            maxVal = Tune_FoldHarmonic(product, current, magnitudes, limit, uint64_t(h), read);
            current = product;
        }
        active = limit;
    }
}

// max(v, low) and min(v, high) for values that are numbers, without a branch where SSE2 has the
// instructions for them.
static double Tune_AtLeast(double v, double low) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(v), _mm_set_sd(low)));
#else
    return v < low ? low : v;
#endif
}

static double Tune_AtMost(double v, double high) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(high)));
#else
    return v > high ? high : v;
#endif
}

// The plot's rows run from its top (0 dB) to its bottom (-96 dB and below). Finding the row of
// every bin by its level, 20 log10(s / maxMag) put through Vesa2_yPhys, would take the better
// part of a long analysis; so a fast logarithm gives the row position t, exact to far better
// than 1e-6 of a row, and only a bin within 1e-6 of the edge between two rows is converted as
// the plot defines it.
struct Tune_Log2Table {
    double log2Centre[256]; // of the mantissa buckets [1 + j / 256, 1 + (j + 1) / 256)
    double inverseCentre[256];
};

// The rows that a level ratio falls by when it halves: 20 log10(2) dB in rows.
static const double Tune_RowsPerOctave = 20 * 0.30102999566398120 * Tune_PlotRows / Tune_RangeDb;

static const Tune_Log2Table &Tune_Log2() {
    static Tune_Log2Table table;
    static bool made = false;
    if (!made) {
        for (int j = 0; j < 256; j++) {
            double centre = 1.0 + (j + 0.5) / 256;
            table.log2Centre[j] = std::log2(centre);
            table.inverseCentre[j] = 1.0 / centre;
        }
        made = true;
    }
    return table;
}

// The row position top - 20 log10(q) * rows / 96 of a ratio q <= 1 (give or take a rounding),
// computed from q's exponent, the log2 of the centre of its mantissa's bucket, and three terms
// of the series of ln(1 + u) for the rest u (|u| < 1 / 512). A ratio below 1e-5 (-100 dB, 0
// included) counts as 1e-5, which lies below the bottom row as well.
static double Tune_RowPosition(const Tune_Log2Table &table, double q) {
    q = Tune_AtLeast(q, 1.0e-5);
    uint64_t bits;
    std::memcpy(&bits, &q, sizeof bits);
    // The exponent as a double, built from bits (2^52 + e - 2^52), since converting an integer
    // would leave the register waiting on the previous bin's work.
    uint64_t exponentBits = 0x4330000000000000ull | (bits >> 52);
    double exponent;
    std::memcpy(&exponent, &exponentBits, sizeof exponent);
    exponent = exponent - 4503599627370496.0 - 1023;
    int bucket = int((bits >> 44) & 255);
    uint64_t mantissaBits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double mantissa;
    std::memcpy(&mantissa, &mantissaBits, sizeof mantissa);
    double u = mantissa * table.inverseCentre[bucket] - 1.0;
    double ln = u * (1.0 + u * (-0.5 + u * (1.0 / 3)));
    double log2 = exponent + (table.log2Centre[bucket] + ln * 1.4426950408889634);
    return Layout_Spectrum.y1 - log2 * Tune_RowsPerOctave;
}

// The row of row position t, clamped to the plot (the row under it standing for every position
// below the bottom row), or -1 when t lies within 1e-6 of an edge between two rows. No branches.
static int Tune_Row(double t) {
    t = Tune_AtMost(Tune_AtLeast(t, Layout_Spectrum.y1), Layout_Spectrum.y2 + 1);
    // The nearest whole number, by adding and taking away 1.5 * 2^52.
    double edge = (t + 6755399441055744.0) - 6755399441055744.0;
    int nearEdge = int(std::fabs(t - edge) <= 1.0e-6) & int(edge >= Layout_Spectrum.y1 + 1) &
                   int(edge <= Layout_Spectrum.y2);
    int row = int(Tune_AtMost(t, Layout_Spectrum.y2));
    // The rows of the deep bins and of the others alternate at random: a branch here would be
    // mispredicted half of the time.
    return row | -nearEdge;
}

#if defined(__SSE2__)
// The rows of two bins at once, as Tune_Row(Tune_RowPosition(...)) gives them but with the
// logarithm taken without a table: the mantissa m goes to [sqrt(1/2), sqrt(2)), and
// log2(m) = 2 / ln(2) * (z + z^3 / 3 + ... + z^11 / 11) for z = (m - 1) / (m + 1), |z| < 0.172,
// to within 1e-11.
static void Tune_Rows2(const double *spectrum, double inverseMax, int rows[2]) {
    __m128d q = _mm_mul_pd(_mm_loadu_pd(spectrum), _mm_set1_pd(inverseMax));
    q = _mm_max_pd(q, _mm_set1_pd(1.0e-5));
    __m128i bits = _mm_castpd_si128(q);
    __m128i exponentBits =
        _mm_or_si128(_mm_srli_epi64(bits, 52), _mm_set1_epi64x(0x4330000000000000ll));
    __m128d exponent =
        _mm_sub_pd(_mm_sub_pd(_mm_castsi128_pd(exponentBits), _mm_set1_pd(4503599627370496.0)),
                   _mm_set1_pd(1023.0));
    __m128d m =
        _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                                      _mm_set1_epi64x(0x3FF0000000000000ll)));
    __m128d big = _mm_cmpgt_pd(m, _mm_set1_pd(1.4142135623730951));
    m = _mm_or_pd(_mm_and_pd(big, _mm_mul_pd(m, _mm_set1_pd(0.5))), _mm_andnot_pd(big, m));
    exponent = _mm_add_pd(exponent, _mm_and_pd(big, _mm_set1_pd(1.0)));
    const __m128d one = _mm_set1_pd(1.0);
    __m128d z = _mm_div_pd(_mm_sub_pd(m, one), _mm_add_pd(m, one));
    __m128d z2 = _mm_mul_pd(z, z);
    const double c = 2 / 0.69314718055994531; // 2 / ln(2)
    __m128d series = _mm_set1_pd(c / 11);
    series = _mm_add_pd(_mm_set1_pd(c / 9), _mm_mul_pd(z2, series));
    series = _mm_add_pd(_mm_set1_pd(c / 7), _mm_mul_pd(z2, series));
    series = _mm_add_pd(_mm_set1_pd(c / 5), _mm_mul_pd(z2, series));
    series = _mm_add_pd(_mm_set1_pd(c / 3), _mm_mul_pd(z2, series));
    series = _mm_add_pd(_mm_set1_pd(c), _mm_mul_pd(z2, series));
    __m128d log2 = _mm_add_pd(exponent, _mm_mul_pd(z, series));
    const __m128d top = _mm_set1_pd(Layout_Spectrum.y1);
    const __m128d bottom = _mm_set1_pd(Layout_Spectrum.y2);
    __m128d t = _mm_sub_pd(top, _mm_mul_pd(log2, _mm_set1_pd(Tune_RowsPerOctave)));
    t = _mm_min_pd(_mm_max_pd(t, top), _mm_set1_pd(Layout_Spectrum.y2 + 1));
    const __m128d magic = _mm_set1_pd(6755399441055744.0);
    __m128d edge = _mm_sub_pd(_mm_add_pd(t, magic), magic);
    __m128d distance = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_sub_pd(t, edge));
    __m128d nearEdge =
        _mm_and_pd(_mm_cmple_pd(distance, _mm_set1_pd(1.0e-6)),
                   _mm_and_pd(_mm_cmpge_pd(edge, _mm_set1_pd(Layout_Spectrum.y1 + 1)),
                              _mm_cmple_pd(edge, bottom)));
    __m128i row = _mm_cvttpd_epi32(_mm_min_pd(t, bottom));
    int flags = _mm_movemask_pd(nearEdge);
    rows[0] = _mm_cvtsi128_si32(row) | -(flags & 1);
    rows[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(row, 1)) | -((flags >> 1) & 1);
}
#endif

static int Tune_Column(uint64_t bin, float sizeN) {
    return Vesa2_xPhys(double(bin) * SampleFreq / sizeN);
}

// The first bin after `start` (whose column is x) in another column, or bins: where the column's
// width says, or else (a rate of 0 puts every bin on the plot's first column) by doubling steps
// and halving, since the column of a bin never decreases with the bin.
static uint64_t Tune_ColumnEnd(uint64_t start, int x, uint64_t bins, float sizeN) {
    // Column x1 + c holds the frequencies from c to c + 1 times (SampleFreq / 2) / columns, that
    // is the bins from c N / (2 columns) on: the next column should start at bin
    // ceil((c + 1) N / (2 columns)).
    double edge = std::ceil((x - Layout_Spectrum.x1 + 1) * double(sizeN) / (2 * Tune_PlotColumns));
    if (edge > double(start) && edge <= double(bins)) {
        uint64_t next = uint64_t(edge);
        if (Tune_Column(next - 1, sizeN) == x && (next == bins || Tune_Column(next, sizeN) != x)) {
            return next;
        }
    }
    uint64_t low = start;
    uint64_t high = bins;
    for (uint64_t step = 1; low + step < bins; step *= 2) {
        if (Tune_Column(low + step, sizeN) != x) {
            high = low + step;
            break;
        }
        low = low + step;
    }
    while (high - low > 1) {
        uint64_t middle = low + (high - low) / 2;
        if (Tune_Column(middle, sizeN) == x) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return high;
}

// A flag per row of the plot, read eight at a time.
static const int Tune_ReachedBytes = (Tune_PlotRows + 7) / 8 * 8;

// Draws the rows (counted from the plot's top) that the bins of column x reached, and forgets
// them.
static void Tune_DrawColumn(int x, uint8_t reached[Tune_ReachedBytes]) {
    for (int at = 0; at < Tune_ReachedBytes; at += 8) {
        uint64_t eight;
        std::memcpy(&eight, reached + at, sizeof eight);
        while (eight != 0) {
            int bit = std::countr_zero(eight);
            eight &= ~(uint64_t(0xFF) << (bit & ~7));
            Vesa2_PutPixel(x, Layout_Spectrum.y1 + at + bit / 8, Colour_Points, Vesa2_LFB);
        }
    }
    std::memset(reached, 0, Tune_ReachedBytes);
}

// The spectrum in decibels below its strongest bin, over 0 Hz to half the sample rate, one
// column at a time: the rows that a column's bins reach are collected, then drawn once each.
// Every pixel has the one colour, so neither the order nor the repeats would show. The plot's
// mapping is set.
static void Tune_Plot(const double *spectrum, uint64_t bins, double maxMag, float sizeN) {
    const Layout_Box plot = Layout_Spectrum;
    const Tune_Log2Table &table = Tune_Log2();
    // A span without any signal has every level 0 / 0, which only the plot's own conversion
    // may place.
    bool fast = maxMag > 0;
    double inverseMax = 1.0 / maxMag;
    int x = Tune_Column(0, sizeN);
    uint64_t columnEnd = Tune_ColumnEnd(0, x, bins, sizeN);
    uint8_t reached[Tune_ReachedBytes] = {};
    int rows[256];
    for (uint64_t i = 0; i < bins;) {
        uint64_t count = bins - i < 256 ? bins - i : 256;
        for (uint64_t k = 0; k < count; k++) {
            rows[k] = -1;
        }
        uint64_t j = 0;
#if defined(__SSE2__)
        for (; j + 2 <= count && fast; j += 2) {
            Tune_Rows2(spectrum + i + j, inverseMax, rows + j);
        }
#endif
        for (; j < count && fast; j++) {
            rows[j] = Tune_Row(Tune_RowPosition(table, spectrum[i + j] * inverseMax));
        }
        for (uint64_t k = 0; k < count; k++, i++) {
            if (i == columnEnd) {
                Tune_DrawColumn(x, reached);
                x = Tune_Column(i, sizeN);
                columnEnd = Tune_ColumnEnd(i, x, bins, sizeN);
            }
            int y = rows[k] >= 0 ? rows[k] : Vesa2_yPhys(20 * std::log10(spectrum[i] / maxMag));
            if (y >= plot.y1 && y <= plot.y2) {
                reached[y - plot.y1] = 1;
            }
        }
    }
    Tune_DrawColumn(x, reached);
}

void Tune_VerdictLines(int verdict, const char **first, const char **second) {
    const char *const notSaved = "The tuning of this sample won't be saved.";
    *first = "";
    *second = "";
    if (verdict == Verdict_Tuned) {
        *first = "Sample succesfully tuned.";
    } else if (verdict == Verdict_NoFundamental) {
        *first = "Cannot find a fundamental.";
        *second = notSaved;
    } else if (verdict == Verdict_OutOfRange) {
        *first = "Unacceptable tuning: out of the allowed range";
        *second = notSaved;
    } else if (verdict == Verdict_NoMemoryFft) {
        *first = "Not enough memory for the FFT data.";
        *second = "Cannot tune the sample.";
    } else if (verdict == Verdict_NoMemorySpectrum) {
        *first = "Not enough memory for the spectrum analysis data.";
        *second = "Cannot tune the sample.";
    }
}

static void Tune_Report(int verdict, bool drawing) {
    const char *first;
    const char *second;
    TuneResult.Verdict = verdict;
    if (drawing) {
        Tune_VerdictLines(verdict, &first, &second);
        MessageBox(first, second);
    }
}

// A status line of a step, when the analysis draws.
static void Tune_Step(const char *text, bool drawing) {
    if (drawing) {
        MessageBox(text, "");
    }
}

void Tune_ReleaseBuffers() {
    std::free(Tune_Kept.points);
    std::free(Tune_Kept.spectrum);
    Tune_Kept = {};
}

// The transform's points and the spectrum for N = n: those kept when they are large enough, or
// new ones (the kept ones given back first, so that both are never held at once). Null points
// (or spectrum) when there is no memory for them, reported as the verdict says.
static bool Tune_Buffers(uint64_t n, uint64_t bins, const Tune_Options *options, float **points,
                         double **spectrum) {
    if (options->KeepsBuffers && Tune_Kept.n >= n) {
        *points = Tune_Kept.points;
        *spectrum = Tune_Kept.spectrum;
        return true;
    }
    Tune_ReleaseBuffers();
    // The transform counts its points in 32 bits: a larger one is as unavailable as its memory.
    *points = n <= 0x80000000u ? static_cast<float *>(TuneAlloc(8 * n)) : nullptr;
    if (*points == nullptr) {
        Tune_Report(Verdict_NoMemoryFft, options->Drawing);
        return false;
    }
    *spectrum = static_cast<double *>(TuneAlloc(sizeof(double) * bins));
    if (*spectrum == nullptr) {
        Tune_Report(Verdict_NoMemorySpectrum, options->Drawing);
        std::free(*points);
        return false;
    }
    if (options->KeepsBuffers && n <= Tune_KeptLimit) {
        Tune_Kept = {*points, *spectrum, n};
    }
    return true;
}

void Tune(SampleInfo *sample, uint32_t first, uint32_t last, const Tune_Options *options) {
    TuneResult = Tune_Result{};
    const Layout_Box plot = Layout_Spectrum;
    MouseSetPointer(0);
    if (options->Drawing) {
        Tune_FrequencyScale();
    }
    Vesa2_SetClipWindow(0, 0, 639, 479);
    if (options->Drawing) {
        Vesa2_BoxClip(plot.x1, plot.y1, plot.x2, plot.y2, Colour_Background, Vesa2_LFB);
    }

    sample->Tuned = Tuned_Not;
    // The readout as it stands during the analysis; without drawing only the one at the end
    // counts, which derives the same numbers again (or here, when the analysis ends early).
    if (options->Drawing) {
        MouseSetPointer(1);
        Readout_Update(sample, options->TargetHz, true);
        MouseSetPointer(0);
    }

    uint32_t length = last - first + 1;
    // N is held in single precision; a power of two up to 2^32 is exact there.
    float sizeN = float(std::pow(2.0, std::ceil(std::log2(double(length)))));
    uint64_t n = uint64_t(sizeN);
    TuneResult.N = n;
    // Bin i runs while i < N / 2 compared in floating point, so N = 1 still has bin 0.
    uint64_t bins = n == 1 ? 1 : n / 2;
    float *points;
    double *spectrum;
    if (!Tune_Buffers(n, bins, options, &points, &spectrum)) {
        MouseSetPointer(1);
        if (!options->Drawing) {
            Readout_Update(sample, options->TargetHz, false);
        }
        return;
    }

    Tune_Step("Removing possible DC bias...", options->Drawing);
    MouseSetPointer(2);
    Tune_CopySpan(sample, first, length, n, points);

    MouseSetPointer(0);
    Tune_Step("Computing the Fast Fourier Transform...", options->Drawing);
    MouseSetPointer(2);
    FFT(points, uint32_t(n), +1);
    // The plot needs every magnitude and the largest of all; the search alone needs squares.
    double maxMag = 0.0;
    double largest;
    if (options->Drawing) {
        maxMag = Tune_Magnitudes(points, spectrum, bins);
        largest = bins > 1 ? Tune_Largest(spectrum + 1, bins - 1, 0.0) : 0.0;
    } else {
        largest = Tune_Squares(points, spectrum, bins);
    }

    MouseSetPointer(0);
    Vesa2_SetViewPort(plot.x1, plot.y1, plot.x2, plot.y2);
    Vesa2_SetRelCoords(0, -Tune_RangeDb, SampleFreq / 2, 0);
    if (options->Drawing) {
        Tune_Plot(spectrum, bins, maxMag, sizeN);
    }
    Tune_Step("Search for the dominant...", options->Drawing);
    MouseSetPointer(2);
    double b = Tune_Search(spectrum, n, bins, !options->Drawing, largest);
    TuneResult.Bin = b;

    MouseSetPointer(0);
    if (options->Drawing) {
        int marker = Vesa2_xPhys(b * SampleFreq / sizeN);
        Vesa2_BoxClip(marker, plot.y1, marker, plot.y2, Colour_Marker, Vesa2_LFB);
    }
    if (Tune_Kept.points != points) {
        std::free(spectrum);
        std::free(points);
    }

    if (b == 0) {
        Tune_Report(Verdict_NoFundamental, options->Drawing);
        sample->Tuned = Tuned_Rejected;
    } else {
        sample->MeasuredFreq = b * SampleFreq / sizeN;
        double v = 12 * std::log2(Readout_MiddleC / sample->MeasuredFreq) + 48;
        if (v >= 0 && v < 120) {
            Tune_Report(Verdict_Tuned, options->Drawing);
            sample->Tuned = Tuned_Done;
        } else {
            Tune_Report(Verdict_OutOfRange, options->Drawing);
            sample->Tuned = Tuned_Rejected;
        }
    }
    MouseSetPointer(1);
    Readout_Update(sample, options->TargetHz, options->Drawing);
}
