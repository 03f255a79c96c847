/*
 * Decodes MPEG audio through a zq_mpeg_stream in fixed blocks of ZQ_DRMP3_BLOCK_FRAMES held in the
 * record. Reads copy from the block and refill it once it is used up. Frame counting decodes to
 * the end and then restarts the decoder, and reset_block clears the block state around each
 * restart.
 */
#include "audio/compat/dr_libs/dr_mp3.h"

#include <cstring>

namespace {

// Marks the block empty (next == frames == 0), so the next read refills it, and clears started, so
// a count knows no restart is needed.
void reset_block(drmp3 *mp3)
{
    mp3->block_next = 0;
    mp3->block_frames = 0;
    mp3->started = false;
    mp3->frames_out = 0;
}

// Refills the block; false at the end of the stream.
bool next_block(drmp3 *mp3)
{
    // Set before decoding, so a later count restarts the decoder.
    mp3->started = true;
    mp3->block_next = 0;
    mp3->block_frames =
        static_cast<uint32_t>(zq_mpeg_read_s16(&mp3->stream, ZQ_DRMP3_BLOCK_FRAMES, mp3->block));
    return mp3->block_frames > 0;
}

} // namespace

bool drmp3_init_file(drmp3 *mp3, const char *path, const drmp3_allocation_callbacks *allocation_callbacks)
{
    if (!mp3) return false;
    std::memset(mp3, 0, sizeof(*mp3));
    // The record is zeroed even when the callbacks are refused.
    if (allocation_callbacks) return false;
    if (!zq_mpeg_open(&mp3->stream, path)) return false;
    // The block holds at most two samples per frame.
    if (mp3->stream.channels > 2) {
        zq_mpeg_close(&mp3->stream);
        return false;
    }
    mp3->channels = static_cast<uint32_t>(mp3->stream.channels);
    mp3->sampleRate = static_cast<uint32_t>(mp3->stream.sample_rate);
    return true;
}

uint64_t drmp3_get_pcm_frame_count(drmp3 *mp3)
{
    if (!mp3 || !mp3->stream.decoder) return 0;
    // With nothing decoded yet, the decoder is already at the first frame.
    if (mp3->started && !zq_mpeg_restart(&mp3->stream)) return 0;
    reset_block(mp3);
    uint64_t count = 0;
    while (next_block(mp3)) count += mp3->block_frames;
    reset_block(mp3);
    // When the restart fails the decoder is closed, so later reads return 0.
    if (!zq_mpeg_restart(&mp3->stream)) return 0;
    return count;
}

uint64_t drmp3_read_pcm_frames_s16(drmp3 *mp3, uint64_t frames, int16_t *out)
{
    if (!mp3 || !out || !mp3->stream.decoder) return 0;
    const uint32_t channels = mp3->channels;
    uint64_t done = 0;
    while (done < frames) {
        // Refill only once the block is used up; an empty refill ends the read short.
        if (mp3->block_next == mp3->block_frames && !next_block(mp3)) break;
        // For example, with 4096 frames in the block, block_next at 4000 and 200 wanted, 96 are
        // taken now and the rest come after a refill.
        uint64_t take = mp3->block_frames - mp3->block_next;
        if (take > frames - done) take = frames - done;
        std::memcpy(out + done * channels, mp3->block + static_cast<size_t>(mp3->block_next) * channels,
                    static_cast<size_t>(take) * channels * sizeof(int16_t));
        mp3->block_next += static_cast<uint32_t>(take);
        done += take;
    }
    mp3->frames_out += done;
    return done;
}

void drmp3_uninit(drmp3 *mp3)
{
    if (!mp3) return;
    zq_mpeg_close(&mp3->stream);
    reset_block(mp3);
}

uint64_t zq_drmp3_stated_pcm_frame_count(drmp3 *mp3)
{
    // INT64_MAX marks a length the stream does not state.
    if (!mp3 || !mp3->stream.decoder || mp3->stream.frames == INT64_MAX || mp3->stream.frames < 0) return 0;
    // The densest MPEG audio streams carry 24 frames per byte (576-sample
    // Layer III frames of 24 bytes at 8 kbit/s and 24 kHz, 1152-sample
    // Layer II frames of 48 bytes). A header that states more than the file
    // can hold that way is not believed.
    constexpr int64_t kMaxFramesPerByte = 24;
    const int64_t size = zq_mpeg_file_size(&mp3->stream);
    // For example, a 1000-byte file stating 30000 frames gives 30000 / 24 = 1250 > 1000, so 0.
    if (size <= 0 || mp3->stream.frames / kMaxFramesPerByte > size) return 0;
    return static_cast<uint64_t>(mp3->stream.frames);
}

bool zq_drmp3_ends_after(drmp3 *mp3, uint64_t frames)
{
    // Frames already handed out past `frames` mean the stream is longer.
    if (!mp3 || !mp3->stream.decoder || mp3->frames_out > frames) return false;
    int16_t skipped[2 * 256];
    while (mp3->frames_out < frames) {
        const uint64_t left = frames - mp3->frames_out;
        const uint64_t k = left < 256 ? left : 256;
        // A short read means the stream ended before `frames`.
        if (drmp3_read_pcm_frames_s16(mp3, k, skipped) != k) return false;
    }
    // Exactly `frames` only if not one more frame follows.
    return drmp3_read_pcm_frames_s16(mp3, 1, skipped) == 0;
}
