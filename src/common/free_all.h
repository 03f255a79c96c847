// Releases a run of allocations in one call on a failure path.
#pragma once

#include "zq_quelda.h"

// Frees every pointer argument with zq_mem_free up to the terminating null
// and returns `status` unchanged:
//     return zq_free_all(ZQ_STATUS_OUT_OF_MEMORY, object, nullptr);
zq_status_t zq_free_all(zq_status_t status, ...);
