// Growable int32 arrays: the frame-index lists of the clusters.
#pragma once

#include <cstdint>

#include "zq_quelda.h"

struct zq_int_vector_t {
    int32_t capacity;
    int32_t length;
    int32_t *data;
};

// Capacity of every frame list the clustering creates.
constexpr int32_t ZQ_FRAME_LIST_CAPACITY = 100;

// A new empty vector with room for `capacity` values (0 or more). Clears
// *out first; on failure nothing stays allocated. Release with
// zq_int_vector_free().
zq_status_t zq_int_vector_create(int32_t capacity, zq_int_vector_t **out);

// Appends one value, doubling the capacity when full (a capacity of 0 grows
// to 1). On failure the vector is unchanged.
zq_status_t zq_int_vector_push(zq_int_vector_t *vector, int32_t value);

// Appends src's values to dst. When they do not fit, dst's capacity becomes
// twice the combined length (capped at INT32_MAX). On failure dst is
// unchanged; src is never changed.
zq_status_t zq_int_vector_append(zq_int_vector_t *dst, const zq_int_vector_t *src);

// Frees the values and the vector; null is ignored.
void zq_int_vector_free(zq_int_vector_t *vector);
