// The audio source: format sniffing, opening with or without the converter,
// the read loop's end-of-file tolerance, and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "audio/formats/mp4/mp4_source.h"
#include "audio/formats/ogg/opus_source.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "audio/formats/pcm/flac_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "audio/formats/pcm/wav_source.h"
#include "audio/formats/webm/webm_source.h"
#include "audio/resample/resampler.h"
#include "common/alloc.h"
#include "support/temp_fifo.h"
#include "support/temp_file.h"
#include "support/wav_bytes.h"

namespace {

// Fixed answers for the container check passed to zq_audio_format_from_bytes. With them, every
// byte pattern below is classified once with that check failing and once with it succeeding.
bool never_mp4(const char *) { return false; }
bool always_mp4(const char *) { return true; }

// Builds a zeroed buffer of ZQ_AUDIO_SNIFF_BYTES and copies each text to its offset without the
// terminating NUL. A text with an embedded NUL is therefore cut short at that NUL.
std::vector<uint8_t> header(std::initializer_list<std::pair<size_t, const char *>> parts)
{
    std::vector<uint8_t> bytes(ZQ_AUDIO_SNIFF_BYTES, 0);
    for (const auto &[offset, text] : parts) std::memcpy(bytes.data() + offset, text, std::strlen(text));
    return bytes;
}

TEST(AudioSniff, FirstBytesDecideTheFormat)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        zq_audio_format_t without_mp4; // the ISO-BMFF test answers no
        zq_audio_format_t with_mp4;     // the ISO-BMFF test answers yes
    };
    // Builds a frame-sync header: 0xFF followed by the given second byte, with everything else
    // zero.
    auto sync = [](uint8_t second) {
        std::vector<uint8_t> bytes(ZQ_AUDIO_SNIFF_BYTES, 0);
        bytes[0] = 0xFF;
        bytes[1] = second;
        return bytes;
    };
    // Puts the four EBML magic bytes at the start and the document type at offset 24.
    auto ebml = [](const char *doc_type) {
        auto bytes = header({{24, doc_type}});
        const uint8_t magic[] = {0x1A, 0x45, 0xDF, 0xA3};
        std::memcpy(bytes.data(), magic, 4);
        return bytes;
    };
    // A row whose with_mp4 column differs from without_mp4 shows that the container check is
    // consulted only after every other signature has failed. For example, FF F2 is unrecognised
    // without it and MP4 with it. "ID3fLaC" shows that ID3 at offset 0 wins over "fLaC" at offset
    // 3. Ogg streams are told apart by the codec tag at offset 28.
    const std::vector<Case> cases = {
        {"ID3 tag", header({{0, "ID3fLaC"}}), ZQ_AUDIO_FORMAT_MP3, ZQ_AUDIO_FORMAT_MP3},
        {"sync FF F3", sync(0xF3), ZQ_AUDIO_FORMAT_MP3, ZQ_AUDIO_FORMAT_MP3},
        {"sync FF FB", sync(0xFB), ZQ_AUDIO_FORMAT_MP3, ZQ_AUDIO_FORMAT_MP3},
        {"sync FF FF", sync(0xFF), ZQ_AUDIO_FORMAT_MP3, ZQ_AUDIO_FORMAT_MP3},
        {"FF F2 is no MP3", sync(0xF2), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
        {"FF F1 (ADTS) is no MP3", sync(0xF1), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
        {"FLAC", header({{0, "fLaC"}}), ZQ_AUDIO_FORMAT_FLAC, ZQ_AUDIO_FORMAT_FLAC},
        {"RIFF", header({{0, "RIFF"}, {8, "WAVE"}}), ZQ_AUDIO_FORMAT_WAV, ZQ_AUDIO_FORMAT_WAV},
        {"RF64", header({{0, "RF64"}}), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
        {"Wave64 riff", header({{0, "riff"}}), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
        {"Ogg Opus", header({{0, "OggS"}, {28, "Opus"}}), ZQ_AUDIO_FORMAT_OGG_OPUS, ZQ_AUDIO_FORMAT_OGG_OPUS},
        {"Ogg Vorbis", header({{0, "OggS"}, {28, "\x01vorbis"}}), ZQ_AUDIO_FORMAT_OGG_VORBIS,
         ZQ_AUDIO_FORMAT_OGG_VORBIS},
        {"Ogg FLAC", header({{0, "OggS"}, {28, "\x7f" "FLAC"}}), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
        {"WebM", ebml("webm"), ZQ_AUDIO_FORMAT_WEBM, ZQ_AUDIO_FORMAT_WEBM},
        {"Matroska", ebml("matr"), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
        {"anything else", header({{4, "ftypM4A "}}), ZQ_AUDIO_FORMAT_UNRECOGNIZED, ZQ_AUDIO_FORMAT_MP4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq_audio_format_from_bytes(c.bytes.data(), never_mp4, "x"), c.without_mp4);
        EXPECT_EQ(zq_audio_format_from_bytes(c.bytes.data(), always_mp4, "x"), c.with_mp4);
    }
}

// Files of 0, 1 and 34 bytes are all shorter than ZQ_AUDIO_SNIFF_BYTES. Each fails with IO_ERROR,
// both in the sniffer and in open.
TEST(AudioSniff, ShortOrMissingFilesCannotBeSniffed)
{
    zq_audio_source_t source{};
    for (size_t size : {0u, 1u, 34u}) {
        SCOPED_TRACE(size);
        const auto riff = header({{0, "RIFF"}});
        zqtest::TempFile file(std::vector<uint8_t>(riff.begin(), riff.begin() + static_cast<long>(size)));
        EXPECT_EQ(zq_audio_format_sniff(file.path().c_str(), &source), ZQ_STATUS_IO_ERROR);
        // A non-null sentinel, so the test can see that a failed open resets the pointer to null.
        zq_audio_source_t *opened = reinterpret_cast<zq_audio_source_t *>(1);
        EXPECT_EQ(zq_audio_source_open(file.path().c_str(), &opened), ZQ_STATUS_IO_ERROR);
        EXPECT_EQ(opened, nullptr);
    }
    EXPECT_EQ(zq_audio_format_sniff("/nonexistent/file.wav", &source), ZQ_STATUS_IO_ERROR);
    // A file of exactly ZQ_AUDIO_SNIFF_BYTES bytes starting with "RIFF" is sniffed as WAV, even
    // though no "WAVE" tag follows at offset 8.
    zqtest::TempFile exact(header({{0, "RIFF"}}));
    EXPECT_EQ(zq_audio_format_sniff(exact.path().c_str(), &source), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(source.format, ZQ_AUDIO_FORMAT_WAV);
}

struct OpenCase {
    const char *fixture;
    zq_status_t status;
    bool converter;
};

// A converter is expected exactly when a fixture's rate is not 16 kHz. Three-channel and
// six-channel files, non-Opus/Vorbis Ogg, video-only WebM and plain Matroska are refused as
// INVALID_ARGUMENT. tiny.wav is refused as IO_ERROR.
TEST(AudioSource, OpensByRateWithOrWithoutConverter)
{
    const std::vector<OpenCase> cases = {
        {"pcm/speech_16k_mono.wav", ZQ_STATUS_SUCCESS, false},
        {"pcm/speech_16k_mono.flac", ZQ_STATUS_SUCCESS, false},
        {"pcm/speech_16k_id3.mp3", ZQ_STATUS_SUCCESS, false},
        {"pcm/speech_8k.wav", ZQ_STATUS_SUCCESS, true},
        {"pcm/stereo_44k.wav", ZQ_STATUS_SUCCESS, true},
        {"pcm/stereo_44k.flac", ZQ_STATUS_SUCCESS, true},
        {"pcm/stereo_44k.mp3", ZQ_STATUS_SUCCESS, true},
        {"pcm/three_channels.wav", ZQ_STATUS_INVALID_ARGUMENT, false},
        {"pcm/tiny.wav", ZQ_STATUS_IO_ERROR, false},
        {"ogg/opus_16k_mono.opus", ZQ_STATUS_SUCCESS, false},
        {"ogg/opus_8k_mono.opus", ZQ_STATUS_SUCCESS, true},
        {"ogg/opus_48k_stereo.opus", ZQ_STATUS_SUCCESS, true},
        {"ogg/vorbis_22k_mono.ogg", ZQ_STATUS_SUCCESS, true},
        {"ogg/vorbis_44k_stereo.ogg", ZQ_STATUS_SUCCESS, true},
        {"ogg/vorbis_6ch.ogg", ZQ_STATUS_INVALID_ARGUMENT, false},
        // An Ogg stream of neither Opus nor Vorbis is not recognised.
        {"ogg/flac.oga", ZQ_STATUS_INVALID_ARGUMENT, false},
        {"mp4_aac_16k_mono.m4a", ZQ_STATUS_SUCCESS, false},
        {"mp4_aac_44k_stereo.mp4", ZQ_STATUS_SUCCESS, true},
        {"mp4_aac_48k_frag.mp4", ZQ_STATUS_SUCCESS, true},
        {"mp4_amr_8k.3gp", ZQ_STATUS_SUCCESS, true},
        {"webm/opus_16k_input_mono.webm", ZQ_STATUS_SUCCESS, false},
        {"webm/opus_48k_stereo.webm", ZQ_STATUS_SUCCESS, true},
        {"webm/vorbis_44k_stereo.webm", ZQ_STATUS_SUCCESS, true},
        {"webm/video_only.webm", ZQ_STATUS_INVALID_ARGUMENT, false},
        // Matroska that is not WebM is not recognised.
        {"webm/opus_matroska.mkv", ZQ_STATUS_INVALID_ARGUMENT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        zq_audio_source_t *source = nullptr;
        ASSERT_EQ(zq_audio_source_open(zqtest::fixture_path(c.fixture).c_str(), &source), c.status);
        if (c.status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        // The converter and its block buffer exist together or not at all.
        EXPECT_EQ(source->resampler != nullptr, c.converter);
        EXPECT_EQ(source->resample_buffer != nullptr, c.converter);
        // file_length is the decoder's count at its own rate. length is the count after
        // conversion, and remaining starts equal to it.
        const int32_t file_length = source->length(source->decoder);
        const int32_t length = zq_audio_source_length(source);
        EXPECT_EQ(length, source->remaining);
        if (!c.converter) {
            EXPECT_EQ(length, file_length);
        }
        // At 8 kHz the output doubles exactly. For example, 8000 input samples give 16000.
        if (source->sample_rate(source->decoder) == 8000) {
            EXPECT_EQ(length, 2 * file_length);
        }
        std::vector<int16_t> pcm(static_cast<size_t>(length));
        EXPECT_EQ(zq_audio_source_read(source, length, pcm.data()), ZQ_STATUS_SUCCESS);
        zq_audio_source_delete(source);
    }
}

TEST(AudioSource, RatesTheConverterCannotReachAreRefused)
{
    // None of these rates can be converted to 16 kHz, so open refuses them rather than producing a
    // source.
    for (uint32_t rate : {11025u, 12000u, 15999u}) {
        SCOPED_TRACE(rate);
        zqtest::WavSpec spec;
        spec.sample_rate = rate;
        zqtest::TempFile file(zqtest::make_wav(spec, zqtest::pcm16_bytes(std::vector<int16_t>(4000, 100))), ".wav");
        zq_audio_source_t *source = nullptr;
        EXPECT_EQ(zq_audio_source_open(file.path().c_str(), &source), ZQ_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(source, nullptr);
    }
}

TEST(AudioSource, SixteenKilohertzIsReadAsItIs)
{
    const std::string path = zqtest::fixture_path("pcm/speech_16k_mono.wav");
    const auto expected = zqtest::read_wav_pcm16(path);
    zq_audio_source_t *source = nullptr;
    ASSERT_EQ(zq_audio_source_open(path.c_str(), &source), ZQ_STATUS_SUCCESS);
    // At 16 kHz the length is the WAV's own sample count, and the samples come through unchanged.
    ASSERT_EQ(zq_audio_source_length(source), static_cast<int32_t>(expected.size()));
    std::vector<int16_t> pcm(expected.size());
    ASSERT_EQ(zq_audio_source_read(source, static_cast<int32_t>(pcm.size()), pcm.data()), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(pcm, expected);
    zq_audio_source_delete(source);
    // Deleting a null source is accepted.
    zq_audio_source_delete(nullptr);
}

// A module that announces `length` samples at `rate` and delivers only
// `available` of them.
struct ShortModule {
    int32_t rate;
    int32_t length;
    int32_t available;
    int32_t position = 0;
    // Status returned by any read that would run past available.
    zq_status_t failure = ZQ_STATUS_IO_ERROR;
};

int short_length(void *object) { return static_cast<ShortModule *>(object)->length; }
int short_rate(void *object) { return static_cast<ShortModule *>(object)->rate; }
zq_status_t short_read(void *object, int n, int16_t *out)
{
    auto *module = static_cast<ShortModule *>(object);
    // Reads are all or nothing. A read that would cross available writes nothing and returns
    // failure. For example, with position 28672 and available 29000, a read of 512 fails.
    if (module->position + n > module->available) return module->failure;
    for (int i = 0; i < n; ++i) out[i] = 1000;
    module->position += n;
    return ZQ_STATUS_SUCCESS;
}

// Builds a converting source around the module; released with
// zq_audio_source_delete (the module itself is on the stack).
zq_audio_source_t *short_source(ShortModule &module)
{
    // Builds by hand the fields an open would set. It is allocated with zq_mem_new so that
    // zq_audio_source_delete can release it.
    auto *source = zq_mem_new<zq_audio_source_t>();
    source->decoder = &module;
    source->length = short_length;
    source->sample_rate = short_rate;
    source->read = short_read;
    EXPECT_EQ(zq_resampler_init(module.rate, 16000, 50, &source->resampler), ZQ_STATUS_SUCCESS);
    source->resample_buffer = zq_mem_new_array<int16_t>(ZQ_AUDIO_BLOCK_SAMPLES);
    // remaining is computed from the announced length, not from what the module can actually
    // deliver.
    source->remaining = zq_resampler_out_count(source->resampler, module.length);
    return source;
}

// The read must succeed when the only failure is IO_ERROR and at most one block of outputs is left
// unproduced. Any other failure status, or a shortfall larger than a block, must be returned
// unchanged.
TEST(AudioSource, AShortEndIsToleratedWithinOneBlock)
{
    struct Case {
        const char *name;
        int32_t rate;
        int32_t length;
        int32_t available;
        zq_status_t failure;
        zq_status_t expected;
    } cases[] = {
        {"whole file", 48000, 30000, 30000, ZQ_STATUS_IO_ERROR, ZQ_STATUS_SUCCESS},
        {"last block missing, 48 kHz", 48000, 30000, 29000, ZQ_STATUS_IO_ERROR, ZQ_STATUS_SUCCESS},
        {"far too short, 48 kHz", 48000, 30000, 20000, ZQ_STATUS_IO_ERROR, ZQ_STATUS_IO_ERROR},
        {"other failure near the end", 48000, 30000, 29000, ZQ_STATUS_INVALID_STATE, ZQ_STATUS_INVALID_STATE},
        // Doubling: the last block of 512 inputs starts with 1024 outputs to go.
        {"last block missing, 8 kHz", 8000, 9728, 9500, ZQ_STATUS_IO_ERROR, ZQ_STATUS_SUCCESS},
        // Here the last block starts with 1568 outputs to go: too many.
        {"far too short, 8 kHz", 8000, 10000, 9800, ZQ_STATUS_IO_ERROR, ZQ_STATUS_IO_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShortModule module{c.rate, c.length, c.available};
        module.failure = c.failure;
        zq_audio_source_t *source = short_source(module);
        const int32_t length = zq_audio_source_length(source);
        // The -7 prefill marks output positions that the read never wrote.
        std::vector<int16_t> pcm(static_cast<size_t>(length), -7);
        EXPECT_EQ(zq_audio_source_read(source, length, pcm.data()), c.expected);
        if (c.expected == ZQ_STATUS_SUCCESS) {
            // Whatever was not produced keeps what the buffer held.
            EXPECT_LE(source->remaining, ZQ_AUDIO_BLOCK_SAMPLES);
            const auto untouched = static_cast<size_t>(source->remaining);
            for (size_t i = pcm.size() - untouched; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], -7);
        }
        zq_audio_source_delete(source);
    }
}

// A normal open (fail_at 0) gives the allocation count to cover. The open is then repeated with
// the 1st, 2nd, … and last allocation failing. Each attempt must report failure and leave the
// pointer null.
TEST(AudioSource, EveryAllocationFailureOfOpenLeavesNothing)
{
    for (const char *fixture : {"pcm/stereo_44k.wav", "ogg/opus_48k_stereo.opus", "ogg/vorbis_22k_mono.ogg"}) {
        SCOPED_TRACE(fixture);
        const std::string path = zqtest::fixture_path(fixture);
        zq_mem_fail_at(0);
        zq_audio_source_t *source = nullptr;
        ASSERT_EQ(zq_audio_source_open(path.c_str(), &source), ZQ_STATUS_SUCCESS);
        const int64_t total = zq_mem_count();
        zq_audio_source_delete(source);
        for (int64_t n = 1; n <= total; ++n) {
            SCOPED_TRACE(n);
            zq_mem_fail_at(n);
            source = reinterpret_cast<zq_audio_source_t *>(1);
            const zq_status_t status = zq_audio_source_open(path.c_str(), &source);
            // Failure injection is cleared right after the open, so nothing later in the loop sees
            // an injected failure.
            zq_mem_fail_at(0);
            EXPECT_NE(status, ZQ_STATUS_SUCCESS);
            EXPECT_EQ(source, nullptr);
        }
    }
}

} // namespace

namespace {

// An 8 kHz WAV whose data chunk holds 1.2 billion samples (a sparse file of
// 2.4 GB that takes no disk space): doubled to 16 kHz the length no longer
// fits an int32, so the file is refused instead of wrapping.
TEST(AudioSource, AConvertedLengthBeyondInt32IsRefused)
{
    // 1.2 billion samples doubled to 16 kHz make 2.4 billion, which exceeds INT32_MAX
    // (2147483647).
    constexpr uint32_t kSamples = 1200000000u;
    zqtest::WavSpec spec;
    spec.sample_rate = 8000;
    // The WAV is written with no PCM bytes but a data size of kSamples·2 bytes. truncate then
    // extends the file to a 44-byte header plus that size, without writing the data.
    zqtest::TempFile file(zqtest::make_wav(spec, {}, int64_t{kSamples} * 2), ".wav");
    ASSERT_EQ(truncate(file.path().c_str(), 44 + off_t{kSamples} * 2), 0);
    zq_audio_source_t *source = nullptr;
    EXPECT_EQ(zq_audio_source_open(file.path().c_str(), &source), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(source, nullptr);

    // Half as many samples double to a length that fits.
    zqtest::TempFile fits(zqtest::make_wav(spec, {}, int64_t{kSamples / 2} * 2), ".wav");
    ASSERT_EQ(truncate(fits.path().c_str(), 44 + off_t{kSamples / 2} * 2), 0);
    ASSERT_EQ(zq_audio_source_open(fits.path().c_str(), &source), ZQ_STATUS_SUCCESS);
    // 600 million samples at 8 kHz double to 1.2 billion, which still fits an int32.
    EXPECT_EQ(zq_audio_source_length(source), static_cast<int32_t>(kSamples));
    zq_audio_source_delete(source);
}

} // namespace

// A FIFO (or anything else that is not a regular file) is refused at once,
// by the sniffer and by every module, as a file that cannot be opened: no
// open waits for a writer.
TEST(AudioSource, AFifoIsRefusedAtOnceLikeAMissingFile)
{
    // The FIFO carries a .wav name, so its extension alone cannot tell it apart from a real file.
    const zqtest::TempFifo fifo("audio.wav");
    const char *missing = "/nonexistent/audio.wav";
    zq_audio_source_t *source = reinterpret_cast<zq_audio_source_t *>(1);
    zq_status_t status = ZQ_STATUS_SUCCESS;
    // An open that blocked waiting for a writer would fail this check.
    EXPECT_TRUE(zqtest::returns_promptly(fifo, [&] { status = zq_audio_source_open(fifo.path().c_str(), &source); }));
    EXPECT_EQ(status, ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(source, nullptr);

    const struct {
        const char *name;
        zq_status_t (*open)(const char *, void **);
        void (*destroy)(void *);
    } modules[] = {
        {"flac", zq_flac_source_open, zq_flac_source_destroy},
        {"mp3", zq_mp3_source_open, zq_mp3_source_destroy},
        {"mp4", zq_mp4_source_open, zq_mp4_source_destroy},
        {"opus", zq_opus_source_open, zq_opus_source_destroy},
        {"vorbis", zq_vorbis_source_open, zq_vorbis_source_destroy},
        {"wav", zq_wav_source_open, zq_wav_source_destroy},
        {"webm", zq_webm_source_open, zq_webm_source_destroy},
    };
    for (const auto &m : modules) {
        SCOPED_TRACE(m.name);
        void *object = nullptr;
        // Each module's status for a missing path is the reference. Opening the FIFO must return
        // that same status.
        const zq_status_t when_missing = m.open(missing, &object);
        ASSERT_EQ(object, nullptr);
        EXPECT_NE(when_missing, ZQ_STATUS_SUCCESS);
        zq_status_t got = ZQ_STATUS_SUCCESS;
        EXPECT_TRUE(zqtest::returns_promptly(fifo, [&] { got = m.open(fifo.path().c_str(), &object); }));
        EXPECT_EQ(got, when_missing);
        // destroy is given whatever the FIFO open left in object.
        m.destroy(object);
    }
}
