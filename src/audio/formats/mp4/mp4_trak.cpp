// A track box: its header (tkhd), its edit list (edts/elst) and its media.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moov_boxes.h"

namespace {

// The deleter for tkhd; null returns at once.
void tkhd_delete(zq_mp4_tkhd_t *tkhd)
{
    if (!tkhd) return;
    zq_mem_free(tkhd->header);
    zq_mem_free(tkhd);
}

// 80 payload bytes, 92 in version 1 (64-bit times and duration).
zq_status_t parse_tkhd(const uint8_t *data, uint64_t avail, zq_mp4_tkhd_t **out)
{
    return zq_mem_build(out, tkhd_delete, [&](zq_mp4_tkhd_t *tkhd) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "tkhd", &tkhd->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // Only version 1 selects the 64-bit layout; any other version is read with the 32-bit one.
        const bool wide = tkhd->header->version == 1;
        const uint32_t w = wide ? 8 : 4;
        const uint32_t tail = 3 * w + 8; // first reserved byte after the duration
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, tkhd->header);
        // The fields after the duration end 60 bytes past tail: 20 + 60 = 80 payload bytes for
        // version 0, and 32 + 60 = 92 for version 1.
        if (payload.size < tail + 60) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint8_t *p = payload.data;
        tkhd->creation_time = wide ? zq_be64(p) : zq_be32(p);
        tkhd->modification_time = wide ? zq_be64(p + w) : zq_be32(p + w);
        // track_ID sits at 2w, and four reserved bytes separate it from the duration at 2w + 8.
        tkhd->track_ID = zq_be32(p + 2 * w);
        tkhd->duration = wide ? zq_be64(p + 2 * w + 8) : zq_be32(p + 2 * w + 8);
        // Eight reserved bytes follow the duration. With tail 20, layer is read at byte 28,
        // alternate_group at 30 and volume at 32, and two more reserved bytes follow volume.
        tkhd->layer = static_cast<int16_t>(zq_be16(p + tail + 8));
        tkhd->alternate_group = static_cast<int16_t>(zq_be16(p + tail + 10));
        tkhd->volume = static_cast<int16_t>(zq_be16(p + tail + 12));
        // The nine matrix values start at tail + 16 and are reinterpreted as signed. Width and
        // height follow at tail + 52 and tail + 56 and stay unsigned.
        for (int i = 0; i < 9; ++i) tkhd->matrix[i] = static_cast<int32_t>(zq_be32(p + tail + 16 + 4 * i));
        tkhd->width = zq_be32(p + tail + 52);
        tkhd->height = zq_be32(p + tail + 56);
        return ZQ_STATUS_SUCCESS;
    });
}

// Frees the four per-entry arrays, then the header and the object; null returns at once.
void elst_delete(zq_mp4_elst_t *elst)
{
    if (!elst) return;
    zq_mem_free(elst->segment_duration);
    zq_mem_free(elst->media_time);
    zq_mem_free(elst->media_rate_integer);
    zq_mem_free(elst->media_rate_fraction);
    zq_mem_free(elst->header);
    zq_mem_free(elst);
}

// Entries are 12 bytes (32-bit duration and media time) or, in version 1,
// 20 bytes. A 32-bit media time keeps its sign: 0xFFFFFFFF is -1.
zq_status_t parse_elst(const uint8_t *data, uint64_t avail, zq_mp4_elst_t **out)
{
    return zq_mem_build(out, elst_delete, [&](zq_mp4_elst_t *elst) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "elst", &elst->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const bool wide = elst->header->version == 1;
        const uint32_t entry_size = wide ? 20 : 12;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, elst->header);
        if (payload.size < 4) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint32_t count = zq_be32(payload.data);
        // Two version 0 entries need 4 + 2 × 12 = 28 payload bytes; two version 1 entries need 44.
        if (!payload.fits(4, count, entry_size)) return ZQ_STATUS_INVALID_ARGUMENT;
        elst->segment_duration = zq_mem_new_array<uint64_t>(count);
        elst->media_time = zq_mem_new_array<int64_t>(count);
        elst->media_rate_integer = zq_mem_new_array<int16_t>(count);
        elst->media_rate_fraction = zq_mem_new_array<int16_t>(count);
        if (!elst->segment_duration || !elst->media_time || !elst->media_rate_integer ||
            !elst->media_rate_fraction)
            return ZQ_STATUS_OUT_OF_MEMORY;
        elst->entry_count = count;
        for (uint32_t i = 0; i < count; ++i) {
            // p advances past the two time fields in either layout (16 bytes wide, 8 narrow), so
            // the rate fields are always read from the last 4 bytes of the entry.
            const uint8_t *p = payload.data + 4 + static_cast<uint64_t>(i) * entry_size;
            if (wide) {
                elst->segment_duration[i] = zq_be64(p);
                // The 64-bit media time is reinterpreted as signed, like the 32-bit one.
                elst->media_time[i] = static_cast<int64_t>(zq_be64(p + 8));
                p += 16;
            } else {
                elst->segment_duration[i] = zq_be32(p);
                elst->media_time[i] = static_cast<int32_t>(zq_be32(p + 4));
                p += 8;
            }
            // The rate integer and the rate fraction are each read as signed 16-bit values.
            elst->media_rate_integer[i] = static_cast<int16_t>(zq_be16(p));
            elst->media_rate_fraction[i] = static_cast<int16_t>(zq_be16(p + 2));
        }
        return ZQ_STATUS_SUCCESS;
    });
}

// Frees the elst, then the header and the object; null returns at once.
void edts_delete(zq_mp4_edts_t *edts)
{
    if (!edts) return;
    elst_delete(edts->elst);
    zq_mem_free(edts->header);
    zq_mem_free(edts);
}

zq_status_t parse_edts(const uint8_t *data, uint64_t avail, zq_mp4_edts_t **out)
{
    return zq_mem_build(out, edts_delete, [&](zq_mp4_edts_t *edts) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "edts", &edts->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        return zq_mp4_walk_children(data, edts->header->size, edts->header->header_size,
                                    [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                                        // Children other than elst are passed over without being
                                        // read.
                                        if (!zq_fourcc_is(box.type, "elst")) return ZQ_STATUS_SUCCESS;
                                        zq_mp4_elst_t *elst = nullptr;
                                        const zq_status_t child_status = parse_elst(child, left, &elst);
                                        if (child_status == ZQ_STATUS_SUCCESS)
                                            zq_mp4_replace(edts->elst, elst, elst_delete);
                                        return child_status;
                                    });
    });
}

} // namespace

// Releases tkhd, edts and mdia with their own deleters, then the header and the object; null
// returns at once.
void zq_mp4_trak_delete(zq_mp4_trak_t *trak)
{
    if (!trak) return;
    tkhd_delete(trak->tkhd);
    edts_delete(trak->edts);
    zq_mp4_mdia_delete(trak->mdia);
    zq_mem_free(trak->header);
    zq_mem_free(trak);
}

// The track box itself does not use file_bytes; it only hands it to zq_mp4_parse_mdia.
zq_status_t zq_mp4_parse_trak(const uint8_t *data, uint64_t avail, zq_mp4_trak_t **out, uint64_t file_bytes)
{
    return zq_mem_build(out, zq_mp4_trak_delete, [&](zq_mp4_trak_t *trak) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "trak", &trak->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        return zq_mp4_walk_children(
            data, trak->header->size, trak->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                zq_status_t child_status = ZQ_STATUS_SUCCESS;
                // Each of the three known child types is stored through zq_mp4_replace with its
                // deleter. Any other child leaves child_status at SUCCESS and is passed over.
                if (zq_fourcc_is(box.type, "tkhd")) {
                    zq_mp4_tkhd_t *tkhd = nullptr;
                    child_status = parse_tkhd(child, left, &tkhd);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(trak->tkhd, tkhd, tkhd_delete);
                } else if (zq_fourcc_is(box.type, "edts")) {
                    zq_mp4_edts_t *edts = nullptr;
                    child_status = parse_edts(child, left, &edts);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(trak->edts, edts, edts_delete);
                } else if (zq_fourcc_is(box.type, "mdia")) {
                    zq_mp4_mdia_t *mdia = nullptr;
                    child_status = zq_mp4_parse_mdia(child, left, &mdia, file_bytes);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(trak->mdia, mdia, zq_mp4_mdia_delete);
                }
                return child_status;
            });
    });
}
