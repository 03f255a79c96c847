/*
 * Wraps one libsndfile decoder around a stdio file through libsndfile's virtual I/O callbacks, so
 * every read and seek goes through the FILE that zq_fopen opened. Opening first checks the file's
 * head with the container's probe. libsndfile then parses the file, and any format outside the
 * requested container is refused. Integer formats reach the caller as int16 straight from
 * sf_readf_short, while float and double formats are read in their own precision and converted
 * here chunk by chunk. The first short read latches at_end, and restart reopens the decoder from
 * byte 0 and requires the same channel count and rate.
 */
#include "audio/compat/dr_libs/sndfile_stream.h"

#include <sndfile.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "audio/compat/dr_libs/head_probe.h"
#include "common/platform.h"

namespace {

// Positions are 64-bit on both platforms, so offsets past 2 GiB stay exact, and -1 reports a
// failure.
int64_t file_tell(FILE *file)
{
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

bool file_seek(FILE *file, int64_t offset, int whence)
{
#if defined(_WIN32)
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

// Finds the length by seeking to the end and back, so the caller's read position survives. A
// failed tell or seek gives -1, and that value reaches both libsndfile and head_matches as the
// length.
sf_count_t vio_get_filelen(void *user)
{
    FILE *file = static_cast<zq_sndfile_stream *>(user)->file;
    const int64_t here = file_tell(file);
    if (here < 0 || !file_seek(file, 0, SEEK_END)) return -1;
    const int64_t end = file_tell(file);
    if (!file_seek(file, here, SEEK_SET)) return -1;
    return end;
}

// libsndfile expects the new absolute position back rather than a status, so the position is read
// after the seek.
sf_count_t vio_seek(sf_count_t offset, int whence, void *user)
{
    auto *stream = static_cast<zq_sndfile_stream *>(user);
    if (!file_seek(stream->file, offset, whence)) return -1;
    return file_tell(stream->file);
}

// A zero or negative request returns 0 without touching the file; otherwise the result is fread's
// byte count, which is short at the end of the file.
sf_count_t vio_read(void *ptr, sf_count_t count, void *user)
{
    if (count <= 0) return 0;
    return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<size_t>(count), static_cast<zq_sndfile_stream *>(user)->file));
}

// The stream is only opened with SFM_READ, so a write reports that no bytes were written.
sf_count_t vio_write(const void *, sf_count_t, void *) { return 0; }

sf_count_t vio_tell(void *user) { return file_tell(static_cast<zq_sndfile_stream *>(user)->file); }

// Samples converted per libsndfile float request.
constexpr int kFloatChunkSamples = 4096;

// The callback table for sf_open_virtual; each callback receives the zq_sndfile_stream as its user
// pointer.
SF_VIRTUAL_IO g_vio = {vio_get_filelen, vio_seek, vio_read, vio_write, vio_tell};

// A WAV stream accepts any of the four RIFF-family major types, and FLAC accepts only FLAC; any
// other container value gives false.
bool container_matches(zq_sndfile_container container, int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    switch (container) {
    case ZQ_SNDFILE_WAV:
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
               major == SF_FORMAT_W64;
    case ZQ_SNDFILE_FLAC: return major == SF_FORMAT_FLAC;
    }
    return false;
}

// libsndfile gets the file only when its head is the container's (see
// head_probe.h): its probe then picks that container's parser and no other.
bool head_matches(zq_sndfile_stream *stream)
{
    const int64_t size = vio_get_filelen(stream);
    const bool matches = stream->container == ZQ_SNDFILE_FLAC ? zq_probe_flac(stream->file, size)
                                                              : zq_probe_wave(stream->file, size);
    // The probe result is computed before the rewind, and the rewind is evaluated first in the
    // test, so the file is back at byte 0 even when the probe failed.
    return file_seek(stream->file, 0, SEEK_SET) && matches;
}

// Opens the decoder over stream->file from its start. Fills the stream's
// parameters; false (decoder closed) when the file is refused.
bool open_decoder(zq_sndfile_stream *stream)
{
    if (!head_matches(stream)) return false;
    SF_INFO info;
    // When reading, libsndfile takes a zero format field as the request to detect the format
    // itself.
    std::memset(&info, 0, sizeof(info));
    SNDFILE *decoder = sf_open_virtual(&g_vio, SFM_READ, &info, stream);
    if (!decoder) return false;
    // More than kFloatChunkSamples channels is refused because read_real_as_s16 could then fit no
    // whole frame in its chunk: it would ask for 0 frames on every pass.
    if (!container_matches(stream->container, info.format) || info.channels <= 0 ||
        info.channels > kFloatChunkSamples || info.samplerate <= 0 || info.frames < 0) {
        sf_close(decoder);
        return false;
    }
    // libsndfile hands out float and double samples read as int16 without
    // scaling them (0.5 becomes 0, not 16384), or, when asked to scale,
    // scaled to the peak of the whole file. Those are read in their own
    // precision and converted by zq_float_to_s16 / zq_double_to_s16 instead.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    stream->float_bits = subtype == SF_FORMAT_FLOAT ? 32 : (subtype == SF_FORMAT_DOUBLE ? 64 : 0);
    stream->decoder = decoder;
    stream->channels = info.channels;
    stream->sample_rate = info.samplerate;
    // libsndfile reports an unknown length as SF_COUNT_MAX; here it becomes INT64_MAX, the
    // stream's own marker.
    stream->frames = info.frames == SF_COUNT_MAX ? INT64_MAX : info.frames;
    stream->at_end = false;
    return true;
}

} // namespace

bool zq_sndfile_open(zq_sndfile_stream *stream, const char *path, zq_sndfile_container container)
{
    // The stream is zeroed first so that every early return leaves it in the empty state, which
    // zq_sndfile_close also accepts.
    std::memset(stream, 0, sizeof(*stream));
    if (!path) return false;
    stream->file = zq_fopen(path, "rb");
    if (!stream->file) return false;
    stream->container = container;
    if (!open_decoder(stream)) {
        std::fclose(stream->file);
        std::memset(stream, 0, sizeof(*stream));
        return false;
    }
    return true;
}

bool zq_sndfile_restart(zq_sndfile_stream *stream)
{
    if (!stream->decoder) return false;
    // The parameters are saved because open_decoder overwrites them; a file that now reports a
    // different channel count or rate counts as a failed restart.
    const int channels = stream->channels;
    const int sample_rate = stream->sample_rate;
    sf_close(stream->decoder);
    stream->decoder = nullptr;
    if (!file_seek(stream->file, 0, SEEK_SET) || !open_decoder(stream) || stream->channels != channels ||
        stream->sample_rate != sample_rate) {
        // decoder is already null here, so the close only releases the file and zeroes the stream.
        zq_sndfile_close(stream);
        return false;
    }
    return true;
}

namespace {

template <typename Real>
int16_t real_to_s16(Real x)
{
    // NaN fails both comparisons and passes through the clamp unchanged, hence the separate check.
    // For example, 0.5 gives 1.5 * 32767.5 = 49151.25, which truncates to 49151; minus 32768 that
    // is 16383.
    Real clamped = x < Real(-1) ? Real(-1) : (x > Real(1) ? Real(1) : x);
    if (std::isnan(clamped)) clamped = Real(0);
    return static_cast<int16_t>(static_cast<int>((clamped + Real(1)) * Real(32767.5)) - 32768);
}

// The overloads pick sf_readf_float or sf_readf_double from the buffer's element type, so one
// template serves both precisions.
sf_count_t read_frames(SNDFILE *decoder, float *out, sf_count_t frames) { return sf_readf_float(decoder, out, frames); }
sf_count_t read_frames(SNDFILE *decoder, double *out, sf_count_t frames)
{
    return sf_readf_double(decoder, out, frames);
}

template <typename Real>
uint64_t read_real_as_s16(zq_sndfile_stream *stream, uint64_t frames, int16_t *out)
{
    Real chunk[kFloatChunkSamples];
    const auto channels = static_cast<uint64_t>(stream->channels);
    // This is the number of whole frames per request: stereo gives 2048 frames, and six channels
    // give 682 frames (4092 of the 4096 slots).
    const uint64_t chunk_frames = kFloatChunkSamples / channels;
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t want = frames - done < chunk_frames ? frames - done : chunk_frames;
        const sf_count_t got = read_frames(stream->decoder, chunk, static_cast<sf_count_t>(want));
        if (got > 0) {
            const uint64_t samples = static_cast<uint64_t>(got) * channels;
            int16_t *dst = out + done * channels;
            for (uint64_t i = 0; i < samples; ++i) dst[i] = real_to_s16(chunk[i]);
            done += static_cast<uint64_t>(got);
        }
        // Any short count, 0 included, marks the end of the stream; frames already converted in
        // this call are still returned.
        if (got < static_cast<sf_count_t>(want)) {
            stream->at_end = true;
            break;
        }
    }
    return done;
}

} // namespace

int64_t zq_sndfile_file_size(zq_sndfile_stream *stream)
{
    return stream->file ? static_cast<int64_t>(vio_get_filelen(stream)) : -1;
}

int16_t zq_float_to_s16(float x) { return real_to_s16(x); }
int16_t zq_double_to_s16(double x) { return real_to_s16(x); }

uint64_t zq_sndfile_read_s16(zq_sndfile_stream *stream, uint64_t frames, int16_t *out)
{
    // A stream without a decoder, one already at its end, or a zero request returns 0 without
    // touching libsndfile.
    if (!stream->decoder || stream->at_end || frames == 0) return 0;
    if (stream->float_bits == 32) return read_real_as_s16<float>(stream, frames, out);
    if (stream->float_bits == 64) return read_real_as_s16<double>(stream, frames, out);
    const auto channels = static_cast<uint64_t>(stream->channels);
    // libsndfile counts in sf_count_t and multiplies by the channel count
    // inside: keep every request far from overflow.
    constexpr uint64_t kMaxRequest = uint64_t{1} << 30;
    uint64_t done = 0;
    while (done < frames) {
        // Each request is capped at 2^30 frames; even 4096 channels then gives 2^42 samples, well
        // within sf_count_t.
        const uint64_t want = frames - done < kMaxRequest ? frames - done : kMaxRequest;
        // libsndfile converts integer formats to int16 itself, writing straight into the caller's
        // buffer at frame `done`.
        const sf_count_t got = sf_readf_short(stream->decoder, out + done * channels, static_cast<sf_count_t>(want));
        if (got > 0) done += static_cast<uint64_t>(got);
        if (got < static_cast<sf_count_t>(want)) {
            stream->at_end = true;
            break;
        }
    }
    return done;
}

void zq_sndfile_close(zq_sndfile_stream *stream)
{
    // The decoder reads through the virtual I/O callbacks on this file, so it is closed before the
    // file.
    if (stream->decoder) sf_close(stream->decoder);
    if (stream->file) std::fclose(stream->file);
    std::memset(stream, 0, sizeof(*stream));
}
