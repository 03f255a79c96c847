// Windowed bidirectional inference: the window schedule against single
// windows, repeatability, failures and recovery, shape guards, and every
// kernel path against the generic one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/alloc.h"
#include "engine/api/engine.h"
#include "engine/network/network.h"
#include "support/kernel_paths.h"
#include "support/model_records.h"

namespace {

using zqtest::KernelLevel;
using zqtest::kernel_levels;

// Tests zq_network_embed, which splits the frames into overlapping windows, runs each window
// through the bidirectional LSTM layers and the output projection, and keeps only each window's
// inner frames. The Network wrapper owns the model records and the runtime. Its forward runs one
// window alone, and its states_are_zero checks that every layer state is zeroed. check_schedule
// compares whole-call embeddings with single windows to prove which window gives each frame. Other
// cases check repeatability, unit length, allocation failure and recovery, kernel paths and
// refused shapes. Each frame holds 80 int16 features.
constexpr int32_t kWidth = 80;

// A network runtime over its own model records.
class Network {
public:
    explicit Network(zqtools::Model model) : records_(std::move(model))
    {
        // The records are kept as a member because the runtime is created over them.
        EXPECT_EQ(zq_network_create(records_.weights(), &network_), ZQ_STATUS_SUCCESS);
    }
    ~Network() { zq_network_free(network_); }
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;
    zq_network_t *get() { return network_; }
    int32_t dim() const { return records_.model().output.output_dim; }

    // The output buffer is prefilled with -7 so that unwritten values show. Its frame count is the
    // number of whole 80-value frames in features.
    std::vector<float> embed(const std::vector<int16_t> &features, zq_status_t expected = ZQ_STATUS_SUCCESS)
    {
        const auto frames = static_cast<int32_t>(features.size() / kWidth);
        std::vector<float> e(features.size() / kWidth * dim(), -7.0f);
        EXPECT_EQ(zq_network_embed(network_, features.data(), frames, e.data()), expected);
        return e;
    }
    // One window alone over frames [start, end).
    std::vector<float> forward(const std::vector<int16_t> &features, int32_t start, int32_t end)
    {
        std::vector<float> e(static_cast<size_t>(end - start) * dim());
        EXPECT_EQ(zq_network_forward(network_, features.data() + static_cast<size_t>(start) * kWidth, end - start,
                                     e.data()),
                  ZQ_STATUS_SUCCESS);
        return e;
    }
    // Checks the hidden and cell vectors of every forward and backward layer, taking each H from
    // the recurrent matrix's input count.
    bool states_are_zero() const
    {
        for (int32_t i = 0; i < network_->weights->num_layers; ++i)
            for (const zq_lstm_t *s : {network_->forward_states[i], network_->backward_states[i]}) {
                const int32_t h = s->weights->recurrent_weights->input_dim;
                for (int32_t k = 0; k < h; ++k)
                    if (s->hidden[k] != 0 || s->cell[k] != 0) return false;
            }
        return true;
    }

private:
    zqtest::NetworkRecords records_;
    zq_network_t *network_ = nullptr;
};

zqtools::Model small_model(int32_t window, int32_t margin, uint64_t seed = 21)
{
    zqtools::Shape shape;
    shape.num_layers = 2;
    shape.hidden = 12;
    shape.embedding = 6;
    shape.window_length = window;
    shape.window_margin = margin;
    shape.weight_range = 40;
    return zqtools::random_model(shape, seed);
}

std::vector<int16_t> random_features(int32_t frames, uint32_t seed = 3)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-3000, 3000);
    std::vector<int16_t> f(static_cast<size_t>(frames) * kWidth);
    for (auto &v : f) v = static_cast<int16_t>(value(rng));
    return f;
}

// Frames [first, last] of `embeddings` equal positions from `offset` on of
// a single window's output.
void expect_frames_from(const std::vector<float> &embeddings, const std::vector<float> &window, int32_t dim,
                        int32_t first, int32_t last, int32_t offset, const std::string &what)
{
    for (int32_t t = first; t <= last; ++t)
        for (int32_t k = 0; k < dim; ++k)
            ASSERT_EQ(embeddings[static_cast<size_t>(t) * dim + k],
                      window[static_cast<size_t>(t - first + offset) * dim + k])
                << what << ": frame " << t << " value " << k;
}

struct Window {
    int32_t start, end;      // frames the window runs over
    int32_t first, last;     // frames whose final embedding it gives
};

// Embeds all frames, then reruns each listed window alone. Frames first to last must equal that
// window's positions from first - start on. All states must be zero after the embed call.
void check_schedule(int32_t window, int32_t margin, int32_t frames, const std::vector<Window> &windows)
{
    Network net(small_model(window, margin));
    const std::vector<int16_t> features = random_features(frames);
    const std::vector<float> e = net.embed(features);
    for (const Window &w : windows) {
        const std::vector<float> alone = net.forward(features, w.start, w.end);
        expect_frames_from(e, alone, net.dim(), w.first, w.last, w.first - w.start,
                           "window [" + std::to_string(w.start) + ", " + std::to_string(w.end) + ")");
    }
    EXPECT_TRUE(net.states_are_zero());
}

TEST(NetworkEmbed, WindowScheduleOfTwentyFiveFrames)
{
    // Window 10 and margin 2 advance by 10 - 2 * 2 = 6 frames. The first window keeps frames 0 to
    // 7, and each middle one drops 2 frames at each end. The last, [18, 25), runs short and keeps
    // 20 to 24.
    check_schedule(10, 2, 25, {{0, 10, 0, 7}, {6, 16, 8, 13}, {12, 22, 14, 19}, {18, 25, 20, 24}});
}

TEST(NetworkEmbed, SingleWindowWhenFramesFit)
{
    // Up to 10 frames fit in one window, and every frame is kept.
    for (int32_t frames : {1, 2, 9, 10}) check_schedule(10, 2, frames, {{0, frames, 0, frames - 1}});
}

TEST(NetworkEmbed, OneFrameMoreThanAWindow)
{
    check_schedule(10, 2, 11, {{0, 10, 0, 7}, {6, 11, 8, 10}});
}

TEST(NetworkEmbed, ZeroMarginAndLongAudio)
{
    // With margin 0 the windows tile without overlap. With window 7 and margin 3 they advance by
    // 1, the middle windows keep one frame each, and the last window keeps 8 to 11.
    check_schedule(10, 0, 30, {{0, 10, 0, 9}, {10, 20, 10, 19}, {20, 30, 20, 29}});
    check_schedule(7, 3, 12, {{0, 7, 0, 3}, {1, 8, 4, 4}, {2, 9, 5, 5}, {3, 10, 6, 6}, {4, 11, 7, 7}, {5, 12, 8, 11}});
}

// A window longer than the call holds only the call's frames: a window of
// INT32_MAX frames over 25 frames needs no more memory than one of 25.
TEST(NetworkEmbed, WindowBuffersHoldNoMoreFramesThanTheCall)
{
    const std::vector<int16_t> features = random_features(25);
    Network net(small_model(INT32_MAX, 2));
    const std::vector<float> alone = net.forward(features, 0, 25);
    // While allocations above 1 << 20 are set to fail, the call must still succeed and match a
    // single 25-frame window.
    zq_mem_fail_above(1 << 20);
    const std::vector<float> e = net.embed(features);
    zq_mem_fail_above(0);
    EXPECT_EQ(e, alone);
}

// The schedule test only has teeth if a frame's embedding depends on its
// window: the same frame seen from two windows must differ.
TEST(NetworkEmbed, WindowsSeeDifferentContext)
{
    Network net(small_model(10, 2));
    const std::vector<int16_t> features = random_features(25);
    const std::vector<float> first = net.forward(features, 0, 10), second = net.forward(features, 6, 16);
    // Frame 8 is position 8 of window [0, 10) and position 2 of window [6, 16).
    const std::vector<float> frame8_first(first.begin() + 8 * net.dim(), first.begin() + 9 * net.dim());
    const std::vector<float> frame8_second(second.begin() + 2 * net.dim(), second.begin() + 3 * net.dim());
    EXPECT_NE(frame8_first, frame8_second);
}

TEST(NetworkEmbed, SameFeaturesTwiceGiveIdenticalEmbeddings)
{
    Network net(small_model(10, 2));
    const std::vector<int16_t> features = random_features(37);
    const std::vector<float> a = net.embed(features), b = net.embed(features);
    // The two calls must match bit for bit, not just within a tolerance.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    for (size_t t = 0; t < 37; ++t) {
        float length = 0.0f;
        // Each frame's embedding has squared length 1 within 0.002.
        for (int32_t k = 0; k < net.dim(); ++k) length += a[t * net.dim() + k] * a[t * net.dim() + k];
        EXPECT_NEAR(length, 1.0f, 0.002f) << "frame " << t;
    }
}

TEST(NetworkEmbed, ZeroProjectionGivesZeroEmbeddings)
{
    zqtools::Model model = small_model(10, 2);
    model.output = zqtools::zero_matrix(model.output.input_dim, model.output.output_dim);
    Network net(std::move(model));
    // An all-zero projection must give exact zeros, not NaN from normalizing a zero vector.
    for (float v : net.embed(random_features(13))) EXPECT_EQ(v, 0.0f);
}

// Any allocation of a call may fail, including a step's scratch halfway
// through a window; the call reports OUT_OF_MEMORY, leaks nothing, and the
// next call gives what a fresh network gives.
TEST(NetworkEmbed, AllocationFailureAnywhereThenRecovery)
{
    const std::vector<int16_t> features = random_features(25);
    Network fresh(small_model(10, 2));
    const std::vector<float> want = fresh.embed(features);
    // Counts the allocations of one embed call made after the first call has run, which must be
    // more than 100.
    zq_mem_fail_at(0);
    fresh.embed(features);
    const int64_t allocations = zq_mem_count();
    ASSERT_GT(allocations, 100);

    Network net(small_model(10, 2));
    for (bool only_once : {true, false}) {
        // The same network is reused across failures. Every failing index must give OUT_OF_MEMORY,
        // and the next full call must match the fresh result, so no failed state persists.
        for (int64_t n = 1; n <= allocations; ++n) {
            zq_mem_fail_at(n, only_once);
            std::vector<float> e(want.size());
            const zq_status_t status = zq_network_embed(net.get(), features.data(), 25, e.data());
            zq_mem_fail_at(0);
            ASSERT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << "allocation " << n;
            ASSERT_EQ(net.embed(features), want) << "after failing allocation " << n;
        }
    }
}

TEST(NetworkForward, FailedWindowDoesNotLeakIntoTheNext)
{
    const std::vector<int16_t> features = random_features(10);
    Network net(small_model(10, 2));
    const std::vector<float> want = net.forward(features, 0, 10);
    std::vector<float> e(want.size());
    zq_mem_fail_at(30, true); // a step's scratch deep inside the window
    EXPECT_EQ(zq_network_forward(net.get(), features.data(), 10, e.data()), ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(0);
    // The failed window leaves non-zero states, yet the next forward matches, so a window does not
    // start from the states left by an earlier call.
    EXPECT_FALSE(net.states_are_zero());
    EXPECT_EQ(net.forward(features, 0, 10), want);
}

// Layers narrower than the first, three of them, odd widths: every path
// gives the generic path's embeddings bit for bit.
TEST(NetworkEmbed, EveryPathGivesTheSameEmbeddings)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> weight(-60, 60);
    auto random_matrix = [&](int32_t inputs, int32_t outputs) {
        zqtools::Matrix m = zqtools::zero_matrix(inputs, outputs);
        for (auto &w : m.weights) w = static_cast<int8_t>(weight(rng));
        for (auto &b : m.bias) b = static_cast<int8_t>(weight(rng));
        return m;
    };
    zqtools::Model model = small_model(23, 4);
    // Three layers of hidden sizes 19, 16 and 7 per direction, each taking the previous layer's
    // width. The output projection maps 7 to 5. Window 23 with margin 4 runs over 61 frames.
    const int32_t hidden[] = {19, 16, 7};
    model.forward.clear();
    model.backward.clear();
    for (auto *direction : {&model.forward, &model.backward}) {
        int32_t inputs = kWidth;
        for (int32_t h : hidden) {
            direction->push_back({random_matrix(inputs, 3 * h), random_matrix(h, 3 * h)});
            inputs = h;
        }
    }
    model.output = random_matrix(7, 5);
    Network net(std::move(model));
    const std::vector<int16_t> features = random_features(61, 8);
    std::vector<float> reference;
    for (int32_t level : kernel_levels()) {
        KernelLevel use(level);
        const std::vector<float> e = net.embed(features);
        if (reference.empty())
            reference = e;
        else
            EXPECT_EQ(0, std::memcmp(e.data(), reference.data(), e.size() * sizeof(float))) << use.name();
    }
}

// Creation packs every matrix for the vector kernels: each allocation of it
// may fail, and the create then reports OUT_OF_MEMORY and frees what it took.
TEST(NetworkCreate, EveryAllocationFailureIsOutOfMemory)
{
    zqtest::NetworkRecords records(small_model(10, 2));
    zq_network_t *network = nullptr;
    zq_mem_fail_at(0);
    // Allocations are counted over a successful create, which must leave packed data on the
    // projections checked below.
    ASSERT_EQ(zq_network_create(records.weights(), &network), ZQ_STATUS_SUCCESS);
    const int64_t allocations = zq_mem_count();
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_NE(network->forward_states[i]->input_projection->packed, nullptr);
        EXPECT_NE(network->backward_states[i]->recurrent_projection->packed, nullptr);
    }
    EXPECT_NE(network->output_layer->packed, nullptr);
    zq_network_free(network);
    for (int64_t n = 1; n <= allocations; ++n) {
        zq_mem_fail_at(n, true);
        // A non-null preset shows that a failing create sets the network pointer to nullptr.
        network = reinterpret_cast<zq_network_t *>(&n);
        EXPECT_EQ(zq_network_create(records.weights(), &network), ZQ_STATUS_OUT_OF_MEMORY) << "allocation " << n;
        EXPECT_EQ(network, nullptr);
        zq_mem_fail_at(0);
    }
}

// Models whose shapes do not fit together are refused before any access.
TEST(NetworkEmbed, RefusesShapesThatDoNotFit)
{
    // Each change makes one shape disagree with the rest: the margin against the window, a layer's
    // inputs against the layer below, the gate rows against 3H, a layer wider than the first, or
    // the output matrix against the last layer. The network is still created, and embed must
    // refuse it.
    const std::vector<std::pair<const char *, std::function<void(zqtools::Model &)>>> breaks = {
        {"margin half the window", [](zqtools::Model &m) { m.window_margin = 5; }},
        {"negative margin", [](zqtools::Model &m) { m.window_margin = -1; }},
        {"empty window", [](zqtools::Model &m) { m.window_length = 0; m.window_margin = 0; }},
        {"second layer input", [](zqtools::Model &m) { m.forward[1].input = zqtools::zero_matrix(11, 36); }},
        {"backward width", [](zqtools::Model &m) {
             m.backward[1] = {zqtools::zero_matrix(12, 30), zqtools::zero_matrix(10, 30)};
         }},
        {"gate rows", [](zqtools::Model &m) { m.forward[0].recurrent = zqtools::zero_matrix(12, 35); }},
        {"wider than the first", [](zqtools::Model &m) {
             for (auto *d : {&m.forward, &m.backward})
                 (*d)[1] = {zqtools::zero_matrix(12, 39), zqtools::zero_matrix(13, 39)};
             m.output = zqtools::zero_matrix(13, 6);
         }},
        {"output input", [](zqtools::Model &m) { m.output = zqtools::zero_matrix(11, 6); }},
        {"first layer inputs differ", [](zqtools::Model &m) { m.backward[0].input = zqtools::zero_matrix(79, 36); }},
    };
    const std::vector<int16_t> features = random_features(12);
    for (const auto &[what, breaking] : breaks) {
        zqtools::Model model = small_model(10, 2);
        breaking(model);
        Network net(std::move(model));
        std::vector<float> e(12 * 6, 3.0f);
        EXPECT_EQ(zq_network_embed(net.get(), features.data(), 12, e.data()), ZQ_STATUS_INVALID_ARGUMENT) << what;
        // A refused call must leave the output buffer exactly as filled.
        EXPECT_EQ(e, std::vector<float>(12 * 6, 3.0f)) << what;
    }
    Network net(small_model(10, 2));
    float e = 0.0f;
    // Zero frames are refused by both embed and forward.
    EXPECT_EQ(zq_network_embed(net.get(), features.data(), 0, &e), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(zq_network_forward(net.get(), features.data(), 0, &e), ZQ_STATUS_INVALID_ARGUMENT);
}

} // namespace
