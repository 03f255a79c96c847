// MP3 format module: MPEG audio files read through dr_mp3. The length is
// counted by decoding the whole stream once at open, or, opened with
// zq_mp3_source_open_stated, taken from the stream's Xing/Info or VBRI header
// and confirmed after the last read.
// The operations take the module object as void * so that the audio source
// can install them as they are (see format_module.h).
#pragma once

#include <cstdint>

#include "audio/compat/dr_libs/dr_mp3.h"
#include "audio/formats/format_module.h"
#include "audio/formats/pcm/pcm_module.h"
#include "zq_quelda.h"

// Opens the MP3 file at path. *out is null on failure and the new
// PCM source (pcm_module.h) on SUCCESS. OUT_OF_MEMORY; IO_ERROR for a null path, a file
// that cannot be opened or holds no decodable MPEG frame; INVALID_ARGUMENT for
// more than 2 channels, a stream that counts no frames or more frames than an
// int32 length holds.
zq_status_t zq_mp3_source_open(const char *path, void **out);
// Opens like zq_mp3_source_open but takes the length the stream's header
// states, decoding nothing; fails (INVALID_ARGUMENT) when it states none.
zq_status_t zq_mp3_source_open_stated(const char *path, void **out);
// After the last read of a stated open: SUCCESS when the stream holds exactly
// the stated length (frames not read yet are decoded to check), so that a
// counting open gives the same length and samples; IO_ERROR otherwise.
// SUCCESS for a counted open.
zq_status_t zq_mp3_source_confirm(void *object);
// Closes the file and frees the object; null is ignored.
void zq_mp3_source_destroy(void *object);
int zq_mp3_source_length(void *object);
int zq_mp3_source_channels(void *object);
int zq_mp3_source_sample_rate(void *object);
// The next n mono samples; IO_ERROR when fewer remain.
zq_status_t zq_mp3_source_read(void *object, int n, int16_t *out);

// The module's table: its probe and operations.
extern const zq_format_module_t zq_mp3_module;
