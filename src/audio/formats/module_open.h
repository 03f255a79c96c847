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
    Source *source = nullptr;
    const zq_status_t status =
        zq_mem_build(&source, destroy, [path, open_source](Source *fresh) { return open_source(path, fresh); });
    *out = source;
    return status;
}
