// From the box tree of an MP4 file to the chosen track and its flat sample
// table (the steps of the MP4 module's open that read the tree).
#pragma once

#include "audio/mp4_file.h"
#include "audio/mp4_source.h"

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
