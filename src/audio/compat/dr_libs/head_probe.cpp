#include "audio/compat/dr_libs/head_probe.h"

#include <cstring>

#include "common/platform.h"

namespace {

constexpr int64_t kProbeBytes = zq_probe_head_bytes;
// libsndfile's header buffer: its first size and the most it grows to.
constexpr int64_t kHeaderStart = 256;
constexpr int64_t kHeaderMost = 100 * 1024;

bool read_at(FILE *file, int64_t offset, uint8_t *out, int64_t count)
{
    if (zq_fseek64(file, offset, SEEK_SET) != 0) return false;
    return std::fread(out, 1, static_cast<size_t>(count), file) == static_cast<size_t>(count);
}

bool id3v2_tag(const uint8_t head[kProbeBytes])
{
    return head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] >= 2 && head[3] <= 4;
}

// Header and syncsafe size: the whole tag.
int64_t id3v2_length(const uint8_t head[kProbeBytes])
{
    int64_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (head[i] & 0x7F);
    return size + 10;
}

// The 12 bytes libsndfile's probe takes for an HTK file of this size, before
// it looks for a tag or any of the containers read here.
bool htk_head(const uint8_t head[kProbeBytes], int64_t file_size)
{
    const uint8_t htk_kind[4] = {0, 2, 0, 0};
    if (std::memcmp(head + 8, htk_kind, 4) != 0) return false;
    const int64_t samples = (int64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    return 2 * samples + 12 == file_size;
}

} // namespace

bool zq_mpeg_frame_header(const uint8_t bytes[4])
{
    return bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && // frame sync
           (bytes[1] & 0x18) != 0x08 &&                     // MPEG version (01 is reserved)
           (bytes[1] & 0x06) != 0 &&                        // layer (00 is reserved)
           (bytes[2] & 0xF0) != 0xF0 &&                     // bitrate index
           (bytes[2] & 0x0C) != 0x0C;                       // sample-rate index
}

bool zq_probe_head(FILE *file, int64_t file_size, uint8_t head[zq_probe_head_bytes])
{
    if (!file || file_size < kProbeBytes) return false;
    int64_t position = 0; // where the next 12 bytes are read
    int64_t skipped = 0;  // the tags' lengths added up
    int64_t buffer = kHeaderStart;
    for (;;) {
        if (!read_at(file, position, head, kProbeBytes)) return false;
        position += kProbeBytes;
        if (htk_head(head, file_size)) return false;
        if (!id3v2_tag(head)) return true;
        const int64_t length = id3v2_length(head);
        if (skipped + length >= file_size) return false;
        // libsndfile has read 12 bytes of the tag into its header buffer and
        // looked back at the first 10; it now moves on to the tag's length
        // in that buffer, growing it first when it can.
        if (10 + length >= buffer) {
            const int64_t grown =
                length > buffer ? 2 * (length > kHeaderStart ? length : kHeaderStart) : 2 * buffer;
            if (grown <= kHeaderMost) buffer = grown;
        }
        if (length > buffer) {
            position = length; // a plain seek, from the start of the file
        } else if (length > kProbeBytes) {
            position += length - kProbeBytes;
            if (position > file_size) position = file_size;
        }
        skipped += length;
    }
}

bool zq_probe_mpeg(FILE *file, int64_t file_size)
{
    uint8_t head[kProbeBytes];
    return zq_probe_head(file, file_size, head) && zq_mpeg_frame_header(head);
}

bool zq_probe_wave(FILE *file, int64_t file_size)
{
    uint8_t head[kProbeBytes];
    if (!zq_probe_head(file, file_size, head)) return false;
    const bool wave = std::memcmp(head + 8, "WAVE", 4) == 0;
    return ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0) && wave) ||
           (std::memcmp(head, "RF64", 4) == 0 && wave) || std::memcmp(head, "riff", 4) == 0;
}

bool zq_probe_flac(FILE *file, int64_t file_size)
{
    uint8_t head[kProbeBytes];
    return zq_probe_head(file, file_size, head) && std::memcmp(head, "fLaC", 4) == 0;
}
