// The read loop of the modules that decode one packet or frame at a time into
// a buffer of mono samples and hand them out from there.
#pragma once

#include <cstdint>
#include <cstring>

#include "zq_quelda.h"

// Writes the next n mono samples to out. `Source` has the fields pcm,
// position, buffered, total and delivered; `refill(source, &count)` is called
// whenever the buffer runs dry: it either decodes the next packet into
// `count` samples at the start of pcm, or moves on to the next container unit
// and leaves count at 0, and returns its status. IO_ERROR, with nothing
// written, when fewer than n samples remain; a failure of refill is returned
// as it is, and the samples copied before it stay counted in `delivered`.
template <typename Source, typename Refill>
zq_status_t zq_buffered_read(Source *source, int32_t n, int16_t *out, Refill refill)
{
    if (source->total - source->delivered < n) return ZQ_STATUS_IO_ERROR;
    if (n <= 0) return ZQ_STATUS_SUCCESS;
    for (;;) {
        const int16_t *from = source->pcm + source->position;
        if (source->buffered >= n) {
            std::memcpy(out, from, static_cast<size_t>(n) * sizeof(int16_t));
            source->delivered += n;
            source->position += n;
            source->buffered -= n;
            return ZQ_STATUS_SUCCESS;
        }
        const int32_t k = source->buffered;
        std::memcpy(out, from, static_cast<size_t>(k) * sizeof(int16_t));
        source->delivered += k;
        source->position = 0;
        source->buffered = 0;
        out += k;
        n -= k;
        int32_t count = 0;
        const zq_status_t status = refill(source, &count);
        if (status != ZQ_STATUS_SUCCESS) return status;
        source->buffered = count;
    }
}
