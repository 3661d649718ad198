// The machine levels that the analysis tests run every kernel at.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/machine.h"

// The levels that this machine runs, narrowest first: each is taken with the limit set to it.
inline std::vector<int32_t> MachineLevels() {
    std::vector<int32_t> levels;
    int32_t limit = Machine_Limit;
    for (int32_t level = Machine_Portable; level <= Machine_Avx512; level++) {
        Machine_Limit = level;
        if (Machine_Level() == level) {
            levels.push_back(level);
        }
    }
    Machine_Limit = limit;
    return levels;
}

inline const char *MachineLevelName(int32_t level) {
    switch (level) {
    case Machine_Avx512:
        return "AVX-512";
    case Machine_Avx:
        return "AVX";
    default:
        return "portable";
    }
}

// Lowers the limit to one level for a scope, and sets it back.
struct AtMachineLevel {
    explicit AtMachineLevel(int32_t level) : saved(Machine_Limit) { Machine_Limit = level; }
    ~AtMachineLevel() { Machine_Limit = saved; }
    AtMachineLevel(const AtMachineLevel &) = delete;
    AtMachineLevel &operator=(const AtMachineLevel &) = delete;
    int32_t saved;
};
