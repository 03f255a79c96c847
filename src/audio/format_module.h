// The operations every format module offers over an object of its own type.
// The audio source installs one module's operations by the sniffed format.
//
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
