/*
 * Opens a WAVE file through libsndfile and accepts it only with a known frame total and a channel
 * count that fits uint16_t. Reads and uninit go straight to the stream.
 */
#include "audio/compat/dr_libs/dr_wav.h"

#include <cstring>

bool drwav_init_file(drwav *wav, const char *path, const drwav_allocation_callbacks *allocation_callbacks)
{
    if (!wav) return false;
    std::memset(wav, 0, sizeof(*wav));
    if (allocation_callbacks) return false;
    if (!zq_sndfile_open(&wav->stream, path, ZQ_SNDFILE_WAV)) return false;
    // INT64_MAX marks an unknown length, and totalPCMFrameCount must be a real count.
    if (wav->stream.channels > UINT16_MAX || wav->stream.frames == INT64_MAX) {
        zq_sndfile_close(&wav->stream);
        return false;
    }
    wav->channels = static_cast<uint16_t>(wav->stream.channels);
    wav->sampleRate = static_cast<uint32_t>(wav->stream.sample_rate);
    wav->totalPCMFrameCount = static_cast<uint64_t>(wav->stream.frames);
    return true;
}

uint64_t drwav_read_pcm_frames_s16(drwav *wav, uint64_t frames, int16_t *out)
{
    if (!wav || !out) return 0;
    return zq_sndfile_read_s16(&wav->stream, frames, out);
}

void drwav_uninit(drwav *wav)
{
    // Only the stream is closed; the record is not freed.
    if (wav) zq_sndfile_close(&wav->stream);
}
