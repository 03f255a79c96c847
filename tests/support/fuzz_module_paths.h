// Both ways a format module can learn its length, driven over one file: the
// counted open, and the stated open whose length is confirmed after the
// reads. A stated length that is confirmed must give exactly the counted
// samples, and a read that failed must leave it unconfirmed; anything else
// aborts the fuzz run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/formats/format_module.h"

namespace zqfuzz {

// A module's own table (one that can state its length).
using ModulePaths = zq_format_module_t;

enum class Outcome { open_failed, read_failed, unconfirmed, read, confirmed_after_failed_read };

// Opens the file one way, reads the whole length in blocks of 1024 and, for
// the stated way, confirms, also after a failed read (the audio source
// confirms after a read that came up short in its last block). The samples
// read go to `samples`.
inline Outcome read_whole(const ModulePaths &m, const char *path, bool stated, std::vector<int16_t> &samples)
{
    void *object = nullptr;
    if ((stated ? m.open_stated : m.open)(path, &object) != ZQ_STATUS_SUCCESS) {
        m.destroy(object);
        return Outcome::open_failed;
    }
    Outcome outcome = Outcome::read;
    samples.resize(static_cast<size_t>(m.length(object)));
    for (size_t at = 0; outcome == Outcome::read && at < samples.size(); at += 1024) {
        const size_t n = samples.size() - at < 1024 ? samples.size() - at : 1024;
        if (m.read(object, static_cast<int>(n), samples.data() + at) != ZQ_STATUS_SUCCESS)
            outcome = Outcome::read_failed;
    }
    if (stated) {
        const bool confirmed = m.confirm(object) == ZQ_STATUS_SUCCESS;
        if (outcome == Outcome::read && !confirmed) outcome = Outcome::unconfirmed;
        if (outcome == Outcome::read_failed && confirmed) outcome = Outcome::confirmed_after_failed_read;
    }
    m.destroy(object);
    return outcome;
}

inline void check_module_paths(const ModulePaths &m, const char *path)
{
    std::vector<int16_t> counted, stated;
    const Outcome counted_outcome = read_whole(m, path, false, counted);
    // The length was counted by decoding, so the reads deliver it all.
    if (counted_outcome == Outcome::read_failed) {
        std::fprintf(stderr, "read failed after a successful count\n");
        __builtin_trap();
    }
    const Outcome stated_outcome = read_whole(m, path, true, stated);
    if (stated_outcome == Outcome::confirmed_after_failed_read) {
        std::fprintf(stderr, "a stated length was confirmed after a failed read\n");
        __builtin_trap();
    }
    if (stated_outcome == Outcome::read && !(counted_outcome == Outcome::read && counted == stated)) {
        std::fprintf(stderr, "a confirmed stated length differs from the count\n");
        __builtin_trap();
    }
}

} // namespace zqfuzz
