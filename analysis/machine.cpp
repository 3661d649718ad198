// The machine level of the analysis: which vector instructions its kernels may take.
#include "analysis/machine.h"

int32_t Machine_Limit = Machine_Avx512;

// What the processor runs, asked once: the answer cannot change while the process runs, and a
// function's static is made once even when several threads ask at the same time.
static int32_t Machine_Processor() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx512f")) {
        return Machine_Avx512;
    }
    if (__builtin_cpu_supports("avx")) {
        return Machine_Avx;
    }
#endif
    return Machine_Portable;
}

int32_t Machine_Level() {
    static const int32_t processor = Machine_Processor();
    return processor < Machine_Limit ? processor : Machine_Limit;
}
