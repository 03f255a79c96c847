// The library's single allocation path. Every allocation goes through these
// functions so that tests can make the Nth allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

void *zq_mem_alloc(size_t size);
void *zq_mem_calloc(size_t count, size_t size);
void *zq_mem_realloc(void *ptr, size_t size);
void zq_mem_free(void *ptr);

// Allocates `count` zero-filled elements of T, or null (also when count is
// negative or the byte size overflows).
template <typename T>
T *zq_mem_new_array(int64_t count)
{
    if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T *>(zq_mem_calloc(count == 0 ? 1 : static_cast<size_t>(count), sizeof(T)));
}

template <typename T>
T *zq_mem_new()
{
    return static_cast<T *>(zq_mem_calloc(1, sizeof(T)));
}

// Test hook: the allocation numbered `n` (1-based, counted from this call)
// and every later one fail until the hook is cleared with n = 0.
// With `only_once` set, just that one allocation fails.
void zq_mem_fail_at(int64_t n, bool only_once = false);
// Allocations attempted since the last zq_mem_fail_at() call.
int64_t zq_mem_count();
// Test hook: every allocation of more than `bytes` bytes fails until the hook
// is cleared with 0.
void zq_mem_fail_above(size_t bytes);
