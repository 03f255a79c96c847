// The error records and the per-thread error stacks: 128 slots keyed by thread id. A thread finds its
// own slot without the lock (the `thread` word is read atomically); claiming
// a free slot, releasing one and handing out the shared message array take
// the lock. A slot is released by its thread's fetch, or when its thread ends
// without fetching, so that finished threads neither use up the table nor
// pass their messages on to a later thread that gets the same id.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/alloc.h"
#include "common/error.h"

// The records of every failure the engine reports.
const zq_error_record_t ZQ_ERROR_ARGUMENT_NULL = {100, "Argument `%s` is NULL."};
const zq_error_record_t ZQ_ERROR_ARGUMENT_TOO_SMALL = {
    101, "Argument `%s` value `%d` is less than the minimum acceptable value of `%d`."};
const zq_error_record_t ZQ_ERROR_FILE_FORMAT = {
    105, "%s file has incorrect format or belongs to a different platform."};
const zq_error_record_t ZQ_ERROR_FILE_VERSION = {
    106, "%s file belongs to a different version of the library. File is `%s` while library is `%s`."};
const zq_error_record_t ZQ_ERROR_OUT_OF_MEMORY = {200, "Failed to allocate, out of memory."};
const zq_error_record_t ZQ_ERROR_FILE_OPEN = {201, "Failed to open file `%s`."};
const zq_error_record_t ZQ_ERROR_FILE_READ = {202, "Failed to read from file."};
const zq_error_record_t ZQ_ERROR_OBJECT_STATE = {210, nullptr};
const zq_error_record_t ZQ_ERROR_COMPONENT = {300, nullptr};
const zq_error_record_t ZQ_ERROR_ENGINE = {310, nullptr};

namespace {

struct zq_error_slot_t {
    std::atomic<pthread_t> thread; // 0 while free
    uint8_t reset_pending;
    int32_t count;
    char entries[ZQ_ERROR_STACK_DEPTH][ZQ_ERROR_MESSAGE_SIZE];
};

zq_error_slot_t zq_error_slots[ZQ_ERROR_MAX_THREADS];
char **zq_error_messages = nullptr;
pthread_mutex_t zq_error_mutex = PTHREAD_MUTEX_INITIALIZER;

zq_error_slot_t *find_own_slot()
{
    const pthread_t self = pthread_self();
    for (auto &slot : zq_error_slots) {
        const pthread_t owner = slot.thread.load(std::memory_order_relaxed);
        if (owner != 0 && pthread_equal(owner, self)) return &slot;
    }
    return nullptr;
}

void zq_error_slot_reset(zq_error_slot_t *slot)
{
    slot->reset_pending = 0;
    slot->count = 0;
    std::memset(slot->entries, 0, sizeof(slot->entries));
    slot->thread.store(0, std::memory_order_relaxed);
}

// Releases the slot that the thread holds when the thread ends.
struct zq_error_slot_owner_t {
    zq_error_slot_t *slot = nullptr;
    ~zq_error_slot_owner_t()
    {
        if (!slot) return;
        pthread_mutex_lock(&zq_error_mutex);
        if (pthread_equal(slot->thread.load(std::memory_order_relaxed), pthread_self())) zq_error_slot_reset(slot);
        pthread_mutex_unlock(&zq_error_mutex);
    }
};
thread_local zq_error_slot_owner_t zq_error_slot_owner;

} // namespace

char **zq_error_messages_alloc()
{
    auto **messages = static_cast<char **>(zq_mem_calloc(ZQ_ERROR_STACK_DEPTH, sizeof(char *)));
    if (!messages) return nullptr;
    for (int i = 0; i < ZQ_ERROR_STACK_DEPTH; ++i) {
        messages[i] = static_cast<char *>(zq_mem_calloc(ZQ_ERROR_MESSAGE_SIZE, 1));
        if (!messages[i]) {
            zq_error_messages_free(messages);
            return nullptr;
        }
    }
    return messages;
}

void zq_error_messages_free(char **messages)
{
    if (!messages) return;
    for (int i = 0; i < ZQ_ERROR_STACK_DEPTH; ++i) zq_mem_free(messages[i]);
    zq_mem_free(messages);
}

void zq_error_stack_mark_reset()
{
    pthread_mutex_lock(&zq_error_mutex);
    if (!zq_error_messages) zq_error_messages = zq_error_messages_alloc();
    pthread_mutex_unlock(&zq_error_mutex);

    if (zq_error_slot_t *slot = find_own_slot()) slot->reset_pending = 1;
}

void zq_error_stack_vpush(const zq_error_record_t *record, va_list args)
{
    zq_error_slot_t *slot = find_own_slot();
    if (!slot) {
        pthread_mutex_lock(&zq_error_mutex);
        for (auto &candidate : zq_error_slots) {
            if (candidate.thread.load(std::memory_order_relaxed) == 0) {
                candidate.thread.store(pthread_self(), std::memory_order_relaxed);
                slot = &candidate;
                break;
            }
        }
        pthread_mutex_unlock(&zq_error_mutex);
        if (!slot) return; // every slot is held: the message is dropped
        zq_error_slot_owner.slot = slot;
    }
    if (slot->reset_pending) {
        slot->count = 0;
        std::memset(slot->entries, 0, sizeof(slot->entries));
        slot->reset_pending = 0;
    }
    if (slot->count >= ZQ_ERROR_STACK_DEPTH) return;

    char *entry = slot->entries[slot->count];
    if (record->format) {
        std::vsnprintf(entry, ZQ_ERROR_MESSAGE_SIZE, record->format, args);
    } else {
        std::snprintf(entry, ZQ_ERROR_MESSAGE_SIZE, "Zenquil Error (code `%08X`)",
                      static_cast<unsigned>(record->code));
    }
    slot->count += 1;
}

void zq_error_stack_push(const zq_error_record_t *record, ...)
{
    va_list args;
    va_start(args, record);
    zq_error_stack_vpush(record, args);
    va_end(args);
}

zq_status_t zq_error_stack_get(char ***messages, int32_t *num_messages)
{
    // Nowhere to put the results: nothing is taken or added, so the messages
    // stay fetchable.
    if (!messages || !num_messages) return ZQ_STATUS_INVALID_ARGUMENT;
    *num_messages = 0;
    *messages = nullptr;

    zq_error_slot_t *slot = find_own_slot();
    if (!slot) return ZQ_STATUS_INVALID_STATE;

    pthread_mutex_lock(&zq_error_mutex);
    if (!zq_error_messages) {
        pthread_mutex_unlock(&zq_error_mutex);
        return ZQ_STATUS_INVALID_STATE;
    }
    char **out = zq_error_messages;
    for (int i = 0; i < ZQ_ERROR_STACK_DEPTH; ++i) std::memset(out[i], 0, ZQ_ERROR_MESSAGE_SIZE);
    for (int i = 0; i < slot->count; ++i) {
        std::strncpy(out[i], slot->entries[i], ZQ_ERROR_MESSAGE_SIZE);
        out[i][ZQ_ERROR_MESSAGE_SIZE - 1] = '\0';
    }
    *num_messages = slot->count;
    *messages = out;
    zq_error_slot_reset(slot);
    zq_error_slot_owner.slot = nullptr;
    zq_error_messages = zq_error_messages_alloc();
    const bool replaced = zq_error_messages != nullptr;
    pthread_mutex_unlock(&zq_error_mutex);
    return replaced ? ZQ_STATUS_SUCCESS : ZQ_STATUS_OUT_OF_MEMORY;
}
