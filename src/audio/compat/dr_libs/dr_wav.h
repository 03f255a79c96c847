// Our stand-in for the part of dr_wav's API the WAV source uses, decoding
// WAVE files (RIFF, RIFX, WAVE_FORMAT_EXTENSIBLE, RF64, Wave64) through
// libsndfile. The caller owns the drwav record; only null allocation
// callbacks are accepted.
#pragma once

#include <cstdint>

#include "audio/compat/dr_libs/sndfile_stream.h"

struct drwav_allocation_callbacks;

struct drwav {
    uint16_t channels;
    uint32_t sampleRate;
    // Whole frames the data chunk holds. A header that announces more data
    // than the file has counts only what is there.
    uint64_t totalPCMFrameCount;
    zq_sndfile_stream stream; // private to the layer
};

// Opens a WAVE file into `wav`; false when the path is null, the file cannot
// be opened or is not a WAVE file the decoder reads. Nothing stays open then
// and drwav_uninit() must not follow.
bool drwav_init_file(drwav *wav, const char *path, const drwav_allocation_callbacks *allocation_callbacks);

// Decodes the next `frames` interleaved frames as int16 (any sample format;
// float and double samples x as (int)((clamp(x, -1, 1) + 1) * 32767.5) - 32768
// in their own precision); returns fewer only at the end of the data.
uint64_t drwav_read_pcm_frames_s16(drwav *wav, uint64_t frames, int16_t *out);

// Closes the file. The record itself stays the caller's.
void drwav_uninit(drwav *wav);
