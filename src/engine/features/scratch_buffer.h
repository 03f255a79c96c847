// Per-call scratch memory taken from the library allocator and released when
// the owning scope ends, on every return path.
#pragma once

#include <cstdint>

#include "common/alloc.h"

template <typename T>
class zq_scratch_buffer {
public:
    // Uninitialised storage for `count` elements (count > 0); null on failure.
    explicit zq_scratch_buffer(int32_t count)
        : data_(static_cast<T *>(zq_mem_alloc(static_cast<size_t>(count) * sizeof(T))))
    {
    }
    ~zq_scratch_buffer() { zq_mem_free(data_); }
    zq_scratch_buffer(const zq_scratch_buffer &) = delete;
    zq_scratch_buffer &operator=(const zq_scratch_buffer &) = delete;

    T *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T *data_;
};
