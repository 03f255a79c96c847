// The one module body of the FLAC, MP3 and WAV modules: a dr_libs decoder
// opened on the file, its stereo folded to mono block by block, its length
// fixed at open. The three formats differ only by their descriptor: how the
// decoder is made and released, what it reports, and the order and kind of
// the length checks.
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

struct zq_pcm_format_t {
    // Makes the decoder on the file into *decoder; on failure *decoder is
    // null, nothing is left open, and the status is the format's own.
    zq_status_t (*open)(const char *path, void **decoder);
    void (*close)(void *decoder);
    uint32_t (*channels)(const void *decoder);
    uint32_t (*sample_rate)(const void *decoder);
    // The stream's length in frames: counted, or (stated) as the stream's
    // header gives it, 0 when it gives none.
    uint64_t (*frames)(void *decoder, bool stated);
    // Interleaved int16 frames; fewer than asked only at the end.
    uint64_t (*read_frames)(void *decoder, uint64_t frames, int16_t *out);
    // Whether the stream ends right after `frames` frames, as counting would
    // find (formats that state their length only).
    bool (*ends_after)(void *decoder, uint64_t frames);
    bool length_first; // the length is checked before the channel count
    bool refuse_empty; // a stream of no frames is refused
};

struct zq_pcm_source_t {
    const zq_pcm_format_t *format;
    void *decoder;          // owned; closing it closes the file
    int16_t *stereo_buffer; // 2 * zq_stereo_block_frames samples, stereo only
    uint64_t total_frames;  // fixed at open
    bool stated;            // total_frames is the header's, not yet confirmed
};

// The module operations over a zq_pcm_source_t of `format`. Open: OUT_OF_MEMORY;
// the format's status when its decoder cannot be made; INVALID_ARGUMENT for
// more than 2 channels or a length that is refused.
zq_status_t zq_pcm_source_open(const zq_pcm_format_t *format, const char *path, bool stated, void **out);
zq_status_t zq_pcm_source_confirm(void *object);
void zq_pcm_source_destroy(void *object);
int zq_pcm_source_length(void *object);
int zq_pcm_source_channels(void *object);
int zq_pcm_source_sample_rate(void *object);
zq_status_t zq_pcm_source_read(void *object, int n, int16_t *out);

// The operations of the module whose functions are named zq_<name>_source_*,
// over the descriptor `format`.
#define ZQ_PCM_MODULE_OPERATIONS(name, format)                                                          \
    zq_status_t zq_##name##_source_open(const char *path, void **out)                                    \
    {                                                                                                    \
        return zq_pcm_source_open(&format, path, false, out);                                            \
    }                                                                                                    \
    void zq_##name##_source_destroy(void *object) { zq_pcm_source_destroy(object); }                    \
    int zq_##name##_source_length(void *object) { return zq_pcm_source_length(object); }                 \
    int zq_##name##_source_channels(void *object) { return zq_pcm_source_channels(object); }             \
    int zq_##name##_source_sample_rate(void *object) { return zq_pcm_source_sample_rate(object); }       \
    zq_status_t zq_##name##_source_read(void *object, int n, int16_t *out)                               \
    {                                                                                                    \
        return zq_pcm_source_read(object, n, out);                                                       \
    }
