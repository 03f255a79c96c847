// Parsers of the boxes inside a movie box, shared by the files that build its
// tree. Each takes the box's first byte and the bytes available to it (the
// rest of its parent), sets *out to null first and hands out a record only on
// SUCCESS; each release accepts null.
#pragma once

#include "audio/formats/mp4/mp4_moov.h"

// `file_bytes` as for zq_mp4_parse_moov.
zq_status_t zq_mp4_parse_mdia(const uint8_t *data, uint64_t avail, zq_mp4_mdia_t **out, uint64_t file_bytes);
void zq_mp4_mdia_delete(zq_mp4_mdia_t *mdia);

// `sound` tells whether the track's handler is "soun"; only then is the stsd read.
zq_status_t zq_mp4_parse_stbl(const uint8_t *data, uint64_t avail, bool sound, zq_mp4_stbl_t **out,
                              uint64_t file_bytes = ZQ_MP4_FILE_BYTES_UNKNOWN);
void zq_mp4_stbl_delete(zq_mp4_stbl_t *stbl);

zq_status_t zq_mp4_parse_stsd(const uint8_t *data, uint64_t avail, zq_mp4_stsd_t **out);
void zq_mp4_stsd_delete(zq_mp4_stsd_t *stsd);

zq_status_t zq_mp4_parse_esds(const uint8_t *data, uint64_t avail, zq_mp4_esds_t **out);
void zq_mp4_esds_delete(zq_mp4_esds_t *esds);
