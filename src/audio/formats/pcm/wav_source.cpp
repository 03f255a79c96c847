#include "audio/formats/pcm/wav_source.h"

#include "common/alloc.h"

namespace {

// The drwav record is ours; a failed init leaves nothing open (no
// drwav_uninit), and a file dr_wav cannot read is no usable WAV file.
zq_status_t open_wav(const char *path, void **decoder)
{
    auto *wav = zq_mem_new<drwav>();
    if (!wav) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!drwav_init_file(wav, path, nullptr)) {
        zq_mem_free(wav);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    *decoder = wav;
    return ZQ_STATUS_SUCCESS;
}

void close_wav(void *decoder)
{
    drwav_uninit(static_cast<drwav *>(decoder));
    zq_mem_free(decoder);
}

uint32_t wav_channels(const void *decoder) { return static_cast<const drwav *>(decoder)->channels; }
uint32_t wav_sample_rate(const void *decoder) { return static_cast<const drwav *>(decoder)->sampleRate; }
uint64_t wav_frames(void *decoder, bool) { return static_cast<drwav *>(decoder)->totalPCMFrameCount; }

uint64_t wav_read(void *decoder, uint64_t frames, int16_t *out)
{
    return drwav_read_pcm_frames_s16(static_cast<drwav *>(decoder), frames, out);
}

// Length first, then channels; an empty stream is refused.
constexpr zq_pcm_format_t kWav = {open_wav, close_wav, wav_channels, wav_sample_rate, wav_frames,
                                  wav_read, nullptr,   true,         true};

} // namespace

ZQ_PCM_MODULE_OPERATIONS(wav, kWav)

namespace {

// A RIFF file.
bool probe_wav(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "RIFF");
}

} // namespace

const zq_format_module_t zq_wav_module = ZQ_FORMAT_MODULE(wav, probe_wav);
