// Box headers from a file and from memory, and the file-type box.
#include "audio/formats/mp4/mp4_box.h"

#include "audio/formats/mp4/mp4_bytes.h"
#include "common/alloc.h"
#include "common/platform.h"

// Reads the 32-bit size and the type, then the 64-bit largesize when size is 1, and seeks back to
// the remembered start so the caller can read the whole box from its first byte.
zq_status_t zq_mp4_read_box_header(FILE *file, uint64_t *size, char type[5])
{
    const int64_t start = zq_ftell64(file);
    if (start < 0) return ZQ_STATUS_IO_ERROR;
    uint8_t bytes[8];
    if (std::fread(bytes, 1, 4, file) != 4) return ZQ_STATUS_IO_ERROR;
    *size = zq_be32(bytes);
    if (std::fread(type, 1, 4, file) != 4) return ZQ_STATUS_IO_ERROR;
    type[4] = '\0';
    if (*size == 1) {
        if (std::fread(bytes, 1, 8, file) != 8) return ZQ_STATUS_IO_ERROR;
        *size = zq_be64(bytes);
    }
    return zq_fseek64(file, start, SEEK_SET) == 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_IO_ERROR;
}

zq_status_t zq_mp4_decode_header(const uint8_t *data, uint64_t avail, bool full, zq_mp4_box_header_t *out)
{
    if (avail < 8) return ZQ_STATUS_INVALID_ARGUMENT;
    uint64_t size = zq_be32(data);
    uint32_t header_size = 8;
    if (size == 1) {
        if (avail < 16) return ZQ_STATUS_INVALID_ARGUMENT;
        size = zq_be64(data + 8);
        header_size = 16;
    } else if (size == 0) {
        size = avail;
    }
    // Rejecting a size below the header keeps size minus header_size in zq_mp4_payload_of from
    // wrapping, and rejecting one above avail keeps every later read inside data.
    if (size < header_size || size > avail) return ZQ_STATUS_INVALID_ARGUMENT;
    out->version = 0;
    out->flags = 0;
    // Version and flags follow the size, type and any largesize: with a 16-byte largesize header,
    // version is data[16], flags are data[17..19], and header_size becomes 20.
    if (full) {
        header_size += 4;
        if (size < header_size) return ZQ_STATUS_INVALID_ARGUMENT;
        out->version = data[header_size - 4];
        out->flags = zq_be24(data + header_size - 3);
    }
    out->size = size;
    std::memcpy(out->type, data + 4, 4);
    out->type[4] = '\0';
    out->header_size = header_size;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_mp4_parse_plain_header(const uint8_t *data, uint64_t avail, zq_mp4_plain_header_t **out)
{
    *out = nullptr;
    // The header is decoded into a stack record first, so nothing is allocated for a malformed
    // box.
    zq_mp4_box_header_t fields;
    const zq_status_t status = zq_mp4_decode_header(data, avail, false, &fields);
    if (status != ZQ_STATUS_SUCCESS) return status;
    auto *header = zq_mem_new<zq_mp4_plain_header_t>();
    if (!header) return ZQ_STATUS_OUT_OF_MEMORY;
    header->size = fields.size;
    std::memcpy(header->type, fields.type, 5);
    header->header_size = fields.header_size;
    *out = header;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_mp4_parse_box_header(const uint8_t *data, uint64_t avail, zq_mp4_box_header_t **out)
{
    *out = nullptr;
    zq_mp4_box_header_t fields;
    const zq_status_t status = zq_mp4_decode_header(data, avail, true, &fields);
    if (status != ZQ_STATUS_SUCCESS) return status;
    auto *header = zq_mem_new<zq_mp4_box_header_t>();
    if (!header) return ZQ_STATUS_OUT_OF_MEMORY;
    *header = fields;
    *out = header;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_mp4_full_box_begin(const uint8_t *data, uint64_t avail, const char *type,
                                  zq_mp4_box_header_t **header)
{
    const zq_status_t status = zq_mp4_parse_box_header(data, avail, header);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // On a type mismatch the record stays in *header, so the caller still releases it;
    // zq_mp4_parse_ftyp stores it in ftyp->header, which zq_mp4_ftyp_delete frees.
    return zq_fourcc_is((*header)->type, type) ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

zq_status_t zq_mp4_plain_box_begin(const uint8_t *data, uint64_t avail, const char *type,
                                   zq_mp4_plain_header_t **header)
{
    const zq_status_t status = zq_mp4_parse_plain_header(data, avail, header);
    if (status != ZQ_STATUS_SUCCESS) return status;
    return zq_fourcc_is((*header)->type, type) ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

void zq_mp4_ftyp_delete(zq_mp4_ftyp_t *ftyp)
{
    // Accepts null and frees each owned part before the record, so a half-filled ftyp can be
    // released.
    if (!ftyp) return;
    zq_mem_free(ftyp->header);
    zq_mem_free(ftyp->compatible_brands);
    zq_mem_free(ftyp);
}

zq_status_t zq_mp4_parse_ftyp(const uint8_t *data, uint64_t avail, zq_mp4_ftyp_t **out)
{
    return zq_mem_build(out, zq_mp4_ftyp_delete, [&](zq_mp4_ftyp_t *ftyp) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "ftyp", &ftyp->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, ftyp->header);
        if (payload.size < 8) return ZQ_STATUS_INVALID_ARGUMENT;
        std::memcpy(ftyp->major_brand, payload.data, 4);
        ftyp->major_brand[4] = '\0';
        ftyp->minor_version = zq_be32(payload.data + 4);
        // Brands after the major brand and minor version are 4 bytes each: a 21-byte payload gives
        // (21 - 8) / 4 = 3 brands, and the odd byte is ignored.
        const uint64_t count = (payload.size - 8) / 4;
        // compatible_count is int32_t, so a larger count is refused before the cast.
        if (count > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
        // At least one entry is allocated, so an ftyp with no compatible brands still gets a
        // non-null array, and a null result only means the allocation failed.
        ftyp->compatible_brands = static_cast<char(*)[5]>(zq_mem_calloc(count == 0 ? 1 : count, 5));
        if (!ftyp->compatible_brands) return ZQ_STATUS_OUT_OF_MEMORY;
        ftyp->compatible_count = static_cast<int32_t>(count);
        for (uint64_t i = 0; i < count; ++i) std::memcpy(ftyp->compatible_brands[i], payload.data + 8 + 4 * i, 4);
        return ZQ_STATUS_SUCCESS;
    });
}
