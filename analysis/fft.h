// The fast Fourier transform and the rounding that the spectrum analysis of the sample screen uses.
#pragma once

#include <cstdint>

// In-place complex transform of N points (N a power of two, not checked) held as interleaved
// single-precision pairs: array[0] is the real part of point 0, array[1] its imaginary part.
// direction +1 gives X[k] = sum x[n] e^(+2 pi i n k / N), -1 the negative exponent; no scaling.
void FFT(float *array, uint32_t N, int32_t direction);

// x truncated toward zero, plus one when the dropped fraction is 0.5 or more.
int32_t Round(double x);
