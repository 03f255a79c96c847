// Feeds arbitrary bytes, as a file, to the Ogg Opus and Ogg Vorbis modules:
// open (with its counting pass over every page), the reads of the whole
// length and destroy must neither crash, hang nor leak. The checksum of every
// page found in the bytes is set first, so that mutated pages reach the
// codecs instead of being dropped by libogg (file diarization is fuzzed on
// the raw bytes).
#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/formats/format_module.h"
#include "audio/formats/ogg/opus_source.h"
#include "audio/formats/ogg/vorbis_source.h"
#include "support/fuzz_temp_file.h"

namespace {

struct Module {
    zq_module_open_fn open;
    zq_module_destroy_fn destroy;
    zq_module_length_fn length;
    zq_module_read_fn read;
};

const Module kModules[] = {
    {zq_opus_source_open, zq_opus_source_destroy, zq_opus_source_length, zq_opus_source_read},
    {zq_vorbis_source_open, zq_vorbis_source_destroy, zq_vorbis_source_length, zq_vorbis_source_read},
};

// Sets the checksum of each complete page that starts with "OggS".
void fix_checksums(uint8_t *bytes, size_t size)
{
    size_t at = 0;
    while (at + 27 <= size) {
        if (std::memcmp(bytes + at, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t header = 27 + bytes[at + 26];
        size_t body = 0;
        if (at + header <= size)
            for (size_t i = 0; i < bytes[at + 26]; ++i) body += bytes[at + 27 + i];
        if (at + header + body > size) {
            ++at;
            continue;
        }
        ogg_page page{bytes + at, static_cast<long>(header), bytes + at + header, static_cast<long>(body)};
        ogg_page_checksum_set(&page);
        at += header + body;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    std::vector<uint8_t> bytes(input, input + size);
    fix_checksums(bytes.data(), size);
    const uint8_t *data = bytes.data();
    const std::string path = zqfuzz::write_temp_file(data, size, "/tmp/zq_fuzz_ogg_XXXXXX");
    if (path.empty()) return 0;

    static int16_t block[1024];
    for (const Module &m : kModules) {
        void *object = nullptr;
        if (m.open(path.c_str(), &object) == ZQ_STATUS_SUCCESS) {
            // The length was counted by decoding, so the reads deliver it
            // all; a read that fails ends the walk as it ends the source's.
            int left = m.length(object);
            while (left > 0) {
                const int k = left < 1024 ? left : 1024;
                if (m.read(object, k, block) != ZQ_STATUS_SUCCESS) {
                    std::fprintf(stderr, "read failed after a successful count\n");
                    __builtin_trap();
                }
                left -= k;
            }
        }
        m.destroy(object);
    }
    std::remove(path.c_str());
    return 0;
}
