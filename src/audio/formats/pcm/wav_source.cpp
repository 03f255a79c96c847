#include "audio/formats/pcm/wav_source.h"

#include "audio/formats/pcm/pcm_module_common.h"
#include "common/alloc.h"

zq_status_t zq_wav_source_open(const char *path, void **out)
{
    *out = nullptr;
    auto *source = zq_mem_new<zq_wav_source_t>();
    if (!source) return ZQ_STATUS_OUT_OF_MEMORY;
    source->wav = zq_mem_new<drwav>();
    if (!source->wav) {
        zq_mem_free(source);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    if (!drwav_init_file(source->wav, path, nullptr)) {
        // A failed init leaves nothing open: no drwav_uninit.
        zq_mem_free(source->wav);
        zq_mem_free(source);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    const uint64_t frames = source->wav->totalPCMFrameCount;
    zq_status_t status = ZQ_STATUS_SUCCESS;
    if (frames == 0 || !zq_pcm_length_fits(frames)) {
        status = ZQ_STATUS_INVALID_ARGUMENT;
    } else if (source->wav->channels == 2) {
        source->stereo_buffer = zq_mem_new_array<int16_t>(2 * zq_stereo_block_frames);
        if (!source->stereo_buffer) status = ZQ_STATUS_OUT_OF_MEMORY;
    } else if (source->wav->channels != 1) {
        status = ZQ_STATUS_INVALID_ARGUMENT;
    }
    if (status != ZQ_STATUS_SUCCESS) {
        zq_wav_source_destroy(source);
        return status;
    }
    *out = source;
    return ZQ_STATUS_SUCCESS;
}

void zq_wav_source_destroy(void *object)
{
    auto *source = static_cast<zq_wav_source_t *>(object);
    if (!source) return;
    zq_mem_free(source->stereo_buffer);
    if (source->wav) {
        drwav_uninit(source->wav);
        zq_mem_free(source->wav);
    }
    zq_mem_free(source);
}

int zq_wav_source_length(void *object)
{
    return static_cast<int>(static_cast<zq_wav_source_t *>(object)->wav->totalPCMFrameCount);
}

int zq_wav_source_channels(void *object) { return static_cast<zq_wav_source_t *>(object)->wav->channels; }

int zq_wav_source_sample_rate(void *object)
{
    return static_cast<int>(static_cast<zq_wav_source_t *>(object)->wav->sampleRate);
}

zq_status_t zq_wav_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_wav_source_t *>(object);
    return zq_pcm_module_read(source->wav, drwav_read_pcm_frames_s16, source->stereo_buffer, n, out);
}

namespace {

// A RIFF file.
bool probe_wav(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "RIFF");
}

} // namespace

const zq_format_module_t zq_wav_module = ZQ_FORMAT_MODULE(wav, probe_wav);
