/*
 * Helpers for the benchmarks. They give summary statistics over timings, the processor name and
 * this process's memory figures from Linux /proc, and they print result rows as tab-separated
 * lines. When a /proc file cannot be opened, the readers return a fallback ("unknown processor",
 * -1, false) instead of stopping the program. row formats a number and passes it to row_text,
 * which prints and flushes each line at once.
 */
#include "bench_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zqbench {

// The vector is taken by value; an empty one gives 0.0.
double minimum(std::vector<double> v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Sorts its own copy. With an even count the two middle values are averaged, for example {4, 1, 3,
// 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

std::string cpu_model()
{
    std::string model = "unknown processor";
    FILE *f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return model;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        // Only the first "model name" line is used, because the loop breaks after it.
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char *colon = std::strchr(line, ':');
        if (!colon) continue;
        model = colon + 1;
        // Removes leading spaces and tabs after the colon, and trailing newlines and spaces.
        model.erase(0, model.find_first_not_of(" \t"));
        while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
        break;
    }
    std::fclose(f);
    return model;
}

int64_t proc_status_bytes(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    const size_t n = std::strlen(field);
    char line[256];
    int64_t bytes = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        // The field name must be followed directly by ':', so a field whose name only starts with
        // it does not match. Values are in kB: "VmHWM:  2048 kB" gives 2097152.
        if (std::strncmp(line, field, n) == 0 && line[n] == ':' && std::sscanf(line + n + 1, "%lld", &kb) == 1) {
            bytes = kb * 1024;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

bool reset_peak_rss()
{
    // Writing 5 to clear_refs resets the peak resident size (Linux 4.0 on).
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    // Success needs both the write and the close, because buffered text only reaches the kernel at
    // fclose.
    return std::fclose(f) == 0 && ok;
}

void row_text(const char *section, const std::string &figure, const std::string &value, const char *goal)
{
    std::printf("@row\t%s\t%s\t%s\t%s\n", section, figure.c_str(), value.c_str(), goal);
    std::fflush(stdout);
}

void row(const char *section, const std::string &figure, double value, const char *format, const char *goal)
{
    char text[64];
    // snprintf cuts the formatted value at 63 characters.
    std::snprintf(text, sizeof text, format, value);
    row_text(section, figure, text, goal);
}

} // namespace zqbench
