// Recognising an audio file's container from its first 35 bytes.
#include <cstdio>
#include <cstring>

#include "audio/audio_source.h"
#include "audio/formats/mp4/mp4_box.h"
#include "common/platform.h"

namespace {
// Compares strlen(text) bytes at offset; every call here stays within the 35 sniffed bytes, and
// the longest ends at 29 + 6 = 35.
bool starts_with(const uint8_t *bytes, size_t offset, const char *text)
{
    return std::memcmp(bytes + offset, text, std::strlen(text)) == 0;
}
} // namespace

zq_audio_format_t zq_audio_format_from_bytes(const uint8_t bytes[ZQ_AUDIO_SNIFF_BYTES], bool (*is_mp4)(const char *),
                                             const char *path)
{
    if (starts_with(bytes, 0, "ID3")) return ZQ_AUDIO_FORMAT_MP3;
    // Checked after ID3, so a tagged file is caught by its tag and an untagged one by its first
    // two bytes.
    if (bytes[0] == 0xFF && bytes[1] >= 0xF3) return ZQ_AUDIO_FORMAT_MP3;
    if (starts_with(bytes, 0, "fLaC")) return ZQ_AUDIO_FORMAT_FLAC;
    if (starts_with(bytes, 0, "RIFF")) return ZQ_AUDIO_FORMAT_WAV;
    if (starts_with(bytes, 0, "OggS")) {
        // First packet of a first page with a one-entry segment table.
        if (starts_with(bytes, 28, "Opus")) return ZQ_AUDIO_FORMAT_OGG_OPUS;
        if (starts_with(bytes, 29, "vorbis")) return ZQ_AUDIO_FORMAT_OGG_VORBIS;
    } else if (bytes[0] == 0x1A && bytes[1] == 0x45 && bytes[2] == 0xDF && bytes[3] == 0xA3) {
        // EBML header written with one-byte element sizes: DocType at 24.
        if (starts_with(bytes, 24, "webm")) return ZQ_AUDIO_FORMAT_WEBM;
    }
    // Anything unmatched, including Ogg or EBML files of another kind, is left to the MP4 check on
    // the path.
    return is_mp4(path) ? ZQ_AUDIO_FORMAT_MP4 : ZQ_AUDIO_FORMAT_UNRECOGNIZED;
}

zq_status_t zq_audio_format_sniff(const char *path, zq_audio_source_t *source)
{
    source->format = ZQ_AUDIO_FORMAT_UNRECOGNIZED;
    FILE *file = zq_fopen(path, "rb");
    if (!file) return ZQ_STATUS_IO_ERROR;
    uint8_t bytes[ZQ_AUDIO_SNIFF_BYTES];
    const size_t got = std::fread(bytes, 1, sizeof(bytes), file);
    std::fclose(file);
    if (got < sizeof(bytes)) return ZQ_STATUS_IO_ERROR;
    source->format = zq_audio_format_from_bytes(bytes, zq_mp4_sniff, path);
    return ZQ_STATUS_SUCCESS;
}
