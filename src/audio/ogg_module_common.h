// What the Ogg Opus and Ogg Vorbis modules share: the int32 length bound,
// the read loop that hands out buffered samples and refills the buffer one
// packet at a time, and (with the WebM module) the counted and stated opens.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/buffered_read.h"
#include "audio/ogg_reader.h"
#include "zq_quelda.h"

// Both modules count their samples in 64 bits at open; a length that does not
// fit the int32 of the format-module contract is refused, and counting stops
// as soon as it is certain not to fit.
constexpr bool zq_ogg_length_fits(int64_t samples) { return samples <= static_cast<int64_t>(INT32_MAX); }

// True when the packet holds `text` at byte `offset` (and is long enough to).
inline bool zq_ogg_packet_has(const ogg_packet *packet, long offset, const char *text)
{
    const auto length = static_cast<long>(std::strlen(text));
    return packet->bytes >= offset + length && std::memcmp(packet->packet + offset, text, length) == 0;
}

// A decode with a stated length never reports running out of memory: any
// failure there only sends the file to the counted decode, which then meets
// and reports whatever the file holds.
constexpr zq_status_t zq_stated_status(zq_status_t status)
{
    return status == ZQ_STATUS_OUT_OF_MEMORY ? ZQ_STATUS_INVALID_STATE : status;
}

// The two opens of a module that can state its length. `prepare` sets the
// object up to the pass over the stream; `count` decodes the whole stream to
// count it, while `state` reads the length from the stream (false when in
// doubt); `finish` goes back to the start with the length. `Source` has the
// field `stated`.
template <typename Source>
zq_status_t zq_open_counted(const char *path, Source *source, zq_status_t (*prepare)(const char *, Source *),
                            zq_status_t (*count)(Source *, int64_t *), zq_status_t (*finish)(Source *, int64_t))
{
    zq_status_t status = prepare(path, source);
    if (status != ZQ_STATUS_SUCCESS) return status;
    int64_t length = 0;
    if ((status = count(source, &length)) != ZQ_STATUS_SUCCESS) return status;
    return finish(source, length);
}

// Every failure of a stated open leaves the file to the counted open, so
// none is reported as running out of memory.
template <typename Source>
zq_status_t zq_open_stated(const char *path, Source *source, zq_status_t (*prepare)(const char *, Source *),
                           bool (*state)(Source *, int64_t *), zq_status_t (*finish)(Source *, int64_t))
{
    const zq_status_t status = prepare(path, source);
    if (status != ZQ_STATUS_SUCCESS) return zq_stated_status(status);
    int64_t length = 0;
    if (!state(source, &length)) return ZQ_STATUS_INVALID_STATE;
    source->stated = true;
    return zq_stated_status(finish(source, length));
}

// The confirmation after the last read: `count_rest` decodes what is left of
// the stream as the counting pass does, and the samples the reads decoded
// (`decoded`) and the rest must make exactly `total`. SUCCESS for an object
// that counted its length.
template <typename Source>
zq_status_t zq_confirm_stated(void *object, zq_status_t (*count_rest)(Source *, int64_t *))
{
    auto *source = static_cast<Source *>(object);
    if (!source->stated) return ZQ_STATUS_SUCCESS;
    int64_t rest = 0;
    const zq_status_t status = count_rest(source, &rest);
    if (status != ZQ_STATUS_SUCCESS) return zq_stated_status(status);
    return source->decoded + rest == source->total ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
}

// Takes the next packet of the current page into `packet`: 1 when one was
// taken, 0 when the next page is needed. A gap left by a lost page is stepped
// over, so the packets after it are not mistaken for a page's end (which
// would lose them when no further page of the stream follows).
inline int zq_ogg_take_packet(zq_ogg_reader_t *reader, ogg_packet *packet)
{
    for (;;) {
        const int taken = zq_ogg_reader_next_packet(reader, packet);
        if (taken >= 0) return taken; // libogg reports each gap once
    }
}

// Writes the next n mono samples to out. `Source` has the fields reader,
// packet, pcm, position, buffered, total and delivered; `decode(source,
// &count)` turns the packet just taken into `count` samples at the start of
// pcm (0 for a packet it skips) and returns its status. IO_ERROR, with
// nothing written, when fewer than n samples remain; a failure of the reader
// or of decode is returned as it is, and the samples copied before it stay
// counted in `delivered`.
template <typename Source, typename Decode>
zq_status_t zq_ogg_module_read(Source *source, int32_t n, int16_t *out, Decode decode)
{
    return zq_buffered_read(source, n, out, [&decode](Source *s, int32_t *count) {
        if (zq_ogg_take_packet(s->reader, s->packet) == 1) return decode(s, count);
        return zq_ogg_reader_next_page(s->reader);
    });
}
