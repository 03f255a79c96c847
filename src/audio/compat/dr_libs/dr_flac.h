// Our stand-in for the part of dr_flac's API the FLAC source uses, decoding
// native FLAC files through libsndfile. Only null allocation callbacks (the
// default allocators) are accepted.
#pragma once

#include <cstdint>

#include "audio/compat/dr_libs/sndfile_stream.h"

struct drflac_allocation_callbacks;

struct drflac {
    uint8_t channels;
    uint32_t sampleRate;
    // Frames the stream header announces; 0 when it does not say.
    uint64_t totalPCMFrameCount;
    zq_sndfile_stream stream; // private to the layer
};

// Opens a native FLAC file; null when the path is null, the file cannot be
// opened, it is not FLAC or its memory cannot be had. Nothing stays open
// then. The decoder is released with drflac_close().
drflac *drflac_open_file(const char *path, const drflac_allocation_callbacks *allocation_callbacks);

// Decodes the next `frames` interleaved frames as int16; returns fewer only
// at the end of the stream or on a decoding error.
uint64_t drflac_read_pcm_frames_s16(drflac *flac, uint64_t frames, int16_t *out);

// Closes the file and frees the decoder; null is ignored.
void drflac_close(drflac *flac);
