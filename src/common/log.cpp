/*
 * Writes library messages to standard output, with a process-wide off switch and a per-thread hold
 * mode. While holding, each formatted message is appended to a thread-local buffer of 4096 bytes.
 * A message that does not fit flushes what is held and is written directly, so the order of output
 * is kept. zq_log_hold_end either writes or discards the held text.
 */
#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/platform.h"
#include "zq_quelda.h"

namespace {
std::atomic<uint8_t> zq_log_disabled{0};

// Messages held by this thread. The warnings are a few short fixed lines per
// file; text beyond the buffer is written out rather than lost.
constexpr size_t kHoldBytes = 4096;
struct Held {
    bool active = false;
    size_t used = 0;
    char text[kHoldBytes];
};
thread_local Held held;

void write_out(const char *text)
{
    zq_platform_console_utf8();
    std::fputs(text, stdout);
}

void flush_held()
{
    if (held.used > 0) write_out(held.text);
    held.used = 0;
    held.text[0] = '\0';
}
} // namespace

void zq_log(const char *format, ...)
{
    if (zq_log_disabled.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    if (held.active) {
        char message[kHoldBytes];
        // Formatting into a local buffer first gives the length needed to decide whether it fits;
        // n is the untruncated length.
        const int n = std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (n < 0) return;
        const size_t length = std::strlen(message);
        // The >= leaves room for the terminating null: with 4000 bytes held, a 95-byte message
        // fits (4095) and a 96-byte one (4096) is written directly.
        if (static_cast<size_t>(n) >= sizeof message || held.used + length >= kHoldBytes) {
            // Too long to keep: keep the order by writing everything now.
            flush_held();
            // vsnprintf consumed args, so the list is restarted before formatting again.
            va_start(args, format);
            zq_platform_console_utf8();
            std::vfprintf(stdout, format, args);
            va_end(args);
            return;
        }
        std::memcpy(held.text + held.used, message, length + 1);
        held.used += length;
        return;
    }
    zq_platform_console_utf8();
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void zq_log_hold_begin()
{
    held.active = true;
    held.used = 0;
    held.text[0] = '\0';
}

void zq_log_hold_end(bool emit)
{
    if (emit) flush_held();
    held.active = false;
    held.used = 0;
    held.text[0] = '\0';
}

extern "C" ZQ_API void zq_log_enable(void) { zq_log_disabled.store(0, std::memory_order_relaxed); }
extern "C" ZQ_API void zq_log_disable(void) { zq_log_disabled.store(1, std::memory_order_relaxed); }

void zq_log_warning(const char *text) { zq_log("\x1b[33m [WARN] %s\x1b[0m\n", text); }
