/*
 * Wraps malloc, calloc and realloc with two test switches: an attempt counter that makes a chosen
 * call, or every later one, fail, and a byte limit above which requests fail. Each allocating call
 * counts once, whether it then succeeds or not; freeing is not counted.
 */
#include "common/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_fail_at{0};
std::atomic<bool> g_only_once{false};
std::atomic<size_t> g_fail_above{0};

bool too_large(size_t bytes)
{
    const size_t limit = g_fail_above.load(std::memory_order_relaxed);
    return limit != 0 && bytes > limit;
}

bool should_fail()
{
    // The attempt is counted before the switch is read: with fail_at 3, the third call fails, and
    // with only_once the fourth succeeds again.
    const int64_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t at = g_fail_at.load(std::memory_order_relaxed);
    if (at <= 0) return false;
    return g_only_once.load(std::memory_order_relaxed) ? n == at : n >= at;
}
} // namespace

void *zq_mem_alloc(size_t size)
{
    if (should_fail() || too_large(size)) return nullptr;
    // A zero-byte request still gets a one-byte block, so null means failure.
    return std::malloc(size == 0 ? 1 : size);
}

void *zq_mem_calloc(size_t count, size_t size)
{
    if (should_fail()) return nullptr;
    if (count == 0 || size == 0) return std::calloc(1, 1);
    // An overflowing product counts as SIZE_MAX, so any nonzero limit rejects it.
    if (too_large(count > SIZE_MAX / size ? SIZE_MAX : count * size)) return nullptr;
    return std::calloc(count, size);
}

void *zq_mem_realloc(void *ptr, size_t size)
{
    if (should_fail() || too_large(size)) return nullptr;
    // On failure ptr is left untouched.
    return std::realloc(ptr, size == 0 ? 1 : size);
}

void zq_mem_free(void *ptr) { std::free(ptr); }

void zq_mem_fail_at(int64_t n, bool only_once)
{
    g_fail_at.store(n, std::memory_order_relaxed);
    g_only_once.store(only_once, std::memory_order_relaxed);
    g_count.store(0, std::memory_order_relaxed);
}

void zq_mem_fail_above(size_t bytes) { g_fail_above.store(bytes, std::memory_order_relaxed); }

int64_t zq_mem_count() { return g_count.load(std::memory_order_relaxed); }
