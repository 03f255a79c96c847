/*
 * Growable int32 vectors built on the common allocator. Create allocates the struct and its
 * buffer; push doubles a full buffer, and append grows it to twice the combined length. Every
 * growth goes through resize, which changes the vector only after the reallocation succeeds, so a
 * failed push or append leaves it as it was. Lengths and capacities stay within int32.
 */
#include "engine/clustering/int_vector.h"

#include <cstring>

#include "common/alloc.h"
#include "common/free_all.h"

namespace {

// Moves the values to a buffer of `capacity` slots; the vector is unchanged
// when that fails.
zq_status_t resize(zq_int_vector_t *vector, int64_t capacity)
{
    // The capacity field is int32, so a larger request is reported as out of memory before any
    // allocation.
    if (capacity > INT32_MAX) return ZQ_STATUS_OUT_OF_MEMORY;
    auto *data = static_cast<int32_t *>(
        zq_mem_realloc(vector->data, static_cast<size_t>(capacity) * sizeof(int32_t)));
    if (!data) return ZQ_STATUS_OUT_OF_MEMORY;
    // Assigned only after success, since on failure the old buffer is still the vector's.
    vector->data = data;
    vector->capacity = static_cast<int32_t>(capacity);
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_int_vector_create(int32_t capacity, zq_int_vector_t **out)
{
    *out = nullptr;
    if (capacity < 0) return ZQ_STATUS_INVALID_ARGUMENT;
    auto *vector = zq_mem_new<zq_int_vector_t>();
    if (!vector) return ZQ_STATUS_OUT_OF_MEMORY;
    vector->data = zq_mem_new_array<int32_t>(capacity);
    if (!vector->data) return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, vector, nullptr);
    vector->capacity = capacity;
    vector->length = 0;
    *out = vector;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_int_vector_push(zq_int_vector_t *vector, int32_t value)
{
    if (vector->length == vector->capacity) {
        // A capacity of 4 grows to 8, and a capacity of 0 grows to 1.
        const int64_t grown = vector->capacity == 0 ? 1 : 2 * static_cast<int64_t>(vector->capacity);
        const int64_t capped = grown > INT32_MAX ? INT32_MAX : grown;
        // At INT32_MAX capacity and length, the cap equals the length and no growth is possible.
        if (capped == vector->length) return ZQ_STATUS_OUT_OF_MEMORY; // already INT32_MAX values
        const zq_status_t status = resize(vector, capped);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    vector->data[vector->length] = value;
    vector->length += 1;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_int_vector_append(zq_int_vector_t *dst, const zq_int_vector_t *src)
{
    const int64_t total = static_cast<int64_t>(dst->length) + src->length;
    if (total > INT32_MAX) return ZQ_STATUS_OUT_OF_MEMORY;
    // With dst holding 90 of 100 and src holding 20, the total of 110 exceeds 100, so the capacity
    // becomes 220.
    if (total > dst->capacity) {
        const int64_t grown = 2 * total;
        const zq_status_t status = resize(dst, grown > INT32_MAX ? INT32_MAX : grown);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    if (src->length > 0)
        std::memcpy(dst->data + dst->length, src->data, static_cast<size_t>(src->length) * sizeof(int32_t));
    // The cast is exact because the check above keeps the total at or below INT32_MAX.
    dst->length = static_cast<int32_t>(total);
    return ZQ_STATUS_SUCCESS;
}

void zq_int_vector_free(zq_int_vector_t *vector)
{
    if (!vector) return;
    zq_mem_free(vector->data);
    zq_mem_free(vector);
}
