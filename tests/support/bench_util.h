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

// One line of the summary table that scripts/bench.sh collects from every
// benchmark's output:
//     @row<TAB>section<TAB>figure<TAB>value<TAB>goal
// `format` is a printf format for the value ("%.0f", "%.2f"); `goal` is free
// text ("<= 1.0", ">= 25000", "-" for none).
void row(const char *section, const std::string &figure, double value, const char *format, const char *goal);
// The same with a value given as text ("skipped", "failed").
void row_text(const char *section, const std::string &figure, const std::string &value, const char *goal);

} // namespace zqbench
