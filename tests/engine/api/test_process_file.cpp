// zq_quelda_process_file through the exported API: argument checks, the
// failure table, and agreement with zq_quelda_process on decoded samples.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/formats/mp4/mp4_source.h"
#include "audio/formats/ogg/opus_source.h"
#include "audio/formats/webm/webm_source.h"
#include "common/alloc.h"
#include "support/error_messages.h"
#include "support/segment_checks.h"
#include "support/speech_model.h"
#include "support/temp_fifo.h"
#include "support/temp_file.h"
#include "support/wav_bytes.h"
#include "zq_quelda.h"

namespace {

using zqtest::kComponentMessage;
using zqtest::take_error_messages;

// Pairs the call's status with a copy of its segments, so a result can still be compared after the
// engine's array has been freed.
struct Result {
    zq_status_t status;
    std::vector<zq_segment_t> segments;
};

class ProcessFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_file_ = std::make_unique<zqtest::TempFile>(zqtools::serialize(zqtest::speech_model()), ".zq");
        ASSERT_EQ(zq_quelda_init(model_file_->path().c_str(), &engine_), ZQ_STATUS_SUCCESS);
    }
    void TearDown() override { zq_quelda_delete(engine_); }

    // Uses the same copy-then-free steps as run_pcm below, so results from a file and from samples
    // compare directly.
    Result run_file(const std::string &path)
    {
        int32_t count = -1;
        zq_segment_t *segments = nullptr;
        Result result{zq_quelda_process_file(engine_, path.c_str(), &count, &segments), {}};
        if (segments) result.segments.assign(segments, segments + count);
        zq_quelda_segments_delete(segments);
        return result;
    }

    Result run_pcm(const std::vector<int16_t> &pcm)
    {
        int32_t count = -1;
        zq_segment_t *segments = nullptr;
        Result result{zq_quelda_process(engine_, pcm.data(), static_cast<int32_t>(pcm.size()), &count, &segments),
                      {}};
        if (segments) result.segments.assign(segments, segments + count);
        zq_quelda_segments_delete(segments);
        return result;
    }

    std::unique_ptr<zqtest::TempFile> model_file_;
    zq_quelda_t *engine_ = nullptr;
};

TEST_F(ProcessFileTest, ArgumentChecksInOrder)
{
    // Only `count` is a sentinel here; the path is never opened, because each case fails on an
    // argument check first.
    int32_t count = 9;
    zq_segment_t *segments = nullptr;
    const char *path = "/nonexistent/never-opened.wav";
    struct Case {
        zq_quelda_t *engine;
        const char *path;
        int32_t *count;
        zq_segment_t **segments;
        const char *message;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "Argument `object` is NULL."},
        {engine_, nullptr, &count, &segments, "Argument `audio_path` is NULL."},
        {engine_, path, nullptr, &segments, "Argument `num_segments` is NULL."},
        {engine_, path, &count, nullptr, "Argument `segments` is NULL."},
    };
    // The checks run in the order object, audio_path, num_segments, segments: each row supplies
    // every earlier argument.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(zq_quelda_process_file(c.engine, c.path, c.count, c.segments), ZQ_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(take_error_messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(count, 9);
    }
}

TEST_F(ProcessFileTest, FailureTable)
{
    // A file of 100 identical bytes, which the call rejects as an unrecognised format.
    zqtest::TempFile garbage(std::vector<uint8_t>(100, 0x42), ".bin");
    struct Case {
        const char *name;
        std::string path;
        zq_status_t status;
        std::vector<std::string> messages;
    } cases[] = {
        {"missing file", "/nonexistent/file.wav", ZQ_STATUS_IO_ERROR, {kComponentMessage}},
        {"unrecognised format", garbage.path(), ZQ_STATUS_INVALID_ARGUMENT, {kComponentMessage}},
        {"three channels", zqtest::fixture_path("pcm/three_channels.wav"), ZQ_STATUS_INVALID_ARGUMENT,
         {kComponentMessage}},
        {"fewer than 35 bytes", zqtest::fixture_path("pcm/tiny.wav"), ZQ_STATUS_IO_ERROR, {kComponentMessage}},
        {"fewer than 512 samples", zqtest::fixture_path("pcm/short_300.wav"), ZQ_STATUS_INVALID_ARGUMENT,
         {"Argument `num_samples` value `300` is less than the minimum acceptable value of `512`."}},
        {"read fails inside the file", zqtest::fixture_path("pcm/cut.flac"), ZQ_STATUS_IO_ERROR,
         {"Failed to read from file."}},
        {"Ogg FLAC", zqtest::fixture_path("ogg/flac.oga"), ZQ_STATUS_INVALID_ARGUMENT, {kComponentMessage}},
        {"Ogg Vorbis with 6 channels", zqtest::fixture_path("ogg/vorbis_6ch.ogg"), ZQ_STATUS_INVALID_ARGUMENT,
         {kComponentMessage}},
        // libopus refuses the packet in the file's last block: counting
        // refuses the file, and reading it once must not pass it as a short end.
        {"Opus packet of no frames near the end", zqtest::fixture_path("ogg/opus_8k_empty_packet.opus"),
         ZQ_STATUS_INVALID_STATE, {kComponentMessage}},
    };
    // Each case has its own status and message list. The 300-sample WAV reports the same
    // num_samples message that zq_quelda_process gives, showing that the decoded count goes
    // through that same check.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t count = 9;
        zq_segment_t sentinel{};
        // A non-null sentinel pointer lets the test see that a failing call never writes
        // `segments`.
        zq_segment_t *segments = &sentinel;
        const zq_status_t status = zq_quelda_process_file(engine_, c.path.c_str(), &count, &segments);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(take_error_messages(), c.messages);
        // None of these failures reaches the point where outputs are set.
        EXPECT_EQ(count, 9);
        EXPECT_EQ(segments, &sentinel);
    }
}

// A FIFO without a writer fails at once, exactly as a missing file does.
TEST_F(ProcessFileTest, AFifoFailsAtOnceLikeAMissingFile)
{
    // The missing-file result and its messages are the reference that the FIFO call must match.
    const Result missing = run_file("/nonexistent/file.wav");
    const std::vector<std::string> missing_messages = take_error_messages();
    ASSERT_EQ(missing.status, ZQ_STATUS_IO_ERROR);
    const zqtest::TempFifo fifo("call.wav");
    Result result{};
    std::vector<std::string> messages; // the error stack is the calling thread's
    // The messages are taken inside the lambda, so they are read on the same thread that made the
    // call.
    EXPECT_TRUE(zqtest::returns_promptly(fifo, [&] {
        result = run_file(fifo.path());
        messages = take_error_messages();
    }));
    EXPECT_EQ(result.status, missing.status);
    EXPECT_EQ(messages, missing_messages);
    // A failed call yields no segments.
    EXPECT_TRUE(result.segments.empty());
}

// A 16000 Hz file gives the segments of its own samples, decoded as the
// format's module decodes them (the WAV's as they stand in the file).
TEST_F(ProcessFileTest, SixteenKilohertzFilesGiveTheSegmentsOfTheirDecodedSamples)
{
    for (const auto &[fixture, module] : std::vector<std::pair<std::string, const zq_format_module_t *>>{
             {"pcm/speech_16k_mono.wav", nullptr},
             {"ogg/opus_16k_mono.opus", &zq_opus_module},
             {"mp4_aac_16k_mono.m4a", &zq_mp4_module},
         }) {
        SCOPED_TRACE(fixture);
        const std::string path = zqtest::fixture_path(fixture);
        std::vector<int16_t> pcm;
        // With no module, the WAV's PCM16 samples are read as stored. Otherwise the format's own
        // module opens, measures, reads and destroys the source, so both paths feed identical
        // samples.
        if (!module) {
            pcm = zqtest::read_wav_pcm16(path);
        } else {
            void *object = nullptr;
            ASSERT_EQ(module->open(path.c_str(), &object), ZQ_STATUS_SUCCESS);
            pcm.resize(static_cast<size_t>(module->length(object)));
            ASSERT_EQ(module->read(object, static_cast<int>(pcm.size()), pcm.data()), ZQ_STATUS_SUCCESS);
            module->destroy(object);
        }

        const Result from_file = run_file(path);
        ASSERT_EQ(from_file.status, ZQ_STATUS_SUCCESS);
        const Result from_pcm = run_pcm(pcm);
        ASSERT_EQ(from_pcm.status, ZQ_STATUS_SUCCESS);
        // Only the WAV result is required to be non-empty; for the decoded formats, the test
        // checks only that file and samples agree.
        if (!module) {
            ASSERT_FALSE(from_file.segments.empty());
        }
        zqtest::expect_same_segments(from_file.segments, from_pcm.segments);
    }
}

TEST_F(ProcessFileTest, EveryAcceptedFormatAndRateIsDiarized)
{
    // Each fixture is processed twice and must succeed both times with identical segments. The
    // list covers several containers, codecs, sample rates, channel counts and sample encodings.
    for (const char *fixture :
         {"pcm/speech_16k_mono.flac", "pcm/speech_16k_id3.mp3", "pcm/speech_16k_plain.mp3", "pcm/speech_8k.wav",
          "pcm/speech_16k_s24.wav", "pcm/speech_16k_f32.wav", "pcm/stereo_44k.wav", "pcm/stereo_44k.flac",
          "pcm/stereo_44k.mp3", "pcm/vbr_no_xing.mp3", "ogg/opus_16k_mono.opus", "ogg/opus_8k_mono.opus",
          "ogg/opus_48k_stereo.opus", "ogg/opus_chained.opus", "ogg/vorbis_22k_mono.ogg",
          "ogg/vorbis_44k_stereo.ogg", "mp4_aac_16k_mono.m4a", "mp4_aac_44k_stereo.mp4", "mp4_aac_48k_frag.mp4",
          "mp4_amr_8k.3gp"}) {
        SCOPED_TRACE(fixture);
        const Result first = run_file(zqtest::fixture_path(fixture));
        EXPECT_EQ(first.status, ZQ_STATUS_SUCCESS);
        zqtest::expect_same_segments(run_file(zqtest::fixture_path(fixture)).segments, first.segments);
    }
}

// Every allocation of a file call fails in turn: the call fails cleanly and
// the next call gives the full result again.
TEST_F(ProcessFileTest, EveryAllocationFailureIsCleanAndLeavesNoTrace)
{
    // The allocation total is measured from one unfailed run of this file, then each of its
    // allocations is failed in turn.
    const std::string path = zqtest::fixture_path("pcm/stereo_44k.wav");
    const Result expected = run_file(path);
    ASSERT_EQ(expected.status, ZQ_STATUS_SUCCESS);
    zq_mem_fail_at(0);
    run_file(path);
    const int64_t total = zq_mem_count();
    for (int64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        // Clearing the stack before each failing call means the non-empty check below sees only
        // this call's messages.
        take_error_messages();
        zq_mem_fail_at(n, true);
        const Result failed = run_file(path);
        zq_mem_fail_at(0);
        // Any failing status is accepted here; only the failure itself, a message and a full
        // recovery on the next call are required.
        EXPECT_NE(failed.status, ZQ_STATUS_SUCCESS);
        EXPECT_FALSE(take_error_messages().empty());
        const Result again = run_file(path);
        EXPECT_EQ(again.status, ZQ_STATUS_SUCCESS);
        zqtest::expect_same_segments(again.segments, expected.segments);
    }
}

TEST_F(ProcessFileTest, WebmOpusAndVorbisAreDiarized)
{
    // Opus made from 16 kHz input keeps that rate: the file gives the
    // segments of its decoded samples.
    const std::string path = zqtest::fixture_path("webm/opus_16k_input_mono.webm");
    void *webm = nullptr;
    // The 16000 Hz rate is asserted before decoding, because the file-versus-samples comparison is
    // only made for 16000 Hz input.
    ASSERT_EQ(zq_webm_source_open(path.c_str(), &webm), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_webm_source_sample_rate(webm), 16000);
    std::vector<int16_t> pcm(static_cast<size_t>(zq_webm_source_length(webm)));
    ASSERT_EQ(zq_webm_source_read(webm, static_cast<int>(pcm.size()), pcm.data()), ZQ_STATUS_SUCCESS);
    zq_webm_source_destroy(webm);
    const Result from_file = run_file(path);
    ASSERT_EQ(from_file.status, ZQ_STATUS_SUCCESS);
    const Result from_pcm = run_pcm(pcm);
    ASSERT_EQ(from_pcm.status, ZQ_STATUS_SUCCESS);
    zqtest::expect_same_segments(from_file.segments, from_pcm.segments);

    // These WebM fixtures are checked only for success and for the same segments on a second run.
    for (const char *fixture : {"webm/opus_48k_mono.webm", "webm/opus_48k_stereo.webm", "webm/vorbis_44k_stereo.webm"}) {
        SCOPED_TRACE(fixture);
        const Result first = run_file(zqtest::fixture_path(fixture));
        EXPECT_EQ(first.status, ZQ_STATUS_SUCCESS);
        zqtest::expect_same_segments(run_file(zqtest::fixture_path(fixture)).segments, first.segments);
    }
    // Opus in a Matroska (.mkv) file is refused as an invalid argument, while the WebM files above
    // are accepted.
    EXPECT_EQ(run_file(zqtest::fixture_path("webm/opus_matroska.mkv")).status, ZQ_STATUS_INVALID_ARGUMENT);
}

} // namespace
