// An audio file opened for reading as 16000 Hz mono int16 samples: the
// sniffed format, the format module's object and operations, and, off
// 16000 Hz, the sample-rate converter with its block buffer.
#pragma once

#include <cstdint>

#include "audio/format_table.h"
#include "audio/formats/format_module.h"
#include "zq_quelda.h"

struct zq_resampler_t;

constexpr int32_t ZQ_AUDIO_BLOCK_SAMPLES = 1024; // converter input block
constexpr int32_t ZQ_AUDIO_TARGET_RATE = 16000;
constexpr int32_t ZQ_AUDIO_RESAMPLER_HALF_TAPS = 50;

struct zq_audio_source_t {
    zq_audio_format_t format;
    void *decoder;
    zq_module_destroy_fn destroy;
    zq_module_length_fn length;
    zq_module_channels_fn channels;
    zq_module_sample_rate_fn sample_rate;
    zq_module_read_fn read;
    zq_module_confirm_fn confirm; // set only when the module stated its length
    int16_t *resample_buffer; // ZQ_AUDIO_BLOCK_SAMPLES, null at 16000 Hz
    zq_resampler_t *resampler; // null at 16000 Hz
    int32_t remaining;         // 16000 Hz samples still expected
};

// Decides the format from the file's first 35 bytes. SUCCESS also when
// nothing matched (format UNRECOGNIZED); IO_ERROR when the file cannot be
// opened or holds fewer than 35 bytes.
zq_status_t zq_audio_format_sniff(const char *path, zq_audio_source_t *source);

// Opens a source on the file. *source is null on failure and nothing is left
// to release. The first form counts the length (ZQ_LENGTH_COUNTED); with
// ZQ_LENGTH_STATED a module that can takes the length the file states, and
// zq_audio_source_confirm must then pass before the samples are trusted.
zq_status_t zq_audio_source_open(const char *audio_path, zq_audio_source_t **source);
zq_status_t zq_audio_source_open(const char *audio_path, zq_length_mode_t mode, zq_audio_source_t **source);

// After the last read: SUCCESS when the length the source gave at open is
// the one counting would have given (always so for a counted length).
zq_status_t zq_audio_source_confirm(zq_audio_source_t *source);

// Number of 16000 Hz samples the file yields.
int32_t zq_audio_source_length(zq_audio_source_t *source);

// Writes the next n samples at 16000 Hz to out. Off 16000 Hz a module that
// comes up short while at most one block of output is still expected ends the
// read successfully, leaving the rest of out as it was.
zq_status_t zq_audio_source_read(zq_audio_source_t *source, int32_t n, int16_t *out);

// Releases the source, its module object and its converter; null is ignored.
void zq_audio_source_delete(zq_audio_source_t *source);

// Where a whole-file decode failed.
enum zq_audio_decode_stage_t : int {
    ZQ_AUDIO_DECODE_DONE = 0,     // no failure
    ZQ_AUDIO_DECODE_OPEN = 1,     // opening the source
    ZQ_AUDIO_DECODE_ALLOCATE = 2, // the buffer for the whole file
    ZQ_AUDIO_DECODE_READ = 3,     // reading the samples
};

// Decodes the whole file to 16000 Hz mono into a new buffer (*pcm, *count;
// release with zq_mem_free). With `first` = ZQ_LENGTH_STATED it first tries
// the stated lengths, reading the file once; when that attempt fails in any
// way but running out of memory, or its length is not confirmed, the attempt
// is thrown away (its warnings unprinted) and the file is decoded again with
// counted lengths, whose outcome is returned. A buffer sized by a stated
// length that cannot be had is such a failure, not running out of memory:
// the counted decode then needs a buffer of the true length. On failure *pcm
// is null, *count 0, and *stage says where it failed.
zq_status_t zq_audio_decode_file(const char *audio_path, zq_length_mode_t first, int16_t **pcm, int32_t *count,
                                 zq_audio_decode_stage_t *stage);
