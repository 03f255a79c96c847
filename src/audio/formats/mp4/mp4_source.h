// MP4/M4A/3GP format module: the first sound track with an AAC ("mp4a") or
// AMR-NB ("samr") sample entry, its samples flattened into one table (the
// movie box's sample tables, then the movie fragments), decoded frame by
// frame through the AAC or AMR-NB decoder.
//
// Open parses the box tree, builds the table, releases the tree, creates
// both frame decoders and fixes the length: the AAC samples are decoded once
// to count them (or, opened with a stated length, the count is predicted and
// confirmed after the reads); the AMR-NB length is 160 samples per whole
// storage frame, found by walking the frames' header bytes. Two warnings go through zq_log: one for an edit list of two or more
// entries, one when the media duration and the decoded length differ in
// whole seconds.
//
// The operations take the module object as void * so that the audio source
// can install them as they are (see format_module.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/codecs/frame_reader.h"
#include "audio/formats/format_module.h"
#include "audio/formats/mp4/mp4_samples.h"
#include "zq_quelda.h"

struct zq_aac_decoder_t;
struct zq_amr_decoder_t;

// Samples of one frame that a read did not hand out: fewer than one frame.
constexpr int32_t ZQ_MP4_LEFTOVER_SAMPLES = 4096;

// The source is the frame reader its decoders read through.
struct zq_mp4_source_t : zq_frame_reader_t {
    FILE *file;
    int64_t file_position;          // where the last sample read left the file; -1 when not known
    zq_mp4_sample_table_t *samples; // owned
    zq_mp4_track_t *track;          // owned
    zq_aac_decoder_t *aac;          // owned; created for every track
    zq_amr_decoder_t *amr;          // owned; created for every track
    int32_t sample_index;           // next sample to read
    int32_t byte_offset;            // bytes of that sample already taken by the byte-stream reader
    int16_t *leftover;              // ZQ_MP4_LEFTOVER_SAMPLES
    int32_t leftover_count;
    int32_t delivered;              // samples requested by reads so far
    int32_t total;                  // the length in mono samples
    bool length_stated;             // AAC: total predicted at open, confirmed after the reads
    int64_t tally;                  // AAC, stated: samples the counting pass would have counted so far
};

// Opens the file at path. *out is null on failure and the new
// zq_mp4_source_t on SUCCESS.
//  OUT_OF_MEMORY     an allocation failed;
//  IO_ERROR          the file cannot be opened, or it is shorter than a box
//                    the walk reads;
//  INVALID_ARGUMENT  the box walk refused the file; no sound track with an
//                    "mp4a" or "samr" entry; an edit before the last that is
//                    not empty; an mvex whose trex count differs from the
//                    track count; fragment sequence numbers not strictly
//                    increasing from 1; sample tables that disagree (sample-
//                    to-chunk runs past the samples or the chunk offsets,
//                    or that leave a listed sample unplaced); a sample that
//                    ends past the end of the file;
//                    more samples, or a longer track, than an int32 holds;
//                    no samples; an AAC configuration or frame refused;
//  RUNTIME_ERROR     the box walk's own, or the AMR-NB decoder cannot be made.
zq_status_t zq_mp4_source_open(const char *path, void **out);
// Opens like zq_mp4_source_open without the AAC counting pass: the AAC
// length is predicted from the first frame's shape and the sample count (the
// AMR-NB length is the same either way). Call zq_mp4_source_confirm after
// the last read.
zq_status_t zq_mp4_source_open_stated(const char *path, void **out);
// After the last read of an object from zq_mp4_source_open_stated: decodes
// the rest of an AAC stream as the counting pass would and returns SUCCESS
// only when that pass would have succeeded with exactly the predicted
// length; otherwise the status of the failing frame or INVALID_ARGUMENT.
// SUCCESS for AMR-NB and for objects from zq_mp4_source_open.
zq_status_t zq_mp4_source_confirm(void *object);
// Closes the file, releases the decoders and frees the object; null is ignored.
void zq_mp4_source_destroy(void *object);
int zq_mp4_source_length(void *object);
int zq_mp4_source_channels(void *object);
int zq_mp4_source_sample_rate(void *object);
// The next n mono samples. IO_ERROR, with nothing read, when fewer remain;
// otherwise the frame decoder's status when a frame cannot be read or decoded.
zq_status_t zq_mp4_source_read(void *object, int n, int16_t *out);

// The sample cursor the frame decoders read through.
// The next whole sample into buffer (capacity bytes); *n receives its size.
// INVALID_ARGUMENT when no sample is left, the seek fails or the sample is
// larger than capacity; IO_ERROR when the file holds fewer bytes.
zq_status_t zq_mp4_read_sample(zq_mp4_source_t *source, uint8_t *buffer, uint32_t capacity, uint32_t *n);
// The next n bytes of the sample data, read as one stream across samples.
// INVALID_ARGUMENT when the samples run out or a seek fails; IO_ERROR when
// the file holds fewer bytes than a sample's size.
zq_status_t zq_mp4_read_bytes(zq_mp4_source_t *source, uint8_t *dst, int32_t n);
// Whether every sample has been taken.
bool zq_mp4_source_at_end(const zq_mp4_source_t *source);

// The length in samples of the track's sample data: its storage frames
// counted by walking their header bytes over the samples of the table, in
// order, 160 samples per whole frame (a frame cut short by the end of the
// data is not counted, and the reads never reach it). Reads the file without
// moving the sample cursor. INVALID_ARGUMENT when a seek fails; IO_ERROR when
// the file holds fewer bytes than a sample's size.
zq_status_t zq_amr_length_from_frames(const zq_mp4_source_t *source, int64_t *length);

// The module's table: its probe and operations.
extern const zq_format_module_t zq_mp4_module;
