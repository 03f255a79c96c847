// The demo model (models/demo.zq, written by scripts/make_demo_model.sh) on
// the sample conversation of the README, a second conversation with other
// voices and words, one voice alone, three voices it was neither built nor
// tuned on, and silence and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "engine/model/model.h"
#include "support/decode_paths.h"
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
    bool told_apart; // whether the model gives each voice its own label
    float min_cover; // share of each turn's speech that its segments cover
};

// Speech extents of the turns: first and last sound above -45 dBFS of each
// synthesised turn, as tests/fixtures/demo/make_fixtures_demo.sh prints them.
// The pauses between turns last 0.96 s or more. In a recording that starts
// with speech the demo model's speech gate, which has not heard the noise
// floor yet, may open a syllable late (models/README.md, where it fails).
const Conversation kConversations[] = {
    {"sample (en-us pitch 25, en+f3 pitch 75)",
     ZQ_SOURCE_DIR "/samples/conversation.mp3",
     {{0.015f, 4.418f, 1}, {5.410f, 9.768f, 2}, {10.718f, 15.089f, 1}, {16.082f, 20.237f, 2}},
     true,
     0.8f},
    {"second (en-us+m3 pitch 40, en+f2 pitch 60)",
     ZQ_FIXTURE_DIR "/demo/conversation2.mp3",
     {{0.021f, 3.598f, 1}, {4.579f, 9.037f, 2}, {10.005f, 14.284f, 1}, {15.285f, 19.613f, 2}},
     true,
     0.9f},
    {"one voice (en, 3 s cut mid-sentence)",
     ZQ_FIXTURE_DIR "/pcm/speech_16k_mono.wav",
     {{0.025f, 3.0f, 1}},
     true,
     0.75f},
};

// A segment may reach this far beyond its turn's speech (the network's
// memory fades over a few frames, up to 0.42 s after the last turn of the
// second conversation), less than half of every pause, so it can never reach
// into a neighbouring turn.
constexpr float kSlack = 0.45f;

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

// Every segment lies inside one turn (with the slack), the segments of a turn
// cover most of its speech and share one speaker, and where the model tells
// the voices apart the speakers follow the turns. `offset` shifts the turns
// (seconds of audio put before the conversation).
void expect_turns(const std::vector<zq_segment_t> &segments, const Conversation &conversation, float offset = 0.0f)
{
    std::vector<float> covered(conversation.turns.size(), 0.0f);
    std::vector<int32_t> speaker(conversation.turns.size(), 0);
    std::set<int32_t> speakers;
    for (const zq_segment_t &s : segments) {
        size_t t = 0;
        while (t < conversation.turns.size() && s.start_time > offset + conversation.turns[t].speech_end + kSlack) ++t;
        ASSERT_LT(t, conversation.turns.size()) << "segment at " << s.start_time << " s after every turn";
        const Turn &turn = conversation.turns[t];
        EXPECT_GE(s.start_time, offset + turn.speech_start - kSlack) << "segment at " << s.start_time << " s";
        EXPECT_LE(s.end_time, offset + turn.speech_end + kSlack) << "segment at " << s.start_time << " s";
        covered[t] += std::min(s.end_time + kFrameSeconds, offset + turn.speech_end) -
                      std::max(s.start_time, offset + turn.speech_start);
        if (speaker[t] == 0) speaker[t] = s.speaker_label;
        EXPECT_EQ(s.speaker_label, speaker[t]) << "segment at " << s.start_time << " s";
        speakers.insert(s.speaker_label);
    }
    std::set<int32_t> expected;
    for (size_t t = 0; t < conversation.turns.size(); ++t) {
        SCOPED_TRACE("turn " + std::to_string(t + 1));
        const Turn &turn = conversation.turns[t];
        EXPECT_GE(covered[t], conversation.min_cover * (turn.speech_end - turn.speech_start));
        if (conversation.told_apart) {
            EXPECT_EQ(speaker[t], turn.speaker);
        }
        expected.insert(turn.speaker);
    }
    if (conversation.told_apart) {
        EXPECT_EQ(speakers.size(), expected.size());
    }
}

TEST_F(DemoModel, FindsEveryTurnAndItsSpeaker)
{
    for (const Conversation &conversation : kConversations) {
        SCOPED_TRACE(conversation.name);
        expect_turns(segments_of_file(conversation.path), conversation);
    }
}

// A reference or hypothesis turn: start and end in seconds, speaker.
struct Span {
    double start;
    double end;
    std::string speaker;
};

std::vector<Span> read_rttm(const std::string &path)
{
    std::vector<Span> spans;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, file, channel, speaker, na;
        double start = 0.0, duration = 0.0;
        if (fields >> type >> file >> channel >> start >> duration >> na >> na >> speaker && type == "SPEAKER")
            spans.push_back({start, start + duration, speaker});
    }
    return spans;
}

// Diarization error rate over 1 ms steps: missed, false-alarm and confused
// speaker time over reference speaker time, outside a collar of 0.25 s around
// every reference boundary, with the reference-to-hypothesis pairing of
// speakers that overlaps the longest (tried exhaustively: few speakers).
double diarization_error(const std::vector<Span> &reference, const std::vector<Span> &hypothesis)
{
    constexpr double kStep = 0.001, kCollar = 0.25;
    double end = 0.0;
    for (const Span &s : reference) end = std::max(end, s.end);
    for (const Span &s : hypothesis) end = std::max(end, s.end);
    std::vector<std::string> refs, hyps;
    for (const Span &s : reference)
        if (std::find(refs.begin(), refs.end(), s.speaker) == refs.end()) refs.push_back(s.speaker);
    for (const Span &s : hypothesis)
        if (std::find(hyps.begin(), hyps.end(), s.speaker) == hyps.end()) hyps.push_back(s.speaker);
    auto active = [](const std::vector<Span> &spans, const std::vector<std::string> &names, double t) {
        std::vector<bool> on(names.size(), false);
        for (const Span &s : spans)
            if (t >= s.start && t < s.end)
                on[std::find(names.begin(), names.end(), s.speaker) - names.begin()] = true;
        return on;
    };
    struct Step {
        std::vector<bool> ref, hyp;
    };
    std::vector<Step> steps;
    for (double t = kStep / 2; t < end; t += kStep) {
        bool in_collar = false;
        for (const Span &s : reference)
            in_collar = in_collar || std::fabs(t - s.start) < kCollar || std::fabs(t - s.end) < kCollar;
        if (!in_collar) steps.push_back({active(reference, refs, t), active(hypothesis, hyps, t)});
    }
    // Overlap of every speaker pair, then the best one-to-one pairing.
    std::vector<std::vector<double>> overlap(refs.size(), std::vector<double>(hyps.size(), 0.0));
    for (const Step &step : steps)
        for (size_t r = 0; r < refs.size(); ++r)
            for (size_t h = 0; h < hyps.size(); ++h)
                if (step.ref[r] && step.hyp[h]) overlap[r][h] += kStep;
    std::vector<int> pairing(refs.size(), -1), best;
    double best_total = -1.0;
    std::vector<bool> taken(hyps.size(), false);
    auto search = [&](auto &&self, size_t r, double total) -> void {
        if (r == refs.size()) {
            if (total > best_total) {
                best_total = total;
                best = pairing;
            }
            return;
        }
        pairing[r] = -1;
        self(self, r + 1, total);
        for (size_t h = 0; h < hyps.size(); ++h) {
            if (taken[h]) continue;
            taken[h] = true;
            pairing[r] = static_cast<int>(h);
            self(self, r + 1, total + overlap[r][h]);
            taken[h] = false;
        }
        pairing[r] = -1;
    };
    search(search, 0, 0.0);
    double errors = 0.0, speech = 0.0;
    for (const Step &step : steps) {
        int n_ref = 0, n_hyp = 0, correct = 0;
        for (size_t r = 0; r < refs.size(); ++r) {
            n_ref += step.ref[r];
            if (step.ref[r] && best[r] >= 0 && step.hyp[best[r]]) ++correct;
        }
        for (size_t h = 0; h < hyps.size(); ++h) n_hyp += step.hyp[h];
        speech += n_ref * kStep;
        errors += (std::max(n_ref, n_hyp) - correct) * kStep;
    }
    return speech > 0.0 ? errors / speech : (errors > 0.0 ? 1.0 : 0.0);
}

// Three voices of the held-out split (tests/fixtures/demo/make_three_voices.sh),
// each its own speaker with a DER under 5 %: the two male voices (robert and
// m2) differ only a little in their spectral envelope.
TEST_F(DemoModel, TellsThreeUnseenVoicesApart)
{
    std::vector<Span> reference = read_rttm(ZQ_FIXTURE_DIR "/demo/three_voices.rttm");
    ASSERT_EQ(reference.size(), 8u);
    std::vector<Span> hypothesis;
    std::set<int32_t> speakers;
    for (const zq_segment_t &s : segments_of_file(ZQ_FIXTURE_DIR "/demo/three_voices.flac")) {
        hypothesis.push_back({s.start_time, s.end_time + kFrameSeconds, std::to_string(s.speaker_label)});
        speakers.insert(s.speaker_label);
    }
    EXPECT_EQ(speakers.size(), 3u);
    EXPECT_LT(diarization_error(reference, hypothesis), 0.05);
}

// The scorer of the test itself, on cases worked out by hand.
TEST(DiarizationError, HandMadeCases)
{
    const std::vector<Span> two = {{1.0, 11.0, "A"}, {11.0, 21.0, "B"}};
    EXPECT_NEAR(diarization_error(two, {{1.0, 11.0, "2"}, {11.0, 21.0, "1"}}), 0.0, 1e-6);
    // One label for both: of 2 x 9.5 scored seconds, the second speaker's
    // 9.5 are confused.
    EXPECT_NEAR(diarization_error(two, {{1.0, 21.0, "1"}}), 0.5, 1e-3);
    // Boundaries off by less than the collar cost nothing.
    EXPECT_NEAR(diarization_error(two, {{1.2, 11.1, "1"}, {11.1, 20.8, "2"}}), 0.0, 1e-6);
    // Nothing found: everything missed.
    EXPECT_NEAR(diarization_error(two, {}), 1.0, 1e-6);
}

// Digital silence, and steady noise alone up to -40 dBFS (white, and tilted
// toward low or high frequencies), hold no speaker: the speech gate follows
// the level of the recording above its own noise floor.
TEST_F(DemoModel, SilenceAndNoiseHoldNoSpeaker)
{
    EXPECT_TRUE(segments_of_pcm(std::vector<int16_t>(10 * 16000, 0)).empty());
    struct Noise {
        double level_dbfs;
        double tilt; // first-order filter coefficient: < 0 brighter, > 0 darker
    };
    const Noise cases[] = {{-40.0, 0.0}, {-50.0, 0.0}, {-60.0, 0.0}, {-70.0, 0.0},
                           {-40.0, 0.5}, {-40.0, -0.5}, {-55.0, 0.5}, {-55.0, -0.5}};
    uint32_t state = 12345;
    for (const Noise &n : cases) {
        SCOPED_TRACE("noise at " + std::to_string(n.level_dbfs) + " dBFS, tilt " + std::to_string(n.tilt));
        std::vector<double> x(10 * 16000);
        double previous = 0.0, power = 0.0;
        for (double &v : x) {
            double white = 0.0; // sum of uniforms: close to Gaussian
            for (int k = 0; k < 4; ++k) {
                state = state * 1664525u + 1013904223u;
                white += static_cast<double>(state >> 8) / 16777216.0 - 0.5;
            }
            v = white + n.tilt * previous;
            previous = v;
            power += v * v;
        }
        const double gain = std::pow(10.0, n.level_dbfs / 20.0) * 32768.0 / std::sqrt(power / x.size());
        std::vector<int16_t> pcm(x.size());
        for (size_t i = 0; i < x.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(x[i] * gain));
        EXPECT_TRUE(segments_of_pcm(pcm).empty());
    }
}

// The sample as recordings bring it, and the level-free design of the model's
// speech gate and spectral units.

// The sample conversation as 16 kHz samples, decoded as
// zq_quelda_process_file decodes it.
std::vector<int16_t> sample_pcm()
{
    const zqtest::DecodedFile decoded = zqtest::decode_file(kConversations[0].path, ZQ_LENGTH_STATED);
    return decoded.status == ZQ_STATUS_SUCCESS ? decoded.samples : std::vector<int16_t>();
}

int16_t saturate(double v)
{
    return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

// The sample as a user may bring it: quieter (its speech peaks at -3.4 dBFS
// as recorded, so x0.0067 puts them at -47 dBFS), halved on top of a DC
// offset of 0.4 of full scale, or hard clipped at 30 times its level. Each
// keeps its four turns and two speakers: the speech gate follows the level
// over the recording's own floor, and the spectral units hear no gain.
TEST_F(DemoModel, SampleUnderRecordingConditions)
{
    const std::vector<int16_t> pcm = sample_pcm();
    ASSERT_GT(pcm.size(), 16000u * 20);
    struct Condition {
        const char *name;
        double gain;
        double offset; // fraction of full scale
    };
    const Condition conditions[] = {
        {"-10 dB", 0.316, 0.0}, {"-20 dB", 0.1, 0.0},      {"x0.03", 0.03, 0.0},
        {"-43.5 dB", 0.0067, 0.0}, {"DC offset 0.4, halved", 0.5, 0.4}, {"hard clipped x30", 30.0, 0.0},
    };
    for (const Condition &c : conditions) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> changed(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) changed[i] = saturate(pcm[i] * c.gain + c.offset * 32768.0);
        expect_turns(segments_of_pcm(changed), kConversations[0]);
    }
}

// After digital silence the first segment starts at most 0.1 s before the
// speech (the gate reads the level of the previous frame over the floor).
TEST_F(DemoModel, FirstSegmentAfterDigitalSilence)
{
    std::vector<int16_t> pcm(3 * 16000, 0);
    const std::vector<int16_t> sample = sample_pcm();
    ASSERT_FALSE(sample.empty());
    pcm.insert(pcm.end(), sample.begin(), sample.end());
    const std::vector<zq_segment_t> segments = segments_of_pcm(pcm);
    ASSERT_FALSE(segments.empty());
    EXPECT_GE(segments.front().start_time, 3.0f + kConversations[0].turns[0].speech_start - 0.1f);
    expect_turns(segments, kConversations[0], 3.0f);
}

// The units that read the spectrum are blind to the recording level: in the
// first layer of both directions, every row that reads the features either
// measures the level itself (weights of one sign: the level the floor and the
// gate compare, and digital silence) or is the candidate of a spectral unit
// with weights that sum to exactly zero, so a gain, which adds the same
// amount to every band's log level, reaches none of the spectral units.
TEST(DemoModelFile, SpectralUnitsAreLevelFree)
{
    FILE *file = std::fopen(kModel.c_str(), "rb");
    ASSERT_NE(file, nullptr) << kModel;
    zq_model_t *model = nullptr;
    ASSERT_EQ(zq_model_load(file, &model), ZQ_STATUS_SUCCESS);
    std::fclose(file);
    const zq_network_weights_t *network = model->network;
    for (const zq_lstm_weights_t *layer : {network->forward_layers[0], network->backward_layers[0]}) {
        const zq_matrix_t *input = layer->input_weights;
        const int32_t units = input->output_dim / 3;
        int32_t level_free = 0;
        for (int32_t row = 0; row < input->output_dim; ++row) {
            const int8_t *w = input->weights + static_cast<size_t>(row) * input->input_dim;
            long sum = 0;
            bool any = false, negative = false, positive = false;
            for (int32_t k = 0; k < input->input_dim; ++k) {
                sum += w[k];
                any = any || w[k] != 0;
                negative = negative || w[k] < 0;
                positive = positive || w[k] > 0;
            }
            if (!any || !(negative && positive)) continue;
            SCOPED_TRACE("row " + std::to_string(row));
            EXPECT_TRUE(row >= units && row < 2 * units) << "a gate reads the spectrum";
            EXPECT_EQ(sum, 0) << "a spectral unit hears the level";
            ++level_free;
        }
        EXPECT_GT(level_free, 0);
    }
    zq_model_free(model);
}

} // namespace
