#include "audio/compat/dr_libs/mpeg_stream.h"

#include <mpg123.h>

#include <cmath>
#include <cstring>

#include "audio/compat/dr_libs/head_probe.h"
#include "common/platform.h"

namespace {

// Floats decoded per libmpg123 read.
constexpr size_t kChunkSamples = 2048;

// Requests are kept far from overflowing a frame count times channels.
constexpr uint64_t kMaxRequest = uint64_t{1} << 30;

mpg123_ssize_t io_read(void *handle, void *buffer, size_t bytes)
{
    return static_cast<mpg123_ssize_t>(
        std::fread(buffer, 1, bytes, static_cast<zq_mpeg_stream *>(handle)->file));
}

// The decoder is kept from seeing where the file ends. Knowing the file
// size, libmpg123 estimates the length of a stream without a Xing header
// from the bitrate of its first frame, and reads would stop at that
// estimate: a VBR file would lose its tail. Without the size the length is
// unknown and the stream decodes to its real end.
off_t io_seek(void *handle, off_t offset, int whence)
{
    FILE *file = static_cast<zq_mpeg_stream *>(handle)->file;
    if (whence == SEEK_END || zq_fseek64(file, offset, whence) != 0) return -1;
    return static_cast<off_t>(zq_ftell64(file));
}

void close_decoder(zq_mpeg_stream *stream)
{
    if (!stream->decoder) return;
    mpg123_close(stream->decoder);
    mpg123_delete(stream->decoder);
    stream->decoder = nullptr;
}

bool set_up(mpg123_handle *decoder, zq_mpeg_stream *stream)
{
    const long flags = MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_NO_FRANKENSTEIN | MPG123_QUIET;
    return mpg123_replace_reader_handle(decoder, io_read, io_seek, nullptr) == MPG123_OK &&
           mpg123_param(decoder, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0) == MPG123_OK &&
           mpg123_param(decoder, MPG123_ADD_FLAGS, flags, 0.0) == MPG123_OK &&
           mpg123_open_handle(decoder, stream) == MPG123_OK;
}

// Opens the decoder over stream->file, which is at its start. Fills the
// stream's parameters; false (decoder closed) when the file is refused.
bool open_decoder(zq_mpeg_stream *stream)
{
    if (!zq_probe_mpeg(stream->file, zq_mpeg_file_size(stream)) || zq_fseek64(stream->file, 0, SEEK_SET) != 0)
        return false;
    int error = MPG123_OK;
    stream->decoder = mpg123_new(nullptr, &error);
    if (!stream->decoder) return false;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_frameinfo info;
    bool ok = set_up(stream->decoder, stream) &&
              mpg123_getformat(stream->decoder, &rate, &channels, &encoding) == MPG123_OK;
    // The length comes from the first frame's Xing/Info or VBRI header; it
    // is unknown without one (the file's size is not told).
    const off_t length = ok ? mpg123_length(stream->decoder) : -1;
    if (ok && encoding != MPG123_ENC_FLOAT_32)
        ok = mpg123_format(stream->decoder, rate, channels, MPG123_ENC_FLOAT_32) == MPG123_OK;
    ok = ok && mpg123_info(stream->decoder, &info) == MPG123_OK && info.layer >= 1 && info.layer <= 3 &&
         channels >= 1 && rate > 0 && rate <= INT32_MAX;
    if (!ok) {
        close_decoder(stream);
        return false;
    }
    stream->channels = channels;
    stream->sample_rate = static_cast<int>(rate);
    stream->frames = length >= 0 ? static_cast<int64_t>(length) : INT64_MAX;
    stream->frames_read = 0;
    stream->at_end = false;
    return true;
}

// One request of up to `frames` frames: the floats go through a buffer of
// kChunkSamples, and the reads stop at the announced length.
uint64_t read_request(zq_mpeg_stream *stream, uint64_t frames, int16_t *out)
{
    if (stream->frames_read >= stream->frames) return 0;
    const auto channels = static_cast<uint64_t>(stream->channels);
    const uint64_t samples = frames * channels;
    float chunk[kChunkSamples];
    uint64_t total = 0;
    while (total < samples) {
        const uint64_t want = samples - total < kChunkSamples ? samples - total : kChunkSamples;
        size_t bytes = 0;
        const int status = mpg123_read(stream->decoder, chunk, want * sizeof(float), &bytes);
        if (status != MPG123_OK && status != MPG123_DONE) break;
        const uint64_t got = bytes / sizeof(float);
        if (got == 0) break;
        for (uint64_t i = 0; i < got; ++i) out[total + i] = zq_mpeg_sample_to_s16(chunk[i]);
        total += got;
    }
    uint64_t got_frames = total / channels;
    const auto left = static_cast<uint64_t>(stream->frames - stream->frames_read);
    if (got_frames > left) got_frames = left;
    stream->frames_read += static_cast<int64_t>(got_frames);
    return got_frames;
}

} // namespace

bool zq_mpeg_open(zq_mpeg_stream *stream, const char *path)
{
    std::memset(stream, 0, sizeof(*stream));
    if (!path) return false;
    stream->file = zq_fopen(path, "rb");
    if (!stream->file) return false;
    if (!open_decoder(stream)) {
        std::fclose(stream->file);
        std::memset(stream, 0, sizeof(*stream));
        return false;
    }
    return true;
}

bool zq_mpeg_restart(zq_mpeg_stream *stream)
{
    if (!stream->decoder) return false;
    const int channels = stream->channels;
    const int sample_rate = stream->sample_rate;
    close_decoder(stream);
    if (zq_fseek64(stream->file, 0, SEEK_SET) != 0 || !open_decoder(stream) || stream->channels != channels ||
        stream->sample_rate != sample_rate) {
        zq_mpeg_close(stream);
        return false;
    }
    return true;
}

int64_t zq_mpeg_file_size(zq_mpeg_stream *stream)
{
    FILE *file = stream->file;
    if (!file) return -1;
    const int64_t here = zq_ftell64(file);
    if (here < 0 || zq_fseek64(file, 0, SEEK_END) != 0) return -1;
    const int64_t end = zq_ftell64(file);
    if (zq_fseek64(file, here, SEEK_SET) != 0) return -1;
    return end;
}

uint64_t zq_mpeg_read_s16(zq_mpeg_stream *stream, uint64_t frames, int16_t *out)
{
    if (!stream->decoder || stream->at_end || frames == 0) return 0;
    const auto channels = static_cast<uint64_t>(stream->channels);
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t want = frames - done < kMaxRequest ? frames - done : kMaxRequest;
        const uint64_t got = read_request(stream, want, out + done * channels);
        done += got;
        if (got < want) {
            stream->at_end = true;
            break;
        }
    }
    return done;
}

int16_t zq_mpeg_sample_to_s16(float x)
{
    const float scaled = x * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    if (std::isnan(scaled)) return 0;
    return static_cast<int16_t>(std::lrintf(scaled));
}

void zq_mpeg_close(zq_mpeg_stream *stream)
{
    close_decoder(stream);
    if (stream->file) std::fclose(stream->file);
    std::memset(stream, 0, sizeof(*stream));
}
