// The movie box: its header (mvhd), its tracks and the movie extends box
// (mvex) with the per-track fragment defaults (trex).
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moov.h"

namespace {

// Frees the header and the record. A null record is ignored.
void mvhd_delete(zq_mp4_mvhd_t *mvhd)
{
    if (!mvhd) return;
    zq_mem_free(mvhd->header);
    zq_mem_free(mvhd);
}

// Version 1 widens the two times and the duration to 64 bits; every other
// version has the 32-bit layout (96 payload bytes, 108 in version 1).
zq_status_t parse_mvhd(const uint8_t *data, uint64_t avail, zq_mp4_mvhd_t **out)
{
    return zq_mem_build(out, mvhd_delete, [&](zq_mp4_mvhd_t *mvhd) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "mvhd", &mvhd->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // Only version 1 is wide. Version 0 and unknown versions use the 32-bit layout.
        const bool wide = mvhd->header->version == 1;
        const uint32_t w = wide ? 8 : 4;
        // The offset of rate is 16 in version 0 and 28 in version 1.
        const uint32_t tail = 3 * w + 4; // offset of rate
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, mvhd->header);
        // The 80 bytes after that offset are rate (4), volume (2), 10 reserved bytes, matrix (36),
        // pre_defined (24) and next_track_ID (4). That is why matrix starts at tail+16 and
        // next_track_ID at tail+76.
        if (payload.size < tail + 80) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint8_t *p = payload.data;
        mvhd->creation_time = wide ? zq_be64(p) : zq_be32(p);
        mvhd->modification_time = wide ? zq_be64(p + w) : zq_be32(p + w);
        mvhd->timescale = zq_be32(p + 2 * w);
        mvhd->duration = wide ? zq_be64(p + 2 * w + 4) : zq_be32(p + 2 * w + 4);
        mvhd->rate = static_cast<int32_t>(zq_be32(p + tail));
        mvhd->volume = static_cast<int16_t>(zq_be16(p + tail + 4));
        for (int i = 0; i < 9; ++i) mvhd->matrix[i] = static_cast<int32_t>(zq_be32(p + tail + 16 + 4 * i));
        for (int i = 0; i < 6; ++i) mvhd->pre_defined[i] = zq_be32(p + tail + 52 + 4 * i);
        mvhd->next_track_ID = zq_be32(p + tail + 76);
        return ZQ_STATUS_SUCCESS;
    });
}

void trex_delete(zq_mp4_trex_t *trex)
{
    if (!trex) return;
    zq_mem_free(trex->header);
    zq_mem_free(trex);
}

zq_status_t parse_trex(const uint8_t *data, uint64_t avail, zq_mp4_trex_t **out)
{
    return zq_mem_build(out, trex_delete, [&](zq_mp4_trex_t *trex) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "trex", &trex->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, trex->header);
        // Five 32-bit fields need 20 bytes. Anything beyond them is ignored.
        if (payload.size < 20) return ZQ_STATUS_INVALID_ARGUMENT;
        trex->track_ID = zq_be32(payload.data);
        trex->default_sample_description_index = zq_be32(payload.data + 4);
        trex->default_sample_duration = zq_be32(payload.data + 8);
        trex->default_sample_size = zq_be32(payload.data + 12);
        trex->default_sample_flags = zq_be32(payload.data + 16);
        return ZQ_STATUS_SUCCESS;
    });
}

void mvex_delete(zq_mp4_mvex_t *mvex)
{
    if (!mvex) return;
    for (int32_t i = 0; i < mvex->trex_count; ++i) trex_delete(mvex->trexs[i]);
    zq_mem_free(mvex->trexs);
    zq_mem_free(mvex->header);
    zq_mem_free(mvex);
}

zq_status_t parse_mvex(const uint8_t *data, uint64_t avail, zq_mp4_mvex_t **out)
{
    return zq_mem_build(out, mvex_delete, [&](zq_mp4_mvex_t *mvex) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "mvex", &mvex->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // This counts the slots allocated for trexs and is used only by zq_mp4_append within this
        // parse.
        int32_t capacity = 0;
        return zq_mp4_walk_children(
            data, mvex->header->size, mvex->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                // Non-trex children are skipped. A failing trex ends the walk, so the whole mvex
                // fails.
                if (!zq_fourcc_is(box.type, "trex")) return ZQ_STATUS_SUCCESS;
                zq_mp4_trex_t *trex = nullptr;
                const zq_status_t child_status = parse_trex(child, left, &trex);
                if (child_status != ZQ_STATUS_SUCCESS) return child_status;
                // Every trex is appended in file order, even when two share a track_ID.
                return zq_mp4_append(mvex->trexs, mvex->trex_count, capacity, trex, trex_delete);
            });
    });
}

// Samples of the track's stsz when it gives one size for every sample.
uint64_t uniform_samples(const zq_mp4_trak_t *trak)
{
    // A break anywhere in the chain from trak to stbl gives 0.
    if (!trak->mdia || !trak->mdia->minf || !trak->mdia->minf->stbl) return 0;
    const zq_mp4_stsz_t *stsz = trak->mdia->minf->stbl->stsz;
    // With sample_size 0, every sample has a listed size, so only a uniform stsz counts. A uniform
    // stsz of 1000 samples gives 1000, while a per-sample stsz gives 0.
    return stsz && stsz->sample_size != 0 ? stsz->sample_count : 0;
}

} // namespace

void zq_mp4_moov_delete(zq_mp4_moov_t *moov)
{
    if (!moov) return;
    mvhd_delete(moov->mvhd);
    for (int32_t i = 0; i < moov->trak_count; ++i) zq_mp4_trak_delete(moov->traks[i]);
    zq_mem_free(moov->traks);
    mvex_delete(moov->mvex);
    zq_mem_free(moov->header);
    zq_mem_free(moov);
}

zq_status_t zq_mp4_parse_moov(const uint8_t *data, uint64_t avail, zq_mp4_moov_t **out, uint64_t file_bytes)
{
    return zq_mem_build(out, zq_mp4_moov_delete, [&](zq_mp4_moov_t *moov) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "moov", &moov->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        int32_t capacity = 0;
        // The sum runs over all traks of this moov, in the order they are met.
        uint64_t unbacked = 0; // samples of uniform stsz boxes, over all tracks
        return zq_mp4_walk_children(
            data, moov->header->size, moov->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                zq_status_t child_status = ZQ_STATUS_SUCCESS;
                if (zq_fourcc_is(box.type, "mvhd")) {
                    zq_mp4_mvhd_t *mvhd = nullptr;
                    child_status = parse_mvhd(child, left, &mvhd);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(moov->mvhd, mvhd, mvhd_delete);
                } else if (zq_fourcc_is(box.type, "trak")) {
                    zq_mp4_trak_t *trak = nullptr;
                    child_status = zq_mp4_parse_trak(child, left, &trak, file_bytes);
                    // A failed trak parse returns directly, because no trak record was handed out.
                    if (child_status != ZQ_STATUS_SUCCESS) return child_status;
                    // A trak that pushes the total past ZQ_MP4_MAX_UNBACKED_SAMPLES fails the
                    // whole moov, even if each track alone stays under the limit.
                    unbacked += uniform_samples(trak);
                    if (unbacked > ZQ_MP4_MAX_UNBACKED_SAMPLES) {
                        // The trak is not yet in moov->traks, so it has to be freed here or it
                        // would leak.
                        zq_mp4_trak_delete(trak);
                        return ZQ_STATUS_INVALID_ARGUMENT;
                    }
                    // Append can still fail with OUT_OF_MEMORY. zq_mp4_trak_delete is passed so
                    // the trak can be released in that case.
                    child_status =
                        zq_mp4_append(moov->traks, moov->trak_count, capacity, trak, zq_mp4_trak_delete);
                } else if (zq_fourcc_is(box.type, "mvex")) {
                    zq_mp4_mvex_t *mvex = nullptr;
                    child_status = parse_mvex(child, left, &mvex);
                    // Every trak is kept, but a later mvhd or mvex takes the place of an earlier
                    // one.
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(moov->mvex, mvex, mvex_delete);
                }
                return child_status;
            });
    });
}
