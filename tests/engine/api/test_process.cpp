// zq_quelda_process through the exported API: argument checks, the failure
// table under injected allocation failures, and repeatability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/formats/pcm/wav_source.h"
#include "common/alloc.h"
#include "engine/api/engine.h"
#include "model_writer/model_writer.h"
#include "support/error_messages.h"
#include "support/segment_checks.h"
#include "support/speech_model.h"
#include "support/temp_file.h"
#include "zq_quelda.h"

namespace {

using zqtest::kEngineMessage;
using zqtest::kOutOfMemoryMessage;
using zqtest::take_error_messages;

// Three seconds of synthetic speech at 16 kHz.
std::vector<int16_t> speech()
{
    // EXPECT rather than ASSERT is used here because gtest's ASSERT macros can only appear in
    // functions returning void, and this one returns the samples.
    void *wav = nullptr;
    const std::string path = zqtest::fixture_path("pcm/speech_16k_mono.wav");
    EXPECT_EQ(zq_wav_source_open(path.c_str(), &wav), ZQ_STATUS_SUCCESS);
    // The buffer is sized from the length the source reports, so the single read below fills it
    // completely.
    std::vector<int16_t> pcm(static_cast<size_t>(zq_wav_source_length(wav)));
    EXPECT_EQ(zq_wav_source_read(wav, static_cast<int>(pcm.size()), pcm.data()), ZQ_STATUS_SUCCESS);
    zq_wav_source_destroy(wav);
    return pcm;
}

// An engine over a small random model whose thresholds open several
// speakers on the fixture, so every clustering phase runs.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const zqtools::Model model = zqtest::speech_model();
        // The temporary model file lives as long as the fixture, so other tests can open a second
        // engine from the same path.
        model_file_ = std::make_unique<zqtest::TempFile>(zqtools::serialize(model), ".zq");
        ASSERT_EQ(zq_quelda_init(model_file_->path().c_str(), &engine_), ZQ_STATUS_SUCCESS);
        pcm_ = speech();
    }
    void TearDown() override { zq_quelda_delete(engine_); }

    // Copies the returned segments into a vector and frees the engine's array at once, so tests
    // compare results by value. When the call leaves `segments` null, the vector stays empty and
    // the delete call gets null.
    std::vector<zq_segment_t> run(zq_quelda_t *engine, zq_status_t expected = ZQ_STATUS_SUCCESS)
    {
        int32_t count = -1;
        zq_segment_t *segments = nullptr;
        EXPECT_EQ(zq_quelda_process(engine, pcm_.data(), static_cast<int32_t>(pcm_.size()), &count, &segments),
                  expected);
        std::vector<zq_segment_t> out;
        // `count` is trusted as the length only when an array was returned; the -1 it starts with
        // is never used as a size.
        if (segments) out.assign(segments, segments + count);
        zq_quelda_segments_delete(segments);
        return out;
    }

    std::unique_ptr<zqtest::TempFile> model_file_;
    zq_quelda_t *engine_ = nullptr;
    std::vector<int16_t> pcm_;
};

TEST_F(ProcessTest, ArgumentChecksInOrderLeaveOutputsUntouched)
{
    const int16_t *pcm = pcm_.data();
    // These are sentinel outputs: 77 and the address of a local segment. Every case must leave
    // both unchanged, which shows that argument failures return before any output is written.
    int32_t count = 77;
    zq_segment_t sentinel{};
    zq_segment_t *segments = &sentinel;
    struct Case {
        zq_quelda_t *engine;
        const int16_t *pcm;
        int32_t samples;
        int32_t *count;
        zq_segment_t **segments;
        const char *message;
    } cases[] = {
        {nullptr, nullptr, 0, nullptr, nullptr, "Argument `object` is NULL."},
        {engine_, nullptr, 512, &count, &segments, "Argument `pcm` is NULL."},
        {engine_, pcm, 511, &count, &segments,
         "Argument `num_samples` value `511` is less than the minimum acceptable value of `512`."},
        {engine_, pcm, -5, &count, &segments,
         "Argument `num_samples` value `-5` is less than the minimum acceptable value of `512`."},
        {engine_, pcm, 512, nullptr, &segments, "Argument `num_segments` is NULL."},
        {engine_, pcm, 512, &count, nullptr, "Argument `segments` is NULL."},
    };
    // Each row fixes every argument that is checked before the one it breaks. The checks therefore
    // run in this order: object, pcm, num_samples (at least 512, negatives included),
    // num_segments, segments. The all-null first row yields one message, so checking stops at the
    // first failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(zq_quelda_process(c.engine, c.pcm, c.samples, c.count, c.segments), ZQ_STATUS_INVALID_ARGUMENT);
        // Draining the error stack here means each case sees only its own message.
        EXPECT_EQ(take_error_messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(count, 77);
        EXPECT_EQ(segments, &sentinel);
    }
}

TEST_F(ProcessTest, EngineWithoutFeatureExtractorIsInInvalidState)
{
    // The test reaches into the engine to remove its feature extractor and restores it at the end,
    // so TearDown deletes a complete engine. The 1024 samples pass the 512 minimum, so the state
    // check is the one that fails.
    zq_feature_extractor_t *extractor = engine_->feature_extractor;
    engine_->feature_extractor = nullptr;
    int32_t count = 5;
    zq_segment_t *segments = nullptr;
    EXPECT_EQ(zq_quelda_process(engine_, pcm_.data(), 1024, &count, &segments), ZQ_STATUS_INVALID_STATE);
    EXPECT_EQ(take_error_messages(), std::vector<std::string>{"Zenquil Error (code `000000D2`)"});
    EXPECT_EQ(count, 5);
    engine_->feature_extractor = extractor;
}

TEST_F(ProcessTest, SpeechGivesSegmentsInFrameOrderAndTheSameTwice)
{
    const auto first = run(engine_);
    ASSERT_FALSE(first.empty());
    // Starting at -1 lets a first segment at time 0 pass the strict check; after that, each
    // segment must start after the previous one ends, so segments neither overlap nor touch.
    float previous_end = -1.0f;
    for (const auto &segment : first) {
        EXPECT_GE(segment.speaker_label, 1);
        EXPECT_LE(segment.start_time, segment.end_time);
        EXPECT_GT(segment.start_time, previous_end);
        previous_end = segment.end_time;
    }
    // A second call on the same engine must give identical segments, so no state left over from a
    // call changes the next one.
    zqtest::expect_same_segments(run(engine_), first);
}

TEST_F(ProcessTest, TwoEnginesInterleavedAgree)
{
    // Alternating calls between two engines built from the same model shows that neither engine's
    // state leaks into the other.
    zq_quelda_t *other = nullptr;
    ASSERT_EQ(zq_quelda_init(model_file_->path().c_str(), &other), ZQ_STATUS_SUCCESS);
    const auto a1 = run(engine_);
    const auto b1 = run(other);
    const auto a2 = run(engine_);
    const auto b2 = run(other);
    zqtest::expect_same_segments(a1, b1);
    zqtest::expect_same_segments(a1, a2);
    zqtest::expect_same_segments(a1, b2);
    zq_quelda_delete(other);
}

TEST_F(ProcessTest, SilenceGivesAnEmptyArrayToFree)
{
    // Every frame within reach of the reference: no speaker anywhere.
    engine_->model->clustering->reference_threshold = 2.0f;
    // One second of zeros at 16 kHz. The call must succeed with a count of 0 and still return a
    // non-null array, which the caller must free.
    std::vector<int16_t> silence(16000, 0);
    int32_t count = -1;
    zq_segment_t *segments = nullptr;
    ASSERT_EQ(zq_quelda_process(engine_, silence.data(), 16000, &count, &segments), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_NE(segments, nullptr);
    zq_quelda_segments_delete(segments);
}

// Every allocation of a call fails in turn. The messages must follow the
// order of the pipeline: features buffer, hops, labels, embeddings, network
// and clustering, segment array; and the next call must be unaffected.
TEST_F(ProcessTest, EveryAllocationFailureFollowsTheFailureTable)
{
    // The baseline result is taken first and its messages are cleared. Then one run with failure
    // injection off gives the allocation count for a single call.
    const auto expected = run(engine_);
    take_error_messages();
    zq_mem_fail_at(0);
    run(engine_);
    const int64_t total = zq_mem_count();
    // More than ten allocations leaves room for several hop and clustering allocations in the
    // pattern checked at the end.
    ASSERT_GT(total, 10);

    const std::vector<std::string> oom = {kOutOfMemoryMessage};
    const std::vector<std::string> engine = {kEngineMessage};
    const std::vector<std::string> oom_engine = {kOutOfMemoryMessage, kEngineMessage};
    const std::vector<std::string> engine_engine = {kEngineMessage, kEngineMessage};
    std::string pattern;
    for (int64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        int32_t count = -1;
        zq_segment_t *segments = nullptr;
        // The nth allocation of this call fails. Injection is switched off straight after the
        // call, so the checks and the recovery run below allocate normally.
        zq_mem_fail_at(n, true);
        const zq_status_t status =
            zq_quelda_process(engine_, pcm_.data(), static_cast<int32_t>(pcm_.size()), &count, &segments);
        zq_mem_fail_at(0);
        ASSERT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY);
        EXPECT_EQ(segments, nullptr);
        const auto messages = take_error_messages();
        // Each failure adds one letter: o is the out-of-memory message only, e is the engine
        // message only, E is both messages, S is both messages on the last allocation, and n is
        // two engine messages.
        if (messages == oom) pattern += 'o';
        else if (messages == engine) pattern += 'e';
        else if (messages == oom_engine) pattern += (n == total ? 'S' : 'E');
        else if (messages == engine_engine) pattern += 'n';
        else FAIL() << "unexpected messages";
        // When the final allocation (the segment array) fails, the count has already been set to
        // the full result size even though no array is returned. Every earlier failure leaves the
        // count at 0.
        if (n == total) EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
        else EXPECT_EQ(count, 0);
        // A full run right after each failure must match the baseline, so a failed call leaves
        // nothing behind that alters the next one.
        zqtest::expect_same_segments(run(engine_), expected);
    }
    // features, hops..., labels, embeddings, network/clustering..., segments
    EXPECT_EQ(pattern.front(), 'o');
    // The hop run is the e characters from index 1; requiring its end past 1 means at least one
    // hop failure was seen.
    const size_t hops_end = pattern.find_first_not_of('e', 1);
    ASSERT_NE(hops_end, std::string::npos);
    EXPECT_GT(hops_end, 1u);
    EXPECT_EQ(pattern.substr(hops_end, 2), "oE");
    // Everything between the labels/embeddings pair and the last character must be n. For example,
    // "oeee" + "oE" + "nnn" + "S" passes.
    EXPECT_EQ(pattern.find_first_not_of('n', hops_end + 2), pattern.size() - 1);
    EXPECT_EQ(pattern.back(), 'S');
}

} // namespace
