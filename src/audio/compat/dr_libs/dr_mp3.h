// Our stand-in for the part of dr_mp3's API the MP3 source uses, decoding
// MPEG-1/2/2.5 audio files (with or without ID3v2 tags) through libmpg123.
// The caller owns the drmp3 record; only null allocation callbacks are
// accepted.
#pragma once

#include <cstdint>

#include "audio/compat/dr_libs/mpeg_stream.h"

struct drmp3_allocation_callbacks;

// Frames decoded per stream request. Every request has this size, so the
// decoded stream is the same however the caller splits its reads (a request
// that hits a damaged end loses what it had decoded of its last chunk).
constexpr uint32_t ZQ_DRMP3_BLOCK_FRAMES = 4096;

struct drmp3 {
    // Channels and rate of the first MPEG frame.
    uint32_t channels;
    uint32_t sampleRate;
    // Private to the layer: the decoder and the block being handed out.
    zq_mpeg_stream stream;
    uint32_t block_next;
    uint32_t block_frames;
    bool started;
    uint64_t frames_out; // frames handed out by reads since the first frame
    int16_t block[2 * ZQ_DRMP3_BLOCK_FRAMES];
};

// Opens an MPEG audio file into `mp3`; false when the path is null, the file
// cannot be opened or holds no decodable MPEG frame. Nothing stays open then
// and drmp3_uninit() must not follow.
bool drmp3_init_file(drmp3 *mp3, const char *path, const drmp3_allocation_callbacks *allocation_callbacks);

// Decodes the whole stream once to count its frames and leaves the decoder
// at the first frame again. 0 when the stream cannot be counted or restarted.
uint64_t drmp3_get_pcm_frame_count(drmp3 *mp3);

// Decodes the next `frames` interleaved frames as int16; returns fewer only
// at the end of the stream.
uint64_t drmp3_read_pcm_frames_s16(drmp3 *mp3, uint64_t frames, int16_t *out);

// Closes the file. The record itself stays the caller's.
void drmp3_uninit(drmp3 *mp3);

// Not part of dr_mp3's API, our own additions for reading a stream once:
// The frame count the stream states in a Xing/Info or VBRI header (less the
// encoder delay and padding a LAME tag gives), as the decoder reads it at
// open, without decoding; 0 when it states none, or more than the file's
// bytes can carry. Reads never go past it.
uint64_t zq_drmp3_stated_pcm_frame_count(drmp3 *mp3);
// True when the stream holds exactly `frames` frames, which is then what
// drmp3_get_pcm_frame_count counts: the frames up to `frames` that the reads
// have not handed out yet are decoded and dropped, and no frame may follow.
bool zq_drmp3_ends_after(drmp3 *mp3, uint64_t frames);
