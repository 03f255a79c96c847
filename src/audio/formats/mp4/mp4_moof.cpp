// Movie fragment boxes: moof with its mfhd and trafs.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moof.h"

namespace {

// Frees the header and the record. A null record is ignored.
void mfhd_delete(zq_mp4_mfhd_t *mfhd)
{
    if (!mfhd) return;
    zq_mem_free(mfhd->header);
    zq_mem_free(mfhd);
}

} // namespace

zq_status_t zq_mp4_parse_mfhd(const uint8_t *data, uint64_t avail, zq_mp4_mfhd_t **out)
{
    return zq_mem_build(out, mfhd_delete, [&](zq_mp4_mfhd_t *mfhd) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "mfhd", &mfhd->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, mfhd->header);
        // Four bytes hold sequence_number. A shorter payload fails, and extra bytes are ignored.
        if (payload.size < 4) return ZQ_STATUS_INVALID_ARGUMENT;
        mfhd->sequence_number = zq_be32(payload.data);
        return ZQ_STATUS_SUCCESS;
    });
}

uint64_t zq_mp4_moof_unbacked_samples(const zq_mp4_moof_t *moof)
{
    uint64_t total = 0;
    // The loop condition tests moof first, so a null moof yields 0. Each traf's count is added in
    // 64 bits.
    for (int32_t i = 0; moof && i < moof->traf_count; ++i) total += zq_mp4_traf_unbacked_samples(moof->trafs[i]);
    return total;
}

void zq_mp4_moof_delete(zq_mp4_moof_t *moof)
{
    if (!moof) return;
    mfhd_delete(moof->mfhd);
    if (moof->trafs)
        for (int32_t i = 0; i < moof->traf_count; ++i) zq_mp4_traf_delete(moof->trafs[i]);
    zq_mem_free(moof->trafs);
    zq_mem_free(moof->header);
    zq_mem_free(moof);
}

zq_status_t zq_mp4_parse_moof(const uint8_t *data, uint64_t avail, int64_t position, zq_mp4_moof_t **out)
{
    return zq_mem_build(out, zq_mp4_moof_delete, [&](zq_mp4_moof_t *moof) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "moof", &moof->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        moof->position = position;
        // This counts the slots allocated for trafs and is used only by zq_mp4_append within this
        // parse.
        int32_t capacity = 0;
        return zq_mp4_walk_children(
            data, moof->header->size, moof->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                zq_status_t child_status = ZQ_STATUS_SUCCESS;
                if (zq_fourcc_is(box.type, "mfhd")) {
                    zq_mp4_mfhd_t *mfhd = nullptr;
                    child_status = zq_mp4_parse_mfhd(child, left, &mfhd);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(moof->mfhd, mfhd, mfhd_delete);
                } else if (zq_fourcc_is(box.type, "traf")) {
                    zq_mp4_traf_t *traf = nullptr;
                    child_status = zq_mp4_parse_traf(child, left, &traf);
                    if (child_status == ZQ_STATUS_SUCCESS)
                        child_status =
                            zq_mp4_append(moof->trafs, moof->traf_count, capacity, traf, zq_mp4_traf_delete);
                    // The count is recomputed over every traf after each append, so the cap
                    // applies to the moof's running total. A traf that pushes it over is already
                    // in moof->trafs and is released along with the moof.
                    if (child_status == ZQ_STATUS_SUCCESS &&
                        zq_mp4_moof_unbacked_samples(moof) > ZQ_MP4_MAX_UNBACKED_SAMPLES)
                        child_status = ZQ_STATUS_INVALID_ARGUMENT;
                }
                return child_status;
            });
    });
}
