// One libmpg123 decoder over a file opened with zq_fopen: the MPEG audio
// stream under the dr_mp3 stand-in. The decoder runs with MPG123_QUIET, so
// that a damaged stream decodes without a line on the host's stderr.
//
// It is set up, read and converted to int16 exactly as libsndfile 1.2 reads
// MPEG (the same probe, float output, gapless, no "Frankenstein" stream
// changes, reads of 2048 floats, its clipping conversion, reads stopped at
// the announced length), so the files that open and their samples are the
// ones libsndfile's MPEG reader gives.
#pragma once

#include <cstdint>
#include <cstdio>

struct mpg123_handle_struct; // libmpg123's mpg123_handle

struct zq_mpeg_stream {
    FILE *file;
    mpg123_handle_struct *decoder;
    int channels;
    int sample_rate;
    // Frames the stream announces (its Xing/Info or VBRI header, less the
    // encoder delay and padding a LAME tag gives); INT64_MAX when it cannot
    // tell. Reads stop there.
    int64_t frames;
    int64_t frames_read;
    // Set by the first read that came up short: every later read returns 0,
    // so a stream ends once, at the same place, however it is read.
    bool at_end;
};

// Opens `path` and accepts it when an MPEG audio frame header starts its
// audio (head_probe.h) and libmpg123 finds a first frame in it with a
// channel count and a positive rate. On failure the stream is left zeroed
// with nothing open.
bool zq_mpeg_open(zq_mpeg_stream *stream, const char *path);

// Starts decoding again from the first frame (the decoder is opened anew
// over the same file). False when that fails; the stream is then closed.
bool zq_mpeg_restart(zq_mpeg_stream *stream);

// Size of the open file in bytes (the read position is kept); -1 when it
// cannot be learnt.
int64_t zq_mpeg_file_size(zq_mpeg_stream *stream);

// Reads up to `frames` interleaved int16 frames; fewer only at the end of the
// stream or on a decoding error, after which every read returns 0.
uint64_t zq_mpeg_read_s16(zq_mpeg_stream *stream, uint64_t frames, int16_t *out);

// A decoded float sample as int16: times 32768 in float, saturated at
// 32767 and -32768, else rounded to the nearest integer (ties to even).
// NaN gives 0.
int16_t zq_mpeg_sample_to_s16(float x);

// Closes the decoder and the file; the stream is left zeroed. Safe on a
// zeroed stream.
void zq_mpeg_close(zq_mpeg_stream *stream);
