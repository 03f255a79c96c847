// Track choice, edit-list policy and the flat sample table of the MP4 module.
#include "audio/formats/mp4/mp4_samples.h"

#include <cstring>

#include "common/alloc.h"
#include "common/log.h"

namespace {

constexpr const char *kEditsWarning =
    "Supplied audio file contains edits which may result in inaccurate timing info";

// Follows trak, mdia, minf and stbl in turn and returns null as soon as any link is missing, so
// callers need to test only the result.
const zq_mp4_stbl_t *stbl_of(const zq_mp4_trak_t *trak)
{
    if (!trak || !trak->mdia || !trak->mdia->minf) return nullptr;
    return trak->mdia->minf->stbl;
}

// The DecoderSpecificInfo of an entry's esds, or null anywhere on the way.
const zq_mp4_decoder_specific_info_t *specific_info(const zq_mp4_sample_entry_t *entry)
{
    const zq_mp4_esds_t *esds = entry->esds;
    if (!esds || !esds->es_descriptor || !esds->es_descriptor->decoder_config) return nullptr;
    const zq_mp4_decoder_specific_info_t *info = esds->es_descriptor->decoder_config->decoder_specific_info;
    if (!info || !info->header) return nullptr;
    return info;
}

// Frees the copied AudioSpecificConfig before zeroing the record, so a candidate dropped partway
// through zq_mp4_choose_track leaks nothing and leaves no stale fields behind.
void reset_track(zq_mp4_track_t *track)
{
    zq_mem_free(track->asc);
    *track = zq_mp4_track_t{};
    track->index = -1;
}

// Every edit but the last must be empty; two or more edits are warned about.
zq_status_t apply_edit_list(const zq_mp4_trak_t *trak)
{
    if (!trak->edts || !trak->edts->elst) return ZQ_STATUS_SUCCESS;
    const zq_mp4_elst_t *elst = trak->edts->elst;
    // Testing i + 1 leaves the last entry unchecked and keeps an entry_count of 0 from wrapping. A
    // negative media_time marks an empty edit, so entries {-1, 0} pass with a warning, while {0,
    // 0} are refused.
    for (uint32_t i = 0; i + 1 < elst->entry_count; ++i) {
        if (elst->media_time[i] >= 0) return ZQ_STATUS_INVALID_ARGUMENT;
    }
    if (elst->entry_count >= 2) zq_log_warning(kEditsWarning);
    return ZQ_STATUS_SUCCESS;
}

// Sizes from the sample-size table; offsets stay 0 until placed.
zq_status_t table_from_stsz(const zq_mp4_stbl_t *stbl, zq_mp4_sample_table_t *table)
{
    // With no stsz, or a count of 0, the table stays empty (entries null, count 0), and
    // place_in_chunks then accepts it only when there is also no stsc.
    const zq_mp4_stsz_t *stsz = stbl ? stbl->stsz : nullptr;
    if (!stsz || stsz->sample_count == 0) return ZQ_STATUS_SUCCESS;
    // The table counts samples in an int32, so a larger count is refused before anything is
    // allocated.
    if (stsz->sample_count > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
    table->entries = static_cast<zq_mp4_sample_t *>(zq_mem_calloc(stsz->sample_count, sizeof(zq_mp4_sample_t)));
    if (!table->entries) return ZQ_STATUS_OUT_OF_MEMORY;
    table->count = static_cast<int32_t>(stsz->sample_count);
    for (int32_t i = 0; i < table->count; ++i) table->entries[i].size = stsz->entry_size[i];
    return ZQ_STATUS_SUCCESS;
}

// Places the samples chunk by chunk. The chunk runs may describe neither
// more samples than the table holds nor more chunks than there are offsets,
// and they must place every sample the table lists: an unplaced sample has
// no data.
zq_status_t place_in_chunks(const zq_mp4_stbl_t *stbl, zq_mp4_sample_table_t *table)
{
    const zq_mp4_stsc_t *stsc = stbl ? stbl->stsc : nullptr;
    // Without a sample-to-chunk table, only an empty sample table counts as fully placed.
    if (!stsc) return table->count == 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
    const zq_mp4_stco_t *stco = stbl->stco;
    const uint32_t chunk_count = stco ? stco->entry_count : 0;
    uint32_t chunk = 0;
    int32_t sample = 0;
    for (uint32_t k = 0; k < stsc->entry_count; ++k) {
        // A run covers the chunks from its own first_chunk up to the next run's first_chunk, and
        // the last run reaches chunk_count + 1 because chunk numbers start at 1. For example, with
        // first_chunk {1, 3} and 5 offsets, the runs cover 2 and 3 chunks.
        const int64_t next_first =
            k + 1 < stsc->entry_count ? stsc->first_chunk[k + 1] : static_cast<int64_t>(chunk_count) + 1;
        const int64_t chunks = next_first - stsc->first_chunk[k];
        // A run whose first_chunk does not rise past the previous one covers no chunks and is
        // skipped.
        if (chunks <= 0) continue;
        // Without a stco, chunk_count is 0, so any run with chunks fails here, and chunk_offset is
        // therefore only read when stco exists.
        if (chunks > static_cast<int64_t>(chunk_count - chunk)) return ZQ_STATUS_INVALID_ARGUMENT;
        // A samples_per_chunk of 0 is counted as one sample.
        const uint32_t per_chunk = stsc->samples_per_chunk[k] ? stsc->samples_per_chunk[k] : 1;
        for (int64_t c = 0; c < chunks; ++c, ++chunk) {
            if (per_chunk > static_cast<uint32_t>(table->count - sample)) return ZQ_STATUS_INVALID_ARGUMENT;
            // The samples of a chunk lie back to back from the chunk's offset, each one starting
            // where the previous one ends.
            uint64_t offset = stco->chunk_offset[chunk];
            for (uint32_t s = 0; s < per_chunk; ++s, ++sample) {
                table->entries[sample].offset = offset;
                offset += table->entries[sample].size;
            }
        }
    }
    return sample == table->count ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

// Appends the samples of one track run starting at `start`; *end receives
// the end of the run's data.
zq_status_t append_run(const zq_mp4_trun_t *trun, const zq_mp4_tfhd_t *tfhd, const zq_mp4_trex_t *trex,
                       bool sum_durations, uint64_t start, zq_mp4_track_t *track, zq_mp4_sample_table_t *table,
                       uint64_t *end)
{
    *end = start;
    // An empty run adds nothing and leaves *end at start, so a following run without a data_offset
    // begins at the same place.
    if (trun->sample_count == 0) return ZQ_STATUS_SUCCESS;
    // Keeps the grown count inside int32.
    if (trun->sample_count > static_cast<uint32_t>(INT32_MAX - table->count)) return ZQ_STATUS_INVALID_ARGUMENT;
    const int32_t new_count = table->count + static_cast<int32_t>(trun->sample_count);
    // The table grows once per run to its exact new size; if that fails, the old entries stay
    // owned by the table.
    auto *grown = static_cast<zq_mp4_sample_t *>(
        zq_mem_realloc(table->entries, static_cast<size_t>(new_count) * sizeof(zq_mp4_sample_t)));
    if (!grown) return ZQ_STATUS_OUT_OF_MEMORY;
    table->entries = grown;
    // Defaults from the fragment's tfhd take precedence over the movie's trex.
    const uint32_t default_size =
        tfhd->default_sample_size_present ? tfhd->default_sample_size : trex->default_sample_size;
    const uint32_t default_duration =
        tfhd->default_sample_duration_present ? tfhd->default_sample_duration : trex->default_sample_duration;
    uint64_t offset = start;
    for (uint32_t i = 0; i < trun->sample_count; ++i) {
        zq_mp4_sample_t &sample = table->entries[table->count++];
        sample.offset = offset;
        sample.size = trun->sample_size_present ? trun->sample_size[i] : default_size;
        offset += sample.size;
        if (sum_durations) track->duration += trun->sample_duration_present ? trun->sample_duration[i] : default_duration;
    }
    *end = offset;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t append_fragments(const zq_mp4_file_t *file, zq_mp4_track_t *track, zq_mp4_sample_table_t *table)
{
    const zq_mp4_moov_t *moov = file->moov;
    const zq_mp4_mvex_t *mvex = moov->mvex;
    // The trex is picked by the track's index, so there must be exactly one per trak.
    if (mvex->trex_count != moov->trak_count) return ZQ_STATUS_INVALID_ARGUMENT;
    const zq_mp4_trex_t *trex = mvex->trexs[track->index];
    if (!trex) return ZQ_STATUS_INVALID_ARGUMENT;
    const zq_mp4_trak_t *trak = moov->traks[track->index];
    // Fragment durations are added to track->duration only when the mdhd states none.
    const bool sum_durations = trak->mdia->mdhd->duration == 0;
    uint32_t previous_sequence = 0;
    for (int32_t m = 0; m < file->moof_count; ++m) {
        const zq_mp4_moof_t *moof = file->moofs[m];
        // A missing moof or mfhd gives sequence 0, which always fails the strictly-rising test
        // below, so moof is never read when it is null.
        const uint32_t sequence = moof && moof->mfhd ? moof->mfhd->sequence_number : 0;
        if (sequence <= previous_sequence) return ZQ_STATUS_INVALID_ARGUMENT;
        previous_sequence = sequence;
        for (int32_t t = 0; t < moof->traf_count; ++t) {
            const zq_mp4_traf_t *traf = moof->trafs[t];
            // Skips the fragments of other tracks, matched by the trex track_ID, as well as
            // fragments that have no runs.
            if (!traf || !traf->tfhd || traf->tfhd->track_ID != trex->track_ID || traf->trun_count == 0) continue;
            const zq_mp4_tfhd_t *tfhd = traf->tfhd;
            const uint64_t base =
                tfhd->base_data_offset_present ? tfhd->base_data_offset : static_cast<uint64_t>(moof->position);
            // A run without a data_offset continues from the end of the previous run's data, or
            // from base if it is the first run.
            uint64_t end = base;
            for (int32_t r = 0; r < traf->trun_count; ++r) {
                const zq_mp4_trun_t *trun = traf->truns[r];
                if (!trun) continue;
                // Offsets wrap as unsigned numbers; one past the file's
                // reach fails its seek when read.
                const uint64_t start =
                    trun->data_offset_present ? base + static_cast<uint64_t>(static_cast<int64_t>(trun->data_offset))
                                              : end;
                const zq_status_t status = append_run(trun, tfhd, trex, sum_durations, start, track, table, &end);
                if (status != ZQ_STATUS_SUCCESS) return status;
            }
        }
    }
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_mp4_choose_track(const zq_mp4_moov_t *moov, zq_mp4_track_t *track)
{
    reset_track(track);
    if (!moov) return ZQ_STATUS_SUCCESS;
    for (int32_t j = 0; j < moov->trak_count; ++j) {
        // Reset for each candidate so that nothing from a trak skipped partway through carries
        // over.
        reset_track(track);
        const zq_mp4_trak_t *trak = moov->traks[j];
        if (!trak || !trak->mdia || !trak->mdia->hdlr || !trak->mdia->mdhd) continue;
        if (std::strcmp(trak->mdia->hdlr->handler_type, "soun") != 0) continue;
        const zq_mp4_stbl_t *stbl = stbl_of(trak);
        if (!stbl || !stbl->stsd) continue;
        track->timescale = trak->mdia->mdhd->timescale;
        // Keeps the low 32 bits of the mdhd duration as a signed value, so 0xFFFFFFFF becomes -1.
        track->duration = static_cast<int32_t>(static_cast<uint32_t>(trak->mdia->mdhd->duration));
        // Entries are scanned in order and the first "samr" or "mp4a" wins; an entry of any other
        // format leaves its channels and rate set while the scan goes on.
        for (uint32_t e = 0; e < stbl->stsd->entry_count; ++e) {
            const zq_mp4_sample_entry_t *entry = stbl->stsd->entries[e];
            if (!entry) continue;
            track->channels = entry->channelcount;
            track->sample_rate = static_cast<int32_t>(entry->samplerate);
            if (std::strcmp(entry->format, "samr") == 0) {
                track->codec = ZQ_MP4_CODEC_AMR_NB;
                // AMR-NB is reported as mono whatever channelcount says.
                track->channels = 1;
                track->index = j;
                return ZQ_STATUS_SUCCESS;
            }
            if (std::strcmp(entry->format, "mp4a") == 0) {
                track->codec = ZQ_MP4_CODEC_AAC;
                const zq_mp4_decoder_specific_info_t *info = specific_info(entry);
                // The config is copied only when it is present and non-empty; otherwise asc stays
                // null and asc_size stays 0.
                if (info && info->data && info->header->size > 0) {
                    track->asc = static_cast<uint8_t *>(zq_mem_alloc(info->header->size));
                    if (!track->asc) return ZQ_STATUS_OUT_OF_MEMORY;
                    std::memcpy(track->asc, info->data, info->header->size);
                    track->asc_size = static_cast<int32_t>(info->header->size);
                }
                track->index = j;
                return ZQ_STATUS_SUCCESS;
            }
        }
    }
    // When no track matches, this clears the fields left by the last candidate, so index ends at
    // -1.
    reset_track(track);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_mp4_build_sample_table(const zq_mp4_file_t *file, zq_mp4_track_t *track,
                                      zq_mp4_sample_table_t *table)
{
    // Needs a chosen track (index 0 or above) and a moov; the caller checks both before calling.
    const zq_mp4_trak_t *trak = file->moov->traks[track->index];
    const zq_mp4_stbl_t *stbl = stbl_of(trak);
    zq_status_t status = table_from_stsz(stbl, table);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // The edit list is checked after the sizes are read, so a refusal leaves the size-filled table
    // for the caller to free.
    status = apply_edit_list(trak);
    if (status != ZQ_STATUS_SUCCESS) return status;
    status = place_in_chunks(stbl, table);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // Fragment samples are appended after the movie box's own samples.
    if (!file->moov->mvex) return ZQ_STATUS_SUCCESS;
    return append_fragments(file, track, table);
}
