// The model file loader: what it reads, and every way a file can be refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/error.h"
#include "engine/model/model.h"
#include "engine/model/model_validate.h"
#include "support/error_messages.h"
#include "support/model_files.h"
#include "support/temp_file.h"

using zqtest::take_error_messages;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives zq_model_load over memory streams, a file on disk and a pipe, and checks the status, the
// model pointer and the error messages left on the error stack. load_stream is the single entry
// point. It resets the error stack mark before the load, so the messages it collects afterwards
// belong to that load only. The cases cover every field read back, header refusals, files cut at
// each length, count fields out of range, values left to zq_model_validate, random damage and
// every failing allocation. Serialized bytes come from zqtools::serialize over zqtest models, and
// count fields are rewritten in place by offset.
struct LoadResult {
    zq_status_t status;
    zq_model_t *model;
    std::vector<std::string> messages;
};

// Presetting the model pointer to a non-null value shows whether a failing load really sets it to
// nullptr. A successful load overwrites it.
LoadResult load_stream(FILE *stream)
{
    LoadResult result{};
    zq_error_stack_mark_reset();
    result.model = reinterpret_cast<zq_model_t *>(&result); // the loader must clear it
    result.status = zq_model_load(stream, &result.model);
    result.messages = take_error_messages();
    return result;
}

// Loads from an in-memory stream (seekable, like a file).
LoadResult load_bytes(const Bytes &bytes)
{
    char empty = 0;
    // An empty vector's data() may be null, so a local byte gives fmemopen a real address while
    // the size passed stays 0.
    void *data = bytes.empty() ? static_cast<void *>(&empty) : const_cast<uint8_t *>(bytes.data());
    FILE *stream = fmemopen(data, bytes.size(), "r");
    EXPECT_NE(stream, nullptr);
    LoadResult result = load_stream(stream);
    std::fclose(stream);
    return result;
}

// Loads through a pipe: a stream whose size cannot be learnt.
LoadResult load_through_pipe(const Bytes &bytes)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The writer runs on its own thread because a pipe buffer is bounded: writing the whole file
    // before reading could block. The loop resumes after partial writes and stops on an error.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closing the write end is what lets the loader, and the drain below, see end of file.
        close(fds[1]);
    });
    // The read end of a pipe cannot be seeked, so the loader cannot learn the stream's size in
    // advance.
    FILE *stream = fdopen(fds[0], "r");
    LoadResult result = load_stream(stream);
    // Drain what the loader left so that the writer can finish.
    char sink[4096];
    while (std::fread(sink, 1, sizeof(sink), stream) > 0) {
    }
    // Closing the stream also closes the read end of the pipe, after which the writer is joined.
    std::fclose(stream);
    writer.join();
    return result;
}

Bytes header(const char *magic, const char *version)
{
    // Magic and version are joined with no terminator between or after them. For example, "quelda"
    // plus "1.0.0" is 11 bytes, which is why the body of a file starts at offset 11.
    const std::string text = std::string(magic) + version;
    return Bytes(text.begin(), text.end());
}

Bytes tiny_bytes(int32_t layers = 2) { return zqtools::serialize(zqtest::tiny_model(layers)); }

// Compares only as many bias and weight entries as the written record holds, after checking both
// dimensions.
void expect_matrix(const zq_matrix_t *loaded, const zqtools::Matrix &written)
{
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->input_dim, written.input_dim);
    EXPECT_EQ(loaded->output_dim, written.output_dim);
    EXPECT_EQ(Bytes(loaded->bias, loaded->bias + written.bias.size()), Bytes(written.bias.begin(), written.bias.end()));
    EXPECT_EQ(std::vector<int8_t>(loaded->weights, loaded->weights + written.weights.size()), written.weights);
}

} // namespace

// Non-default values at a few CMVN positions and in each threshold make a misplaced or swapped
// field visible. The file is read from disk rather than from memory.
TEST(ModelLoader, ReadsEveryFieldOfTheFile)
{
    zqtools::Model written = zqtest::tiny_model(2);
    written.cmvn_mean[3] = -1234;
    written.cmvn_scale[39] = 777;
    written.merge_threshold = 0.25f;
    written.reassign_threshold = -1.5f;
    written.online_threshold = 0.125f;
    written.reference_threshold = 3.0e-7f;
    zqtest::TempFile file(zqtools::serialize(written));
    FILE *stream = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    LoadResult result = load_stream(stream);
    std::fclose(stream);
    ASSERT_EQ(result.status, ZQ_STATUS_SUCCESS);
    EXPECT_TRUE(result.messages.empty());

    const zq_network_weights_t *network = result.model->network;
    ASSERT_EQ(network->cmvn->dim, 40);
    EXPECT_EQ(std::vector<int16_t>(network->cmvn->mean, network->cmvn->mean + 40), written.cmvn_mean);
    EXPECT_EQ(std::vector<int16_t>(network->cmvn->scale, network->cmvn->scale + 40), written.cmvn_scale);
    ASSERT_EQ(network->num_layers, 2);
    for (int i = 0; i < 2; ++i) {
        expect_matrix(network->forward_layers[i]->input_weights, written.forward[i].input);
        expect_matrix(network->forward_layers[i]->recurrent_weights, written.forward[i].recurrent);
        expect_matrix(network->backward_layers[i]->input_weights, written.backward[i].input);
        expect_matrix(network->backward_layers[i]->recurrent_weights, written.backward[i].recurrent);
    }
    expect_matrix(network->output, written.output);
    EXPECT_EQ(network->window_length, 10);
    EXPECT_EQ(network->window_margin, 2);

    const zq_clustering_params_t *clustering = result.model->clustering;
    EXPECT_EQ(clustering->merge_threshold, 0.25f);
    EXPECT_EQ(clustering->reassign_threshold, -1.5f);
    EXPECT_EQ(clustering->online_threshold, 0.125f);
    EXPECT_EQ(clustering->reference_threshold, 3.0e-7f);
    ASSERT_EQ(clustering->reference_dim, 3);
    EXPECT_EQ(std::vector<float>(clustering->reference, clustering->reference + 3), written.reference);
    zq_model_free(result.model);
}

TEST(ModelLoader, HeaderFailures)
{
    Bytes body = tiny_bytes();
    // Dropping the 11 header bytes keeps a valid remainder, so with_body can put any header in
    // front of it.
    body.erase(body.begin(), body.begin() + 11);
    auto with_body = [&](Bytes head) {
        head.insert(head.end(), body.begin(), body.end());
        return head;
    };
    const std::string version_message =
        "Quelda model (.zq) file belongs to a different version of the library. File is `%s` while library is "
        "`1.0.0`.";
    // Puts the found version where %s stands in the library's message. For example, "1.0.1" gives
    // "... File is `1.0.1` while library is `1.0.0`.".
    auto version_text = [&](const std::string &found) {
        const size_t at = version_message.find("%s");
        return version_message.substr(0, at) + found + version_message.substr(at + 2);
    };
    const std::string read_message = "Failed to read from file.";
    struct Case {
        const char *name;
        Bytes bytes;
        zq_status_t status;
        std::vector<std::string> messages;
    };
    // A file shorter than the 6 magic bytes fails with no message. Wrong magic is refused as soon
    // as those 6 bytes are read, even with nothing after them. A short version gives the read
    // message, and a version mismatch is refused before the body is read.
    const Case cases[] = {
        {"empty file", {}, ZQ_STATUS_IO_ERROR, {}},
        {"five bytes", header("queld", ""), ZQ_STATUS_IO_ERROR, {}},
        {"wrong magic", with_body(header("QUELDA", "1.0.0")), ZQ_STATUS_INVALID_ARGUMENT,
         {zqtest::kModelFormatMessage}},
        {"wrong magic alone", header("abcdef", ""), ZQ_STATUS_INVALID_ARGUMENT, {zqtest::kModelFormatMessage}},
        {"no version", header("quelda", ""), ZQ_STATUS_IO_ERROR, {read_message}},
        {"four version bytes", header("quelda", "1.0."), ZQ_STATUS_IO_ERROR, {read_message}},
        {"other version", with_body(header("quelda", "1.0.1")), ZQ_STATUS_INVALID_ARGUMENT, {version_text("1.0.1")}},
        {"ends after the header", header("quelda", "1.0.0"), ZQ_STATUS_IO_ERROR, {}},
    };
    for (const auto &c : cases) {
        const LoadResult result = load_bytes(c.bytes);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.model, nullptr) << c.name;
        EXPECT_EQ(result.messages, c.messages) << c.name;
    }

    Bytes nul_version = with_body(header("quelda", "1.0.0"));
    // With byte 7 zeroed, the version compares unequal and is reported only up to the NUL.
    nul_version[7] = 0; // "1\0.0."
    const LoadResult result = load_bytes(nul_version);
    EXPECT_EQ(result.status, ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(result.messages, std::vector<std::string>{version_text("1")});
}

TEST(ModelLoader, FileCutAtEveryLengthIsAShortRead)
{
    const Bytes full = tiny_bytes(2);
    // Every proper prefix must be refused as IO_ERROR, with no model. Lengths 0 to 5 end inside
    // the magic and 11 onward inside the body; neither range leaves a message.
    for (size_t length = 0; length < full.size(); ++length) {
        const LoadResult result = load_bytes(Bytes(full.begin(), full.begin() + length));
        ASSERT_EQ(result.status, ZQ_STATUS_IO_ERROR) << "length " << length;
        ASSERT_EQ(result.model, nullptr) << "length " << length;
        // Only a cut inside the version leaves a message of the loader.
        const bool in_version = length >= 6 && length < 11;
        ASSERT_EQ(result.messages.size(), in_version ? 1u : 0u) << "length " << length;
        if (in_version) {
            EXPECT_EQ(result.messages[0], "Failed to read from file.");
        }
    }
    // The uncut file loads, so each failure above came from its length alone.
    const LoadResult result = load_bytes(full);
    ASSERT_EQ(result.status, ZQ_STATUS_SUCCESS);
    zq_model_free(result.model);
}

TEST(ModelLoader, CountFieldsOutOfRange)
{
    const zqtools::Model model = zqtest::tiny_model(2);
    const Bytes valid = zqtools::serialize(model);
    // Each count field gets 0, -1, INT32_MIN and INT32_MAX in turn, with the rest of the file kept
    // valid.
    const int32_t values[] = {0, -1, INT32_MIN, INT32_MAX};
    for (const auto &field : zqtest::count_fields(model)) {
        for (int32_t value : values) {
            zq_status_t expected;
            if (field.name == "reference_dim") {
                // Not range-checked: 0 or a negative count is an empty
                // reference (left to the model check), a huge one finds the
                // end of the file.
                expected = value <= 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_IO_ERROR;
            } else if (field.name == "window_length" && value == INT32_MAX) {
                expected = ZQ_STATUS_SUCCESS; // margin 2 is still within it
            } else if (value <= 0 || field.name == "window_margin") {
                expected = ZQ_STATUS_INVALID_ARGUMENT;
            } else {
                // A large positive count passes the range check and then fails while reading the
                // data it promises.
                expected = ZQ_STATUS_IO_ERROR; // more than the file holds
            }
            Bytes bytes = valid;
            zqtest::patch_i32(bytes, field.offset, value);
            const LoadResult result = load_bytes(bytes);
            EXPECT_EQ(result.status, expected) << field.name << " = " << value;
            EXPECT_TRUE(result.messages.empty()) << field.name << " = " << value;
            // Only a success leaves a model, and freeing the nullptr of a failed load is allowed.
            EXPECT_EQ(result.model == nullptr, expected != ZQ_STATUS_SUCCESS) << field.name << " = " << value;
            zq_model_free(result.model);
        }
    }
}

// The loader accepts a margin equal to the window and a reference count of 0 or below.
// zq_model_validate must then refuse each of these models.
TEST(ModelLoader, AcceptsWhatOnlyTheEngineRefuses)
{
    const zqtools::Model model = zqtest::tiny_model(1);
    struct Case {
        const char *field;
        int32_t value;
    };
    // A margin equal to the window, and an empty reference (a count of 0 or
    // below), are left to the engine's check.
    for (const Case c : {Case{"window_margin", 10}, Case{"reference_dim", 0}, Case{"reference_dim", -1},
                         Case{"reference_dim", INT32_MIN}}) {
        Bytes bytes = zqtools::serialize(model);
        zqtest::patch_i32(bytes, zqtest::count_field_offset(model, c.field), c.value);
        const LoadResult result = load_bytes(bytes);
        ASSERT_EQ(result.status, ZQ_STATUS_SUCCESS) << c.field << " = " << c.value;
        EXPECT_TRUE(result.messages.empty()) << c.field << " = " << c.value;
        if (std::string(c.field) == "window_margin") {
            EXPECT_EQ(result.model->network->window_margin, 10);
        } else {
            EXPECT_EQ(result.model->clustering->reference_dim, c.value);
            // Even an empty reference leaves a non-null pointer.
            EXPECT_NE(result.model->clustering->reference, nullptr) << c.value;
        }
        EXPECT_EQ(zq_model_validate(result.model), ZQ_STATUS_INVALID_ARGUMENT) << c.field << " = " << c.value;
        zq_model_free(result.model);
    }
}

TEST(ModelLoader, IgnoresBytesAfterTheReference)
{
    Bytes bytes = tiny_bytes(1);
    // 1000 extra bytes after a 1-layer model must not be read as part of it, and the reference
    // keeps its 3 values.
    bytes.insert(bytes.end(), 1000, 0xEE);
    const LoadResult result = load_bytes(bytes);
    ASSERT_EQ(result.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(result.model->clustering->reference_dim, 3);
    zq_model_free(result.model);
}

TEST(ModelLoader, ReadsFromAStreamOfUnknownSize)
{
    const Bytes full = tiny_bytes(2);
    LoadResult result = load_through_pipe(full);
    ASSERT_EQ(result.status, ZQ_STATUS_SUCCESS);
    EXPECT_EQ(result.model->network->num_layers, 2);
    zq_model_free(result.model);

    // Cut inside the backward layers.
    const zqtools::Model model = zqtest::tiny_model(2);
    // The offset lands 2 bytes inside a 4-byte count field, so the stream ends partway through a
    // number.
    const size_t cut = zqtest::count_field_offset(model, "backward[1].input.output_dim") + 2;
    result = load_through_pipe(Bytes(full.begin(), full.begin() + cut));
    EXPECT_EQ(result.status, ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(result.model, nullptr);

    // A count the pipe cannot hold is allocated and then found short.
    Bytes bytes = full;
    zqtest::patch_i32(bytes, zqtest::count_field_offset(model, "output.output_dim"), 1 << 20);
    result = load_through_pipe(bytes);
    EXPECT_EQ(result.status, ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(result.model, nullptr);
}

// A linear congruential generator with a fixed seed makes each of the 400 rounds repeat exactly.
// Its high bits are used as the random values.
TEST(ModelLoader, SurvivesGarbage)
{
    const Bytes valid = tiny_bytes(2);
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    for (int round = 0; round < 400; ++round) {
        Bytes bytes;
        if (round % 2 == 0) {
            // Random bytes behind a valid header.
            bytes = header("quelda", "1.0.0");
            const size_t length = next() % 600;
            for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(next()));
        } else {
            // A valid model with a few bytes changed.
            bytes = valid;
            // Bytes are changed only from offset 11 on, so the header stays valid and the damage
            // reaches the body.
            for (int flips = 1 + next() % 4; flips > 0; --flips)
                bytes[11 + next() % (bytes.size() - 11)] = static_cast<uint8_t>(next());
        }
        const LoadResult result = load_bytes(bytes);
        // Damaged input must give one of four statuses, leave no message, and leave a model
        // exactly when it succeeds.
        EXPECT_EQ(result.model == nullptr, result.status != ZQ_STATUS_SUCCESS) << "round " << round;
        EXPECT_TRUE(result.status == ZQ_STATUS_SUCCESS || result.status == ZQ_STATUS_IO_ERROR ||
                    result.status == ZQ_STATUS_INVALID_ARGUMENT || result.status == ZQ_STATUS_OUT_OF_MEMORY)
            << "round " << round;
        EXPECT_TRUE(result.messages.empty()) << "round " << round;
        // The result is not checked: validating an accepted damaged model only has to complete.
        if (result.model) zq_model_validate(result.model);
        zq_model_free(result.model);
    }
}

TEST(ModelLoader, EveryFailedAllocationIsOutOfMemoryAndReleasesAll)
{
    const Bytes bytes = tiny_bytes(2);
    auto load = [&bytes](zq_model_t **model) {
        FILE *stream = fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "r");
        const zq_status_t status = zq_model_load(stream, model);
        std::fclose(stream);
        return status;
    };
    zq_error_stack_mark_reset(); // the message array exists before counting
    // The first load runs with failures off, so that zq_mem_count gives the number of allocations
    // a successful load makes.
    zq_mem_fail_at(0);
    zq_model_t *model = nullptr;
    ASSERT_EQ(load(&model), ZQ_STATUS_SUCCESS);
    const int64_t allocations = zq_mem_count();
    zq_model_free(model);
    // More than 10 allocations are needed for the loop below to reach allocations across the whole
    // file.
    ASSERT_GT(allocations, 10);

    for (bool only_once : {true, false}) {
        for (int64_t n = 1; n <= allocations; ++n) {
            zq_error_stack_mark_reset();
            // Each allocation index is made to fail, once with only_once set and once without.
            // Every run must give OUT_OF_MEMORY, a nullptr model and no message.
            zq_mem_fail_at(n, only_once);
            model = reinterpret_cast<zq_model_t *>(&model);
            const zq_status_t status = load(&model);
            zq_mem_fail_at(0);
            EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << "allocation " << n;
            EXPECT_EQ(model, nullptr) << "allocation " << n;
            EXPECT_TRUE(take_error_messages().empty()) << "allocation " << n;
        }
    }
}

// Each free function must accept nullptr without effect.
TEST(ModelLoader, FreesAcceptNull)
{
    zq_model_free(nullptr);
    zq_network_weights_free(nullptr);
    zq_lstm_weights_free(nullptr);
    zq_matrix_free(nullptr);
    zq_cmvn_free(nullptr);
    zq_clustering_params_free(nullptr);
}
