// Byte-level helpers shared by the box parsers: big-endian loads, four-character
// codes, and the small templates that replace and append records (records are
// built with zq_mem_build).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "zq_quelda.h"

// Two counts have no bytes behind them: an stsz with one size for every
// sample, and a trun whose samples carry no per-sample field. Their arrays are
// bounded by this many samples, per box and summed over a moov (uniform stsz
// boxes) or over a whole fragmented file (bare truns), so that a few bytes of
// box can never ask for gigabytes. 2^24 samples are about 99 hours of AAC at
// 48 kHz and 93 hours of AMR-NB.
constexpr uint64_t ZQ_MP4_MAX_UNBACKED_SAMPLES = uint64_t{1} << 24;

inline uint16_t zq_be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t zq_be24(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t zq_be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t zq_be64(const uint8_t *p)
{
    return (static_cast<uint64_t>(zq_be32(p)) << 32) | zq_be32(p + 4);
}

// Four-character codes compare byte for byte.
inline bool zq_fourcc_is(const char *type, const char *code) { return std::memcmp(type, code, 4) == 0; }

// Releases the record in `slot` and stores `fresh` in its place.
template <typename T>
void zq_mp4_replace(T *&slot, T *fresh, void (*destroy)(T *))
{
    destroy(slot);
    slot = fresh;
}

// Appends `item` to a growing array of record pointers; `capacity` is the
// builder's own bookkeeping. The array grows geometrically so that a box with
// many children costs linear time. On failure `item` is released.
template <typename T>
zq_status_t zq_mp4_append(T **&array, int32_t &count, int32_t &capacity, T *item, void (*destroy)(T *))
{
    if (count == capacity) {
        if (capacity > INT32_MAX / 2) {
            destroy(item);
            return ZQ_STATUS_OUT_OF_MEMORY;
        }
        const int32_t grown = capacity == 0 ? 4 : capacity * 2;
        auto *bigger = static_cast<T **>(zq_mem_realloc(array, sizeof(T *) * static_cast<size_t>(grown)));
        if (!bigger) {
            destroy(item);
            return ZQ_STATUS_OUT_OF_MEMORY;
        }
        array = bigger;
        capacity = grown;
    }
    array[count++] = item;
    return ZQ_STATUS_SUCCESS;
}
