// FLAC format module: native FLAC files read through dr_flac.
// The operations take the module object as void * so that the audio source
// can install them as they are (see format_module.h).
#pragma once

#include <cstdint>

#include "audio/compat/dr_libs/dr_flac.h"
#include "audio/formats/format_module.h"
#include "audio/formats/pcm/pcm_module.h"
#include "zq_quelda.h"

// Opens the FLAC file at path. *out is null on failure and the new
// PCM source (pcm_module.h) on SUCCESS. OUT_OF_MEMORY; INVALID_ARGUMENT for a null
// path, a file that cannot be opened or is not FLAC, more than 2 channels,
// or more frames than an int32 length holds.
zq_status_t zq_flac_source_open(const char *path, void **out);
// Closes the file and frees the object; null is ignored.
void zq_flac_source_destroy(void *object);
// Total frames the stream header gives (0 when it does not say).
int zq_flac_source_length(void *object);
int zq_flac_source_channels(void *object);
int zq_flac_source_sample_rate(void *object);
// The next n mono samples; IO_ERROR when fewer remain.
zq_status_t zq_flac_source_read(void *object, int n, int16_t *out);

// The module's table: its probe and operations.
extern const zq_format_module_t zq_flac_module;
