// From the box tree of an MP4 file to the chosen track and its flat sample
// table (the steps of the MP4 module's open that read the tree), and the
// records they fill.
#pragma once

#include <cstdint>

#include "audio/formats/mp4/mp4_file.h"
#include "zq_quelda.h"

enum zq_mp4_codec_t : int { ZQ_MP4_CODEC_NONE = 0, ZQ_MP4_CODEC_AAC = 1, ZQ_MP4_CODEC_AMR_NB = 2 };

struct zq_mp4_track_t {
    int32_t index;         // position in the movie box's track list; -1 while none is chosen
    zq_mp4_codec_t codec;
    int32_t channels;      // the sample entry's channelcount; 1 for AMR-NB
    int32_t sample_rate;   // integer part of the sample entry's rate
    int64_t duration;      // mdhd duration (low 32 bits, signed), or the fragment durations when it is 0
    uint32_t timescale;    // mdhd timescale
    uint8_t *asc;          // owned AudioSpecificConfig; null for AMR-NB or when the entry has none
    int32_t asc_size;
};

struct zq_mp4_sample_t {
    uint64_t offset; // absolute file offset of the first byte
    uint32_t size;   // bytes
};

struct zq_mp4_sample_table_t {
    zq_mp4_sample_t *entries; // owned; decoding order
    int32_t count;
};

// Chooses the first "soun" track with an "mp4a" or "samr" entry into track
// (index -1 when there is none). OUT_OF_MEMORY when the AudioSpecificConfig
// cannot be copied; SUCCESS otherwise, chosen or not.
zq_status_t zq_mp4_choose_track(const zq_mp4_moov_t *moov, zq_mp4_track_t *track);

// Fills table with the chosen track's samples: the movie box's sample-size
// table placed by its sample-to-chunk and chunk-offset tables, then (with an
// mvex) the samples of the movie fragments, whose durations also make up
// track->duration when the mdhd gives none. Writes the edit-list warning.
// INVALID_ARGUMENT for a refused edit list, fragment order or defaults,
// sample tables that disagree or leave a listed sample unplaced, or more
// samples than an int32 counts;
// OUT_OF_MEMORY.
zq_status_t zq_mp4_build_sample_table(const zq_mp4_file_t *file, zq_mp4_track_t *track,
                                      zq_mp4_sample_table_t *table);
