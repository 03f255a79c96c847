// zq_quelda_process_file: decode the whole file to 16000 Hz mono, then
// diarize the buffer as zq_quelda_process does.
#include "audio/audio_source.h"
#include "common/alloc.h"
#include "common/error.h"
#include "zq_quelda.h"

extern "C" ZQ_API zq_status_t zq_quelda_process_file(zq_quelda_t *object, const char *audio_path,
                                                     int32_t *num_segments, zq_segment_t **segments)
{
    zq_error_stack_mark_reset();
    const struct {
        const void *value;
        const char *name;
    } arguments[] = {{object, "object"}, {audio_path, "audio_path"}, {num_segments, "num_segments"},
                     {segments, "segments"}};
    for (const auto &argument : arguments) {
        if (!argument.value) {
            zq_error_stack_push(&ZQ_ERROR_ARGUMENT_NULL, argument.name);
            return ZQ_STATUS_INVALID_ARGUMENT;
        }
    }

    zq_audio_source_t *source = nullptr;
    zq_status_t status = zq_audio_source_open(audio_path, &source);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_error_stack_push(&ZQ_ERROR_COMPONENT);
        return status;
    }
    const int32_t total = zq_audio_source_length(source);
    int16_t *pcm = zq_mem_new_array<int16_t>(total);
    if (!pcm) {
        zq_error_stack_push(&ZQ_ERROR_OUT_OF_MEMORY);
        zq_audio_source_delete(source);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    status = zq_audio_source_read(source, total, pcm);
    zq_audio_source_delete(source);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_error_stack_push(&ZQ_ERROR_FILE_READ);
        zq_mem_free(pcm);
        return ZQ_STATUS_IO_ERROR;
    }
    status = zq_quelda_process(object, pcm, total, num_segments, segments);
    zq_mem_free(pcm);
    return status;
}
