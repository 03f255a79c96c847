// The checks and failures of the exported entry points. An entry point chains
// its argument checks with || in parameter order, so the first bad argument
// is the only one reported:
//
//     if (zq_argument_null(object, "object") || zq_argument_null(pcm, "pcm")) return ZQ_STATUS_INVALID_ARGUMENT;
//
// and reports a later failure with one zq_api_fail, which pushes the record of
// what failed and hands back the status to return.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "zq_quelda.h"

// True, with "Argument `name` is NULL." pushed, when `value` is null.
inline bool zq_argument_null(const void *value, const char *name)
{
    if (value) return false;
    zq_error_stack_push(&ZQ_ERROR_ARGUMENT_NULL, name);
    return true;
}

// True, with the too-small message pushed, when `value` < `minimum`.
inline bool zq_argument_below(int32_t value, int32_t minimum, const char *name)
{
    if (value >= minimum) return false;
    zq_error_stack_push(&ZQ_ERROR_ARGUMENT_TOO_SMALL, name, value, minimum);
    return true;
}

// Pushes `record` with its format arguments and returns `status`.
template <typename... Args>
zq_status_t zq_api_fail(zq_status_t status, const zq_error_record_t *record, Args... args)
{
    zq_error_stack_push(record, args...);
    return status;
}
