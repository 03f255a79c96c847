// Creating and deleting engines: every failure with its messages, the models
// the engine refuses, and what a created engine holds.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/api/engine.h"
#include "engine/model/model.h"
#include "support/error_messages.h"
#include "support/model_files.h"
#include "support/temp_fifo.h"
#include "support/temp_file.h"
#include "zq_quelda.h"

using zqtest::kEngineMessage;
using zqtest::kModelFormatMessage;
using zqtest::take_error_messages;
using Bytes = std::vector<uint8_t>;
using Messages = std::vector<std::string>;

namespace {

// Stands for whatever the caller had in *object.
zq_quelda_t *const kCallerValue = reinterpret_cast<zq_quelda_t *>(0x1234);

// Holds the outcome of one init call: its status, what *object holds afterwards, and the messages
// fetched right after it.
struct InitResult {
    zq_status_t status;
    zq_quelda_t *object;
    Messages messages;
};

InitResult init_file(const std::string &path)
{
    InitResult result{};
    // Presetting *object lets every test tell whether init wrote to it on failure.
    result.object = kCallerValue;
    result.status = zq_quelda_init(path.c_str(), &result.object);
    // Fetching at once gives each result only this call's messages and leaves none behind for the
    // next call.
    result.messages = take_error_messages();
    return result;
}

InitResult init_bytes(const Bytes &bytes)
{
    // The model bytes go to a temporary file with a .zq suffix, which init then opens by path.
    zqtest::TempFile file(bytes, ".zq");
    return init_file(file.path());
}

InitResult init_model(const zqtools::Model &model) { return init_bytes(zqtools::serialize(model)); }

Bytes patched(const zqtools::Model &model, const std::string &field, int32_t value)
{
    // Serializes the model, then overwrites one 32-bit count at the named field's offset, so the
    // count disagrees with the data written after it.
    Bytes bytes = zqtools::serialize(model);
    zqtest::patch_i32(bytes, zqtest::count_field_offset(model, field), value);
    return bytes;
}

// A layer of hidden size h fed with rows of `inputs` values.
zqtools::Layer zero_layer(int32_t inputs, int32_t h)
{
    // Builds all-zero matrices, inputs by 3h and h by 3h. With h = 4 both have 12 columns, as the
    // tiny model's layers do.
    return {zqtools::zero_matrix(inputs, 3 * h), zqtools::zero_matrix(h, 3 * h)};
}

} // namespace

TEST(EngineInit, ArgumentChecksComeFirstAndInOrder)
{
    zqtest::TempFile model(zqtools::serialize(zqtest::tiny_model()));
    zq_quelda_t *object = kCallerValue;
    // With both arguments null only the path is reported: the path is checked first, and a failed
    // check ends the call.
    EXPECT_EQ(zq_quelda_init(nullptr, nullptr), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(take_error_messages(), Messages{"Argument `model_path` is NULL."});
    EXPECT_EQ(zq_quelda_init(nullptr, &object), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(take_error_messages(), Messages{"Argument `model_path` is NULL."});
    EXPECT_EQ(zq_quelda_init(model.path().c_str(), nullptr), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(take_error_messages(), Messages{"Argument `object` is NULL."});
    // None of the refused calls touched *object.
    EXPECT_EQ(object, kCallerValue);
}

TEST(EngineInit, FileAndLoadFailures)
{
    const zqtools::Model model = zqtest::tiny_model(2);
    const Bytes valid = zqtools::serialize(model);
    Bytes wrong_magic = valid;
    // A wrong first byte is a format error, with status INVALID_ARGUMENT rather than IO_ERROR.
    wrong_magic[0] = 'Q';
    Bytes other_version = valid;
    // Byte 10 holds the version's last character, so the message reads 1.0.1 for the file. A cut
    // after byte 11 ends right after the header.
    other_version[10] = '1';
    const std::string version_message =
        "Quelda model (.zq) file belongs to a different version of the library. File is `1.0.1` while library is "
        "`1.0.0`.";
    struct Case {
        const char *name;
        Bytes bytes;
        zq_status_t status;
        Messages messages;
    };
    // A short read outside the version gives no message of its own. The empty file and the cut
    // after the header leave only the engine's message, while a cut inside the version adds the
    // read failure.
    const Case cases[] = {
        {"empty file", {}, ZQ_STATUS_IO_ERROR, {kEngineMessage}},
        {"wrong magic", wrong_magic, ZQ_STATUS_INVALID_ARGUMENT, {kModelFormatMessage, kEngineMessage}},
        {"cut in the version", Bytes(valid.begin(), valid.begin() + 8), ZQ_STATUS_IO_ERROR,
         {"Failed to read from file.", kEngineMessage}},
        {"other version", other_version, ZQ_STATUS_INVALID_ARGUMENT, {version_message, kEngineMessage}},
        {"ends after the header", Bytes(valid.begin(), valid.begin() + 11), ZQ_STATUS_IO_ERROR, {kEngineMessage}},
        {"cut in the backward layers",
         Bytes(valid.begin(), valid.begin() + zqtest::count_field_offset(model, "backward[1].recurrent.input_dim")),
         ZQ_STATUS_IO_ERROR, {kEngineMessage}},
        {"num_layers 0", patched(model, "num_layers", 0), ZQ_STATUS_INVALID_ARGUMENT, {kEngineMessage}},
        {"huge weight count", patched(model, "forward[0].input.input_dim", INT32_MAX), ZQ_STATUS_IO_ERROR,
         {kEngineMessage}},
    };
    // A count of INT32_MAX inputs ends as a read failure with only the engine's message, not as an
    // allocation failure. Every load failure leaves *object as the caller had it.
    for (const auto &c : cases) {
        const InitResult result = init_bytes(c.bytes);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.messages, c.messages) << c.name;
        EXPECT_EQ(result.object, kCallerValue) << c.name;
    }
}

TEST(EngineInit, MissingFileLeavesOnlyTheOpenFailure)
{
    // Unlike a load failure, a file that cannot be opened leaves only the open message, with no
    // engine message after it.
    const InitResult result = init_file("/no/such/dir/model.zq");
    EXPECT_EQ(result.status, ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(result.messages, Messages{"Failed to open file `/no/such/dir/model.zq`."});
    EXPECT_EQ(result.object, kCallerValue);
}

// A FIFO or a directory is no model file: refused at once as a file that
// cannot be opened (a FIFO without a writer must not block the call).
TEST(EngineInit, AnythingButARegularFileIsAnOpenFailure)
{
    const zqtest::TempFifo fifo("model.zq");
    InitResult result{};
    // returns_promptly bounds the call, since opening a FIFO that has no writer could otherwise
    // wait forever.
    EXPECT_TRUE(zqtest::returns_promptly(fifo, [&] { result = init_file(fifo.path()); }));
    EXPECT_EQ(result.status, ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(result.messages, Messages{"Failed to open file `" + fifo.path() + "`."});
    EXPECT_EQ(result.object, kCallerValue);

    // A directory fails the same way, with the same open message.
    const InitResult directory = init_file("/tmp");
    EXPECT_EQ(directory.status, ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(directory.messages, Messages{"Failed to open file `/tmp`."});
    EXPECT_EQ(directory.object, kCallerValue);
}

TEST(EngineInit, RefusesModelsTheEngineCannotRun)
{
    const zqtools::Model base = zqtest::tiny_model(2); // hidden 4, embedding 3, unit reference
    struct Case {
        const char *name;
        Bytes bytes;
    };
    // Each case changes one thing in the base model. Each must be refused with the format message
    // followed by the engine's, and must leave *object alone.
    std::vector<Case> cases;
    auto add = [&](const char *name, auto change) {
        zqtools::Model model = base;
        change(model);
        cases.push_back({name, zqtools::serialize(model)});
    };
    // The cmvn length is checked on its own: 80, the input width layer 0 must have, is refused as
    // well as 39.
    add("cmvn dim 39", [](zqtools::Model &m) {
        m.cmvn_mean.resize(39);
        m.cmvn_scale.resize(39);
    });
    add("cmvn dim 80", [](zqtools::Model &m) {
        m.cmvn_mean.resize(80);
        m.cmvn_scale.resize(80);
    });
    // Layer 0 takes exactly 80 inputs in either direction. The 12 = 3 · 4 columns keep the hidden
    // size right, so only the input count is wrong.
    add("forward layer 0 takes 79 inputs", [](zqtools::Model &m) { m.forward[0].input = zqtools::zero_matrix(79, 12); });
    add("backward layer 0 takes 81 inputs", [](zqtools::Model &m) { m.backward[0].input = zqtools::zero_matrix(81, 12); });
    // A width of 13 against 3 · 4 = 12 for an input matrix is refused, and so is 8 against 12 for
    // a recurrent one.
    add("input matrix with 3H + 1 rows", [](zqtools::Model &m) { m.forward[1].input = zqtools::zero_matrix(4, 13); });
    add("recurrent matrix with 2H rows", [](zqtools::Model &m) { m.backward[1].recurrent = zqtools::zero_matrix(4, 8); });
    // Backward layer 1 has hidden size 3 beside a forward layer 1 of 4.
    add("directions of different width", [](zqtools::Model &m) {
        m.backward[1] = zero_layer(4, 3);
    });
    // Hidden sizes may shrink from layer to layer but not grow. A 5 after a 4 is refused even with
    // a matching output, while a 2 after a 4 is accepted below.
    add("layer wider than layer 0", [](zqtools::Model &m) {
        m.forward[1] = zero_layer(4, 5);
        m.backward[1] = zero_layer(4, 5);
        m.output = zqtools::zero_matrix(5, 3);
    });
    // Layer 1 must take 4 inputs, layer 0's hidden size, so 3 is refused.
    add("layer 1 not fed with layer 0's width", [](zqtools::Model &m) {
        m.forward[1] = zero_layer(3, 3);
        m.backward[1] = zero_layer(3, 3);
        m.output = zqtools::zero_matrix(3, 3);
    });
    // The output matrix must take the last layer's 4 values, so 5 is refused.
    add("output not fed with the last layer's width", [](zqtools::Model &m) { m.output = zqtools::zero_matrix(5, 3); });
    // The reference must hold at least the embedding's 3 values, so lengths 2 and 0 are refused. A
    // length of 7 is accepted below.
    add("reference shorter than the embedding", [](zqtools::Model &m) { m.reference.resize(2); });
    add("empty reference", [](zqtools::Model &m) { m.reference.clear(); });
    // The margin must stay under half the window. With the base window, 5 and 10 are refused,
    // while 4 is accepted below.
    add("margin of half the window", [](zqtools::Model &m) { m.window_margin = 5; });
    add("margin of the whole window", [](zqtools::Model &m) { m.window_margin = 10; });
    // The window may not pass ZQ_MAX_WINDOW_LENGTH; that value itself is accepted below.
    add("window of INT32_MAX frames", [](zqtools::Model &m) { m.window_length = INT32_MAX; });
    add("window longer than any call", [](zqtools::Model &m) { m.window_length = ZQ_MAX_WINDOW_LENGTH + 1; });
    // Non-finite thresholds are refused, whatever the threshold and whatever the sign.
    add("merge threshold NaN", [](zqtools::Model &m) { m.merge_threshold = NAN; });
    add("reassign threshold +Inf", [](zqtools::Model &m) { m.reassign_threshold = INFINITY; });
    add("online threshold -Inf", [](zqtools::Model &m) { m.online_threshold = -INFINITY; });
    add("reference threshold NaN", [](zqtools::Model &m) { m.reference_threshold = NAN; });
    // The reference seeds a centroid: its distances and its sum of squares
    // must stay finite.
    add("reference holds NaN", [](zqtools::Model &m) { m.reference[1] = NAN; });
    add("reference holds +Inf", [](zqtools::Model &m) { m.reference[0] = INFINITY; });
    add("reference holds -Inf", [](zqtools::Model &m) { m.reference[2] = -INFINITY; });
    // Finite values whose sum of squares overflows are refused. 3 · (1.1e19)² ≈ 3.63e38 passes
    // FLT_MAX ≈ 3.40e38, while 1e19 gives 3e38 and is accepted below.
    add("reference of 3e38 everywhere", [](zqtools::Model &m) { m.reference.assign(3, 3e38f); });
    add("reference whose squares sum past FLT_MAX", [](zqtools::Model &m) { m.reference.assign(3, 1.1e19f); });
    // A negative count is no reference at all.
    cases.push_back({"reference_dim -1", patched(base, "reference_dim", -1)});
    cases.push_back({"reference_dim INT32_MIN", patched(base, "reference_dim", INT32_MIN)});
    // A reference without a length: the same distance, 0.5, to every frame.
    add("reference of zeros", [](zqtools::Model &m) { m.reference.assign(3, 0.0f); });
    add("reference of -0.0", [](zqtools::Model &m) { m.reference.assign(3, -0.0f); });
    add("reference of subnormal values", [](zqtools::Model &m) { m.reference.assign(3, 1e-40f); });
    add("reference whose squares are subnormal", [](zqtools::Model &m) { m.reference.assign(3, 1e-20f); });
    add("reference whose squares sum just below FLT_MIN", [](zqtools::Model &m) {
        // 2^-63 squared is exactly FLT_MIN, 2^-126, and is accepted below. The next float down
        // squares to just under it and is refused.
        m.reference = {std::nextafter(std::ldexp(1.0f, -63), 0.0f), 0.0f, 0.0f};
    });
    // Values past the embedding do not rescue a zero reference, although on their own they are
    // tolerated, NaN included.
    add("zero reference and NaN past the embedding", [](zqtools::Model &m) { m.reference = {0, 0, 0, NAN}; });
    // Thresholds that no distance comes near: beyond 2 for a unit reference.
    add("merge threshold FLT_MAX", [](zqtools::Model &m) { m.merge_threshold = FLT_MAX; });
    add("merge threshold -FLT_MAX", [](zqtools::Model &m) { m.merge_threshold = -FLT_MAX; });
    add("reassign threshold 3.4e38", [](zqtools::Model &m) { m.reassign_threshold = 3.4e38f; });
    add("reassign threshold -Inf", [](zqtools::Model &m) { m.reassign_threshold = -INFINITY; });
    add("online threshold -3.4e38", [](zqtools::Model &m) { m.online_threshold = -3.4e38f; });
    add("online threshold +Inf", [](zqtools::Model &m) { m.online_threshold = INFINITY; });
    add("online threshold NaN", [](zqtools::Model &m) { m.online_threshold = NAN; });
    add("reference threshold FLT_MAX", [](zqtools::Model &m) { m.reference_threshold = FLT_MAX; });
    add("reference threshold -3.4e38", [](zqtools::Model &m) { m.reference_threshold = -3.4e38f; });
    add("reference threshold -NaN", [](zqtools::Model &m) { m.reference_threshold = -NAN; });
    // With a unit reference the reach is exactly 2. The next float above 2 is refused, while 2 and
    // -2 are accepted below.
    add("merge threshold just above 2", [](zqtools::Model &m) {
        m.reference = {1.0f, 0.0f, 0.0f};
        m.merge_threshold = std::nextafter(2.0f, 3.0f);
    });
    add("reference threshold just below -2", [](zqtools::Model &m) {
        m.reference = {1.0f, 0.0f, 0.0f};
        m.reference_threshold = std::nextafter(-2.0f, -3.0f);
    });
    // 1e6 is finite, but it lies far past the reach of a unit reference.
    add("threshold 1e6", [](zqtools::Model &m) { m.reassign_threshold = 1e6f; });
    // The reach follows the reference's length: 20 for a reference of length 10.
    add("online threshold past 20 with a reference of length 10", [](zqtools::Model &m) {
        m.reference = {0.0f, 10.0f, 0.0f};
        // A reference of length 10 reaches 20. The next float above 20 is refused, while 20 and
        // -20 are accepted below.
        m.online_threshold = std::nextafter(20.0f, 21.0f);
    });
    // Hidden sizes go up to 511. At 512 the model is refused even though its shapes agree, and 511
    // is accepted below.
    add("hidden size 512: 512 recurrent inputs", [](zqtools::Model &m) {
        m.forward = {zero_layer(80, 512)};
        m.backward = {zero_layer(80, 512)};
        m.output = zqtools::zero_matrix(512, 3);
    });

    for (const auto &c : cases) {
        const InitResult result = init_bytes(c.bytes);
        EXPECT_EQ(result.status, ZQ_STATUS_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(result.messages, (Messages{kModelFormatMessage, kEngineMessage})) << c.name;
        EXPECT_EQ(result.object, kCallerValue) << c.name;
    }
}

TEST(EngineInit, AcceptsModelsAtTheLimits)
{
    const zqtools::Model base = zqtest::tiny_model(2);
    std::vector<std::pair<const char *, zqtools::Model>> cases;
    // Each case makes one change to the base at the edge of a limit that the refusals above test
    // from the other side. Each must load with no messages.
    auto add = [&](const char *name, auto change) {
        zqtools::Model model = base;
        change(model);
        cases.emplace_back(name, model);
    };
    add("margin just below half the window", [](zqtools::Model &m) { m.window_margin = 4; });
    add("reference longer than the embedding", [](zqtools::Model &m) { m.reference.resize(7, 0.5f); });
    add("window as long as the longest call", [](zqtools::Model &m) { m.window_length = ZQ_MAX_WINDOW_LENGTH; });
    add("reference whose squares sum just below FLT_MAX", [](zqtools::Model &m) { m.reference.assign(3, 1e19f); });
    // Only the first 3 values, the embedding's, must be finite; NaN and Inf past them are
    // accepted.
    add("non-finite values past the embedding's first 3", [](zqtools::Model &m) {
        m.reference.push_back(NAN);
        m.reference.push_back(INFINITY);
    });
    add("thresholds at 2 and -2 with a unit reference", [](zqtools::Model &m) {
        m.reference = {1.0f, 0.0f, 0.0f};
        m.merge_threshold = 2.0f;
        m.reassign_threshold = -2.0f;
        m.online_threshold = -2.0f;
        m.reference_threshold = 2.0f;
    });
    // Thresholds of any sign are accepted within ±2 of a unit reference.
    add("thresholds of every sign within the reach", [](zqtools::Model &m) {
        m.merge_threshold = -0.5f;
        m.reassign_threshold = 1.5f;
        m.online_threshold = 0.0f;
        m.reference_threshold = -1.0f;
    });
    add("thresholds at 20 and -20 with a reference of length 10", [](zqtools::Model &m) {
        m.reference = {0.0f, 10.0f, 0.0f};
        m.merge_threshold = 20.0f;
        m.reference_threshold = -20.0f;
    });
    add("reference whose squares sum to FLT_MIN", [](zqtools::Model &m) {
        m.reference = {0.0f, std::ldexp(1.0f, -63), 0.0f};
    });
    // Subnormal entries are allowed when another entry gives the sum of squares a normal value,
    // here 1.
    add("reference with subnormal values beside a normal one", [](zqtools::Model &m) {
        m.reference = {1e-40f, 1.0f, -1e-45f};
    });
    // 0.001 squared is 1e-6, far above FLT_MIN, so a short reference of normal length is accepted.
    add("reference of length 0.001", [](zqtools::Model &m) { m.reference = {0.0f, 0.0f, 0.001f}; });
    add("narrower second layer", [](zqtools::Model &m) {
        m.forward[1] = zero_layer(4, 2);
        m.backward[1] = zero_layer(4, 2);
        m.output = zqtools::zero_matrix(2, 3);
    });
    add("hidden size 511", [](zqtools::Model &m) {
        m.forward = {zero_layer(80, 511)};
        m.backward = {zero_layer(80, 511)};
        m.output = zqtools::zero_matrix(511, 3);
    });
    for (const auto &[name, model] : cases) {
        const InitResult result = init_model(model);
        EXPECT_EQ(result.status, ZQ_STATUS_SUCCESS) << name;
        EXPECT_TRUE(result.messages.empty()) << name;
        EXPECT_NE(result.object, kCallerValue) << name;
        // Deleting only on success keeps kCallerValue from ever being passed to zq_quelda_delete.
        if (result.status == ZQ_STATUS_SUCCESS) zq_quelda_delete(result.object);
    }
}

TEST(EngineInit, BuildsEveryRuntimeObjectOverTheModel)
{
    const InitResult result = init_model(zqtest::tiny_model(2));
    ASSERT_EQ(result.status, ZQ_STATUS_SUCCESS);
    const zq_quelda_t *engine = result.object;
    // The runtime objects must point into the engine's own loaded model, not at copies of its
    // weights.
    const zq_network_weights_t *weights = engine->model->network;

    ASSERT_NE(engine->feature_extractor, nullptr);
    // The feature extractor starts at sample 0 with a hop of 256, and its STFT starts with 256
    // zeroed overlap samples.
    EXPECT_EQ(engine->feature_extractor->hop_length, 256);
    EXPECT_EQ(engine->feature_extractor->last_sample, 0);
    ASSERT_NE(engine->feature_extractor->stft, nullptr);
    EXPECT_EQ(engine->feature_extractor->stft->hop_length, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(engine->feature_extractor->stft->overlap[i], 0.0f);
    EXPECT_NE(engine->feature_extractor->stft->fft, nullptr);

    ASSERT_NE(engine->network, nullptr);
    EXPECT_EQ(engine->network->weights, weights);
    // Every projection is built over the model's own matrix. Input projections and the output
    // layer use accumulate 0; recurrent projections use 1.
    EXPECT_EQ(engine->network->output_layer->matrix, weights->output);
    EXPECT_EQ(engine->network->output_layer->accumulate, 0);
    for (int i = 0; i < 2; ++i) {
        for (const auto &[state, layer] : {std::pair{engine->network->forward_states[i], weights->forward_layers[i]},
                                           std::pair{engine->network->backward_states[i], weights->backward_layers[i]}}) {
            EXPECT_EQ(state->weights, layer);
            EXPECT_EQ(state->input_projection->matrix, layer->input_weights);
            EXPECT_EQ(state->input_projection->accumulate, 0);
            EXPECT_EQ(state->recurrent_projection->matrix, layer->recurrent_weights);
            EXPECT_EQ(state->recurrent_projection->accumulate, 1);
            // 4 is the tiny model's hidden size. Every state starts with zero hidden and cell
            // values.
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(state->hidden[k], 0);
                EXPECT_EQ(state->cell[k], 0);
            }
        }
    }

    ASSERT_NE(engine->clusterer, nullptr);
    // The clusterer reads the model's clustering parameters in place and starts with an empty
    // list: count 0, no head and no tail.
    EXPECT_EQ(engine->clusterer->params, engine->model->clustering);
    EXPECT_EQ(engine->clusterer->clusters->count, 0);
    EXPECT_EQ(engine->clusterer->clusters->head, nullptr);
    EXPECT_EQ(engine->clusterer->clusters->tail, nullptr);
    zq_quelda_delete(result.object);
}

TEST(EngineInit, EnginesFromOneFileShareNothing)
{
    // Two engines from one file each load their own model, so their models, weights, states,
    // cluster lists and overlap buffers all differ.
    zqtest::TempFile file(zqtools::serialize(zqtest::tiny_model(2)));
    zq_quelda_t *first = nullptr;
    zq_quelda_t *second = nullptr;
    ASSERT_EQ(zq_quelda_init(file.path().c_str(), &first), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(zq_quelda_init(file.path().c_str(), &second), ZQ_STATUS_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_NE(first->model, second->model);
    EXPECT_NE(first->model->network->output->weights, second->model->network->output->weights);
    EXPECT_NE(first->network->forward_states[0]->hidden, second->network->forward_states[0]->hidden);
    EXPECT_NE(first->clusterer->clusters, second->clusterer->clusters);
    EXPECT_NE(first->feature_extractor->stft->overlap, second->feature_extractor->stft->overlap);

    // The second engine is whole after the first is gone (the sanitizer
    // build catches any shared memory).
    zq_quelda_delete(first);
    // Summing every output weight reads the second engine's model after the first engine is
    // deleted. The sum must equal that of the weights written to the file.
    const zq_matrix_t *output = second->model->network->output;
    int sum = 0;
    // The output matrix holds input_dim · output_dim weights, summed into an int.
    for (int i = 0; i < output->input_dim * output->output_dim; ++i) sum += output->weights[i];
    const zqtools::Model written = zqtest::tiny_model(2);
    int expected = 0;
    for (int8_t w : written.output.weights) expected += w;
    EXPECT_EQ(sum, expected);
    zq_quelda_delete(second);
}

TEST(EngineInit, DeleteIgnoresNull) { zq_quelda_delete(nullptr); }
