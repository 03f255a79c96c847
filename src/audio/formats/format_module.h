// The operations every format module offers over an object of its own type,
// gathered with the module's probe in one constant table per module
// (zq_<name>_module). Sniffing asks the probes, the audio source installs the
// operations of the module it found, and the tests drive the same tables.
//
//  probe(head, path)    whether the file is this module's format, from its
//                       first ZQ_AUDIO_SNIFF_BYTES bytes (and, for MP4, the
//                       file itself).
//  open(path, &object)  opens the file itself and learns channels, rate and
//                       length. On failure the out-pointer is null or points
//                       to an object that destroy releases.
//  destroy(object)      releases the object and everything it owns.
//  length(object)       total mono samples at the file's own rate.
//  channels(object)     channel count as the module reports it.
//  sample_rate(object)  the file's sample rate in Hz.
//  read(object, n, out) the next n mono int16 samples; IO_ERROR when fewer
//                       than n remain (out and position are then unspecified).
//
// A module that can learn its length without decoding the whole stream also
// offers:
//  open_stated(path, &object)  opens like open but takes the length from
//                       what the container or codec states. It fails
//                       whenever that length is doubtful, and never states
//                       more samples than the file can hold.
//  confirm(object)      after the last read of an object made by open_stated:
//                       SUCCESS only when open would have counted exactly the
//                       stated length and succeeded, and the samples read are
//                       those a counted open reads. Any other status means the
//                       file has to be decoded again the counted way.
#pragma once

#include <cstdint>

#include "zq_quelda.h"

using zq_module_open_fn = zq_status_t (*)(const char *path, void **object);
using zq_module_destroy_fn = void (*)(void *object);
using zq_module_length_fn = int (*)(void *object);
using zq_module_channels_fn = int (*)(void *object);
using zq_module_sample_rate_fn = int (*)(void *object);
using zq_module_read_fn = zq_status_t (*)(void *object, int n, int16_t *out);
using zq_module_confirm_fn = zq_status_t (*)(void *object);

// How an audio source learns its length.
enum zq_length_mode_t : int {
    ZQ_LENGTH_COUNTED = 0, // the module decodes the whole stream at open to count it
    ZQ_LENGTH_STATED = 1,  // the module takes the stated length; confirmed after reading
};

// Bytes sniffing reads from the start of a file.
constexpr int32_t ZQ_AUDIO_SNIFF_BYTES = 35;

using zq_module_probe_fn = bool (*)(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], const char *path);

struct zq_format_module_t {
    const char *name;
    zq_module_probe_fn probe;
    zq_module_open_fn open;
    zq_module_destroy_fn destroy;
    zq_module_length_fn length;
    zq_module_channels_fn channels;
    zq_module_sample_rate_fn sample_rate;
    zq_module_read_fn read;
    zq_module_open_fn open_stated; // null: the module always counts
    zq_module_confirm_fn confirm;
};

// The table of the module whose functions are named zq_<name>_source_*.
#define ZQ_FORMAT_MODULE(name, probe)                                                                    \
    {                                                                                                    \
        #name, probe, zq_##name##_source_open, zq_##name##_source_destroy, zq_##name##_source_length,    \
            zq_##name##_source_channels, zq_##name##_source_sample_rate, zq_##name##_source_read,       \
            nullptr, nullptr                                                                             \
    }

// The same for a module that can also state its length
// (zq_<name>_source_open_stated and zq_<name>_source_confirm).
#define ZQ_FORMAT_MODULE_STATED(name, probe)                                                             \
    {                                                                                                    \
        #name, probe, zq_##name##_source_open, zq_##name##_source_destroy, zq_##name##_source_length,    \
            zq_##name##_source_channels, zq_##name##_source_sample_rate, zq_##name##_source_read,       \
            zq_##name##_source_open_stated, zq_##name##_source_confirm                                   \
    }

// True when `text` stands at `offset` of the head.
bool zq_head_has(const uint8_t head[ZQ_AUDIO_SNIFF_BYTES], int32_t offset, const char *text);
