#include "audio/formats/pcm/mp3_source.h"

#include "audio/formats/pcm/pcm_module_common.h"
#include "common/alloc.h"

namespace {

// Opens the file; the length is counted by decoding the whole stream, or,
// with `stated`, taken from the stream's Xing/Info or VBRI header, failing
// when there is none.
zq_status_t open_mp3(const char *path, bool stated, void **out)
{
    *out = nullptr;
    auto *source = zq_mem_new<zq_mp3_source_t>();
    if (!source) return ZQ_STATUS_OUT_OF_MEMORY;
    source->mp3 = zq_mem_new<drmp3>();
    if (!source->mp3) {
        zq_mem_free(source);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    if (!drmp3_init_file(source->mp3, path, nullptr)) {
        // A failed init leaves nothing open: no drmp3_uninit.
        zq_mem_free(source->mp3);
        zq_mem_free(source);
        return ZQ_STATUS_IO_ERROR;
    }
    zq_status_t status = ZQ_STATUS_SUCCESS;
    // Channels first, so a file that is refused is not decoded.
    if (source->mp3->channels == 2) {
        source->stereo_buffer = zq_mem_new_array<int16_t>(2 * zq_stereo_block_frames);
        if (!source->stereo_buffer) status = ZQ_STATUS_OUT_OF_MEMORY;
    } else if (source->mp3->channels != 1) {
        status = ZQ_STATUS_INVALID_ARGUMENT;
    }
    if (status == ZQ_STATUS_SUCCESS) {
        source->stated = stated;
        source->total_frames =
            stated ? zq_drmp3_stated_pcm_frame_count(source->mp3) : drmp3_get_pcm_frame_count(source->mp3);
        if (source->total_frames == 0 || !zq_pcm_length_fits(source->total_frames))
            status = ZQ_STATUS_INVALID_ARGUMENT;
    }
    if (status != ZQ_STATUS_SUCCESS) {
        zq_mp3_source_destroy(source);
        return status;
    }
    *out = source;
    return ZQ_STATUS_SUCCESS;
}

} // namespace

zq_status_t zq_mp3_source_open(const char *path, void **out) { return open_mp3(path, false, out); }

zq_status_t zq_mp3_source_open_stated(const char *path, void **out) { return open_mp3(path, true, out); }

zq_status_t zq_mp3_source_confirm(void *object)
{
    auto *source = static_cast<zq_mp3_source_t *>(object);
    if (!source->stated) return ZQ_STATUS_SUCCESS;
    // Counting would decode the same frames the reads did and stop where
    // this stream stops: the stated length holds when the stream has all of
    // it (the converter may leave the last few frames unread) and nothing
    // follows.
    return zq_drmp3_ends_after(source->mp3, source->total_frames) ? ZQ_STATUS_SUCCESS : ZQ_STATUS_IO_ERROR;
}

void zq_mp3_source_destroy(void *object)
{
    auto *source = static_cast<zq_mp3_source_t *>(object);
    if (!source) return;
    zq_mem_free(source->stereo_buffer);
    if (source->mp3) {
        drmp3_uninit(source->mp3);
        zq_mem_free(source->mp3);
    }
    zq_mem_free(source);
}

int zq_mp3_source_length(void *object)
{
    return static_cast<int>(static_cast<zq_mp3_source_t *>(object)->total_frames);
}

int zq_mp3_source_channels(void *object)
{
    return static_cast<int>(static_cast<zq_mp3_source_t *>(object)->mp3->channels);
}

int zq_mp3_source_sample_rate(void *object)
{
    return static_cast<int>(static_cast<zq_mp3_source_t *>(object)->mp3->sampleRate);
}

zq_status_t zq_mp3_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_mp3_source_t *>(object);
    return zq_pcm_module_read(source->mp3, drmp3_read_pcm_frames_s16, source->stereo_buffer, n, out);
}

namespace {

// An ID3v2 tag, or an MPEG audio frame sync with layer III or II bits.
bool probe_mp3(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "ID3") || (head[0] == 0xFF && head[1] >= 0xF3);
}

} // namespace

const zq_format_module_t zq_mp3_module = ZQ_FORMAT_MODULE_STATED(mp3, probe_mp3);
