/*
 * Opens a FLAC file through the shared libsndfile stream and copies its channels, rate and length
 * into the public drflac fields. Reads and closing go straight to that stream.
 */
#include "audio/compat/dr_libs/dr_flac.h"

#include "common/alloc.h"

drflac *drflac_open_file(const char *path, const drflac_allocation_callbacks *allocation_callbacks)
{
    // Any non-null callbacks are refused.
    if (allocation_callbacks) return nullptr;
    auto *flac = zq_mem_new<drflac>();
    if (!flac) return nullptr;
    // The channel count must fit the uint8_t field. The stream is closed on either failure before
    // the record is freed.
    if (!zq_sndfile_open(&flac->stream, path, ZQ_SNDFILE_FLAC) || flac->stream.channels > UINT8_MAX) {
        zq_sndfile_close(&flac->stream);
        zq_mem_free(flac);
        return nullptr;
    }
    flac->channels = static_cast<uint8_t>(flac->stream.channels);
    flac->sampleRate = static_cast<uint32_t>(flac->stream.sample_rate);
    // libsndfile reports an unknown total (0 in STREAMINFO) as "unbounded".
    flac->totalPCMFrameCount = flac->stream.frames == INT64_MAX ? 0 : static_cast<uint64_t>(flac->stream.frames);
    return flac;
}

uint64_t drflac_read_pcm_frames_s16(drflac *flac, uint64_t frames, int16_t *out)
{
    if (!flac || !out) return 0;
    return zq_sndfile_read_s16(&flac->stream, frames, out);
}

void drflac_close(drflac *flac)
{
    if (!flac) return;
    zq_sndfile_close(&flac->stream);
    zq_mem_free(flac);
}
