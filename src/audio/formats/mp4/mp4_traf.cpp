// Track fragment boxes: traf with its tfhd and truns.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moof.h"

namespace {

// The deleter for tfhd; it frees the header and the object and returns at once on null.
void tfhd_delete(zq_mp4_tfhd_t *tfhd)
{
    if (!tfhd) return;
    zq_mem_free(tfhd->header);
    zq_mem_free(tfhd);
}

// Frees all four per-sample arrays, whether or not their fields were present, then the header and
// the object.
void trun_delete(zq_mp4_trun_t *trun)
{
    if (!trun) return;
    zq_mem_free(trun->sample_duration);
    zq_mem_free(trun->sample_size);
    zq_mem_free(trun->sample_flags);
    zq_mem_free(trun->sample_composition_time_offset);
    zq_mem_free(trun->header);
    zq_mem_free(trun);
}

// Reads the next u32 of a payload, or fails when it would end past the box.
bool take32(const zq_mp4_payload_t &payload, uint64_t &pos, uint32_t &value)
{
    // One 4-byte item must fit at pos, and pos moves only when the read succeeds.
    if (!payload.fits(pos, 1, 4)) return false;
    value = zq_be32(payload.data + pos);
    pos += 4;
    return true;
}

} // namespace

zq_status_t zq_mp4_parse_tfhd(const uint8_t *data, uint64_t avail, zq_mp4_tfhd_t **out)
{
    return zq_mem_build(out, tfhd_delete, [&](zq_mp4_tfhd_t *tfhd) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "tfhd", &tfhd->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // The optional fields follow track_ID in a fixed order, each present only when its flag
        // bit is set, so their offsets depend on the flags. With flags 0x000018, for example, the
        // payload holds track_ID, default_sample_duration and default_sample_size at bytes 0, 4
        // and 8.
        const uint32_t flags = tfhd->header->flags;
        tfhd->base_data_offset_present = (flags & 0x000001) != 0;
        tfhd->sample_description_index_present = (flags & 0x000002) != 0;
        tfhd->default_sample_duration_present = (flags & 0x000008) != 0;
        tfhd->default_sample_size_present = (flags & 0x000010) != 0;
        tfhd->default_sample_flags_present = (flags & 0x000020) != 0;
        // duration_is_empty comes from bit 0x010000 but adds no bytes to the payload.
        tfhd->duration_is_empty = (flags & 0x010000) != 0;

        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, tfhd->header);
        uint64_t pos = 0;
        if (!take32(payload, pos, tfhd->track_ID)) return ZQ_STATUS_INVALID_ARGUMENT;
        // base_data_offset is the one 64-bit field, so it is checked for 8 bytes here rather than
        // read through take32.
        if (tfhd->base_data_offset_present) {
            if (!payload.fits(pos, 1, 8)) return ZQ_STATUS_INVALID_ARGUMENT;
            tfhd->base_data_offset = zq_be64(payload.data + pos);
            pos += 8;
        }
        if (tfhd->sample_description_index_present && !take32(payload, pos, tfhd->sample_description_index))
            return ZQ_STATUS_INVALID_ARGUMENT;
        if (tfhd->default_sample_duration_present && !take32(payload, pos, tfhd->default_sample_duration))
            return ZQ_STATUS_INVALID_ARGUMENT;
        if (tfhd->default_sample_size_present && !take32(payload, pos, tfhd->default_sample_size))
            return ZQ_STATUS_INVALID_ARGUMENT;
        if (tfhd->default_sample_flags_present && !take32(payload, pos, tfhd->default_sample_flags))
            return ZQ_STATUS_INVALID_ARGUMENT;
        return ZQ_STATUS_SUCCESS;
    });
}

zq_status_t zq_mp4_parse_trun(const uint8_t *data, uint64_t avail, zq_mp4_trun_t **out)
{
    return zq_mem_build(out, trun_delete, [&](zq_mp4_trun_t *trun) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "trun", &trun->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const uint32_t flags = trun->header->flags;
        trun->data_offset_present = (flags & 0x000001) != 0;
        trun->first_sample_flags_present = (flags & 0x000004) != 0;
        trun->sample_duration_present = (flags & 0x000100) != 0;
        trun->sample_size_present = (flags & 0x000200) != 0;
        trun->sample_flags_present = (flags & 0x000400) != 0;
        trun->sample_composition_time_offsets_present = (flags & 0x000800) != 0;

        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, trun->header);
        uint64_t pos = 0;
        uint32_t count = 0;
        if (!take32(payload, pos, count)) return ZQ_STATUS_INVALID_ARGUMENT;
        // The offset is read unsigned and then reinterpreted as signed, so 0xFFFFFFF0 becomes -16.
        uint32_t data_offset = 0;
        if (trun->data_offset_present && !take32(payload, pos, data_offset)) return ZQ_STATUS_INVALID_ARGUMENT;
        trun->data_offset = static_cast<int32_t>(data_offset);
        if (trun->first_sample_flags_present && !take32(payload, pos, trun->first_sample_flags))
            return ZQ_STATUS_INVALID_ARGUMENT;

        // Each per-sample record holds 4 bytes for each present field. With durations and sizes
        // present a record is 8 bytes, so 100 samples need 800 bytes after pos.
        const uint32_t record = 4u * (trun->sample_duration_present + trun->sample_size_present +
                                      trun->sample_flags_present + trun->sample_composition_time_offsets_present);
        // A record of 0 bytes means the samples have no bytes in the box, so the count is bounded
        // by ZQ_MP4_MAX_UNBACKED_SAMPLES rather than by the payload.
        if (record == 0 ? count > ZQ_MP4_MAX_UNBACKED_SAMPLES : !payload.fits(pos, count, record))
            return ZQ_STATUS_INVALID_ARGUMENT;
        // All four arrays are sized to the count even when their fields are absent, so any index
        // below sample_count is in range for each of them.
        trun->sample_duration = zq_mem_new_array<uint32_t>(count);
        trun->sample_size = zq_mem_new_array<uint32_t>(count);
        trun->sample_flags = zq_mem_new_array<uint32_t>(count);
        trun->sample_composition_time_offset = zq_mem_new_array<uint32_t>(count);
        if (!trun->sample_duration || !trun->sample_size || !trun->sample_flags ||
            !trun->sample_composition_time_offset)
            return ZQ_STATUS_OUT_OF_MEMORY;
        trun->sample_count = count;

        const uint8_t *p = payload.data + pos;
        // next reads with no bound of its own; the fits check on count × record above covers every
        // read the loop makes.
        const auto next = [&p]() {
            const uint32_t value = zq_be32(p);
            p += 4;
            return value;
        };
        // Within a record the fields come in the order duration, size, flags, composition offset.
        // Arrays of absent fields are not written here.
        for (uint32_t i = 0; i < count; ++i) {
            if (trun->sample_duration_present) trun->sample_duration[i] = next();
            if (trun->sample_size_present) trun->sample_size[i] = next();
            if (trun->sample_flags_present) trun->sample_flags[i] = next();
            if (trun->sample_composition_time_offsets_present) trun->sample_composition_time_offset[i] = next();
        }
        return ZQ_STATUS_SUCCESS;
    });
}

// Sums the counts of the truns that have no per-sample fields, the only counts the payload size
// does not bound. A null traf gives 0.
uint64_t zq_mp4_traf_unbacked_samples(const zq_mp4_traf_t *traf)
{
    uint64_t total = 0;
    for (int32_t i = 0; traf && i < traf->trun_count; ++i) {
        const zq_mp4_trun_t *trun = traf->truns[i];
        if (!(trun->sample_duration_present || trun->sample_size_present || trun->sample_flags_present ||
              trun->sample_composition_time_offsets_present))
            total += trun->sample_count;
    }
    return total;
}

// Frees the tfhd, each trun, the trun array and the header; null returns at once.
void zq_mp4_traf_delete(zq_mp4_traf_t *traf)
{
    if (!traf) return;
    tfhd_delete(traf->tfhd);
    if (traf->truns)
        for (int32_t i = 0; i < traf->trun_count; ++i) trun_delete(traf->truns[i]);
    zq_mem_free(traf->truns);
    zq_mem_free(traf->header);
    zq_mem_free(traf);
}

zq_status_t zq_mp4_parse_traf(const uint8_t *data, uint64_t avail, zq_mp4_traf_t **out)
{
    return zq_mem_build(out, zq_mp4_traf_delete, [&](zq_mp4_traf_t *traf) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "traf", &traf->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // capacity holds the allocated length of traf->truns for zq_mp4_append and lasts only for
        // this walk.
        int32_t capacity = 0;
        return zq_mp4_walk_children(
            data, traf->header->size, traf->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                zq_status_t child_status = ZQ_STATUS_SUCCESS;
                if (zq_fourcc_is(box.type, "tfhd")) {
                    zq_mp4_tfhd_t *tfhd = nullptr;
                    child_status = zq_mp4_parse_tfhd(child, left, &tfhd);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(traf->tfhd, tfhd, tfhd_delete);
                } else if (zq_fourcc_is(box.type, "trun")) {
                    zq_mp4_trun_t *trun = nullptr;
                    child_status = zq_mp4_parse_trun(child, left, &trun);
                    if (child_status == ZQ_STATUS_SUCCESS)
                        child_status = zq_mp4_append(traf->truns, traf->trun_count, capacity, trun, trun_delete);
                    // The cap is checked on the running total after each trun is appended. Truns
                    // that each pass parse_trun's own cap can still be refused together: two with
                    // a count equal to the cap sum to twice the cap.
                    if (child_status == ZQ_STATUS_SUCCESS &&
                        zq_mp4_traf_unbacked_samples(traf) > ZQ_MP4_MAX_UNBACKED_SAMPLES)
                        child_status = ZQ_STATUS_INVALID_ARGUMENT;
                }
                return child_status;
            });
    });
}
