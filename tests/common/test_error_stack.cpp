// The per-thread error stack: message texts, limits, reset rules, threads;
// and the console log switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/error.h"
#include "common/log.h"
#include "support/capture_stdout.h"
#include "support/error_messages.h"
#include "support/model_files.h"
#include "support/temp_file.h"
#include "zq_quelda.h"

using zqtest::capture_stdout;
using zqtest::take_error_messages;

namespace {

// Runs `body` on a new thread and waits for it: a thread that has never
// pushed a message.
void on_new_thread(const std::function<void()> &body) { std::thread(body).join(); }

// Marking a reset does not empty the stack by itself; the next push does, as later tests show. So
// push() lands in an empty stack and the fetch returns only its messages.
std::vector<std::string> push_and_take(const std::function<void()> &push)
{
    zq_error_stack_mark_reset();
    push();
    return take_error_messages();
}

} // namespace

TEST(ErrorStack, EveryRecordFormatsItsMessage)
{
    struct Case {
        std::function<void()> push;
        const char *text;
    };
    const Case cases[] = {
        {[] { zq_error_stack_push(&ZQ_ERROR_ARGUMENT_NULL, "pcm"); }, "Argument `pcm` is NULL."},
        {[] { zq_error_stack_push(&ZQ_ERROR_ARGUMENT_TOO_SMALL, "num_samples", 100, 512); },
         "Argument `num_samples` value `100` is less than the minimum acceptable value of `512`."},
        {[] { zq_error_stack_push(&ZQ_ERROR_FILE_FORMAT, "Quelda model (.zq)"); },
         "Quelda model (.zq) file has incorrect format or belongs to a different platform."},
        {[] { zq_error_stack_push(&ZQ_ERROR_FILE_VERSION, "Quelda model (.zq)", "1.0.1", "1.0.0"); },
         "Quelda model (.zq) file belongs to a different version of the library. File is `1.0.1` while library "
         "is `1.0.0`."},
        {[] { zq_error_stack_push(&ZQ_ERROR_OUT_OF_MEMORY); }, "Failed to allocate, out of memory."},
        {[] { zq_error_stack_push(&ZQ_ERROR_FILE_OPEN, "/a/b.zq"); }, "Failed to open file `/a/b.zq`."},
        {[] { zq_error_stack_push(&ZQ_ERROR_FILE_READ); }, "Failed to read from file."},
        // Records without a format print their code and ignore any argument.
        {[] { zq_error_stack_push(&ZQ_ERROR_OBJECT_STATE, "ignored"); }, "Zenquil Error (code `000000D2`)"},
        {[] { zq_error_stack_push(&ZQ_ERROR_COMPONENT); }, "Zenquil Error (code `0000012C`)"},
        {[] { zq_error_stack_push(&ZQ_ERROR_ENGINE, 42); }, "Zenquil Error (code `00000136`)"},
    };
    // Each case goes through push_and_take and starts from an empty stack, so exactly one message
    // must come back.
    for (const auto &c : cases) {
        const auto messages = push_and_take(c.push);
        ASSERT_EQ(messages.size(), 1u) << c.text;
        EXPECT_EQ(messages[0], c.text);
    }
    // The codes are checked by value. Records without a format print them as eight hex digits, so
    // 210, 300 and 310 read 000000D2, 0000012C and 00000136 above.
    const int32_t codes[] = {ZQ_ERROR_ARGUMENT_NULL.code, ZQ_ERROR_ARGUMENT_TOO_SMALL.code,
                             ZQ_ERROR_FILE_FORMAT.code,   ZQ_ERROR_FILE_VERSION.code,
                             ZQ_ERROR_OUT_OF_MEMORY.code, ZQ_ERROR_FILE_OPEN.code,
                             ZQ_ERROR_FILE_READ.code,     ZQ_ERROR_OBJECT_STATE.code,
                             ZQ_ERROR_COMPONENT.code,     ZQ_ERROR_ENGINE.code};
    const int32_t expected[] = {100, 101, 105, 106, 200, 201, 202, 210, 300, 310};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(codes[i], expected[i]);
}

TEST(ErrorStack, KeepsTheFirstEightMessagesInPushOrder)
{
    zq_error_stack_mark_reset();
    // Eleven pushes: messages 0 to 7 are kept and 8 to 10 are dropped, so a full stack keeps its
    // oldest messages, not its newest.
    for (int i = 0; i < 11; ++i) zq_error_stack_push(&ZQ_ERROR_FILE_OPEN, std::to_string(i).c_str());
    const auto messages = take_error_messages();
    ASSERT_EQ(messages.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(messages[i], "Failed to open file `" + std::to_string(i) + "`.");
}

TEST(ErrorStack, CutsLongMessagesTo255Characters)
{
    // The path is over 300 characters long and cannot be opened, so init pushes an open message
    // longer than a buffer. The message keeps its first 255 characters, and the last byte of the
    // 256-byte buffer holds its terminator.
    const std::string path = "/no/such/dir/" + std::string(300, 'x') + ".zq";
    zq_quelda_t *engine = nullptr;
    EXPECT_EQ(zq_quelda_init(path.c_str(), &engine), ZQ_STATUS_IO_ERROR);
    const auto messages = take_error_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], ("Failed to open file `" + path + "`.").substr(0, 255));
}

TEST(ErrorStack, HandsOutEightZeroPaddedBuffers)
{
    zq_error_stack_mark_reset();
    zq_error_stack_push(&ZQ_ERROR_FILE_READ);
    zq_error_stack_push(&ZQ_ERROR_ENGINE);
    char **messages = nullptr;
    int32_t count = -1;
    // The fetch hands out an array of eight buffers whatever the count. The caller releases it
    // with zq_free_error_stack.
    ASSERT_EQ(zq_get_error_stack(&messages, &count), ZQ_STATUS_SUCCESS);
    ASSERT_NE(messages, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(messages[0], "Failed to read from file.");
    EXPECT_STREQ(messages[1], "Zenquil Error (code `00000136`)");
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(messages[i], nullptr);
        // Every byte past a message's terminator must be zero, and so must all 256 bytes of each
        // buffer past count.
        const size_t used = i < count ? std::strlen(messages[i]) : 0;
        for (size_t k = used; k < 256; ++k) ASSERT_EQ(messages[i][k], 0) << "buffer " << i << " byte " << k;
    }
    zq_free_error_stack(messages);
}

TEST(ErrorStack, FetchWithoutFailureAndSecondFetchAreInvalidState)
{
    // A new thread has no earlier failure pending, so the first fetch has nothing to take.
    on_new_thread([] {
        char *dummy[1] = {};
        // A non-null start value shows that the failed fetch writes null rather than leaving the
        // pointer alone; the count likewise goes from 5 to 0.
        char **messages = dummy; // the fetch must clear it
        int32_t count = 5;
        EXPECT_EQ(zq_get_error_stack(&messages, &count), ZQ_STATUS_INVALID_STATE);
        EXPECT_EQ(messages, nullptr);
        EXPECT_EQ(count, 0);

        zq_quelda_t *engine = nullptr;
        EXPECT_EQ(zq_quelda_init(nullptr, &engine), ZQ_STATUS_INVALID_ARGUMENT);
        zq_status_t status;
        // A fetch takes the messages. The first fetch returns the one message with SUCCESS; the
        // second finds none and reports INVALID_STATE.
        EXPECT_EQ(take_error_messages(&status).size(), 1u);
        EXPECT_EQ(status, ZQ_STATUS_SUCCESS);
        EXPECT_TRUE(take_error_messages(&status).empty());
        EXPECT_EQ(status, ZQ_STATUS_INVALID_STATE);
    });
}

TEST(ErrorStack, FreeIgnoresNull) { zq_free_error_stack(nullptr); }

// A fetch without somewhere to put its results refuses, and neither takes
// nor adds a message: the stack is fetched whole afterwards.
TEST(ErrorStack, FetchIntoANullPointerLeavesTheStackAsItWas)
{
    zq_quelda_t *engine = nullptr;
    EXPECT_EQ(zq_quelda_init("/no/such/model.zq", &engine), ZQ_STATUS_IO_ERROR);
    char **messages = nullptr;
    int32_t count = -1;
    // Each null output is refused before anything is taken, and the output that was given keeps
    // its value.
    EXPECT_EQ(zq_get_error_stack(nullptr, &count), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(zq_get_error_stack(&messages, nullptr), ZQ_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(messages, nullptr);
    EXPECT_EQ(zq_get_error_stack(nullptr, nullptr), ZQ_STATUS_INVALID_ARGUMENT);
    zq_status_t status;
    // After three refused fetches, the open failure's message is still there and is the only one,
    // so refusals push nothing.
    EXPECT_EQ(take_error_messages(&status), std::vector<std::string>{"Failed to open file `/no/such/model.zq`."});
    EXPECT_EQ(status, ZQ_STATUS_SUCCESS);
}

TEST(ErrorStack, EachFailingCallReplacesTheMessagesOfTheLastOne)
{
    zqtest::TempFile model(zqtools::serialize(zqtest::tiny_model()));
    zq_quelda_t *engine = nullptr;

    // Two failing calls without a fetch between them: only the second's.
    EXPECT_EQ(zq_quelda_init(nullptr, &engine), ZQ_STATUS_INVALID_ARGUMENT);
    // The second failing call's first push replaces the first call's message rather than adding to
    // it.
    EXPECT_EQ(zq_quelda_init("/no/such/model.zq", &engine), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(take_error_messages(), std::vector<std::string>{"Failed to open file `/no/such/model.zq`."});

    // A failing call, then a successful one: still the failing call's.
    EXPECT_EQ(zq_quelda_init(model.path().c_str(), nullptr), ZQ_STATUS_INVALID_ARGUMENT);
    // The successful call pushes nothing, so the earlier failure's message survives it.
    ASSERT_EQ(zq_quelda_init(model.path().c_str(), &engine), ZQ_STATUS_SUCCESS);
    zq_quelda_delete(engine);
    EXPECT_EQ(take_error_messages(), std::vector<std::string>{"Argument `object` is NULL."});
}

TEST(ErrorStack, FetchWhoseReplacementArrayFailsStillDeliversTheMessages)
{
    zq_error_stack_mark_reset();
    zq_error_stack_push(&ZQ_ERROR_FILE_READ);
    // The first allocation of the fetch is its replacement array. Failing it still hands out the
    // pushed message, with OUT_OF_MEMORY as the status.
    zq_mem_fail_at(1);
    zq_status_t status;
    const auto messages = take_error_messages(&status);
    zq_mem_fail_at(0);
    EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(messages, std::vector<std::string>{"Failed to read from file."});

    // No array until the next entry point creates one; the slot keeps its
    // messages meanwhile, and pushes still work.
    zq_error_stack_push(&ZQ_ERROR_COMPONENT);
    EXPECT_TRUE(take_error_messages(&status).empty());
    EXPECT_EQ(status, ZQ_STATUS_INVALID_STATE);
    // Marking the reset creates the array, as an entry point would. It keeps the message that was
    // pushed while there was no array.
    zq_error_stack_mark_reset();
    EXPECT_EQ(take_error_messages(&status), std::vector<std::string>{"Zenquil Error (code `0000012C`)"});
    EXPECT_EQ(status, ZQ_STATUS_SUCCESS);
}

// Eight threads each fail 200 times against one shared set of slots. Any message from another
// thread or another round counts as wrong.
TEST(ErrorStack, ThreadsFailingAtOnceSeeOnlyTheirOwnMessages)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ready, &wrong] {
            // Each thread counts itself in and spins until all eight have started, so their calls
            // overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const std::string path = "/no/such/thread" + std::to_string(t) + "/" + std::to_string(round);
                zq_quelda_t *engine = nullptr;
                if (zq_quelda_init(path.c_str(), &engine) != ZQ_STATUS_IO_ERROR) wrong.fetch_add(1);
                // Every third round a second failure follows, and only its message may remain.
                if (round % 3 == 0) zq_quelda_init(nullptr, &engine); // sometimes a second failure
                const std::string expected = round % 3 == 0 ? "Argument `model_path` is NULL."
                                                            : "Failed to open file `" + path + "`.";
                // The fetch at the end of each round also empties the stack, so the next round
                // starts clean.
                if (take_error_messages() != std::vector<std::string>{expected}) wrong.fetch_add(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ErrorStack, ThreadThatEndsWithoutFetchingGivesUpItsSlot)
{
    // Fetching first takes any messages still pending on the main thread, so it holds none of the
    // slots the loop below uses.
    take_error_messages(); // this thread holds no slot
    // Far more finished threads than slots: none of them keeps one.
    for (int i = 0; i < 3 * ZQ_ERROR_MAX_THREADS; ++i) {
        // Each short thread fails once and ends without fetching. If ending kept the slot, the
        // slots would run out long before the loop ends.
        on_new_thread([] {
            zq_quelda_t *engine = nullptr;
            zq_quelda_init(nullptr, &engine);
        });
    }
    // A new thread (often given the id of a finished one) starts empty, and
    // its own messages are kept.
    on_new_thread([] {
        zq_status_t status;
        // The new thread sees no messages, even when its id matches a finished thread's.
        EXPECT_TRUE(take_error_messages(&status).empty());
        EXPECT_EQ(status, ZQ_STATUS_INVALID_STATE);
        zq_quelda_t *engine = nullptr;
        zq_quelda_init("/no/such/file.zq", &engine);
        EXPECT_EQ(take_error_messages(&status), std::vector<std::string>{"Failed to open file `/no/such/file.zq`."});
        EXPECT_EQ(status, ZQ_STATUS_SUCCESS);
    });
}

// Holder threads take all ZQ_ERROR_MAX_THREADS slots and wait, so a further thread's failure has
// nowhere to go.
TEST(ErrorStack, MessagesAreDroppedWhileEverySlotIsHeld)
{
    take_error_messages(); // this thread holds no slot
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < ZQ_ERROR_MAX_THREADS; ++i) {
        holders.emplace_back([&] {
            zq_error_stack_mark_reset();
            zq_error_stack_push(&ZQ_ERROR_FILE_READ);
            holding.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
            // A holder counts only if it gets back exactly its own message after the extra thread
            // has come and gone.
            if (take_error_messages() == std::vector<std::string>{"Failed to read from file."}) delivered.fetch_add(1);
        });
    }
    while (holding.load() < ZQ_ERROR_MAX_THREADS) std::this_thread::yield();
    // This runs once every holder has pushed, so no slot is free: its push is dropped and its
    // fetch finds nothing.
    on_new_thread([] {
        zq_error_stack_mark_reset();
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        zq_status_t status;
        EXPECT_TRUE(take_error_messages(&status).empty());
        EXPECT_EQ(status, ZQ_STATUS_INVALID_STATE);
    });
    // Release happens only after the extra thread has been joined, so no slot frees up while it
    // tries.
    release.store(true);
    for (auto &thread : holders) thread.join();
    // Every holder kept its message, so dropping the extra thread's push took nothing from them.
    EXPECT_EQ(delivered.load(), ZQ_ERROR_MAX_THREADS);
}

TEST(Log, WritesTheTextAsItIsWhileEnabled)
{
    // Text is written as given, escape codes included, with no line end added. The call made while
    // logging is disabled writes nothing.
    const std::string text = capture_stdout([] {
        zq_log("plain %d|", 5);
        zq_log_disable();
        zq_log("hidden %s|", "text");
        zq_log_enable();
        zq_log("\x1b[33m [WARN] %s\x1b[0m", "again");
    });
    EXPECT_EQ(text, "plain 5|\x1b[33m [WARN] again\x1b[0m");
}
