// The top-level walk of an MP4/M4A/3GP file: the movie box and every movie
// fragment box are read whole and parsed; all other boxes (mdat included) are
// passed over by seeking.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/formats/mp4/mp4_moof.h"
#include "audio/formats/mp4/mp4_moov.h"
#include "zq_quelda.h"

struct zq_mp4_file_t {
    zq_mp4_moov_t *moov;   // owned; null when the file holds no moov box
    zq_mp4_moof_t **moofs; // owned, file order; null while there is none
    int32_t moof_count;
};

// Walks the top-level boxes from the file's current position to its end.
// *out is null unless SUCCESS; release the result with zq_mp4_file_delete().
// The walk ends with SUCCESS where no further box header can be read or a
// seek over a box fails. Statuses: INVALID_ARGUMENT (a box smaller than 8
// bytes, a second moov, or the moov/moof parse's own refusal), IO_ERROR (a
// moov or moof shorter in the file than its size says), OUT_OF_MEMORY, and
// RUNTIME_ERROR from the moov parse.
zq_status_t zq_mp4_parse_file(FILE *file, zq_mp4_file_t **out);
void zq_mp4_file_delete(zq_mp4_file_t *file);
