// Record tree of a movie fragment box (moof): its header (mfhd) and its track
// fragments (traf), each with a header (tfhd) and track runs (trun). Every
// record owns its header record and its children; an absent box is null.
#pragma once

#include <cstdint>

#include "audio/formats/mp4/mp4_box.h"
#include "zq_quelda.h"

struct zq_mp4_mfhd_t {
    zq_mp4_box_header_t *header;
    uint32_t sequence_number;
};

struct zq_mp4_tfhd_t {
    zq_mp4_box_header_t *header;
    uint8_t base_data_offset_present;         // tf_flags 0x000001
    uint8_t sample_description_index_present; // 0x000002
    uint8_t default_sample_duration_present;  // 0x000008
    uint8_t default_sample_size_present;      // 0x000010
    uint8_t default_sample_flags_present;     // 0x000020
    uint8_t duration_is_empty;                // 0x010000
    uint32_t track_ID;
    uint64_t base_data_offset;
    uint32_t sample_description_index;
    uint32_t default_sample_duration;
    uint32_t default_sample_size;
    uint32_t default_sample_flags;
};

// The four per-sample arrays always hold sample_count entries; an array whose
// flag is clear stays all 0.
struct zq_mp4_trun_t {
    zq_mp4_box_header_t *header;
    uint8_t data_offset_present;                     // tr_flags 0x000001
    uint8_t first_sample_flags_present;              // 0x000004
    uint8_t sample_duration_present;                 // 0x000100
    uint8_t sample_size_present;                     // 0x000200
    uint8_t sample_flags_present;                    // 0x000400
    uint8_t sample_composition_time_offsets_present; // 0x000800
    uint32_t sample_count;
    int32_t data_offset;
    uint32_t first_sample_flags;
    uint32_t *sample_duration;
    uint32_t *sample_size;
    uint32_t *sample_flags;
    uint32_t *sample_composition_time_offset; // the 32 bits as stored
};

struct zq_mp4_traf_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_tfhd_t *tfhd;
    zq_mp4_trun_t **truns; // box order; null while there is none
    int32_t trun_count;
};

struct zq_mp4_moof_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_mfhd_t *mfhd;
    zq_mp4_traf_t **trafs; // box order; null while there is none
    int32_t traf_count;
    int64_t position; // file offset of the moof box's first byte
};

// Each parse sets *out to null first and hands out a record only on SUCCESS:
// OUT_OF_MEMORY, or INVALID_ARGUMENT for a box of another type, a malformed
// child header or a field running past its box. Records are released with
// the matching delete, which accepts null.
zq_status_t zq_mp4_parse_moof(const uint8_t *data, uint64_t avail, int64_t position, zq_mp4_moof_t **out);
void zq_mp4_moof_delete(zq_mp4_moof_t *moof);

zq_status_t zq_mp4_parse_mfhd(const uint8_t *data, uint64_t avail, zq_mp4_mfhd_t **out);
zq_status_t zq_mp4_parse_traf(const uint8_t *data, uint64_t avail, zq_mp4_traf_t **out);
void zq_mp4_traf_delete(zq_mp4_traf_t *traf);
zq_status_t zq_mp4_parse_tfhd(const uint8_t *data, uint64_t avail, zq_mp4_tfhd_t **out);
// A trun without per-sample fields has no bytes behind its sample count: such
// runs may hold at most 2^24 samples in all, per trun, per traf, per moof and
// (in the top-level walk) per file; beyond that the parse fails with
// INVALID_ARGUMENT.
zq_status_t zq_mp4_parse_trun(const uint8_t *data, uint64_t avail, zq_mp4_trun_t **out);

// Samples held by runs without per-sample fields; null counts as none.
uint64_t zq_mp4_traf_unbacked_samples(const zq_mp4_traf_t *traf);
uint64_t zq_mp4_moof_unbacked_samples(const zq_mp4_moof_t *moof);
