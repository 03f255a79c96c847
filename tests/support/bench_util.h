// Small helpers shared by the benchmark programs: timing statistics, the
// processor's name and the memory figures of this process (Linux /proc).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zqbench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double minimum(std::vector<double> v);
double median(std::vector<double> v);

// "model name" of /proc/cpuinfo, or "unknown processor".
std::string cpu_model();

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot
// be read.
int64_t proc_status_bytes(const char *field);

// Resets this process's peak resident size (VmHWM) to its present resident
// size; false when the kernel does not allow it.
bool reset_peak_rss();

} // namespace zqbench
