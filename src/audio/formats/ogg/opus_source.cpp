#include "audio/formats/ogg/opus_source.h"

#include <cstring>

#include "audio/formats/module_open.h"
#include "audio/formats/ogg/ogg_module_common.h"
#include "common/alloc.h"

namespace {

constexpr int32_t kOpusHeadMinBytes = 16; // through the input sample rate at bytes 12-15
constexpr int32_t kOpusMaxRate = 48000;

// Every packet that begins with "Opus" is a header; the identification
// header continues with the letter H.
bool is_opus_header(const ogg_packet *packet) { return zq_ogg_packet_has(packet, 0, "Opus"); }
bool is_identification_header(const ogg_packet *packet) { return zq_ogg_packet_has(packet, 0, "OpusH"); }

uint32_t read_le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}


// Replaces the decoder by a fresh one at the source's rate and channel count.
zq_status_t make_decoder(zq_opus_source_t *source)
{
    return zq_opus_decoder_replace(&source->decoder, source->sample_rate, source->channels);
}

// Takes the rate and channel count of an identification header and makes
// the decoder for them.
zq_status_t take_identification_header(zq_opus_source_t *source)
{
    const ogg_packet *packet = source->packet;
    if (packet->bytes < kOpusHeadMinBytes) return ZQ_STATUS_INVALID_ARGUMENT;
    source->channels = packet->packet[9];
    source->sample_rate = static_cast<int32_t>(read_le32(packet->packet + 12));
    if (source->channels > 2) return ZQ_STATUS_INVALID_ARGUMENT;
    return make_decoder(source);
}

// Walks the packets from where the reader stands to the end of the count:
// those left on the current page, then page by page. Identification headers
// go to `identification()`, the comment header is passed over, and `audio()`
// gives the duration of each audio packet, at 48 kHz, added to
// *duration_48k. The end of the file ends the walk, and so does a page the
// reader refuses (the reads stop at the same page); memory running out must
// not pass for the end.
//
// A chained file may change the decoding rate at each identification
// header, while the reads decode every chain at the last header's rate, so
// durations are summed at 48 kHz (every rate libopus takes divides it, and
// every packet lasts a multiple of 2.5 ms) and converted once the last rate
// is known.
template <typename Identification, typename Audio>
zq_status_t walk_packets(zq_opus_source_t *source, int64_t *duration_48k, Identification identification, Audio audio)
{
    for (;;) {
        while (zq_ogg_take_packet(source->reader, source->packet) == 1) {
            if (is_identification_header(source->packet)) {
                const zq_status_t status = identification();
                if (status != ZQ_STATUS_SUCCESS) return status;
                continue;
            }
            if (is_opus_header(source->packet)) continue; // the comment header
            // Audio before any identification header has no decoder to go to.
            if (!source->decoder) return ZQ_STATUS_INVALID_STATE;
            int samples = 0;
            const zq_status_t status = audio(&samples);
            if (status != ZQ_STATUS_SUCCESS) return status;
            *duration_48k += static_cast<int64_t>(samples) * (kOpusMaxRate / source->sample_rate);
            // Past this no rate brings the length back into an int32.
            if (!zq_ogg_length_fits(*duration_48k / (kOpusMaxRate / 8000))) return ZQ_STATUS_INVALID_ARGUMENT;
        }
        const zq_status_t page = zq_ogg_reader_next_page(source->reader);
        if (page == ZQ_STATUS_OUT_OF_MEMORY) return page;
        if (page != ZQ_STATUS_SUCCESS) return ZQ_STATUS_SUCCESS;
    }
}

// One audio packet decoded as the counting pass decodes it.
zq_status_t decode_to_count(zq_opus_source_t *source, int *samples)
{
    *samples = zq_opus_decode_interleaved(source->decoder, source->packet, source->decode_buffer);
    return *samples < 0 ? ZQ_STATUS_INVALID_STATE : ZQ_STATUS_SUCCESS;
}

// The counting pass from where the reader stands: every audio packet decoded
// once, every identification header replacing the decoder.
zq_status_t count_duration_48k(zq_opus_source_t *source, int64_t *duration_48k)
{
    return walk_packets(
        source, duration_48k, [source] { return take_identification_header(source); },
        [source](int *samples) { return decode_to_count(source, samples); });
}

// The durations the packets' TOC bytes give, for a file of one
// identification header; false when in doubt.
bool state_duration_48k(zq_opus_source_t *source, int64_t *duration_48k)
{
    int headers = 0;
    const zq_status_t status = walk_packets(
        source, duration_48k,
        [source, &headers] {
            return ++headers == 1 ? take_identification_header(source) : ZQ_STATUS_INVALID_STATE;
        },
        [source](int *samples) {
            *samples = zq_opus_source_packet_samples(source->packet, source->sample_rate);
            return *samples >= 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
        });
    return status == ZQ_STATUS_SUCCESS && headers == 1;
}

zq_status_t allocate(const char *path, zq_opus_source_t *source)
{
    const zq_status_t status = zq_ogg_reader_open(path, &source->reader);
    if (status != ZQ_STATUS_SUCCESS) return status;
    source->packet = zq_mem_new<ogg_packet>();
    source->pcm = zq_mem_new_array<int16_t>(ZQ_OPUS_MAX_PACKET_SAMPLES);
    source->decode_buffer = zq_mem_new_array<int16_t>(2 * ZQ_OPUS_MAX_PACKET_SAMPLES);
    return source->packet && source->pcm && source->decode_buffer ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

// After the pass over the file: back to the start with a fresh decoder.
zq_status_t finish_open(zq_opus_source_t *source, int64_t duration_48k)
{
    std::memset(source->packet, 0, sizeof(*source->packet));
    if (zq_ogg_reader_rewind(source->reader) != ZQ_STATUS_SUCCESS) return ZQ_STATUS_INVALID_STATE;
    // The reads decode every chain with one decoder of the last header. A
    // file without an identification header fails here, its rate being 0.
    const zq_status_t status = make_decoder(source);
    if (status != ZQ_STATUS_SUCCESS) return status;
    const int64_t total = duration_48k / (kOpusMaxRate / source->sample_rate);
    if (total == 0 || !zq_ogg_length_fits(total)) return ZQ_STATUS_INVALID_ARGUMENT;
    source->total = static_cast<int32_t>(total);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t open_source(const char *path, zq_opus_source_t *source)
{
    return zq_open_counted(path, source, allocate, count_duration_48k, finish_open);
}

zq_status_t open_stated(const char *path, zq_opus_source_t *source)
{
    return zq_open_stated(path, source, allocate, state_duration_48k, finish_open);
}

// The rest of a stated object's stream, decoded as the counting pass does,
// in samples at the file's rate. A further identification header would
// replace the decoder while counting: the stated walk refused such files,
// and so does this one.
zq_status_t count_rest(zq_opus_source_t *source, int64_t *rest)
{
    int64_t rest_48k = 0;
    const zq_status_t status = walk_packets(
        source, &rest_48k, [] { return ZQ_STATUS_INVALID_STATE; },
        [source](int *samples) { return decode_to_count(source, samples); });
    *rest = rest_48k / (kOpusMaxRate / source->sample_rate);
    return status;
}

} // namespace

zq_status_t zq_opus_source_open(const char *path, void **out)
{
    return zq_module_open(path, out, open_source, zq_opus_source_destroy);
}

zq_status_t zq_opus_source_open_stated(const char *path, void **out)
{
    return zq_module_open(path, out, open_stated, zq_opus_source_destroy);
}

zq_status_t zq_opus_source_confirm(void *object) { return zq_confirm_stated(object, count_rest); }

void zq_opus_source_destroy(void *object)
{
    auto *source = static_cast<zq_opus_source_t *>(object);
    if (!source) return;
    zq_ogg_reader_delete(source->reader);
    zq_mem_free(source->packet);
    if (source->decoder) opus_decoder_destroy(source->decoder);
    zq_mem_free(source->pcm);
    zq_mem_free(source->decode_buffer);
    zq_mem_free(source);
}

int zq_opus_source_length(void *object) { return static_cast<zq_opus_source_t *>(object)->total; }

int zq_opus_source_channels(void *object) { return static_cast<zq_opus_source_t *>(object)->channels; }

int zq_opus_source_sample_rate(void *object) { return static_cast<zq_opus_source_t *>(object)->sample_rate; }




zq_status_t zq_opus_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_opus_source_t *>(object);
    const zq_status_t status = zq_ogg_module_read(source, n, out, [](zq_opus_source_t *s, int32_t *count) {
        // The header packets come again after the rewind.
        if (is_opus_header(s->packet)) return ZQ_STATUS_SUCCESS;
        const zq_status_t decoded =
            zq_opus_source_decode_packet(s->decoder, s->packet, s->channels, s->pcm, s->decode_buffer, count);
        return zq_note_decode(s, decoded, *count);
    });
    return source->stated ? zq_stated_status(status) : status;
}

namespace {

// First packet of a first Ogg page with a one-entry segment table.
bool probe_opus(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return zq_head_has(head, 0, "OggS") && zq_head_has(head, 28, "Opus");
}

} // namespace

const zq_format_module_t zq_opus_module = ZQ_FORMAT_MODULE_STATED(opus, probe_opus);
