#include "audio/formats/ogg/vorbis_source.h"

#include <cstring>

#include "audio/formats/module_open.h"
#include "audio/formats/ogg/ogg_module_common.h"
#include "common/alloc.h"
#include "common/log.h"

namespace {

constexpr int64_t kHeaderPackets = 3; // identification, comment, setup
constexpr const char *kChainWarning =
    "Supplied audio file changes its sample rate or channel count part way; the audio after the change is left out";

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
        const zq_status_t status = zq_vorbis_synthesize(source->dsp, source->block, source->packet, &samples);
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
    status = zq_vorbis_state_create(&source->info, &source->comment, &source->dsp, &source->block);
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
    if (chain.ended) zq_log_warning(kChainWarning);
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
        return zq_note_decode(s, placed, *count);
    });
    return source->stated ? zq_stated_status(status) : status;
}

namespace {

// First packet of a first Ogg page with a one-entry segment table.
bool probe_vorbis(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "OggS") && zq_head_has(head, 29, "vorbis");
}

} // namespace

const zq_format_module_t zq_vorbis_module = ZQ_FORMAT_MODULE_STATED(vorbis, probe_vorbis);
