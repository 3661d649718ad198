// The machine level of the analysis: which vector instructions its kernels may take.
#pragma once

#include <cstdint>

// The levels, narrowest first. Every routine gives the same bits at every level.
enum {
    Machine_Portable = 0, // plain C++ (SSE2, NEON or scalar code as the compiler makes it)
    Machine_Avx = 1,      // 256-bit AVX
    Machine_Avx512 = 2,   // 512-bit AVX-512F
};

// The widest level that the kernels may take; they take the widest one that the processor runs
// up to this. Machine_Avx512 unless lowered (the tests lower it to check the narrower kernels on
// a machine that would take a wider one). Set it only while no analysis runs.
extern int32_t Machine_Limit;

// The level that the kernels take now: the processor's, read once, capped by Machine_Limit.
int32_t Machine_Level();
