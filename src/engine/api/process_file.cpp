// zq_quelda_process_file: decode the whole file to 16000 Hz mono (reading it
// once where the file states its length), then diarize the buffer as
// zq_quelda_process does.
#include "audio/audio_source.h"
#include "common/alloc.h"
#include "common/error.h"
#include "engine/api/arguments.h"
#include "zq_quelda.h"

extern "C" ZQ_API zq_status_t zq_quelda_process_file(zq_quelda_t *object, const char *audio_path,
                                                     int32_t *num_segments, zq_segment_t **segments)
{
    // Every call starts by resetting the error stack mark, before any argument check can push a
    // message.
    zq_error_stack_mark_reset();
    if (zq_argument_null(object, "object") || zq_argument_null(audio_path, "audio_path") ||
        zq_argument_null(num_segments, "num_segments") || zq_argument_null(segments, "segments"))
        return ZQ_STATUS_INVALID_ARGUMENT;

    int16_t *pcm = nullptr;
    int32_t total = 0;
    zq_audio_decode_stage_t stage = ZQ_AUDIO_DECODE_DONE;
    // The decoder reports through `stage` how far it got, so that each failing stage gets its own
    // record below.
    zq_status_t status = zq_audio_decode_file(audio_path, ZQ_LENGTH_STATED, &pcm, &total, &stage);
    // Only an open failure keeps the decoder's own status. An allocation failure always returns
    // OUT_OF_MEMORY and a read failure always returns IO_ERROR, whatever status the decoder gave.
    switch (stage) {
    case ZQ_AUDIO_DECODE_DONE: break;
    case ZQ_AUDIO_DECODE_OPEN: return zq_api_fail(status, &ZQ_ERROR_COMPONENT);
    case ZQ_AUDIO_DECODE_ALLOCATE: return zq_api_fail(ZQ_STATUS_OUT_OF_MEMORY, &ZQ_ERROR_OUT_OF_MEMORY);
    case ZQ_AUDIO_DECODE_READ: return zq_api_fail(ZQ_STATUS_IO_ERROR, &ZQ_ERROR_FILE_READ);
    }
    // A decoded buffer shorter than ZQ_FRAME_LENGTH samples fails here with INVALID_ARGUMENT. The
    // buffer is only read by processing, so it is freed on every path.
    status = zq_quelda_process(object, pcm, total, num_segments, segments);
    zq_mem_free(pcm);
    return status;
}
