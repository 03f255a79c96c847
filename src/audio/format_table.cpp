/*
 * Holds each format code with its module in one table, used both to find a format's module and to
 * sniff one. Probes are tried in table order and the first to accept wins, so an earlier entry
 * takes any head that a later probe would also accept.
 */
#include "audio/format_table.h"

#include "audio/formats/mp4/mp4_source.h"
#include "audio/formats/ogg/opus_source.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "audio/formats/pcm/flac_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "audio/formats/pcm/wav_source.h"
#include "audio/formats/webm/webm_source.h"

const zq_format_entry_t zq_format_table[ZQ_FORMAT_TABLE_SIZE] = {
    {ZQ_AUDIO_FORMAT_MP3, &zq_mp3_module, false},
    {ZQ_AUDIO_FORMAT_FLAC, &zq_flac_module, false},
    {ZQ_AUDIO_FORMAT_WAV, &zq_wav_module, false},
    {ZQ_AUDIO_FORMAT_OGG_OPUS, &zq_opus_module, false},
    {ZQ_AUDIO_FORMAT_OGG_VORBIS, &zq_vorbis_module, false},
    {ZQ_AUDIO_FORMAT_WEBM, &zq_webm_module, false},
    {ZQ_AUDIO_FORMAT_MP4, &zq_mp4_module, true},
};

const zq_format_module_t *zq_format_module_of(zq_audio_format_t format)
{
    for (const zq_format_entry_t &entry : zq_format_table)
        if (entry.format == format) return entry.module;
    return nullptr;
}

zq_audio_format_t zq_audio_format_from_bytes(const uint8_t bytes[ZQ_AUDIO_SNIFF_BYTES], bool (*is_mp4)(const char *),
                                             const char *path)
{
    for (const zq_format_entry_t &entry : zq_format_table) {
        // A flagged entry ignores its module probe and asks is_mp4 with the path instead.
        const bool match = entry.probe_reads_file ? is_mp4(path) : entry.module->probe(bytes, path);
        if (match) return entry.format;
    }
    return ZQ_AUDIO_FORMAT_UNRECOGNIZED;
}
