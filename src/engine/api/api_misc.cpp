// The small exported functions around the engine.
#include "common/alloc.h"
#include "common/error.h"
#include "zq_quelda.h"

namespace {
// Looked up by the status's numeric value, so entry i names status i; reordering the entries
// changes the mapping.
const char *const kStatusNames[] = {
    "SUCCESS",  "OUT_OF_MEMORY", "IO_ERROR",      "INVALID_ARGUMENT",
    "STOP_ITERATION", "KEY_ERROR", "INVALID_STATE", "RUNTIME_ERROR",
};
} // namespace

extern "C" {

ZQ_API const char *zq_quelda_version(void) { return "1.0.0"; }

ZQ_API int32_t zq_sample_rate(void) { return 16000; }

ZQ_API const char *zq_status_to_string(zq_status_t status)
{
    // Casting to unsigned turns negative statuses into large values, so they and values past the
    // table return null.
    const auto index = static_cast<unsigned>(status);
    return index < sizeof(kStatusNames) / sizeof(kStatusNames[0]) ? kStatusNames[index] : nullptr;
}

ZQ_API void zq_free(void *ptr) { zq_mem_free(ptr); }

// Released with one zq_mem_free call, so the array must be a single block from this allocator.
ZQ_API void zq_quelda_segments_delete(zq_segment_t *segments) { zq_mem_free(segments); }

ZQ_API zq_status_t zq_get_error_stack(char ***messages, int32_t *num_messages)
{
    return zq_error_stack_get(messages, num_messages);
}

// Each fetch hands out its own array and allocates a fresh one for the next, so every fetched
// array is freed once.
ZQ_API void zq_free_error_stack(char **messages) { zq_error_messages_free(messages); }

} // extern "C"
