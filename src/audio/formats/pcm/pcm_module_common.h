// What the FLAC, MP3 and WAV modules share: the stereo block size, the
// length check and the read that delivers exactly n mono samples.
#pragma once

#include <cstdint>

#include "audio/codecs/downmix.h"
#include "zq_quelda.h"

// Stereo streams are decoded this many frames at a time into a scratch
// buffer of twice as many samples, then folded into the caller's buffer.
constexpr int32_t zq_stereo_block_frames = 1024;

// A module's length is an int32 count of mono samples. A stream with more
// frames than that cannot be represented (keeping the low 32 bits would turn
// 2^32 + 5 frames into 5, and 2^31 into a negative length), so it is refused.
constexpr bool zq_pcm_length_fits(uint64_t frames) { return frames <= static_cast<uint64_t>(INT32_MAX); }

// Writes the next n mono samples to out through `read_frames` (a reader of
// interleaved int16 frames that returns fewer than asked only at the end).
// Mono streams decode straight into out; stereo ones (stereo_buffer set, of
// 2 * zq_stereo_block_frames samples) go block by block through the scratch
// buffer and are folded. IO_ERROR when fewer than n samples remain.
template <typename Decoder>
zq_status_t zq_pcm_module_read(Decoder *decoder, uint64_t (*read_frames)(Decoder *, uint64_t, int16_t *),
                               int16_t *stereo_buffer, int32_t n, int16_t *out)
{
    if (n <= 0) return ZQ_STATUS_SUCCESS;
    if (!stereo_buffer) {
        const auto want = static_cast<uint64_t>(n);
        return read_frames(decoder, want, out) == want ? ZQ_STATUS_SUCCESS : ZQ_STATUS_IO_ERROR;
    }
    for (;;) {
        const int32_t k = n < zq_stereo_block_frames ? n : zq_stereo_block_frames;
        if (read_frames(decoder, static_cast<uint64_t>(k), stereo_buffer) != static_cast<uint64_t>(k))
            return ZQ_STATUS_IO_ERROR;
        zq_downmix_s16(out, stereo_buffer, k);
        n -= k;
        if (n <= 0) return ZQ_STATUS_SUCCESS;
        out += k;
    }
}
