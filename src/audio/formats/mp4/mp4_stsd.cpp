// Sample descriptions (stsd) of an audio track. Every entry is read with the
// audio sample-entry layout; only an "mp4a" entry has its children (esds) read.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moov_boxes.h"

namespace {

// Fixed fields of an audio sample entry after its header: 6 reserved bytes,
// data_reference_index, 8 reserved bytes, channelcount, samplesize,
// pre_defined, 2 reserved bytes and the 16.16 samplerate.
constexpr uint64_t kAudioEntryFields = 28;

void sample_entry_delete(zq_mp4_sample_entry_t *entry)
{
    if (!entry) return;
    zq_mp4_esds_delete(entry->esds);
    zq_mem_free(entry->header);
    zq_mem_free(entry);
}

zq_status_t parse_sample_entry(const uint8_t *data, uint64_t avail, zq_mp4_sample_entry_t **out)
{
    return zq_mem_build(out, sample_entry_delete, [&](zq_mp4_sample_entry_t *entry) {
        const zq_status_t status = zq_mp4_parse_plain_header(data, avail, &entry->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const uint64_t hs = entry->header->header_size;
        const uint64_t size = entry->header->size;
        if (size < hs + kAudioEntryFields) return ZQ_STATUS_INVALID_ARGUMENT;
        std::memcpy(entry->format, entry->header->type, 5);
        entry->data_reference_index = zq_be16(data + hs + 6);
        entry->channelcount = zq_be16(data + hs + 16);
        entry->samplesize = zq_be16(data + hs + 18);
        entry->pre_defined = zq_be16(data + hs + 20);
        entry->samplerate = zq_be32(data + hs + 24) >> 16;
        if (!zq_fourcc_is(entry->format, "mp4a")) return ZQ_STATUS_SUCCESS;
        return zq_mp4_walk_children(data, size, hs + kAudioEntryFields,
                                    [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                                        if (!zq_fourcc_is(box.type, "esds")) return ZQ_STATUS_SUCCESS;
                                        zq_mp4_esds_t *esds = nullptr;
                                        const zq_status_t child_status = zq_mp4_parse_esds(child, left, &esds);
                                        if (child_status == ZQ_STATUS_SUCCESS)
                                            zq_mp4_replace(entry->esds, esds, zq_mp4_esds_delete);
                                        return child_status;
                                    });
    });
}

} // namespace

void zq_mp4_stsd_delete(zq_mp4_stsd_t *stsd)
{
    if (!stsd) return;
    if (stsd->entries)
        for (uint32_t i = 0; i < stsd->entry_count; ++i) sample_entry_delete(stsd->entries[i]);
    zq_mem_free(stsd->entries);
    zq_mem_free(stsd->header);
    zq_mem_free(stsd);
}

// entry_count entries follow one another, each starting where the previous
// one's declared size ends; bytes after the last are ignored.
zq_status_t zq_mp4_parse_stsd(const uint8_t *data, uint64_t avail, zq_mp4_stsd_t **out)
{
    return zq_mem_build(out, zq_mp4_stsd_delete, [&](zq_mp4_stsd_t *stsd) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "stsd", &stsd->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, stsd->header);
        if (payload.size < 4) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint32_t count = zq_be32(payload.data);
        // Every entry takes at least a header and the audio fields, so a count
        // the box cannot hold is refused before the array is allocated.
        if (!payload.fits(4, count, 8 + kAudioEntryFields)) return ZQ_STATUS_INVALID_ARGUMENT;
        stsd->entries = zq_mem_new_array<zq_mp4_sample_entry_t *>(count);
        if (!stsd->entries) return ZQ_STATUS_OUT_OF_MEMORY;
        stsd->entry_count = count;
        const uint64_t size = stsd->header->size;
        uint64_t offset = stsd->header->header_size + 4;
        for (uint32_t i = 0; i < count; ++i) {
            const zq_status_t entry_status = parse_sample_entry(data + offset, size - offset, &stsd->entries[i]);
            if (entry_status != ZQ_STATUS_SUCCESS) return entry_status;
            offset += stsd->entries[i]->header->size;
        }
        return ZQ_STATUS_SUCCESS;
    });
}
