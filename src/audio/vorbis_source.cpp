#include "audio/vorbis_source.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/downmix.h"
#include "audio/module_open.h"
#include "audio/ogg_module_common.h"
#include "common/alloc.h"
#include "common/log.h"

namespace {

constexpr int64_t kHeaderPackets = 3; // identification, comment, setup
constexpr int32_t kFoldChunk = 256;   // stereo samples folded at a time
constexpr const char *kChainWarning = "\x1b[33m [WARN] Supplied audio file changes its sample rate or channel "
                                      "count part way; the audio after the change is left out\x1b[0m\n";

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

// The next page into the reader. A beginning-of-stream page starts a new
// chain: the reader has dropped what was left of the previous stream, so
// the next packet taken is the new chain's first.
zq_status_t next_page(zq_vorbis_source_t *source)
{
    const zq_status_t status = zq_ogg_reader_next_page(source->reader);
    if (status == ZQ_STATUS_SUCCESS && ogg_page_bos(source->reader->page)) source->chain.begins = true;
    return status;
}

// Empties the decoder records for the headers of a new chain.
void reset_decoder(zq_vorbis_source_t *source)
{
    vorbis_block_clear(source->block);
    vorbis_dsp_clear(source->dsp);
    vorbis_comment_clear(source->comment);
    vorbis_info_clear(source->info);
    vorbis_info_init(source->info);
    vorbis_comment_init(source->comment);
}

enum class PacketKind { header, audio, end };

// Places the packet just taken in its chain: the chain's three headers set
// the decoder up (checked as the file's first three are), later header
// packets are passed over, and audio needs the chain's own set-up. `end` for
// the identification header of a chain at another rate or channel count than
// the first, and for everything after it.
zq_status_t place_packet(zq_vorbis_source_t *source, PacketKind *kind)
{
    zq_vorbis_chain_t &chain = source->chain;
    *kind = PacketKind::end;
    if (chain.ended) return ZQ_STATUS_SUCCESS;
    if (chain.begins) {
        chain.begins = false;
        chain.packets = 0;
        chain.decoder_ready = false;
        ++chain.count;
        reset_decoder(source);
    }
    const int64_t index = chain.packets++;
    *kind = PacketKind::header;
    if (index < kHeaderPackets) {
        const zq_status_t status = take_header(source, index);
        if (status != ZQ_STATUS_SUCCESS || index != 0) return status;
        if (chain.count <= 1) {
            chain.first_rate = source->info->rate;
            chain.first_channels = source->info->channels;
        } else if (source->info->rate != chain.first_rate || source->info->channels != chain.first_channels) {
            chain.ended = true;
            *kind = PacketKind::end;
        }
        return ZQ_STATUS_SUCCESS;
    }
    if (is_vorbis_header(source->packet)) return ZQ_STATUS_SUCCESS;
    if (index == kHeaderPackets) {
        if (vorbis_synthesis_init(source->dsp, source->info) != 0) return ZQ_STATUS_INVALID_STATE;
        vorbis_block_init(source->dsp, source->block);
        chain.decoder_ready = true;
        chain.any_decoder = true;
    }
    // A header packet in fourth place leaves the chain without a decoder:
    // its first audio packet cannot be decoded.
    if (!chain.decoder_ready) return ZQ_STATUS_INVALID_STATE;
    *kind = PacketKind::audio;
    return ZQ_STATUS_SUCCESS;
}

// Walks the packets from where the reader stands to the end of the count:
// those left on the current page, then page by page. The chains' headers set
// the decoder up, and `audio()` handles each audio packet. The end of the
// file ends the walk, and so does a page the reader refuses (the reads stop
// at the same page); memory running out must not pass for the end.
template <typename Audio>
zq_status_t walk_packets(zq_vorbis_source_t *source, Audio audio)
{
    for (;;) {
        while (zq_ogg_take_packet(source->reader, source->packet) == 1) {
            PacketKind kind = PacketKind::end;
            zq_status_t status = place_packet(source, &kind);
            if (status != ZQ_STATUS_SUCCESS) return status;
            if (kind == PacketKind::end) return ZQ_STATUS_SUCCESS;
            if (kind == PacketKind::header) continue;
            if ((status = audio()) != ZQ_STATUS_SUCCESS) return status;
        }
        const zq_status_t page = next_page(source);
        if (page == ZQ_STATUS_OUT_OF_MEMORY) return page;
        if (page != ZQ_STATUS_SUCCESS) return ZQ_STATUS_SUCCESS;
    }
}

// The counting pass from where the reader stands: every audio packet decoded
// once, its samples counted and consumed.
zq_status_t count_samples(zq_vorbis_source_t *source, int64_t *total)
{
    return walk_packets(source, [source, total] {
        int samples = 0;
        const zq_status_t status = synthesize(source->dsp, source->block, source->packet, &samples);
        if (status != ZQ_STATUS_SUCCESS) return status;
        if (samples > 0) vorbis_synthesis_read(source->dsp, samples);
        *total += samples;
        return zq_ogg_length_fits(*total) ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
    });
}

// The length a one-chain stream states: the granule position of the last
// page that gives one. It must not exceed what the blocks can complete
// (zq_vorbis_packet_samples), so a damaged position never asks for more
// samples than decoding could give. False when in doubt.
bool state_length(zq_vorbis_source_t *source, int64_t *length)
{
    int64_t granule = -1;
    int64_t completed = 0;
    long previous = 0;
    const zq_status_t status = walk_packets(source, [source, &granule, &completed, &previous] {
        const long samples = zq_vorbis_packet_samples(source->info, source->packet, &previous);
        if (samples < 0) return ZQ_STATUS_INVALID_STATE;
        completed += samples;
        if (source->packet->granulepos >= 0) granule = source->packet->granulepos;
        return ZQ_STATUS_SUCCESS;
    });
    const zq_vorbis_chain_t &chain = source->chain;
    if (status != ZQ_STATUS_SUCCESS || chain.count != 1 || chain.ended || !chain.any_decoder) return false;
    if (granule <= 0 || granule > completed || !zq_ogg_length_fits(granule)) return false;
    *length = granule;
    return true;
}

zq_status_t allocate(const char *path, zq_vorbis_source_t *source)
{
    zq_status_t status = zq_ogg_reader_open(path, &source->reader);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (!(source->packet = zq_mem_new<ogg_packet>())) return ZQ_STATUS_OUT_OF_MEMORY;
    status = zq_vorbis_state_new(&source->info, &source->comment, &source->dsp, &source->block);
    if (status != ZQ_STATUS_SUCCESS) return status;
    return (source->pcm = zq_mem_new_array<int16_t>(ZQ_VORBIS_PACKET_SAMPLES)) ? ZQ_STATUS_SUCCESS
                                                                               : ZQ_STATUS_OUT_OF_MEMORY;
}

// After the pass over the file: the first chain's rate and channels, and
// back to the start, where the reads set each chain up again.
zq_status_t finish_open(zq_vorbis_source_t *source, int64_t total)
{
    // A 6-channel file is decoded through the whole pass, then refused.
    const zq_vorbis_chain_t chain = source->chain;
    if (chain.first_channels > 2 || chain.first_rate > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
    source->channels = chain.first_channels;
    source->sample_rate = static_cast<int32_t>(chain.first_rate);
    std::memset(source->packet, 0, sizeof(*source->packet));
    if (zq_ogg_reader_rewind(source->reader) != ZQ_STATUS_SUCCESS) return ZQ_STATUS_INVALID_STATE;
    source->chain = zq_vorbis_chain_t{};
    if (!chain.any_decoder) return ZQ_STATUS_INVALID_STATE; // no audio packet ever set a decoder up
    if (total == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    source->total = static_cast<int32_t>(total);
    if (chain.ended) zq_log("%s", kChainWarning);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t open_source(const char *path, zq_vorbis_source_t *source)
{
    return zq_open_counted(path, source, allocate, count_samples, finish_open);
}

zq_status_t open_stated(const char *path, zq_vorbis_source_t *source)
{
    return zq_open_stated(path, source, allocate, state_length, finish_open);
}

// The rest of a stated object's stream, counted; the stated walk took only
// files of one chain.
zq_status_t count_rest(zq_vorbis_source_t *source, int64_t *rest)
{
    const zq_status_t status = count_samples(source, rest);
    if (status != ZQ_STATUS_SUCCESS) return status;
    return source->chain.count == 1 && !source->chain.ended ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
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

long zq_vorbis_packet_samples(vorbis_info *info, ogg_packet *packet, long *previous)
{
    const long size = vorbis_packet_blocksize(info, packet);
    if (size <= 0) return -1;
    const long samples = *previous > 0 ? *previous / 4 + size / 4 : 0;
    *previous = size;
    return samples;
}

void zq_vorbis_samples_to_s16(const float *in, int16_t *out, int32_t n)
{
    int32_t i = 0;
#if defined(__SSE2__)
    // Eight at a time, in two vectors of four: NaN cleared to 0, the product
    // held within +-40000, truncated, and moved one away from zero when the
    // part cut off is a half or more (roundf; y - t is exact there), then
    // narrowed with saturation, which is the clamp.
    const __m128 scale = _mm_set1_ps(32767.0f);
    const __m128 high = _mm_set1_ps(40000.0f);
    const __m128 low = _mm_set1_ps(-40000.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 minus_half = _mm_set1_ps(-0.5f);
    for (; i + 8 <= n; i += 8) {
        __m128i words[2];
        for (int k = 0; k < 2; ++k) {
            __m128 y = _mm_mul_ps(_mm_loadu_ps(in + i + 4 * k), scale);
            y = _mm_and_ps(y, _mm_cmpord_ps(y, y));
            y = _mm_max_ps(_mm_min_ps(y, high), low);
            __m128i t = _mm_cvttps_epi32(y);
            const __m128 cut = _mm_sub_ps(y, _mm_cvtepi32_ps(t));
            t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(cut, half)));
            t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmple_ps(cut, minus_half)));
            words[k] = t;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(words[0], words[1]));
    }
#endif
    for (; i < n; ++i) out[i] = zq_vorbis_sample_to_s16(in[i]);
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
        zq_vorbis_samples_to_s16(channel_pcm[0], out, samples);
    } else {
        float folded[kFoldChunk];
        for (int start = 0; start < samples; start += kFoldChunk) {
            const int n = samples - start < kFoldChunk ? samples - start : kFoldChunk;
            zq_downmix_f32(folded, channel_pcm[0] + start, channel_pcm[1] + start, n);
            zq_vorbis_samples_to_s16(folded, out + start, n);
        }
    }
    *count = samples;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_vorbis_source_open(const char *path, void **out)
{
    return zq_module_open(path, out, open_source, zq_vorbis_source_destroy);
}

zq_status_t zq_vorbis_source_open_stated(const char *path, void **out)
{
    return zq_module_open(path, out, open_stated, zq_vorbis_source_destroy);
}

zq_status_t zq_vorbis_source_confirm(void *object) { return zq_confirm_stated(object, count_rest); }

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
    const zq_status_t status = zq_buffered_read(source, n, out, [](zq_vorbis_source_t *s, int32_t *count) {
        if (zq_ogg_take_packet(s->reader, s->packet) != 1) return next_page(s);
        PacketKind kind = PacketKind::end;
        zq_status_t placed = place_packet(s, &kind);
        if (placed != ZQ_STATUS_SUCCESS) return placed;
        if (kind == PacketKind::end) return ZQ_STATUS_IO_ERROR; // no audio after a chain that ends it
        if (kind == PacketKind::header) return ZQ_STATUS_SUCCESS;
        placed = zq_vorbis_decode_packet(s->dsp, s->block, s->packet, s->channels, s->pcm, count);
        s->decoded += *count;
        return placed;
    });
    return source->stated ? zq_stated_status(status) : status;
}
