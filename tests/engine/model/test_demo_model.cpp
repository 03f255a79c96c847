// The demo model (models/demo.zq, written by scripts/make_demo_model.sh) on
// the sample conversation of the README, a second conversation with other
// voices and words, one voice alone, and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zq_quelda.h"

namespace {

const std::string kModel = ZQ_SOURCE_DIR "/models/demo.zq";
constexpr float kFrameSeconds = 0.032f;

struct Turn {
    float speech_start; // seconds
    float speech_end;
    int32_t speaker;
};

struct Conversation {
    const char *name;
    std::string path;
    std::vector<Turn> turns;
};

// Speech extents of the turns: first and last sound above -45 dBFS of each
// synthesised turn, as tests/fixtures/demo/make_fixtures_demo.sh prints them.
// The pauses between turns last 0.96 s or more.
const Conversation kConversations[] = {
    {"sample (en-us pitch 25, en-gb+f3 pitch 75)",
     ZQ_SOURCE_DIR "/samples/conversation.mp3",
     {{0.015f, 4.418f, 1}, {5.410f, 9.775f, 2}, {10.739f, 15.110f, 1}, {16.104f, 20.285f, 2}}},
    {"second (en-us+m3 pitch 40, en+f2 pitch 60)",
     ZQ_FIXTURE_DIR "/demo/conversation2.mp3",
     {{0.021f, 3.598f, 1}, {4.579f, 9.037f, 2}, {10.005f, 14.284f, 1}, {15.285f, 19.613f, 2}}},
    {"one voice (en, 3 s cut mid-sentence)",
     ZQ_FIXTURE_DIR "/pcm/speech_16k_mono.wav",
     {{0.025f, 3.0f, 1}}},
};

// A segment may reach this far beyond its turn's speech (the network's
// memory fades over a few frames), less than half of every pause, so it can
// never reach into a neighbouring turn.
constexpr float kSlack = 0.4f;

class DemoModel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zq_quelda_init(kModel.c_str(), &engine_), ZQ_STATUS_SUCCESS) << kModel; }
    void TearDown() override { zq_quelda_delete(engine_); }

    std::vector<zq_segment_t> segments_of_file(const std::string &path)
    {
        zq_segment_t *segments = nullptr;
        int32_t count = 0;
        EXPECT_EQ(zq_quelda_process_file(engine_, path.c_str(), &count, &segments), ZQ_STATUS_SUCCESS) << path;
        std::vector<zq_segment_t> out(segments, segments + (segments ? count : 0));
        zq_quelda_segments_delete(segments);
        return out;
    }

    std::vector<zq_segment_t> segments_of_pcm(const std::vector<int16_t> &pcm)
    {
        zq_segment_t *segments = nullptr;
        int32_t count = 0;
        EXPECT_EQ(zq_quelda_process(engine_, pcm.data(), static_cast<int32_t>(pcm.size()), &count, &segments),
                  ZQ_STATUS_SUCCESS);
        std::vector<zq_segment_t> out(segments, segments + (segments ? count : 0));
        zq_quelda_segments_delete(segments);
        return out;
    }

    zq_quelda_t *engine_ = nullptr;
};

// One segment per turn, speakers in turn order, each segment inside its turn
// (with the slack) and covering at least 90 % of the turn's speech.
TEST_F(DemoModel, FindsEveryTurnAndItsSpeaker)
{
    for (const Conversation &conversation : kConversations) {
        SCOPED_TRACE(conversation.name);
        const std::vector<zq_segment_t> segments = segments_of_file(conversation.path);
        ASSERT_EQ(segments.size(), conversation.turns.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            SCOPED_TRACE("turn " + std::to_string(i + 1));
            const zq_segment_t &s = segments[i];
            const Turn &turn = conversation.turns[i];
            EXPECT_EQ(s.speaker_label, turn.speaker);
            EXPECT_GE(s.start_time, turn.speech_start - kSlack);
            EXPECT_LE(s.end_time, turn.speech_end + kSlack);
            const float covered = std::min(s.end_time + kFrameSeconds, turn.speech_end) -
                                  std::max(s.start_time, turn.speech_start);
            EXPECT_GE(covered, 0.9f * (turn.speech_end - turn.speech_start));
        }
    }
}

// The reference embedding is what the network makes of silence: digital
// silence and a faint noise floor (white, about -80 dBFS) hold no speaker.
// (The speech gate goes by level alone: steady noise some 10 dB louder
// already counts as a speaker.)
TEST_F(DemoModel, SilenceAndFaintNoiseHoldNoSpeaker)
{
    std::vector<int16_t> silence(3 * 16000, 0);
    EXPECT_TRUE(segments_of_pcm(silence).empty());

    std::vector<int16_t> noise(3 * 16000);
    uint32_t state = 12345;
    for (int16_t &sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % 9 - 4);
    }
    EXPECT_TRUE(segments_of_pcm(noise).empty());
}

} // namespace
