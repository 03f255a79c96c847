// Feeds arbitrary bytes, as a file, to the Ogg Opus and Ogg Vorbis modules:
// open (with its counting pass over every page, or with the stated length),
// the reads of the whole length, the confirmation and destroy must neither
// crash, hang nor leak, and a confirmed stated length must give exactly the
// counted samples. The checksum of every page found in the bytes is set
// first, so that mutated pages reach the codecs instead of being dropped by
// libogg (file diarization is fuzzed on the raw bytes).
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
#include "support/fuzz_module_paths.h"
#include "support/fuzz_temp_file.h"

namespace {

// The modules' own tables.
const zq_format_module_t *const kModules[] = {&zq_opus_module, &zq_vorbis_module};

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

    for (const zq_format_module_t *m : kModules) zqfuzz::check_module_paths(*m, path.c_str());
    std::remove(path.c_str());
    return 0;
}
