// The sample table box (stbl) and its flat tables: sample-to-chunk (stsc),
// sample sizes (stsz, stz2) and chunk offsets (stco, co64). Every count is
// checked against the bytes of its box before its arrays are allocated.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moov_boxes.h"

namespace {

// The deleter that parse_stsc hands to zq_mem_build, also called by zq_mp4_stbl_delete. It frees
// the three entry arrays, then the header, then the object, and returns at once on null.
void stsc_delete(zq_mp4_stsc_t *stsc)
{
    if (!stsc) return;
    zq_mem_free(stsc->first_chunk);
    zq_mem_free(stsc->samples_per_chunk);
    zq_mem_free(stsc->sample_description_index);
    zq_mem_free(stsc->header);
    zq_mem_free(stsc);
}

zq_status_t parse_stsc(const uint8_t *data, uint64_t avail, zq_mp4_stsc_t **out)
{
    // The payload is a u32 entry_count followed by 12-byte big-endian entries of first_chunk,
    // samples_per_chunk and sample_description_index. With a count of 3 the payload must hold 4 +
    // 3 × 12 = 40 bytes for the fits check to pass.
    return zq_mem_build(out, stsc_delete, [&](zq_mp4_stsc_t *stsc) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "stsc", &stsc->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, stsc->header);
        // Fewer than four payload bytes cannot even hold the entry count.
        if (payload.size < 4) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint32_t count = zq_be32(payload.data);
        if (!payload.fits(4, count, 12)) return ZQ_STATUS_INVALID_ARGUMENT;
        stsc->first_chunk = zq_mem_new_array<uint32_t>(count);
        stsc->samples_per_chunk = zq_mem_new_array<uint32_t>(count);
        stsc->sample_description_index = zq_mem_new_array<uint32_t>(count);
        if (!stsc->first_chunk || !stsc->samples_per_chunk || !stsc->sample_description_index)
            return ZQ_STATUS_OUT_OF_MEMORY;
        // The count is stored only after all three arrays exist, so entry_count never describes
        // arrays that were not allocated.
        stsc->entry_count = count;
        for (uint32_t i = 0; i < count; ++i) {
            // Entry i starts 4 + 12i bytes into the payload, so entry 2 covers bytes 28 to 39. The
            // index is widened to 64 bits so the product cannot wrap.
            const uint8_t *p = payload.data + 4 + 12 * static_cast<uint64_t>(i);
            stsc->first_chunk[i] = zq_be32(p);
            stsc->samples_per_chunk[i] = zq_be32(p + 4);
            stsc->sample_description_index[i] = zq_be32(p + 8);
        }
        return ZQ_STATUS_SUCCESS;
    });
}

// The one deleter for stsz and stz2 results, which share a structure; it returns at once on null.
void stsz_delete(zq_mp4_stsz_t *stsz)
{
    if (!stsz) return;
    zq_mem_free(stsz->entry_size);
    zq_mem_free(stsz->header);
    zq_mem_free(stsz);
}

// stsz: a constant sample_size, or (when it is 0) one u32 per sample. The
// samples of a constant size have no bytes of their own in the box: each
// takes at least one byte of the file, so there are no more of them than
// the file has bytes.
zq_status_t parse_stsz(const uint8_t *data, uint64_t avail, uint64_t file_bytes, zq_mp4_stsz_t **out)
{
    return zq_mem_build(out, stsz_delete, [&](zq_mp4_stsz_t *stsz) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "stsz", &stsz->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, stsz->header);
        if (payload.size < 8) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint32_t sample_size = zq_be32(payload.data);
        const uint32_t count = zq_be32(payload.data + 4);
        // With a per-sample table (sample_size 0) the box must hold 4 bytes for each sample. With
        // a constant size the count is capped by ZQ_MP4_MAX_UNBACKED_SAMPLES and by file_bytes, so
        // a constant size of 400 with a count of 1000 in a 600-byte file is refused.
        if (sample_size == 0 ? !payload.fits(8, count, 4)
                             : count > ZQ_MP4_MAX_UNBACKED_SAMPLES || count > file_bytes)
            return ZQ_STATUS_INVALID_ARGUMENT;
        // The entry_size array is filled in both cases, so readers of the table can index one size
        // per sample without checking sample_size.
        stsz->entry_size = zq_mem_new_array<uint32_t>(count);
        if (!stsz->entry_size) return ZQ_STATUS_OUT_OF_MEMORY;
        stsz->sample_size = sample_size;
        stsz->sample_count = count;
        for (uint32_t i = 0; i < count; ++i)
            stsz->entry_size[i] = sample_size != 0 ? sample_size : zq_be32(payload.data + 8 + 4 * static_cast<uint64_t>(i));
        return ZQ_STATUS_SUCCESS;
    });
}

// stz2: compact sizes of 4, 8 or 16 bits; 4-bit entries take the high
// half-byte first.
zq_status_t parse_stz2(const uint8_t *data, uint64_t avail, zq_mp4_stsz_t **out)
{
    return zq_mem_build(out, stsz_delete, [&](zq_mp4_stsz_t *stsz) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "stz2", &stsz->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, stsz->header);
        if (payload.size < 8) return ZQ_STATUS_INVALID_ARGUMENT;
        // Only byte 3 of the first payload word is read, as the field size; bytes 0 to 2 are not
        // examined.
        const uint8_t field_size = payload.data[3];
        const uint32_t count = zq_be32(payload.data + 4);
        // An empty table is accepted with any field size, since no entry is ever read.
        if (count > 0) {
            if (field_size != 4 && field_size != 8 && field_size != 16) return ZQ_STATUS_INVALID_ARGUMENT;
            // The table length in bits is rounded up to whole bytes: five 4-bit entries take 20
            // bits, and (20 + 7) / 8 = 3 bytes.
            const uint64_t table_bytes = (static_cast<uint64_t>(count) * field_size + 7) / 8;
            if (!payload.fits(8, table_bytes, 1)) return ZQ_STATUS_INVALID_ARGUMENT;
        }
        stsz->entry_size = zq_mem_new_array<uint32_t>(count);
        if (!stsz->entry_size) return ZQ_STATUS_OUT_OF_MEMORY;
        // stz2 has no constant size, so sample_size is always 0 and every size comes from the
        // table.
        stsz->sample_size = 0;
        stsz->sample_count = count;
        const uint8_t *table = payload.data + 8;
        for (uint32_t i = 0; i < count; ++i) {
            if (field_size == 4) {
                // Two 4-bit entries share a byte. Entries 4 and 5 both come from table[2]: entry 4
                // from its high half, entry 5 from its low half.
                const uint8_t byte = table[i / 2];
                stsz->entry_size[i] = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
            } else if (field_size == 8) {
                stsz->entry_size[i] = table[i];
            } else {
                stsz->entry_size[i] = zq_be16(table + 2 * static_cast<uint64_t>(i));
            }
        }
        return ZQ_STATUS_SUCCESS;
    });
}

// The one deleter for stco and co64 results; it returns at once on null.
void stco_delete(zq_mp4_stco_t *stco)
{
    if (!stco) return;
    zq_mem_free(stco->chunk_offset);
    zq_mem_free(stco->header);
    zq_mem_free(stco);
}

// stco (u32 offsets, widened) or co64 (u64 offsets), by `type`.
zq_status_t parse_chunk_offsets(const uint8_t *data, uint64_t avail, const char *type, zq_mp4_stco_t **out)
{
    // The width is fixed before the box is read, from the type the caller matched, so stco entries
    // are 4 bytes and co64 entries 8.
    const uint32_t width = zq_fourcc_is(type, "co64") ? 8 : 4;
    return zq_mem_build(out, stco_delete, [&](zq_mp4_stco_t *stco) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, type, &stco->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, stco->header);
        if (payload.size < 4) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint32_t count = zq_be32(payload.data);
        // Each entry takes width bytes after the 4-byte count, so ten co64 offsets need 4 + 80 =
        // 84 payload bytes.
        if (!payload.fits(4, count, width)) return ZQ_STATUS_INVALID_ARGUMENT;
        stco->chunk_offset = zq_mem_new_array<uint64_t>(count);
        if (!stco->chunk_offset) return ZQ_STATUS_OUT_OF_MEMORY;
        stco->entry_count = count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *p = payload.data + 4 + static_cast<uint64_t>(width) * i;
            // 32-bit stco offsets are zero-extended into the 64-bit array, so later code sees one
            // offset type.
            stco->chunk_offset[i] = width == 8 ? zq_be64(p) : zq_be32(p);
        }
        return ZQ_STATUS_SUCCESS;
    });
}

} // namespace

// Releases the four child tables with their own deleters, then the header and the object; null
// returns at once.
void zq_mp4_stbl_delete(zq_mp4_stbl_t *stbl)
{
    if (!stbl) return;
    zq_mp4_stsd_delete(stbl->stsd);
    stsc_delete(stbl->stsc);
    stsz_delete(stbl->stsz);
    stco_delete(stbl->stco);
    zq_mem_free(stbl->header);
    zq_mem_free(stbl);
}

// The sound flag decides whether the sample descriptions are parsed. file_bytes goes only to
// parse_stsz, where it bounds constant-size sample counts.
zq_status_t zq_mp4_parse_stbl(const uint8_t *data, uint64_t avail, bool sound, zq_mp4_stbl_t **out,
                              uint64_t file_bytes)
{
    return zq_mem_build(out, zq_mp4_stbl_delete, [&](zq_mp4_stbl_t *stbl) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "stbl", &stbl->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        return zq_mp4_walk_children(
            data, stbl->header->size, stbl->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                zq_status_t child_status = ZQ_STATUS_SUCCESS;
                if (zq_fourcc_is(box.type, "stsd")) {
                    // For a track that is not sound, the stsd header is decoded as a full box and
                    // that status becomes the callback's result. The descriptions themselves are
                    // never parsed or allocated.
                    if (!sound) {
                        // Only the header of another handler's descriptions is checked.
                        zq_mp4_box_header_t full;
                        return zq_mp4_decode_header(child, left, true, &full);
                    }
                    zq_mp4_stsd_t *stsd = nullptr;
                    child_status = zq_mp4_parse_stsd(child, left, &stsd);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(stbl->stsd, stsd, zq_mp4_stsd_delete);
                } else if (zq_fourcc_is(box.type, "stsc")) {
                    zq_mp4_stsc_t *stsc = nullptr;
                    child_status = parse_stsc(child, left, &stsc);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(stbl->stsc, stsc, stsc_delete);
                } else if (zq_fourcc_is(box.type, "stsz") || zq_fourcc_is(box.type, "stz2")) {
                    zq_mp4_stsz_t *stsz = nullptr;
                    child_status = zq_fourcc_is(box.type, "stsz") ? parse_stsz(child, left, file_bytes, &stsz)
                                                                  : parse_stz2(child, left, &stsz);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(stbl->stsz, stsz, stsz_delete);
                } else if (zq_fourcc_is(box.type, "stco") || zq_fourcc_is(box.type, "co64")) {
                    zq_mp4_stco_t *stco = nullptr;
                    // box.type is passed on so that parse_chunk_offsets picks the entry width and
                    // checks the header against the same type.
                    child_status = parse_chunk_offsets(child, left, box.type, &stco);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(stbl->stco, stco, stco_delete);
                }
                // Children of any other type leave child_status at SUCCESS and are passed over.
                return child_status;
            });
    });
}
