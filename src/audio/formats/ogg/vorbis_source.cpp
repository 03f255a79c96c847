#include "audio/formats/ogg/vorbis_source.h"

#include <cmath>
#include <cstring>

#include "audio/codecs/downmix.h"
#include "audio/formats/module_open.h"
#include "audio/formats/ogg/ogg_module_common.h"
#include "common/alloc.h"

namespace {

constexpr int64_t kHeaderPackets = 3; // identification, comment, setup
constexpr int32_t kFoldChunk = 256;   // stereo samples folded at a time

bool is_vorbis_header(const ogg_packet *packet) { return zq_ogg_packet_has(packet, 1, "vorbis"); }

// The three header packets that open the stream: each must carry the Vorbis
// magic, the first must be the identification header, and libvorbis must
// take each.
zq_status_t take_header(zq_vorbis_source_t *source, int64_t index)
{
    ogg_packet *packet = source->packet;
    if (!is_vorbis_header(packet)) return ZQ_STATUS_INVALID_ARGUMENT;
    if (index == 0 && vorbis_synthesis_idheader(packet) == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    return vorbis_synthesis_headerin(source->info, source->comment, packet) == 0 ? ZQ_STATUS_SUCCESS
                                                                                 : ZQ_STATUS_INVALID_STATE;
}

// Feeds one audio packet to the decoder; *samples receives how many it
// completes (left unread in the decoder).
zq_status_t synthesize(vorbis_dsp_state *dsp, vorbis_block *block, ogg_packet *packet, int *samples)
{
    if (vorbis_synthesis(block, packet) != 0) return ZQ_STATUS_INVALID_STATE;
    if (vorbis_synthesis_blockin(dsp, block) != 0) return ZQ_STATUS_INVALID_STATE;
    *samples = vorbis_synthesis_pcmout(dsp, nullptr);
    // A conforming decoder never completes more than one block's worth.
    return *samples <= ZQ_VORBIS_PACKET_SAMPLES ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
}

// The counting pass: every audio packet decoded once, its samples counted
// and consumed.
zq_status_t count_samples(zq_vorbis_source_t *source, int64_t *total)
{
    int64_t index = 0; // every packet taken, headers included
    bool decoder_ready = false;
    for (;;) {
        const zq_status_t page = zq_ogg_reader_next_page(source->reader);
        // The end of the file ends the count, and so does a page the reader
        // refuses (the reads stop at the same page). Memory running out must
        // not pass for the end of the file.
        if (page == ZQ_STATUS_OUT_OF_MEMORY) return page;
        if (page != ZQ_STATUS_SUCCESS) return ZQ_STATUS_SUCCESS;
        for (; zq_ogg_take_packet(source->reader, source->packet) == 1; ++index) {
            if (index < kHeaderPackets) {
                const zq_status_t status = take_header(source, index);
                if (status != ZQ_STATUS_SUCCESS) return status;
                continue;
            }
            if (is_vorbis_header(source->packet)) continue; // a further chained stream's headers
            if (index == kHeaderPackets) {
                if (vorbis_synthesis_init(source->dsp, source->info) != 0) return ZQ_STATUS_INVALID_STATE;
                vorbis_block_init(source->dsp, source->block);
                decoder_ready = true;
            }
            // A header packet in fourth place leaves the decoder without
            // set-up: its first audio packet cannot be decoded.
            if (!decoder_ready) return ZQ_STATUS_INVALID_STATE;
            int samples = 0;
            const zq_status_t status = synthesize(source->dsp, source->block, source->packet, &samples);
            if (status != ZQ_STATUS_SUCCESS) return status;
            if (samples > 0) vorbis_synthesis_read(source->dsp, samples);
            *total += samples;
            if (!zq_ogg_length_fits(*total)) return ZQ_STATUS_INVALID_ARGUMENT;
        }
    }
}

zq_status_t open_source(const char *path, zq_vorbis_source_t *source)
{
    zq_status_t status = zq_ogg_reader_open(path, &source->reader);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (!(source->packet = zq_mem_new<ogg_packet>())) return ZQ_STATUS_OUT_OF_MEMORY;
    status = zq_vorbis_state_new(&source->info, &source->comment, &source->dsp, &source->block);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (!(source->pcm = zq_mem_new_array<int16_t>(ZQ_VORBIS_PACKET_SAMPLES))) return ZQ_STATUS_OUT_OF_MEMORY;

    int64_t total = 0;
    status = count_samples(source, &total);
    if (status != ZQ_STATUS_SUCCESS) return status;
    // A 6-channel file is decoded through the whole pass, then refused.
    source->channels = source->info->channels;
    if (source->channels > 2 || source->info->rate > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
    source->sample_rate = static_cast<int32_t>(source->info->rate);
    std::memset(source->packet, 0, sizeof(*source->packet));
    if (zq_ogg_reader_rewind(source->reader) != ZQ_STATUS_SUCCESS) return ZQ_STATUS_INVALID_STATE;
    // Fails when no audio packet ever set the decoder up.
    if (vorbis_synthesis_restart(source->dsp) != 0) return ZQ_STATUS_INVALID_STATE;
    if (total == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    source->total = static_cast<int32_t>(total);
    return ZQ_STATUS_SUCCESS;
}

} // namespace

int16_t zq_vorbis_sample_to_s16(float x)
{
    const float scaled = std::roundf(x * 32767.0f);
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return static_cast<int16_t>(scaled);
}

zq_status_t zq_vorbis_state_new(vorbis_info **info, vorbis_comment **comment, vorbis_dsp_state **dsp,
                                vorbis_block **block)
{
    if (!(*info = zq_mem_new<vorbis_info>())) return ZQ_STATUS_OUT_OF_MEMORY;
    vorbis_info_init(*info);
    if (!(*comment = zq_mem_new<vorbis_comment>())) return ZQ_STATUS_OUT_OF_MEMORY;
    vorbis_comment_init(*comment);
    if (!(*dsp = zq_mem_new<vorbis_dsp_state>())) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!(*block = zq_mem_new<vorbis_block>())) return ZQ_STATUS_OUT_OF_MEMORY;
    return ZQ_STATUS_SUCCESS;
}

void zq_vorbis_state_free(vorbis_info *info, vorbis_comment *comment, vorbis_dsp_state *dsp, vorbis_block *block)
{
    if (block) {
        vorbis_block_clear(block);
        zq_mem_free(block);
    }
    if (dsp) {
        vorbis_dsp_clear(dsp);
        zq_mem_free(dsp);
    }
    if (comment) {
        vorbis_comment_clear(comment);
        zq_mem_free(comment);
    }
    if (info) {
        vorbis_info_clear(info);
        zq_mem_free(info);
    }
}

zq_status_t zq_vorbis_decode_packet(vorbis_dsp_state *dsp, vorbis_block *block, ogg_packet *packet,
                                    int32_t channels, int16_t *out, int32_t *count)
{
    int samples = 0;
    const zq_status_t status = synthesize(dsp, block, packet, &samples);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (samples <= 0) {
        *count = 0;
        return ZQ_STATUS_SUCCESS;
    }
    float **channel_pcm = nullptr;
    vorbis_synthesis_pcmout(dsp, &channel_pcm);
    vorbis_synthesis_read(dsp, samples); // the buffers stay valid until the next packet
    if (channels == 1) {
        for (int i = 0; i < samples; ++i) out[i] = zq_vorbis_sample_to_s16(channel_pcm[0][i]);
    } else {
        float folded[kFoldChunk];
        for (int start = 0; start < samples; start += kFoldChunk) {
            const int n = samples - start < kFoldChunk ? samples - start : kFoldChunk;
            zq_downmix_f32(folded, channel_pcm[0] + start, channel_pcm[1] + start, n);
            for (int i = 0; i < n; ++i) out[start + i] = zq_vorbis_sample_to_s16(folded[i]);
        }
    }
    *count = samples;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_vorbis_source_open(const char *path, void **out)
{
    return zq_module_open(path, out, open_source, zq_vorbis_source_destroy);
}

void zq_vorbis_source_destroy(void *object)
{
    auto *source = static_cast<zq_vorbis_source_t *>(object);
    if (!source) return;
    zq_ogg_reader_delete(source->reader);
    zq_mem_free(source->packet);
    zq_vorbis_state_free(source->info, source->comment, source->dsp, source->block);
    zq_mem_free(source->pcm);
    zq_mem_free(source);
}

int zq_vorbis_source_length(void *object) { return static_cast<zq_vorbis_source_t *>(object)->total; }

int zq_vorbis_source_channels(void *object) { return static_cast<zq_vorbis_source_t *>(object)->channels; }

int zq_vorbis_source_sample_rate(void *object) { return static_cast<zq_vorbis_source_t *>(object)->sample_rate; }

zq_status_t zq_vorbis_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_vorbis_source_t *>(object);
    return zq_ogg_module_read(source, n, out, [](zq_vorbis_source_t *s, int32_t *count) {
        // The header packets come again after the rewind.
        if (is_vorbis_header(s->packet)) {
            *count = 0;
            return ZQ_STATUS_SUCCESS;
        }
        return zq_vorbis_decode_packet(s->dsp, s->block, s->packet, s->channels, s->pcm, count);
    });
}
