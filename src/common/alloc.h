// The library's single allocation path. Every allocation goes through these
// functions so that tests can make the Nth allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zq_quelda.h"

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

// The owning pointer over this allocator: releases with zq_mem_free when its
// scope ends, on every return path.
struct zq_mem_deleter {
    void operator()(void *ptr) const { zq_mem_free(ptr); }
};
template <typename T>
using zq_owned = std::unique_ptr<T, zq_mem_deleter>;

// Per-call scratch memory: uninitialised storage for `count` elements
// (count > 0), null on failure, released when the owning scope ends.
template <typename T>
struct zq_scratch_buffer : zq_owned<T[]> {
    explicit zq_scratch_buffer(int32_t count)
        : zq_owned<T[]>(static_cast<T *>(zq_mem_alloc(static_cast<size_t>(count) * sizeof(T))))
    {
    }
};

// Build or free: allocates a zero-filled T, lets `fill` complete it and hands
// it out through *out only when `fill` succeeds; otherwise `destroy` releases
// the partial object and *out stays null. OUT_OF_MEMORY when the object
// itself cannot be had.
template <typename T, typename Destroy, typename Fill>
zq_status_t zq_mem_build(T **out, Destroy &&destroy, Fill &&fill)
{
    *out = nullptr;
    T *object = zq_mem_new<T>();
    if (!object) return ZQ_STATUS_OUT_OF_MEMORY;
    const zq_status_t status = fill(object);
    if (status != ZQ_STATUS_SUCCESS) {
        destroy(object);
        return status;
    }
    *out = object;
    return ZQ_STATUS_SUCCESS;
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
