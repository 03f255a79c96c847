// The open operation the decoding modules share: a zeroed object handed to
// the module's own set-up, and destroyed again when that fails.
#pragma once

#include "common/alloc.h"
#include "zq_quelda.h"

// *out is null on failure and the new object on SUCCESS. `open_source` fills
// the object and may leave it half set up on failure: `destroy` must release
// whatever it holds.
template <typename Source>
zq_status_t zq_module_open(const char *path, void **out, zq_status_t (*open_source)(const char *, Source *),
                           void (*destroy)(void *))
{
    *out = nullptr;
    auto *source = zq_mem_new<Source>();
    if (!source) return ZQ_STATUS_OUT_OF_MEMORY;
    const zq_status_t status = open_source(path, source);
    if (status != ZQ_STATUS_SUCCESS) {
        destroy(source);
        return status;
    }
    *out = source;
    return ZQ_STATUS_SUCCESS;
}
