#include "audio/formats/mp4/mp4_source.h"

#include <algorithm>
#include <cstring>

#include "audio/codecs/aac_decoder.h"
#include "audio/codecs/amr_decoder.h"
#include "audio/compat/amrnb/amrnb_storage.h"
#include "audio/formats/module_open.h"
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_samples.h"
#include "common/alloc.h"
#include "common/log.h"
#include "common/platform.h"

namespace {

constexpr const char *kDurationWarning =
    "Supplied audio file has a media duration discrepancy which may result in inaccurate timing info";

// Seeks to a sample's offset plus `skip` bytes; false past the reach of a
// signed 64-bit position or when the stream refuses. Reading on from where
// the last read ended needs no seek: samples usually follow each other.
bool seek_into(zq_mp4_source_t *source, const zq_mp4_sample_t &sample, uint64_t skip)
{
    if (sample.offset > static_cast<uint64_t>(INT64_MAX) - skip) return false;
    const int64_t target = static_cast<int64_t>(sample.offset + skip);
    if (target == source->file_position) return true;
    source->file_position = -1;
    if (zq_fseek64(source->file, target, SEEK_SET) != 0) return false;
    source->file_position = target;
    return true;
}

// Reads n bytes at the tracked position; false when the file holds fewer.
bool read_at_position(zq_mp4_source_t *source, void *dst, size_t n)
{
    if (std::fread(dst, 1, n, source->file) != n) {
        source->file_position = -1;
        return false;
    }
    source->file_position += static_cast<int64_t>(n);
    return true;
}

// Whether every sample lies inside the file: a sample that ends past its
// last byte has no data to decode.
bool samples_inside_file(FILE *file, const zq_mp4_sample_table_t *table)
{
    if (zq_fseek64(file, 0, SEEK_END) != 0) return false;
    const int64_t end = zq_ftell64(file);
    if (end < 0) return false;
    const uint64_t length = static_cast<uint64_t>(end);
    for (int32_t i = 0; i < table->count; ++i) {
        const zq_mp4_sample_t &sample = table->entries[i];
        if (sample.offset > length || sample.size > length - sample.offset) return false;
    }
    return true;
}

// The next frame of the track's decoder into frame (zq_aac_frame_length
// samples of room). With a stated AAC length, every frame taken while samples
// remain is tallied as the counting pass would count it.
zq_status_t next_frame(zq_mp4_source_t *source, int16_t *frame, int32_t *count)
{
    if (source->track->codec == ZQ_MP4_CODEC_AMR_NB) return zq_amr_decoder_decode(source->amr, source, frame, count);
    const bool counted = !zq_mp4_source_at_end(source);
    const zq_status_t status = zq_aac_decoder_decode(source->aac, source, frame, count);
    if (status == ZQ_STATUS_SUCCESS && counted) source->tally += *count;
    return status;
}

// The AAC length the file states: its first frame is decoded (and kept for
// the first read), and every further sample that has bytes is taken to hold
// one frame of the same shape (an empty one only makes the decoder ask for
// the next). The counting pass counts each frame's samples and, for all
// frames but the last, the samples it holds over.
zq_status_t state_aac_length(zq_mp4_source_t *source)
{
    int32_t count = 0;
    zq_status_t status = next_frame(source, source->leftover, &count);
    if (status != ZQ_STATUS_SUCCESS) return status;
    source->leftover_count = count;
    const int64_t held = source->aac->leftover_count;
    int64_t frames = 1;
    for (int32_t i = source->sample_index; i < source->samples->count; ++i) {
        if (source->samples->entries[i].size > 0) ++frames;
    }
    const int64_t total = frames * count + (frames - 1) * held;
    if (total > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
    source->total = static_cast<int32_t>(total);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t compute_length(zq_mp4_source_t *source)
{
    if (source->track->codec == ZQ_MP4_CODEC_AMR_NB) {
        int64_t length = 0;
        const zq_status_t status = zq_amr_length_from_frames(source, &length);
        source->file_position = -1; // the walk moved the file
        if (status != ZQ_STATUS_SUCCESS) return status;
        if (length > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
        source->total = static_cast<int32_t>(length);
        return ZQ_STATUS_SUCCESS;
    }
    if (source->length_stated) return state_aac_length(source);
    int32_t total = 0;
    zq_status_t status = zq_aac_decoder_count_samples(source->aac, source, &total);
    if (status != ZQ_STATUS_SUCCESS) return status;
    source->total = total;
    // Back to the first sample with a decoder that starts afresh, so that
    // nothing of the counting pass reaches the samples read.
    source->sample_index = 0;
    source->byte_offset = 0;
    zq_aac_decoder_delete(source->aac);
    source->aac = nullptr;
    return zq_aac_decoder_open(&source->aac, source->track->asc, source->track->asc_size);
}

// Whole seconds of the media header against whole seconds decoded.
void check_duration(const zq_mp4_source_t *source)
{
    const zq_mp4_track_t *track = source->track;
    if (track->timescale == 0 || track->sample_rate == 0) return;
    const int64_t media_seconds = track->duration / static_cast<int64_t>(track->timescale);
    const int32_t decoded_seconds = source->total / track->sample_rate;
    if (media_seconds != decoded_seconds) zq_log_warning(kDurationWarning);
}

// The frame reader the decoders see: the sample cursor below.
zq_status_t reader_read_sample(zq_frame_reader_t *reader, uint8_t *buffer, uint32_t capacity, uint32_t *size)
{
    return zq_mp4_read_sample(static_cast<zq_mp4_source_t *>(reader), buffer, capacity, size);
}

zq_status_t reader_read_bytes(zq_frame_reader_t *reader, uint8_t *dst, int32_t n)
{
    return zq_mp4_read_bytes(static_cast<zq_mp4_source_t *>(reader), dst, n);
}

bool reader_at_end(const zq_frame_reader_t *reader)
{
    return zq_mp4_source_at_end(static_cast<const zq_mp4_source_t *>(reader));
}

zq_status_t open_source(const char *path, zq_mp4_source_t *source)
{
    source->read_sample = reader_read_sample;
    source->read_bytes = reader_read_bytes;
    source->at_end = reader_at_end;
    source->file = zq_fopen(path, "rb");
    if (!source->file) return ZQ_STATUS_IO_ERROR;
    source->file_position = -1;
    source->track = zq_mem_new<zq_mp4_track_t>();
    source->samples = zq_mem_new<zq_mp4_sample_table_t>();
    if (!source->track || !source->samples) return ZQ_STATUS_OUT_OF_MEMORY;
    source->track->index = -1;

    zq_mp4_file_t *tree = nullptr;
    zq_status_t status = zq_mp4_parse_file(source->file, &tree);
    if (status != ZQ_STATUS_SUCCESS) return status;
    status = zq_mp4_choose_track(tree->moov, source->track);
    if (status == ZQ_STATUS_SUCCESS && source->track->index < 0) status = ZQ_STATUS_INVALID_ARGUMENT;
    if (status == ZQ_STATUS_SUCCESS) status = zq_mp4_build_sample_table(tree, source->track, source->samples);
    zq_mp4_file_delete(tree);
    if (status != ZQ_STATUS_SUCCESS) return status;
    if (source->samples->count == 0) return ZQ_STATUS_INVALID_ARGUMENT;
    if (!samples_inside_file(source->file, source->samples)) return ZQ_STATUS_INVALID_ARGUMENT;

    status = zq_aac_decoder_open(&source->aac, source->track->asc, source->track->asc_size);
    if (status != ZQ_STATUS_SUCCESS) return status;
    status = zq_amr_decoder_create(&source->amr);
    if (status != ZQ_STATUS_SUCCESS) return status;
    source->leftover = zq_mem_new_array<int16_t>(ZQ_MP4_LEFTOVER_SAMPLES);
    if (!source->leftover) return ZQ_STATUS_OUT_OF_MEMORY;
    source->sample_index = 0;
    source->byte_offset = 0;
    source->leftover_count = 0;
    source->delivered = 0;

    source->file_position = -1; // the walks above moved the file
    status = compute_length(source);
    if (status != ZQ_STATUS_SUCCESS) return status;
    check_duration(source);
    return ZQ_STATUS_SUCCESS;
}

zq_status_t open_stated(const char *path, zq_mp4_source_t *source)
{
    source->length_stated = true;
    return open_source(path, source);
}

} // namespace

zq_status_t zq_mp4_source_open(const char *path, void **out)
{
    return zq_module_open(path, out, open_source, zq_mp4_source_destroy);
}

zq_status_t zq_mp4_source_open_stated(const char *path, void **out)
{
    return zq_module_open(path, out, open_stated, zq_mp4_source_destroy);
}

zq_status_t zq_mp4_source_confirm(void *object)
{
    auto *source = static_cast<zq_mp4_source_t *>(object);
    // The AMR-NB length is counted from the frame headers in either mode.
    if (!source->length_stated || source->track->codec != ZQ_MP4_CODEC_AAC) return ZQ_STATUS_SUCCESS;
    // The rest of the stream, decoded as the counting pass decodes it, on the
    // decoder that read the start: it is in the state the counting pass's
    // decoder would be in.
    int16_t scratch[zq_aac_frame_length];
    while (!zq_mp4_source_at_end(source)) {
        int32_t count = 0;
        const zq_status_t status = next_frame(source, scratch, &count);
        if (status != ZQ_STATUS_SUCCESS) return status;
        if (source->tally > INT32_MAX) return ZQ_STATUS_INVALID_ARGUMENT;
    }
    return source->tally == source->total ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_ARGUMENT;
}

void zq_mp4_source_destroy(void *object)
{
    auto *source = static_cast<zq_mp4_source_t *>(object);
    if (!source) return;
    if (source->file) std::fclose(source->file);
    if (source->samples) zq_mem_free(source->samples->entries);
    zq_mem_free(source->samples);
    if (source->track) zq_mem_free(source->track->asc);
    zq_mem_free(source->track);
    zq_aac_decoder_delete(source->aac);
    zq_amr_decoder_delete(source->amr);
    zq_mem_free(source->leftover);
    zq_mem_free(source);
}

int zq_mp4_source_length(void *object) { return static_cast<zq_mp4_source_t *>(object)->total; }

int zq_mp4_source_channels(void *object) { return static_cast<zq_mp4_source_t *>(object)->track->channels; }

int zq_mp4_source_sample_rate(void *object) { return static_cast<zq_mp4_source_t *>(object)->track->sample_rate; }

zq_status_t zq_mp4_source_read(void *object, int n, int16_t *out)
{
    auto *source = static_cast<zq_mp4_source_t *>(object);
    if (n < 0 || source->total - source->delivered < n) return ZQ_STATUS_IO_ERROR;
    source->delivered += n;
    while (n > 0) {
        int16_t frame[zq_aac_frame_length] = {};
        int32_t count = 0;
        if (source->leftover_count > 0) {
            count = source->leftover_count;
            std::memcpy(frame, source->leftover, static_cast<size_t>(count) * sizeof(int16_t));
        } else {
            const zq_status_t status = next_frame(source, frame, &count);
            if (status != ZQ_STATUS_SUCCESS) return status;
        }
        const int32_t take = std::min(count, static_cast<int32_t>(n));
        std::memcpy(out, frame, static_cast<size_t>(take) * sizeof(int16_t));
        out += take;
        n -= take;
        source->leftover_count = count - take;
        std::memcpy(source->leftover, frame + take, static_cast<size_t>(source->leftover_count) * sizeof(int16_t));
    }
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_mp4_read_sample(zq_mp4_source_t *source, uint8_t *buffer, uint32_t capacity, uint32_t *n)
{
    if (source->sample_index >= source->samples->count) return ZQ_STATUS_INVALID_ARGUMENT;
    *n = 0;
    const zq_mp4_sample_t &sample = source->samples->entries[source->sample_index];
    if (!seek_into(source, sample, 0)) return ZQ_STATUS_INVALID_ARGUMENT;
    if (sample.size > capacity) return ZQ_STATUS_INVALID_ARGUMENT;
    if (!read_at_position(source, buffer, sample.size)) return ZQ_STATUS_IO_ERROR;
    *n = sample.size;
    source->sample_index += 1;
    source->byte_offset = 0;
    return ZQ_STATUS_SUCCESS;
}

zq_status_t zq_mp4_read_bytes(zq_mp4_source_t *source, uint8_t *dst, int32_t n)
{
    while (n > 0) {
        if (source->sample_index >= source->samples->count) return ZQ_STATUS_INVALID_ARGUMENT;
        const zq_mp4_sample_t &sample = source->samples->entries[source->sample_index];
        if (!seek_into(source, sample, static_cast<uint64_t>(source->byte_offset))) {
            return ZQ_STATUS_INVALID_ARGUMENT;
        }
        const uint32_t avail = sample.size - static_cast<uint32_t>(source->byte_offset);
        if (avail < static_cast<uint32_t>(n)) {
            if (!read_at_position(source, dst, avail)) return ZQ_STATUS_IO_ERROR;
            dst += avail;
            n -= static_cast<int32_t>(avail);
            source->sample_index += 1;
            source->byte_offset = 0;
        } else {
            if (!read_at_position(source, dst, static_cast<size_t>(n))) return ZQ_STATUS_IO_ERROR;
            source->byte_offset += n;
            n = 0;
        }
    }
    return ZQ_STATUS_SUCCESS;
}

bool zq_mp4_source_at_end(const zq_mp4_source_t *source) { return source->sample_index >= source->samples->count; }

zq_status_t zq_amr_length_from_frames(const zq_mp4_source_t *source, int64_t *length)
{
    *length = 0;
    uint8_t block[4096];
    int64_t frames = 0;  // frames whose header byte has been seen
    uint64_t skip = 0;   // bytes of the current frame still to pass over
    int64_t position = -1;
    for (int32_t i = 0; i < source->samples->count; ++i) {
        const zq_mp4_sample_t &sample = source->samples->entries[i];
        if (sample.size == 0) continue;
        if (sample.offset > static_cast<uint64_t>(INT64_MAX) - sample.size) return ZQ_STATUS_INVALID_ARGUMENT;
        if (static_cast<int64_t>(sample.offset) != position &&
            zq_fseek64(source->file, static_cast<int64_t>(sample.offset), SEEK_SET) != 0) {
            return ZQ_STATUS_INVALID_ARGUMENT;
        }
        position = static_cast<int64_t>(sample.offset + sample.size);
        for (uint32_t left = sample.size; left > 0;) {
            const uint32_t n = left < sizeof(block) ? left : static_cast<uint32_t>(sizeof(block));
            if (std::fread(block, 1, n, source->file) != n) return ZQ_STATUS_IO_ERROR;
            left -= n;
            for (uint32_t at = 0; at < n;) {
                if (skip >= n - at) {
                    skip -= n - at;
                    break;
                }
                at += static_cast<uint32_t>(skip);
                ++frames;
                skip = static_cast<uint64_t>(zq_amrnb_storage_payload_bytes((block[at] >> 3) & 15));
                ++at;
            }
        }
    }
    if (skip > 0) --frames;
    *length = frames * zq_amr_frame_length;
    return ZQ_STATUS_SUCCESS;
}

namespace {

// An ftyp box naming a supported brand; the file itself is read.
bool probe_mp4(const uint8_t * /*head*/, const char *path)
{
    return zq_mp4_sniff(path);
}

} // namespace

const zq_format_module_t zq_mp4_module = ZQ_FORMAT_MODULE_STATED(mp4, probe_mp4);
