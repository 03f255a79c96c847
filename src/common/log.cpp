#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "common/platform.h"
#include "zq_quelda.h"

namespace {
std::atomic<uint8_t> zq_log_disabled{0};
}

void zq_log(const char *format, ...)
{
    if (zq_log_disabled.load(std::memory_order_relaxed)) return;
    zq_platform_console_utf8();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

extern "C" ZQ_API void zq_log_enable(void) { zq_log_disabled.store(0, std::memory_order_relaxed); }
extern "C" ZQ_API void zq_log_disable(void) { zq_log_disabled.store(1, std::memory_order_relaxed); }
