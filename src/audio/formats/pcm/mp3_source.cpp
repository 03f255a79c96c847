#include "audio/formats/pcm/mp3_source.h"

#include "common/alloc.h"

namespace {

// The drmp3 record is ours; a failed init leaves nothing open (no
// drmp3_uninit) and reads as a file that cannot be opened.
zq_status_t open_mp3(const char *path, void **decoder)
{
    auto *mp3 = zq_mem_new<drmp3>();
    if (!mp3) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!drmp3_init_file(mp3, path, nullptr)) {
        zq_mem_free(mp3);
        return ZQ_STATUS_IO_ERROR;
    }
    *decoder = mp3;
    return ZQ_STATUS_SUCCESS;
}

void close_mp3(void *decoder)
{
    drmp3_uninit(static_cast<drmp3 *>(decoder));
    zq_mem_free(decoder);
}

uint32_t mp3_channels(const void *decoder) { return static_cast<const drmp3 *>(decoder)->channels; }
uint32_t mp3_sample_rate(const void *decoder) { return static_cast<const drmp3 *>(decoder)->sampleRate; }

// Counted by decoding the whole stream, or taken from the stream's Xing/Info
// or VBRI header (0 when there is none).
uint64_t mp3_frames(void *decoder, bool stated)
{
    auto *mp3 = static_cast<drmp3 *>(decoder);
    return stated ? zq_drmp3_stated_pcm_frame_count(mp3) : drmp3_get_pcm_frame_count(mp3);
}

uint64_t mp3_read(void *decoder, uint64_t frames, int16_t *out)
{
    return drmp3_read_pcm_frames_s16(static_cast<drmp3 *>(decoder), frames, out);
}

// Counting would decode the same frames the reads did and stop where this
// stream stops: the stated length holds when the stream has all of it (the
// converter may leave the last few frames unread) and nothing follows.
bool mp3_ends_after(void *decoder, uint64_t frames)
{
    return zq_drmp3_ends_after(static_cast<drmp3 *>(decoder), frames);
}

// Channels first, so a file that is refused is not decoded; an empty stream
// is refused.
constexpr zq_pcm_format_t kMp3 = {open_mp3, close_mp3,      mp3_channels, mp3_sample_rate, mp3_frames,
                                  mp3_read, mp3_ends_after, false,        true};

} // namespace

ZQ_PCM_MODULE_OPERATIONS(mp3, kMp3)

zq_status_t zq_mp3_source_open_stated(const char *path, void **out)
{
    return zq_pcm_source_open(&kMp3, path, true, out);
}

zq_status_t zq_mp3_source_confirm(void *object) { return zq_pcm_source_confirm(object); }

namespace {

// An ID3v2 tag, or an MPEG audio frame sync with layer III or II bits.
bool probe_mp3(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "ID3") || (head[0] == 0xFF && head[1] >= 0xF3);
}

} // namespace

const zq_format_module_t zq_mp3_module = ZQ_FORMAT_MODULE_STATED(mp3, probe_mp3);
