#include "audio/formats/pcm/flac_source.h"

#include "audio/formats/pcm/pcm_module_common.h"
#include "common/alloc.h"

zq_status_t zq_flac_source_open(const char *path, void **out)
{
    *out = nullptr;
    auto *source = zq_mem_new<zq_flac_source_t>();
    if (!source) return ZQ_STATUS_OUT_OF_MEMORY;

    source->flac = drflac_open_file(path, nullptr);
    if (!source->flac) {
        zq_mem_free(source);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    zq_status_t status = ZQ_STATUS_SUCCESS;
    if (source->flac->channels == 2) {
        source->stereo_buffer = zq_mem_new_array<int16_t>(2 * zq_stereo_block_frames);
        if (!source->stereo_buffer) status = ZQ_STATUS_OUT_OF_MEMORY;
    } else if (source->flac->channels != 1) {
        status = ZQ_STATUS_INVALID_ARGUMENT;
    }
    if (status == ZQ_STATUS_SUCCESS && !zq_pcm_length_fits(source->flac->totalPCMFrameCount))
        status = ZQ_STATUS_INVALID_ARGUMENT;
    if (status != ZQ_STATUS_SUCCESS) {
        zq_flac_source_destroy(source);
        return status;
    }
    *out = source;
    return ZQ_STATUS_SUCCESS;
}

void zq_flac_source_destroy(void *object)
{
    auto *source = static_cast<zq_flac_source_t *>(object);
    if (!source) return;
    zq_mem_free(source->stereo_buffer);
    drflac_close(source->flac);
    zq_mem_free(source);
}

int zq_flac_source_length(void *object)
{
    return static_cast<int>(static_cast<zq_flac_source_t *>(object)->flac->totalPCMFrameCount);
}

int zq_flac_source_channels(void *object) { return static_cast<zq_flac_source_t *>(object)->flac->channels; }

int zq_flac_source_sample_rate(void *object)
{
    return static_cast<int>(static_cast<zq_flac_source_t *>(object)->flac->sampleRate);
}

zq_status_t zq_flac_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_flac_source_t *>(object);
    return zq_pcm_module_read(source->flac, drflac_read_pcm_frames_s16, source->stereo_buffer, n, out);
}

namespace {

// Native FLAC: the stream marker.
bool probe_flac(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "fLaC");
}

} // namespace

const zq_format_module_t zq_flac_module = ZQ_FORMAT_MODULE(flac, probe_flac);
