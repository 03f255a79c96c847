// Record tree of a movie box (moov): tracks, their media and sample tables,
// audio sample descriptions with the AAC decoder configuration, and the movie
// extends defaults for fragmented files.
//
// Every record owns its header record, its children, arrays and strings. A
// child whose box is absent is a null pointer: no child is mandatory, so every
// reader tests each pointer it follows. The tree holds no pointer into the
// buffer it was parsed from.
#pragma once

#include <cstdint>

#include "audio/formats/mp4/mp4_box.h"
#include "zq_quelda.h"

struct zq_mp4_mvhd_t {
    zq_mp4_box_header_t *header;
    uint64_t creation_time;
    uint64_t modification_time;
    uint32_t timescale;
    uint64_t duration;
    int32_t rate;   // 16.16
    int16_t volume; // 8.8
    int32_t matrix[9];
    uint32_t pre_defined[6];
    uint32_t next_track_ID;
};

struct zq_mp4_trex_t {
    zq_mp4_box_header_t *header;
    uint32_t track_ID;
    uint32_t default_sample_description_index;
    uint32_t default_sample_duration;
    uint32_t default_sample_size;
    uint32_t default_sample_flags;
};

struct zq_mp4_mvex_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_trex_t **trexs; // file order; null while there is none
    int32_t trex_count;
};

struct zq_mp4_tkhd_t {
    zq_mp4_box_header_t *header;
    uint64_t creation_time;
    uint64_t modification_time;
    uint32_t track_ID;
    uint64_t duration;
    int16_t layer;
    int16_t alternate_group;
    int16_t volume; // 8.8
    int32_t matrix[9];
    uint32_t width;  // 16.16
    uint32_t height; // 16.16
};

struct zq_mp4_elst_t {
    zq_mp4_box_header_t *header;
    uint32_t entry_count;
    uint64_t *segment_duration;
    int64_t *media_time; // -1 marks an empty edit
    int16_t *media_rate_integer;
    int16_t *media_rate_fraction;
};

struct zq_mp4_edts_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_elst_t *elst;
};

struct zq_mp4_mdhd_t {
    zq_mp4_box_header_t *header;
    uint64_t creation_time;
    uint64_t modification_time;
    uint32_t timescale;
    uint64_t duration;
    uint16_t language; // pad bit and three 5-bit letters, stored whole
    uint16_t pre_defined;
};

struct zq_mp4_hdlr_t {
    zq_mp4_box_header_t *header;
    uint32_t pre_defined;
    char handler_type[5];
    char *name; // owned, NUL-terminated
};

// Descriptor header of the expandable-class syntax: a tag byte and a size of
// 1 to 4 bytes carrying 7 bits each.
struct zq_mp4_descriptor_header_t {
    uint8_t tag;
    uint32_t size;        // sizeOfInstance: bytes after the header
    uint32_t header_size; // tag byte plus size bytes: 2 to 5
};

struct zq_mp4_decoder_specific_info_t {
    zq_mp4_descriptor_header_t *header;
    uint8_t *data; // owned copy of header->size bytes (AudioSpecificConfig for AAC)
};

struct zq_mp4_decoder_config_t {
    zq_mp4_descriptor_header_t *header;
    uint8_t objectTypeIndication;
    uint8_t streamType; // streamType, upStream and the reserved bit, stored whole
    uint8_t bufferSizeDB[3]; // file order
    uint32_t maxBitrate;
    uint32_t avgBitrate;
    zq_mp4_decoder_specific_info_t *decoder_specific_info;
};

struct zq_mp4_es_descriptor_t {
    zq_mp4_descriptor_header_t *header;
    uint16_t ES_ID;
    uint8_t flags; // streamDependenceFlag, URL_Flag, OCRstreamFlag, streamPriority
    uint16_t dependsOn_ES_ID;
    uint16_t OCR_ES_Id;
    zq_mp4_decoder_config_t *decoder_config;
};

struct zq_mp4_esds_t {
    zq_mp4_box_header_t *header;
    zq_mp4_es_descriptor_t *es_descriptor;
};

struct zq_mp4_sample_entry_t {
    zq_mp4_plain_header_t *header;
    char format[5];
    uint16_t data_reference_index;
    uint16_t channelcount;
    uint16_t samplesize;
    uint16_t pre_defined;
    uint32_t samplerate; // integer part of the 16.16 field
    zq_mp4_esds_t *esds; // only for "mp4a"
};

struct zq_mp4_stsd_t {
    zq_mp4_box_header_t *header;
    uint32_t entry_count;
    zq_mp4_sample_entry_t **entries;
};

struct zq_mp4_stsc_t {
    zq_mp4_box_header_t *header;
    uint32_t entry_count;
    uint32_t *first_chunk;
    uint32_t *samples_per_chunk;
    uint32_t *sample_description_index;
};

// From stsz or stz2 (then sample_size is 0); always one size per sample.
struct zq_mp4_stsz_t {
    zq_mp4_box_header_t *header;
    uint32_t sample_size;
    uint32_t sample_count;
    uint32_t *entry_size;
};

// From stco (offsets widened) or co64.
struct zq_mp4_stco_t {
    zq_mp4_box_header_t *header;
    uint32_t entry_count;
    uint64_t *chunk_offset;
};

struct zq_mp4_stbl_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_stsd_t *stsd; // read only in a track whose handler is "soun"
    zq_mp4_stsc_t *stsc;
    zq_mp4_stsz_t *stsz;
    zq_mp4_stco_t *stco;
};

struct zq_mp4_minf_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_stbl_t *stbl;
};

struct zq_mp4_mdia_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_mdhd_t *mdhd;
    zq_mp4_hdlr_t *hdlr;
    zq_mp4_minf_t *minf;
};

struct zq_mp4_trak_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_tkhd_t *tkhd;
    zq_mp4_edts_t *edts;
    zq_mp4_mdia_t *mdia;
};

struct zq_mp4_moov_t {
    zq_mp4_plain_header_t *header;
    zq_mp4_mvhd_t *mvhd;
    zq_mp4_trak_t **traks; // file order; null while there is none
    int32_t trak_count;
    zq_mp4_mvex_t *mvex;
};

// The length of the file a movie box came from, when it is not known.
constexpr uint64_t ZQ_MP4_FILE_BYTES_UNKNOWN = UINT64_MAX;

// Parses the moov box at `data` (`avail` bytes held there). *moov is null
// unless SUCCESS; the caller releases the tree with zq_mp4_moov_delete().
// `file_bytes` is the length of the file the box was read from: an stsz that
// gives one size for every sample may list no more samples than the file has
// bytes (each sample takes at least one), checked before its sizes are
// allocated.
// Statuses: OUT_OF_MEMORY; INVALID_ARGUMENT for a malformed box anywhere in
// the tree; RUNTIME_ERROR for a minf met before the hdlr of its mdia.
zq_status_t zq_mp4_parse_moov(const uint8_t *data, uint64_t avail, zq_mp4_moov_t **moov,
                              uint64_t file_bytes = ZQ_MP4_FILE_BYTES_UNKNOWN);
// The same for one trak box; release with zq_mp4_trak_delete().
zq_status_t zq_mp4_parse_trak(const uint8_t *data, uint64_t avail, zq_mp4_trak_t **trak,
                              uint64_t file_bytes = ZQ_MP4_FILE_BYTES_UNKNOWN);

// Each release frees the record with everything it owns; null is ignored.
void zq_mp4_moov_delete(zq_mp4_moov_t *moov);
void zq_mp4_trak_delete(zq_mp4_trak_t *trak);
