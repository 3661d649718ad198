// The fast Fourier transform and the rounding that the spectrum analysis of the sample screen uses.
#pragma once

#include <cstdint>

// In-place complex transform of N points (N a power of two, not checked) held as interleaved
// single-precision pairs: array[0] is the real part of point 0, array[1] its imaginary part.
// direction +1 gives X[k] = sum x[n] e^(+2 pi i n k / N), -1 the negative exponent; no scaling.
// Safe to call from several threads at once. It takes the kernel of Machine_Level() (see
// analysis/machine.h); every kernel gives the same bits.
void FFT(float *array, uint32_t N, int32_t direction);

// x truncated toward zero, plus one when the dropped fraction is 0.5 or more.
int32_t Round(double x);

// The largest half-span whose twiddle factors a transform keeps in a table (16 bytes a factor),
// 2^17 unless lowered, and never below 2^12: a larger pass of a large transform makes its factors
// again from a few kept states of its recurrence, with the same bits, so that the tables of a
// transform of any size take at most 4 MiB per direction. Set it only while no transform runs
// (the tests lower it to check those passes on small sizes).
extern uint32_t FFT_TableLimit;

// Makes the twiddle tables that a transform of N points in that direction takes, where they
// are not made yet, without transforming anything: a process can make them once before it
// starts workers that then share them. Where memory is short it makes what it can.
void FFT_Prepare(uint32_t N, int32_t direction);

// One pass of the transform's butterflies alone, for the benchmark's floor: the pass with
// half-span `half` (a power of two from 8 to n / 2, n a multiple of 2 half) over the n points at x,
// held as the kernel of Machine_Level() holds points between its passes (in pairs, or for AVX-512
// each line of eight points as its eight real parts and then its eight imaginary parts), with the
// factors that a transform takes for that pass. False, and nothing done, for another half-span or
// without the memory for the factors.
bool FFT_Pass(float *x, uint32_t n, uint32_t half, int32_t direction);

// Frees the twiddle tables that transforms keep between calls (the next transform makes what
// it needs again). Only while no transform runs.
void FFT_Release();
