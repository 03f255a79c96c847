/*
 * Builds one PCM source on a format descriptor: open makes the decoder, then runs the channel and
 * length checks in the order the descriptor asks, and every later operation forwards to the
 * descriptor's functions on that decoder. zq_mem_build is given zq_pcm_source_destroy, which copes
 * with a null decoder and a null stereo buffer.
 */
#include "audio/formats/pcm/pcm_module.h"

#include "common/alloc.h"

namespace {

// The length is stored before it is judged. For example, a WAV stream of 0 frames is refused
// because refuse_empty is set, while FLAC keeps its 0. Any format refuses 2^31 frames, because
// that count does not fit an int32 length.
zq_status_t check_length(zq_pcm_source_t *source, bool stated)
{
    source->stated = stated;
    source->total_frames = source->format->frames(source->decoder, stated);
    if (source->format->refuse_empty && source->total_frames == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    return zq_pcm_length_fits(source->total_frames) ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

// Mono goes straight through; stereo needs its scratch buffer; more
// channels are refused.
zq_status_t check_channels(zq_pcm_source_t *source)
{
    const uint32_t channels = source->format->channels(source->decoder);
    if (channels == 2) {
        // Stereo reads go through 1024 frames at a time, so this buffer holds 2048 samples; a mono
        // stream leaves it null.
        source->stereo_buffer = zq_mem_new_array<int16_t>(2 * zq_stereo_block_frames);
        return source->stereo_buffer ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
    }
    return channels == 1 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

} // namespace

zq_status_t zq_pcm_source_open(const zq_pcm_format_t *format, const char *path, bool stated, void **out)
{
    zq_pcm_source_t *source = nullptr;
    const zq_status_t status =
        zq_mem_build(&source, zq_pcm_source_destroy, [format, path, stated](zq_pcm_source_t *fresh) {
            fresh->format = format;
            zq_status_t result = format->open(path, &fresh->decoder);
            if (result != ZQ_STATUS_SUCCESS) return result;
            // A file that is refused for its channels is not counted, and the
            // other way round: each format keeps its own order.
            if (format->length_first) {
                result = check_length(fresh, stated);
                if (result == ZQ_STATUS_SUCCESS) result = check_channels(fresh);
            } else {
                result = check_channels(fresh);
                if (result == ZQ_STATUS_SUCCESS) result = check_length(fresh, stated);
            }
            return result;
        });
    *out = source;
    return status;
}

zq_status_t zq_pcm_source_confirm(void *object)
{
    auto *source = static_cast<zq_pcm_source_t *>(object);
    // A counted length has nothing to confirm. A stated length holds only when the format finds
    // that the stream ends right after total_frames.
    if (!source->stated) return ZQ_STATUS_SUCCESS;
    return source->format->ends_after(source->decoder, source->total_frames) ? ZQ_STATUS_SUCCESS
                                                                             : ZQ_STATUS_IO_ERROR;
}

void zq_pcm_source_destroy(void *object)
{
    auto *source = static_cast<zq_pcm_source_t *>(object);
    if (!source) return;
    zq_mem_free(source->stereo_buffer);
    if (source->decoder) source->format->close(source->decoder);
    zq_mem_free(source);
}

int zq_pcm_source_length(void *object)
{
    // The cast is exact, because check_length refused every count above INT32_MAX at open.
    return static_cast<int>(static_cast<zq_pcm_source_t *>(object)->total_frames);
}

int zq_pcm_source_channels(void *object)
{
    const auto *source = static_cast<zq_pcm_source_t *>(object);
    return static_cast<int>(source->format->channels(source->decoder));
}

int zq_pcm_source_sample_rate(void *object)
{
    const auto *source = static_cast<zq_pcm_source_t *>(object);
    return static_cast<int>(source->format->sample_rate(source->decoder));
}

zq_status_t zq_pcm_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_pcm_source_t *>(object);
    // A null stereo_buffer marks a mono stream, and zq_pcm_module_read then decodes straight into
    // out.
    return zq_pcm_module_read(source->decoder, source->format->read_frames, source->stereo_buffer, n, out);
}
