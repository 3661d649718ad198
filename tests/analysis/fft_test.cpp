// Tests of the transform of the spectrum analysis: bit for bit against the plain loop, the
// worked cases of the transform, and the rounding of the frequency scale.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/fft.h"
#include "tests/analysis/levels.h"

namespace {

// The transform as its loops stand, 1-based (element k is data[k - 1]), every quantity in its
// own precision: the reference that the fast one must match to the bit.
void ReferenceFFT(float *data, uint32_t N, int32_t direction) {
    auto a = [data](uint32_t k) -> float & { return data[k - 1]; };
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
        double theta = direction * (6.28318530717959 / span);
        double h = std::sin(0.5 * theta);
        double alpha = (h * -2.0) * h;
        double beta = std::sin(theta);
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
            double p0 = p;
            p = p * alpha - q * beta + p;
            q = q * alpha + p0 * beta + q;
        }
        span = stride;
    }
}

const double Pi = 3.14159265358979323846;

// Runs the transform with one kernel, and sets the limit back.
void Transform(int32_t kernel, float *array, uint32_t N, int32_t direction) {
    AtMachineLevel level(kernel);
    FFT(array, N, direction);
}

// Counts the elements whose bits differ and reports the first. Any NaN equals any other: which
// of two NaN operands an addition passes on depends on the order in which the compiler hands
// over the operands of a commutative operation, in the plain loop as well.
size_t BitDifferences(const std::vector<float> &want, const std::vector<float> &got,
                      const char *what) {
    size_t differences = 0;
    for (size_t i = 0; i < want.size(); i++) {
        bool same = std::memcmp(&want[i], &got[i], sizeof(float)) == 0 ||
                    (std::isnan(want[i]) && std::isnan(got[i]));
        if (!same && differences++ == 0) {
            ADD_FAILURE() << what << ": element " << i << " expected " << want[i] << ", got "
                          << got[i];
        }
    }
    return differences;
}

// Sample-like values (whole numbers of 16-bit range) in both parts, or values spread over many
// orders of magnitude with either sign.
std::vector<float> RandomPoints(uint32_t N, bool wide, std::mt19937 &random) {
    std::vector<float> points(2 * size_t(N));
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (float &v : points) {
        v = wide ? std::ldexp(mantissa(random), exponent(random)) : float(sample(random));
    }
    return points;
}

TEST(FftBits, TheWidestKernelIsTakenUnlessLowered) {
    std::vector<int32_t> kernels = MachineLevels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), Machine_Portable);
    EXPECT_EQ(Machine_Level(), kernels.back());
}

// Every size up to 2^21 with every kernel, in both directions: the sizes span the plain loop,
// the blocks of the first passes, the fused later passes with one, two and three passes at a
// time (four on the AVX-512 kernel's register tiles), and the last passes that restart their
// recurrences from kept states (2^19 up); the last pass leaves the points in pairs, from a block
// of the first passes (2^4 to 2^10), a fused tile (2^11 to 2^18) or kept states. Each kernel
// after the first finds the tables that the first one made.
TEST(FftBits, EqualToThePlainLoopForEveryPowerOfTwo) {
    std::mt19937 random(5);
    for (unsigned bits = 0; bits <= 21; bits++) {
        uint32_t N = uint32_t(1) << bits;
        for (int32_t direction : {+1, -1}) {
            std::vector<float> input = RandomPoints(N, direction < 0, random);
            std::vector<float> want = input;
            ReferenceFFT(want.data(), N, direction);
            for (int32_t kernel : MachineLevels()) {
                std::vector<float> got = input;
                Transform(kernel, got.data(), N, direction);
                std::string what = std::string(MachineLevelName(kernel)) +
                                   " N=" + std::to_string(N) + " direction " +
                                   std::to_string(direction);
                EXPECT_EQ(BitDifferences(want, got, what.c_str()), 0u) << what;
            }
        }
    }
}

// The passes above the table limit make their factors again from kept starts: with the limit
// at its least, 2^12, the sizes 2^14 to 2^18 end with such passes (the last one leaving the
// points in pairs), and from 2^19 on they lie between the fused passes and the last ones that
// restart from Saved; each kernel gives the plain loop's bits in both directions.
TEST(FftBits, PassesAboveTheTableLimitGiveThePlainLoopsBits) {
    std::mt19937 random(11);
    uint32_t limit = FFT_TableLimit;
    FFT_TableLimit = 0; // taken as the least
    for (unsigned bits = 12; bits <= 20; bits++) {
        uint32_t N = uint32_t(1) << bits;
        for (int32_t direction : {+1, -1}) {
            std::vector<float> input = RandomPoints(N, direction < 0, random);
            std::vector<float> want = input;
            ReferenceFFT(want.data(), N, direction);
            for (int32_t kernel : MachineLevels()) {
                std::vector<float> got = input;
                Transform(kernel, got.data(), N, direction);
                std::string what = std::string(MachineLevelName(kernel)) +
                                   " N=" + std::to_string(N) + " direction " +
                                   std::to_string(direction);
                EXPECT_EQ(BitDifferences(want, got, what.c_str()), 0u) << what;
            }
        }
    }
    FFT_TableLimit = limit;
}

// One pass of the plain loop, 0-based over pairs: the pass with half-span `half` and its
// factors by the recurrence, as ReferenceFFT's pass of span 2 half does it.
void ReferencePass(float *x, uint32_t n, uint32_t half, int32_t direction) {
    double theta = direction * (6.28318530717959 / (2 * half));
    double h = std::sin(0.5 * theta);
    double alpha = (h * -2.0) * h;
    double beta = std::sin(theta);
    double p = 1.0;
    double q = 0.0;
    for (uint32_t k = 0; k < half; k++) {
        for (uint32_t i = k; i < n; i += 2 * half) {
            float *u = x + 2 * i;
            float *v = x + 2 * (i + half);
            float tRe = p * v[0] - q * v[1];
            float tIm = p * v[1] + q * v[0];
            v[0] = u[0] - tRe;
            v[1] = u[1] - tIm;
            u[0] = u[0] + tRe;
            u[1] = u[1] + tIm;
        }
        double p0 = p;
        p = p * alpha - q * beta + p;
        q = q * alpha + p0 * beta + q;
    }
}

// The points from pairs into the layout that a kernel holds between its passes (AVX-512: each
// line of eight points as eight real parts, then eight imaginary ones), or back.
std::vector<float> KernelLayout(int32_t kernel, const std::vector<float> &points, bool back) {
    std::vector<float> laid = points;
    if (kernel != Machine_Avx512) {
        return laid;
    }
    for (size_t line = 0; line + 16 <= points.size(); line += 16) {
        for (size_t m = 0; m < 8; m++) {
            for (size_t part = 0; part < 2; part++) {
                size_t paired = line + 2 * m + part;
                size_t split = line + 8 * part + m;
                laid[back ? paired : split] = points[back ? split : paired];
            }
        }
    }
    return laid;
}

// The benchmark's floor runs one pass of each kernel alone: the same bits as the plain loop's
// pass, in the kernel's own layout, for early and late half-spans in both directions; any other
// half-span is refused and leaves the points as they were.
TEST(FftBits, OnePassAloneGivesThePlainPassBits) {
    std::mt19937 random(13);
    struct Case {
        uint32_t n;
        uint32_t half;
    };
    const Case cases[] = {{16, 8}, {1024, 8}, {1024, 64}, {2048, 1024}, {1 << 16, 1 << 14}};
    for (const Case &c : cases) {
        for (int32_t direction : {+1, -1}) {
            std::vector<float> input = RandomPoints(c.n, direction < 0, random);
            std::vector<float> want = input;
            ReferencePass(want.data(), c.n, c.half, direction);
            for (int32_t kernel : MachineLevels()) {
                std::vector<float> got = KernelLayout(kernel, input, false);
                {
                    AtMachineLevel level(kernel);
                    EXPECT_TRUE(FFT_Pass(got.data(), c.n, c.half, direction));
                }
                std::string what = std::string(MachineLevelName(kernel)) +
                                   " n=" + std::to_string(c.n) + " half " + std::to_string(c.half) +
                                   " direction " + std::to_string(direction);
                EXPECT_EQ(BitDifferences(want, KernelLayout(kernel, got, true), what.c_str()), 0u)
                    << what;
            }
        }
    }
    const Case refused[] = {{1024, 4}, {1024, 0}, {1024, 24}, {1024, 1024}, {48, 16}};
    for (const Case &c : refused) {
        std::vector<float> input = RandomPoints(c.n, false, random);
        std::vector<float> got = input;
        EXPECT_FALSE(FFT_Pass(got.data(), c.n, c.half, +1)) << c.n << " " << c.half;
        EXPECT_EQ(BitDifferences(input, got, "refused"), 0u) << c.n << " " << c.half;
    }
}

// Threads that need the same tables at once all get the same bits, whichever of them makes
// the tables.
TEST(FftBits, ThreadsMakingTheTablesAtOnceGetThePlainLoopsBits) {
    std::mt19937 random(9);
    for (uint32_t N : {4096u, 262144u}) {
        FFT_Release();
        std::vector<float> input = RandomPoints(N, false, random);
        std::vector<float> want = input;
        ReferenceFFT(want.data(), N, +1);
        std::vector<std::vector<float>> got(4, input);
        std::vector<std::thread> threads;
        for (std::vector<float> &points : got) {
            threads.emplace_back([&points, N] { FFT(points.data(), N, +1); });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (const std::vector<float> &points : got) {
            std::string what = "N=" + std::to_string(N);
            EXPECT_EQ(BitDifferences(want, points, what.c_str()), 0u) << what;
        }
    }
}

// Signed zeros, infinities, NaNs and subnormals go through the very same operations. Three
// mixes: special values now and then among small whole numbers; zeros of random signs only, so
// that the sign of every zero that every butterfly makes shows in the result; and those zeros
// with one infinity, which the first passes turn into NaNs where a product of it by a zero
// factor is taken. The first butterfly of each pass has the factor 1 + 0i, which a kernel may
// take without its products.
TEST(FftBits, EqualToThePlainLoopOnSpecialValues) {
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              -1e-40f,
                              1.0f,
                              -3.5f,
                              3e38f};
    const char *mixes[] = {"specials", "signed zeros", "one infinity"};
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
    std::bernoulli_distribution negative(0.5);
    for (int32_t kernel : MachineLevels()) {
        for (uint32_t N : {16u, 32u, 64u, 2048u, 8192u, 131072u}) {
            for (unsigned mix = 0; mix < std::size(mixes); mix++) {
                std::vector<float> input(2 * size_t(N));
                for (size_t i = 0; i < input.size(); i++) {
                    if (mix == 0) {
                        // Mostly finite points, so that not everything turns into NaN at once.
                        input[i] = i % 7 == 0 ? specials[pick(random)] : float(int(i % 13) - 6);
                    } else {
                        input[i] = negative(random) ? -0.0f : 0.0f;
                    }
                }
                if (mix == 2) {
                    input[std::uniform_int_distribution<size_t>(0, input.size() - 1)(random)] =
                        negative(random) ? -std::numeric_limits<float>::infinity()
                                         : std::numeric_limits<float>::infinity();
                }
                std::vector<float> want = input;
                std::vector<float> got = input;
                ReferenceFFT(want.data(), N, +1);
                Transform(kernel, got.data(), N, +1);
                std::string what = std::string(MachineLevelName(kernel)) +
                                   " N=" + std::to_string(N) + " " + mixes[mix];
                EXPECT_EQ(BitDifferences(want, got, what.c_str()), 0u) << what;
            }
        }
    }
}

std::complex<double> Point(const std::vector<float> &a, size_t k) {
    return {a[2 * k], a[2 * k + 1]};
}

TEST(Fft, OnePointIsLeftAsItIs) {
    std::vector<float> a = {3.25f, -7.5f};
    FFT(a.data(), 1, +1);
    EXPECT_EQ(a[0], 3.25f);
    EXPECT_EQ(a[1], -7.5f);
}

TEST(Fft, TwoPointsGiveSumAndDifference) {
    std::vector<float> a = {3.0f, 1.0f, 5.0f, -2.0f};
    FFT(a.data(), 2, +1);
    EXPECT_EQ(a[0], 8.0f);
    EXPECT_EQ(a[1], -1.0f);
    EXPECT_EQ(a[2], -2.0f);
    EXPECT_EQ(a[3], 3.0f);
}

const uint32_t Sizes[] = {4, 16, 512, 4096, 65536};

TEST(Fft, ImpulseGivesOneEverywhere) {
    for (uint32_t N : Sizes) {
        std::vector<float> a(2 * N, 0.0f);
        a[0] = 1.0f;
        FFT(a.data(), N, +1);
        for (uint32_t k = 0; k < N; k++) {
            ASSERT_EQ(a[2 * k], 1.0f) << "N=" << N << " point " << k;
            ASSERT_EQ(a[2 * k + 1], 0.0f) << "N=" << N << " point " << k;
        }
    }
}

// With the positive exponent, e^(-2 pi i n k0 / N) comes out as N at k0 and about 0 elsewhere.
TEST(Fft, ComplexExponentialLandsOnItsBin) {
    for (uint32_t N : Sizes) {
        uint32_t k0 = N / 4 + 1;
        std::vector<float> a(2 * N);
        for (uint32_t n = 0; n < N; n++) {
            double angle = -2 * Pi * double(n) * k0 / N;
            a[2 * n] = float(std::cos(angle));
            a[2 * n + 1] = float(std::sin(angle));
        }
        FFT(a.data(), N, +1);
        double tolerance = 1e-4 * N;
        for (uint32_t k = 0; k < N; k++) {
            std::complex<double> want = k == k0 % N ? double(N) : 0.0;
            ASSERT_LT(std::abs(Point(a, k) - want), tolerance) << "N=" << N << " point " << k;
        }
    }
}

TEST(Fft, CosineOfAmplitudeAGivesHalfOfANAtBothBins) {
    const double A = 1000.0;
    for (uint32_t N : Sizes) {
        uint32_t k0 = N / 8 + 1;
        std::vector<float> a(2 * N, 0.0f);
        for (uint32_t n = 0; n < N; n++) {
            a[2 * n] = float(A * std::cos(2 * Pi * double(n) * k0 / N));
        }
        FFT(a.data(), N, +1);
        double peak = A * N / 2;
        EXPECT_NEAR(std::abs(Point(a, k0)), peak, peak * 1e-5) << "N=" << N;
        EXPECT_NEAR(std::abs(Point(a, N - k0)), peak, peak * 1e-5) << "N=" << N;
        for (uint32_t k = 0; k < N; k++) {
            if (k != k0 && k != N - k0) {
                ASSERT_LT(std::abs(Point(a, k)), peak * 1e-5) << "N=" << N << " point " << k;
            }
        }
    }
}

TEST(Fft, ForwardThenInverseGivesNTimesTheInput) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (uint32_t N : Sizes) {
        std::vector<float> input(2 * N);
        for (float &v : input) {
            v = value(random);
        }
        std::vector<float> a = input;
        FFT(a.data(), N, +1);
        FFT(a.data(), N, -1);
        for (size_t i = 0; i < a.size(); i++) {
            ASSERT_NEAR(a[i], N * input[i], 1e-4 * N) << "N=" << N << " element " << i;
        }
    }
}

struct RoundCase {
    double x;
    int32_t want;
};

TEST(Round, HalvesGoUpAndNegativesTruncate) {
    const RoundCase cases[] = {{2.5, 3},   {2.4999, 2}, {22.05, 22}, {5.5125, 6}, {0.0, 0},
                               {-2.7, -2}, {4.1815, 4}, {0.5, 1},    {-0.5, 0},   {7.0, 7}};
    for (const RoundCase &c : cases) {
        EXPECT_EQ(Round(c.x), c.want) << "Round(" << c.x << ")";
    }
}

} // namespace
