// Runs a test body once per kernel path that this processor offers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernels/kernels.h"

namespace zqtest {

inline std::vector<int32_t> kernel_levels()
{
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < ZQ_KERNEL_LEVEL_COUNT; ++level)
        if (zq_kernels_available(level)) levels.push_back(level);
    return levels;
}

// Selects a level for its lifetime and restores the previous one after.
class KernelLevel {
public:
    explicit KernelLevel(int32_t level) : previous_(zq_kernels_level()) { zq_kernels_select(level); }
    ~KernelLevel() { zq_kernels_select(previous_); }
    KernelLevel(const KernelLevel &) = delete;
    KernelLevel &operator=(const KernelLevel &) = delete;
    std::string name() const { return zq_kernels().name; }

private:
    int32_t previous_;
};

} // namespace zqtest
