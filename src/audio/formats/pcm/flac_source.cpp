#include "audio/formats/pcm/flac_source.h"

namespace {

// dr_flac allocates its own decoder; a file it cannot open or read as FLAC
// is no usable file of the format.
zq_status_t open_flac(const char *path, void **decoder)
{
    *decoder = drflac_open_file(path, nullptr);
    return *decoder ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

void close_flac(void *decoder) { drflac_close(static_cast<drflac *>(decoder)); }
uint32_t flac_channels(const void *decoder) { return static_cast<const drflac *>(decoder)->channels; }
uint32_t flac_sample_rate(const void *decoder) { return static_cast<const drflac *>(decoder)->sampleRate; }
// The stream header gives the total (0 when it does not say).
uint64_t flac_frames(void *decoder, bool) { return static_cast<drflac *>(decoder)->totalPCMFrameCount; }

uint64_t flac_read(void *decoder, uint64_t frames, int16_t *out)
{
    return drflac_read_pcm_frames_s16(static_cast<drflac *>(decoder), frames, out);
}

// Channels, then length; a length of 0 is kept.
constexpr zq_pcm_format_t kFlac = {open_flac,  close_flac, flac_channels, flac_sample_rate, flac_frames,
                                   flac_read,  nullptr,    false,         false};

} // namespace

ZQ_PCM_MODULE_OPERATIONS(flac, kFlac)

namespace {

// Native FLAC: the stream marker.
bool probe_flac(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "fLaC");
}

} // namespace

const zq_format_module_t zq_flac_module = ZQ_FORMAT_MODULE(flac, probe_flac);
