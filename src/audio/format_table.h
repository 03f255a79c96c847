// The format modules in the order sniffing tries them, each with its format
// code. Sniffing asks their probes; the audio source opens the module of the
// format found, from the same table.
#pragma once

#include <cstdint>

#include "audio/formats/format_module.h"

enum zq_audio_format_t : int {
    ZQ_AUDIO_FORMAT_UNRECOGNIZED = 0,
    ZQ_AUDIO_FORMAT_FLAC = 1,
    ZQ_AUDIO_FORMAT_MP4 = 2,
    ZQ_AUDIO_FORMAT_MP3 = 3,
    ZQ_AUDIO_FORMAT_OGG_OPUS = 4,
    ZQ_AUDIO_FORMAT_OGG_VORBIS = 5,
    ZQ_AUDIO_FORMAT_WAV = 6,
    ZQ_AUDIO_FORMAT_WEBM = 7,
};

struct zq_format_entry_t {
    zq_audio_format_t format;
    const zq_format_module_t *module;
    bool probe_reads_file; // the probe opens the file (MP4) instead of reading the head alone
};

constexpr int32_t ZQ_FORMAT_TABLE_SIZE = 7;
extern const zq_format_entry_t zq_format_table[ZQ_FORMAT_TABLE_SIZE];

// The module of a format, or null for UNRECOGNIZED and unknown codes.
const zq_format_module_t *zq_format_module_of(zq_audio_format_t format);

// Picks the format by the file's first bytes: the first module of the table
// whose probe accepts them. `is_mp4` stands in for the probes that read the
// file itself (MP4's), so tests can answer for them.
zq_audio_format_t zq_audio_format_from_bytes(const uint8_t bytes[ZQ_AUDIO_SNIFF_BYTES], bool (*is_mp4)(const char *),
                                             const char *path);
