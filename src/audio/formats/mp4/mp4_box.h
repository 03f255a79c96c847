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
