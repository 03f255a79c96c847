#include "audio/formats/webm/webm_source.h"

#include <cstring>

#include "audio/codecs/opus_packets.h"
#include "audio/codecs/vorbis_packets.h"
#include "audio/formats/buffered_read.h"
#include "audio/formats/module_open.h"
#include "common/alloc.h"
#include "common/platform.h"

namespace {

constexpr unsigned int kVorbisHeaders = 3; // identification, comment, setup
constexpr long kBeginningOfStream = 256;
constexpr double kRateLimit = 2147483648.0; // first rate beyond int32

zq_status_t demuxer_status(int result)
{
    return result == ZQ_NESTEGG_OUT_OF_MEMORY ? ZQ_STATUS_OUT_OF_MEMORY : ZQ_STATUS_INVALID_ARGUMENT;
}

// The first audio track coded in Vorbis or Opus.
zq_status_t choose_track(zq_webm_source_t *source)
{
    unsigned int tracks = 0;
    if (nestegg_track_count(source->demuxer, &tracks) != 0 || tracks == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    for (unsigned int i = 0; i < tracks; ++i) {
        if (nestegg_track_type(source->demuxer, i) != NESTEGG_TRACK_AUDIO) continue;
        const int codec = nestegg_track_codec_id(source->demuxer, i);
        if (codec == NESTEGG_CODEC_VORBIS || codec == NESTEGG_CODEC_OPUS) {
            source->track = i;
            source->codec = codec;
            return ZQ_STATUS_SUCCESS;
        }
    }
    return ZQ_STATUS_INVALID_ARGUMENT;
}

zq_status_t take_audio_params(zq_webm_source_t *source)
{
    nestegg_audio_params params{};
    if (nestegg_track_audio_params(source->demuxer, source->track, &params) != 0) return ZQ_STATUS_INVALID_STATE;
    // Rounded down; a rate that no int32 holds (NaN included) is refused
    // rather than converted.
    if (!(params.rate >= 0.0 && params.rate < kRateLimit)) return ZQ_STATUS_INVALID_ARGUMENT;
    source->sample_rate = static_cast<int32_t>(params.rate);
    if (params.channels > 2) return ZQ_STATUS_INVALID_ARGUMENT;
    source->channels = static_cast<int32_t>(params.channels);
    return ZQ_STATUS_SUCCESS;
}

// The three headers laced in the codec private data, then the decoder.
zq_status_t set_up_vorbis(zq_webm_source_t *source)
{
    unsigned int count = 0;
    if (nestegg_track_codec_data_count(source->demuxer, source->track, &count) != 0) return ZQ_STATUS_INVALID_STATE;
    if (count != kVorbisHeaders) return ZQ_STATUS_INVALID_ARGUMENT;
    ogg_packet *packet = source->frame_packet;
    for (unsigned int k = 0; k < kVorbisHeaders; ++k) {
        unsigned char *data = nullptr;
        size_t length = 0;
        if (nestegg_track_codec_data(source->demuxer, source->track, k, &data, &length) != 0) {
            return ZQ_STATUS_INVALID_STATE;
        }
        packet->packet = data;
        packet->bytes = static_cast<long>(length);
        packet->b_o_s = kBeginningOfStream;
        if (vorbis_synthesis_headerin(source->info, source->comment, packet) != 0) return ZQ_STATUS_INVALID_STATE;
    }
    // The fold reads as many channels as the track declares: libvorbis must
    // provide them all, and a track of 0 channels has nothing to fold.
    if (source->channels == 0 || source->info->channels < source->channels) return ZQ_STATUS_INVALID_ARGUMENT;
    if (vorbis_synthesis_init(source->dsp, source->info) != 0) return ZQ_STATUS_INVALID_STATE;
    vorbis_block_init(source->dsp, source->block);
    return ZQ_STATUS_SUCCESS;
}

// Replaces the Opus decoder by a fresh one at the track's rate and channels.
zq_status_t make_opus_decoder(zq_webm_source_t *source)
{
    return zq_opus_decoder_replace(&source->decoder, source->sample_rate, source->channels);
}

// Frame `index` of the held packet into frame_packet (data and length only).
void take_frame(zq_webm_source_t *source, unsigned int index)
{
    unsigned char *data = nullptr;
    size_t length = 0;
    nestegg_packet_data(source->packet, index, &data, &length);
    source->frame_packet->packet = data;
    source->frame_packet->bytes = static_cast<long>(length);
}

// Decodes frame_packet to mono samples at the start of pcm. Both passes use
// these decoders, so they count exactly the samples the reads deliver.
zq_status_t decode_frame(zq_webm_source_t *source, int32_t *count)
{
    if (source->codec == NESTEGG_CODEC_VORBIS) {
        return zq_vorbis_decode_packet(source->dsp, source->block, source->frame_packet, source->channels,
                                       source->pcm, count);
    }
    return zq_opus_source_decode_packet(source->decoder, source->frame_packet, source->channels, source->pcm,
                                        source->decode_buffer, count);
}

void release_packet(zq_webm_source_t *source)
{
    nestegg_free_packet(source->packet);
    source->packet = nullptr;
}

// Walks the track's frames from where the demuxer stands to the end of the
// count: those of the held packet from frame_index on, then every later
// packet's, packets of other tracks freed as they come. `frame(&count)`
// handles frame_packet. The end of the stream and a damaged file both end
// the walk (the reads stop at the same place); memory running out does not
// pass for either.
template <typename Frame>
zq_status_t walk_frames(zq_webm_source_t *source, int64_t *total, Frame frame)
{
    for (;;) {
        if (source->packet) {
            unsigned int track = 0;
            unsigned int frames = 0;
            nestegg_packet_track(source->packet, &track);
            nestegg_packet_count(source->packet, &frames);
            for (unsigned int j = source->frame_index; track == source->track && j < frames; ++j) {
                std::memset(source->frame_packet, 0, sizeof(*source->frame_packet));
                take_frame(source, j);
                int32_t count = 0;
                const zq_status_t status = frame(&count);
                if (status != ZQ_STATUS_SUCCESS) return status;
                *total += count;
                if (*total > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT; // beyond an int32 length
            }
            release_packet(source);
        }
        source->frame_index = 0;
        const int result = nestegg_read_packet(source->demuxer, &source->packet);
        if (result == ZQ_NESTEGG_OUT_OF_MEMORY) return ZQ_STATUS_OUT_OF_MEMORY;
        if (result <= 0) return ZQ_STATUS_SUCCESS;
    }
}

// The counting pass from where the demuxer stands: every frame of the track
// decoded once.
zq_status_t count_samples(zq_webm_source_t *source, int64_t *total)
{
    return walk_frames(source, total, [source](int32_t *count) {
        return decode_frame(source, count) == ZQ_STATUS_SUCCESS ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
    });
}

// What each frame gives, read from the frame alone; false when in doubt.
bool state_length(zq_webm_source_t *source, int64_t *total)
{
    long previous = 0;
    const zq_status_t status = walk_frames(source, total, [source, &previous](int32_t *count) {
        *count = 0;
        if (source->codec == NESTEGG_CODEC_VORBIS) {
            const long samples = zq_vorbis_packet_samples(source->info, source->frame_packet, &previous);
            *count = static_cast<int32_t>(samples);
            return samples >= 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
        }
        *count = zq_opus_source_packet_samples(source->frame_packet, source->sample_rate);
        return *count >= 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
    });
    return status == ZQ_STATUS_SUCCESS;
}

// Back to the start: a new demuxer on the rewound file and fresh decoders.
zq_status_t restart(zq_webm_source_t *source)
{
    std::rewind(source->file);
    release_packet(source);
    nestegg_destroy(source->demuxer);
    source->demuxer = nullptr;
    const int result = nestegg_init(&source->demuxer, source->io, nullptr, -1);
    if (result == ZQ_NESTEGG_OUT_OF_MEMORY) return ZQ_STATUS_OUT_OF_MEMORY;
    if (result != 0) return ZQ_STATUS_INVALID_STATE;
    if (source->codec == NESTEGG_CODEC_VORBIS) {
        if (vorbis_synthesis_restart(source->dsp) != 0) return ZQ_STATUS_INVALID_STATE;
    } else {
        const zq_status_t status = make_opus_decoder(source);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
    zq_mem_free(source->frame_packet);
    source->frame_packet = zq_mem_new<ogg_packet>();
    return source->frame_packet ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}

// Everything before the pass over the track: records, buffers, the demuxer,
// the track and its decoder.
zq_status_t prepare(const char *path, zq_webm_source_t *source)
{
    zq_status_t status = zq_vorbis_state_create(&source->info, &source->comment, &source->dsp, &source->block);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (!(source->frame_packet = zq_mem_new<ogg_packet>())) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!(source->pcm = zq_mem_new_array<int16_t>(ZQ_WEBM_PCM_SAMPLES))) return ZQ_STATUS_OUT_OF_MEMORY;
    if (!(source->decode_buffer = zq_mem_new_array<int16_t>(ZQ_WEBM_DECODE_SAMPLES))) return ZQ_STATUS_OUT_OF_MEMORY;

    if (!(source->file = zq_fopen(path, "rb"))) return ZQ_STATUS_IO_ERROR;
    source->io = nestegg_io{zq_webm_io_read, zq_webm_io_seek, zq_webm_io_tell, source};
    const int result = nestegg_init(&source->demuxer, source->io, nullptr, -1);
    if (result != 0) return demuxer_status(result);

    if ((status = choose_track(source)) != ZQ_STATUS_SUCCESS) return status;
    if ((status = take_audio_params(source)) != ZQ_STATUS_SUCCESS) return status;
    return source->codec == NESTEGG_CODEC_VORBIS ? set_up_vorbis(source) : make_opus_decoder(source);
}

zq_status_t finish_open(zq_webm_source_t *source, int64_t total)
{
    const zq_status_t status = restart(source);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (total == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    source->total = static_cast<int32_t>(total);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t open_source(const char *path, zq_webm_source_t *source)
{
    return zq_open_counted(path, source, prepare, count_samples, finish_open);
}

zq_status_t open_stated(const char *path, zq_webm_source_t *source)
{
    return zq_open_stated(path, source, prepare, state_length, finish_open);
}

// Replaces the held packet by the track's next one, freeing the packets of
// other tracks on the way. IO_ERROR when the packets run out or the demuxer
// fails; OUT_OF_MEMORY when memory runs out.
zq_status_t fetch_packet(zq_webm_source_t *source)
{
    release_packet(source);
    for (;;) {
        const int result = nestegg_read_packet(source->demuxer, &source->packet);
        if (result == ZQ_NESTEGG_OUT_OF_MEMORY) return ZQ_STATUS_OUT_OF_MEMORY;
        if (result <= 0) return ZQ_STATUS_IO_ERROR;
        unsigned int track = 0;
        nestegg_packet_track(source->packet, &track);
        if (track == source->track) break;
        release_packet(source);
    }
    source->frame_index = 0;
    return ZQ_STATUS_SUCCESS;
}

} // namespace

int zq_webm_io_read(void *buffer, size_t length, void *userdata)
{
    FILE *file = static_cast<zq_webm_source_t *>(userdata)->file;
    if (std::fread(buffer, 1, length, file) == length) return 1;
    return std::feof(file) ? 0 : -1;
}

int zq_webm_io_seek(int64_t offset, int whence, void *userdata)
{
    FILE *file = static_cast<zq_webm_source_t *>(userdata)->file;
    const int origin = whence == NESTEGG_SEEK_END ? SEEK_END : whence == NESTEGG_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    return zq_fseek64(file, offset, origin) == 0 ? 0 : -1;
}

int64_t zq_webm_io_tell(void *userdata) { return zq_ftell64(static_cast<zq_webm_source_t *>(userdata)->file); }

zq_status_t zq_webm_source_open(const char *path, void **out)
{
    return zq_module_open(path, out, open_source, zq_webm_source_destroy);
}

zq_status_t zq_webm_source_open_stated(const char *path, void **out)
{
    return zq_module_open(path, out, open_stated, zq_webm_source_destroy);
}

zq_status_t zq_webm_source_confirm(void *object) { return zq_confirm_stated(object, count_samples); }

void zq_webm_source_destroy(void *object)
{
    auto *source = static_cast<zq_webm_source_t *>(object);
    if (!source) return;
    nestegg_free_packet(source->packet);
    nestegg_destroy(source->demuxer);
    if (source->decoder) opus_decoder_destroy(source->decoder);
    zq_vorbis_state_free(source->info, source->comment, source->dsp, source->block);
    zq_mem_free(source->pcm);
    zq_mem_free(source->decode_buffer);
    zq_mem_free(source->frame_packet);
    if (source->file) std::fclose(source->file);
    zq_mem_free(source);
}

int zq_webm_source_length(void *object) { return static_cast<zq_webm_source_t *>(object)->total; }

int zq_webm_source_channels(void *object) { return static_cast<zq_webm_source_t *>(object)->channels; }

int zq_webm_source_sample_rate(void *object) { return static_cast<zq_webm_source_t *>(object)->sample_rate; }

zq_status_t zq_webm_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_webm_source_t *>(object);
    const zq_status_t status = zq_buffered_read(source, n, out, [](zq_webm_source_t *s, int32_t *count) {
        unsigned int frames = 0;
        const bool has_frame =
            s->packet && nestegg_packet_count(s->packet, &frames) == 0 && s->frame_index < frames;
        if (!has_frame) return fetch_packet(s);
        take_frame(s, s->frame_index);
        const zq_status_t decoded = decode_frame(s, count);
        if (decoded == ZQ_STATUS_SUCCESS) ++s->frame_index;
        return zq_note_decode(s, decoded, *count);
    });
    return source->stated ? zq_stated_status(status) : status;
}

namespace {

// EBML header written with one-byte element sizes: DocType at 24.
bool probe_webm(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char * /*path*/)
{
    return head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3 && zq_head_has(head, 24, "webm");
}

} // namespace

const zq_format_module_t zq_webm_module = ZQ_FORMAT_MODULE_STATED(webm, probe_webm);
