// Makes each allocation of an operation fail in turn and checks that the
// operation reports OUT_OF_MEMORY each time (LeakSanitizer checks that it
// released what it took). `run` performs the operation, releases whatever it
// handed out, and returns its status. Returns the number of allocations the
// operation makes when it succeeds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "common/alloc.h"
#include "zq_quelda.h"

namespace zqtest {

template <typename Run>
int64_t expect_allocation_failures_handled(Run &&run, int64_t limit = 1000000)
{
    for (int64_t n = 1; n <= limit; ++n) {
        zq_mem_fail_at(n);
        const zq_status_t status = run();
        zq_mem_fail_at(0);
        if (status == ZQ_STATUS_SUCCESS) return n - 1;
        EXPECT_EQ(status, ZQ_STATUS_OUT_OF_MEMORY) << "allocation " << n;
        if (status != ZQ_STATUS_OUT_OF_MEMORY) return -1;
    }
    ADD_FAILURE() << "operation never succeeded";
    return -1;
}

} // namespace zqtest
