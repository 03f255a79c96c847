// Feeds arbitrary bytes to the model loader as a file and, when they load,
// to the model check. Everything loaded is released again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/error.h"
#include "engine/model/model.h"
#include "engine/model/model_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char empty = 0;
    void *buffer = size ? const_cast<uint8_t *>(data) : static_cast<void *>(&empty);
    FILE *stream = fmemopen(buffer, size, "r");
    if (!stream) return 0;
    zq_error_stack_mark_reset();
    zq_model_t *model = nullptr;
    if (zq_model_load(stream, &model) == ZQ_STATUS_SUCCESS) zq_model_validate(model);
    std::fclose(stream);
    zq_model_free(model);
    return 0;
}
