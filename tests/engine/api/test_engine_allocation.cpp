// zq_quelda_init with each of its allocations failing in turn: the status,
// the messages of the failing step, *object, and no leak (the sanitizer build
// checks that at exit).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/error.h"
#include "common/platform.h"
#include "engine/model/model.h"
#include "support/error_messages.h"
#include "support/model_files.h"
#include "support/temp_file.h"
#include "zq_quelda.h"

using zqtest::kComponentMessage;
using zqtest::kEngineMessage;
using zqtest::kOutOfMemoryMessage;
using zqtest::take_error_messages;
using Messages = std::vector<std::string>;

TEST(EngineAllocation, EveryFailedAllocationOfInit)
{
    zqtest::TempFile file(zqtools::serialize(zqtest::tiny_model(2)));
    // The shared message array is created by the first entry point of the
    // process; make it exist so that the counts below are init's own.
    zq_error_stack_mark_reset();

    // Opening may allocate (the wide-character path on Windows); a failure
    // there is a failed open.
    zq_mem_fail_at(0);
    FILE *stream = zq_fopen(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    const int64_t open_allocations = zq_mem_count();

    zq_mem_fail_at(0);
    zq_model_t *model = nullptr;
    ASSERT_EQ(zq_model_load(stream, &model), ZQ_STATUS_SUCCESS);
    std::fclose(stream);
    const int64_t open_and_load_allocations = open_allocations + zq_mem_count();
    zq_model_free(model);

    zq_mem_fail_at(0);
    zq_quelda_t *engine = nullptr;
    ASSERT_EQ(zq_quelda_init(file.path().c_str(), &engine), ZQ_STATUS_SUCCESS);
    const int64_t allocations = zq_mem_count();
    zq_quelda_delete(engine);
    // The loader's, the engine's, then those of the runtime objects.
    ASSERT_GT(allocations, open_and_load_allocations + 1);

    zq_quelda_t *const caller_value = reinterpret_cast<zq_quelda_t *>(0x1234);
    for (bool only_once : {true, false}) {
        for (int64_t n = 1; n <= allocations + 1; ++n) {
            engine = caller_value;
            zq_mem_fail_at(n, only_once);
            const zq_status_t status = zq_quelda_init(file.path().c_str(), &engine);
            zq_mem_fail_at(0);
            const Messages messages = take_error_messages();
            const std::string at = "allocation " + std::to_string(n) + (only_once ? " alone" : " and later");

            if (n > allocations) {
                EXPECT_EQ(status, ZQ_STATUS_SUCCESS) << at;
                EXPECT_TRUE(messages.empty()) << at;
                zq_quelda_delete(engine);
                continue;
            }
            if (n <= open_allocations) {
                EXPECT_EQ(status, ZQ_STATUS_IO_ERROR) << at;
                EXPECT_EQ(messages, Messages{"Failed to open file `" + file.path() + "`."}) << at;
                EXPECT_EQ(engine, caller_value) << at;
                continue;
            }
            EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << at;
            if (n <= open_and_load_allocations) {
                // The load failed: the loader pushes nothing for it.
                EXPECT_EQ(messages, Messages{kEngineMessage}) << at;
                EXPECT_EQ(engine, caller_value) << at;
            } else if (n == open_and_load_allocations + 1) {
                EXPECT_EQ(messages, (Messages{kOutOfMemoryMessage, kEngineMessage})) << at;
                EXPECT_EQ(engine, nullptr) << at;
            } else {
                EXPECT_EQ(messages, (Messages{kComponentMessage, kEngineMessage})) << at;
                EXPECT_EQ(engine, nullptr) << at;
            }
        }
    }
}

TEST(EngineAllocation, InitThatCannotCreateTheMessageArrayKeepsItsMessages)
{
    // A fetch whose replacement cannot be had leaves no array; the next init
    // cannot create one either. Its messages are kept all the same and can
    // be fetched once a later entry point has created the array.
    zq_quelda_t *engine = nullptr;
    zq_quelda_init(nullptr, &engine);
    zq_status_t status;
    zq_mem_fail_at(1);
    take_error_messages(&status);
    EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY);
    zq_mem_fail_at(1);
    EXPECT_EQ(zq_quelda_init("/no/such/other.zq", &engine), ZQ_STATUS_IO_ERROR);
    zq_mem_fail_at(0);
    EXPECT_TRUE(take_error_messages(&status).empty());
    EXPECT_EQ(status, ZQ_STATUS_INVALID_STATE);

    EXPECT_EQ(zq_quelda_init(nullptr, &engine), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(take_error_messages(&status), Messages{"Argument `model_path` is NULL."});
    EXPECT_EQ(status, ZQ_STATUS_SUCCESS);
}
