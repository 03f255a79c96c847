// What the Ogg Opus and Ogg Vorbis modules share: the int32 length bound,
// the packet magic test and the read loop that hands out buffered samples and
// refills the buffer one packet at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/formats/buffered_read.h"
#include "audio/formats/module_open.h"
#include "audio/formats/ogg/ogg_reader.h"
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
