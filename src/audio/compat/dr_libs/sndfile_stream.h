// One libsndfile decoder over a file opened with zq_fopen: the common part of
// the dr_flac and dr_wav stand-ins.
#pragma once

#include <cstdint>
#include <cstdio>

struct sf_private_tag; // libsndfile's SNDFILE

enum zq_sndfile_container {
    ZQ_SNDFILE_WAV,  // RIFF/RIFX WAVE, WAVE_FORMAT_EXTENSIBLE, RF64, Wave64
    ZQ_SNDFILE_FLAC, // native FLAC (not Ogg FLAC)
};

struct zq_sndfile_stream {
    FILE *file;
    sf_private_tag *decoder;
    zq_sndfile_container container;
    int channels;
    int sample_rate;
    // Frames libsndfile announces; INT64_MAX when it cannot tell.
    int64_t frames;
    // Float samples, converted here rather than by libsndfile: 32 for
    // float, 64 for double, 0 for every other sample format.
    int float_bits;
    // Set by the first read that came up short: every later read returns 0,
    // so a stream ends once, at the same place, however it is read.
    bool at_end;
};

// Opens `path` and accepts it only when its head is the given container's
// (head_probe.h) and libsndfile reads it as that container with at least one
// channel and a positive rate. On failure the stream is left zeroed with
// nothing open.
bool zq_sndfile_open(zq_sndfile_stream *stream, const char *path, zq_sndfile_container container);

// Starts decoding again from the first frame (libsndfile cannot seek every
// stream it reads, so the decoder is opened anew over the same file). False
// when that fails; the stream is then closed.
bool zq_sndfile_restart(zq_sndfile_stream *stream);

// Size of the open file in bytes (the read position is kept); -1 when it
// cannot be learnt.
int64_t zq_sndfile_file_size(zq_sndfile_stream *stream);

// Reads up to `frames` interleaved int16 frames; fewer only at the end of the
// stream or on a decoding error, after which every read returns 0.
uint64_t zq_sndfile_read_s16(zq_sndfile_stream *stream, uint64_t frames, int16_t *out);

// A float sample as int16, in the sample's own precision: clamped to
// [-1, 1], then (int)((x + 1) * 32767.5) - 32768, so that -1 gives -32768,
// 0 gives -1 and 1 gives 32767. NaN counts as 0.
int16_t zq_float_to_s16(float x);
int16_t zq_double_to_s16(double x);

// Closes the decoder and the file; the stream is left zeroed. Safe on a
// zeroed stream.
void zq_sndfile_close(zq_sndfile_stream *stream);
