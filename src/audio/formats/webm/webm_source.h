// WebM format module: the first audio track coded in Opus or Vorbis, demuxed
// with the nestegg interface (src/audio/compat/nestegg/nestegg.h) over stdio
// callbacks of its own, its frames decoded with the one-packet decoders of
// the Ogg modules. Open decodes the whole track once to count the samples,
// then starts a new demuxer at the beginning of the file; the reads decode
// the track a second time, frame by frame.
//
// The operations take the module object as void * so that the audio source
// can install them as they are (see format_module.h).
#pragma once

#include <opus.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <cstdio>

#include "audio/compat/nestegg/nestegg.h"
#include "audio/formats/format_module.h"
#include "zq_quelda.h"

constexpr int32_t ZQ_WEBM_PCM_SAMPLES = 8192;
constexpr int32_t ZQ_WEBM_DECODE_SAMPLES = 16384;

struct zq_webm_source_t {
    FILE *file;               // owned
    nestegg *demuxer;         // owned
    nestegg_io io;            // the callbacks below, userdata = this object
    nestegg_packet *packet;   // the packet being consumed, owned, or null
    uint32_t track;           // index of the chosen track
    int32_t codec;            // NESTEGG_CODEC_VORBIS or NESTEGG_CODEC_OPUS
    OpusDecoder *decoder;     // owned; Opus tracks
    vorbis_info *info;        // owned
    vorbis_comment *comment;  // owned
    vorbis_dsp_state *dsp;    // owned; set up for Vorbis tracks
    vorbis_block *block;      // owned; set up for Vorbis tracks
    ogg_packet *frame_packet; // owned; carries one frame to the decoders
    int16_t *pcm;             // ZQ_WEBM_PCM_SAMPLES mono samples not yet delivered
    int16_t *decode_buffer;   // ZQ_WEBM_DECODE_SAMPLES: one Opus frame, interleaved
    int32_t total;            // mono samples counted at open: the length
    int32_t channels;         // the track's channel count, 1 or 2 once open
    int32_t sample_rate;      // Hz, the track's sampling frequency rounded down
    uint32_t frame_index;     // index in packet of the next frame to decode
    int32_t position;         // index in pcm of the next sample to deliver
    int32_t buffered;         // samples in pcm from position on
    int32_t delivered;        // samples handed out so far
    int64_t decoded;          // samples of the frames the reads decoded
    bool decode_failed;       // a read met a frame the decoder refused
    bool stated;              // total is the stated length, to be confirmed
};

// Opens the WebM file at path. *out is null on failure and the new
// zq_webm_source_t on SUCCESS.
//  OUT_OF_MEMORY     an allocation failed (ours, libwebm's or the demuxer's);
//  IO_ERROR          the file cannot be opened;
//  INVALID_ARGUMENT  the headers cannot be read, no track or no Opus or
//                    Vorbis audio track, more than 2 channels, a sampling
//                    frequency that is negative or beyond int32, Vorbis
//                    codec private data of 1 or 2 headers, a Vorbis track of
//                    0 channels or of more channels than its identification
//                    header, no samples, or more than an int32 length holds;
//  INVALID_STATE     the audio parameters cannot be read, Vorbis codec
//                    private data missing or of more than 3 headers, a header
//                    or decoder set-up libvorbis refuses, an Opus decoder
//                    libopus refuses, a frame that fails to decode while
//                    counting, or the return to the start fails.
zq_status_t zq_webm_source_open(const char *path, void **out);
// Opens like zq_webm_source_open, but states the length instead of decoding
// the track to count it: one demuxing pass sums what each frame gives, from
// its TOC byte for Opus and from the block sizes of its mode for Vorbis (the
// track has no granule positions to trim the blocks). Fails (never with
// OUT_OF_MEMORY) whenever a frame's share cannot be read.
zq_status_t zq_webm_source_open_stated(const char *path, void **out);
// After the last read of a stated object: decodes the rest of the track as
// the counting pass does and returns SUCCESS only when the reads and the rest
// together count exactly the stated length without a failure. SUCCESS for an
// object that counted its length.
zq_status_t zq_webm_source_confirm(void *object);
// Releases the demuxer, decoders and buffers and closes the file; null is
// ignored.
void zq_webm_source_destroy(void *object);
int zq_webm_source_length(void *object);
int zq_webm_source_channels(void *object);
int zq_webm_source_sample_rate(void *object);
// The next n mono samples. IO_ERROR, with nothing written, when fewer remain;
// IO_ERROR when the track's packets run out, the demuxer fails or an Opus
// frame fails to decode; INVALID_STATE when libvorbis refuses a frame.
zq_status_t zq_webm_source_read(void *object, int n, int16_t *out);

// The nestegg_io callbacks over the object's file. read: 1 when all `length`
// bytes came, otherwise 0 at the end of the file (even when some bytes were
// stored) and -1 on a read error. seek: whence 2 is SEEK_END, 1 SEEK_CUR and
// any other SEEK_SET; 0 or -1. tell: the position, or -1.
int zq_webm_io_read(void *buffer, size_t length, void *userdata);
int zq_webm_io_seek(int64_t offset, int whence, void *userdata);
int64_t zq_webm_io_tell(void *userdata);

// The module's table: its probe and operations.
extern const zq_format_module_t zq_webm_module;
