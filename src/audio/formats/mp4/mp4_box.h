// ISO base media file boxes: the two header records, the file-type box and
// the brand check that recognises MP4, M4A and 3GP files.
//
// Box layout (big-endian): u32 size, four type bytes, u64 largesize when size
// is 1, then for a full box one version byte and 24 bits of flags. A size of 0
// means the box runs to the end of the bytes available to it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zq_quelda.h"

// Header of a box without version and flags.
struct zq_mp4_plain_header_t {
    uint64_t size;        // whole box in bytes, header included
    char type[5];         // four type bytes as stored, then NUL
    uint32_t header_size; // 8, or 16 with a largesize
};

// Header of a full box.
struct zq_mp4_box_header_t {
    uint64_t size;
    char type[5];
    uint8_t version;
    uint32_t flags;       // bits 0 to 23
    uint32_t header_size; // 12, or 20 with a largesize
};

// File-type box.
struct zq_mp4_ftyp_t {
    zq_mp4_plain_header_t *header;
    char major_brand[5];
    uint32_t minor_version;
    char (*compatible_brands)[5]; // compatible_count entries, each NUL-terminated
    int32_t compatible_count;
};

// Reads the header of the box at the file's current position and puts the
// position back at the box's first byte. A size field of 0 is returned as 0.
// IO_ERROR when the header bytes are missing or the position cannot be taken
// or restored (the position is then wherever the failed step left it).
zq_status_t zq_mp4_read_box_header(FILE *file, uint64_t *size, char type[5]);

// Parse the header of the box at `data`, of which `avail` bytes are available,
// into a new record owned by the caller (released with zq_mem_free).
// INVALID_ARGUMENT when the header does not fit, or the box is smaller than
// its header or larger than `avail`. *out is null unless SUCCESS.
zq_status_t zq_mp4_parse_plain_header(const uint8_t *data, uint64_t avail, zq_mp4_plain_header_t **out);
zq_status_t zq_mp4_parse_box_header(const uint8_t *data, uint64_t avail, zq_mp4_box_header_t **out);

// Parses an ftyp box held in memory; release with zq_mp4_ftyp_delete().
zq_status_t zq_mp4_parse_ftyp(const uint8_t *data, uint64_t avail, zq_mp4_ftyp_t **out);
void zq_mp4_ftyp_delete(zq_mp4_ftyp_t *ftyp);

// True for the brands this library reads: 3gp4, 3gp5, 3gp6, iso2, isom, mp41,
// mp42 (first four characters, case-sensitive).
bool zq_mp4_brand_supported(const char *brand);

// True when the file at `path` (UTF-8) starts with an ftyp box naming a
// supported brand, as major or compatible brand.
bool zq_mp4_sniff(const char *path);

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
