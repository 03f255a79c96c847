// Byte-level helpers shared by the box parsers: big-endian loads, the
// allocation-free header decoder, and the small templates that build, replace
// and append records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audio/formats/mp4/mp4_box.h"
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

// Decodes the header of the box at data into *out without allocating; version
// and flags are read only when `full`. Same bounds as the parse functions.
zq_status_t zq_mp4_decode_header(const uint8_t *data, uint64_t avail, bool full, zq_mp4_box_header_t *out);

// The bytes of a box after its header.
struct zq_mp4_payload_t {
    const uint8_t *data;
    uint64_t size;
    // True when `count` items of `width` bytes fit after `offset`.
    bool fits(uint64_t offset, uint64_t count, uint64_t width) const
    {
        return offset <= size && count <= (size - offset) / (width == 0 ? 1 : width);
    }
};

template <typename Header>
zq_mp4_payload_t zq_mp4_payload_of(const uint8_t *data, const Header *header)
{
    return {data + header->header_size, header->size - header->header_size};
}

// Reads the full-box header of the box at data into *header and checks its type.
zq_status_t zq_mp4_full_box_begin(const uint8_t *data, uint64_t avail, const char *type,
                                  zq_mp4_box_header_t **header);
// Same for a plain box.
zq_status_t zq_mp4_plain_box_begin(const uint8_t *data, uint64_t avail, const char *type,
                                   zq_mp4_plain_header_t **header);

// Allocates a zero-filled record, lets `fill` complete it, and hands it out
// only when `fill` succeeds; otherwise `destroy` releases the partial record.
template <typename T, typename Fill>
zq_status_t zq_mp4_build(T **out, void (*destroy)(T *), Fill &&fill)
{
    *out = nullptr;
    T *record = zq_mem_new<T>();
    if (!record) return ZQ_STATUS_OUT_OF_MEMORY;
    const zq_status_t status = fill(record);
    if (status != ZQ_STATUS_SUCCESS) {
        destroy(record);
        return status;
    }
    *out = record;
    return ZQ_STATUS_SUCCESS;
}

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

// Walks the child boxes of a box held in memory: from `offset` while below
// `size`, decodes each child's plain header with the rest of the box as its
// bytes available, calls handle(child_data, avail, header) and moves on by the
// child's size. A malformed child header or a failing handler ends the walk
// with that status. Every accepted size is at least 8, so the walk ends.
template <typename Handle>
zq_status_t zq_mp4_walk_children(const uint8_t *data, uint64_t size, uint64_t offset, Handle &&handle)
{
    while (offset < size) {
        zq_mp4_box_header_t child;
        zq_status_t status = zq_mp4_decode_header(data + offset, size - offset, false, &child);
        if (status != ZQ_STATUS_SUCCESS) return status;
        status = handle(data + offset, size - offset, child);
        if (status != ZQ_STATUS_SUCCESS) return status;
        offset += child.size;
    }
    return ZQ_STATUS_SUCCESS;
}
