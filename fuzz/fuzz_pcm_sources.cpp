// Feeds arbitrary bytes, as a file, to the WAV, FLAC and MP3 modules: open,
// read (bounded) and destroy must neither crash nor leak. MP3 is also opened
// with the length its header states: when that length is confirmed after the
// last read, the counted open must give the same length and samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/formats/format_module.h"
#include "audio/formats/pcm/flac_source.h"
#include "audio/formats/pcm/mp3_source.h"
#include "audio/formats/pcm/wav_source.h"
#include "support/fuzz_module_paths.h"
#include "support/fuzz_temp_file.h"

namespace {

// The modules' own tables.
const zq_format_module_t *const kModules[] = {&zq_wav_module, &zq_flac_module, &zq_mp3_module};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = zqfuzz::write_temp_file(data, size, "/tmp/zq_fuzz_pcm_XXXXXX");
    if (path.empty()) return 0;

    static int16_t block[1024];
    for (const zq_format_module_t *module : kModules) {
        const zq_format_module_t &m = *module;
        void *object = nullptr;
        if (m.open(path.c_str(), &object) == ZQ_STATUS_SUCCESS) {
            // Headers may announce far more than the input holds: read at
            // most a few blocks past what the bytes could carry.
            int left = m.length(object);
            for (int blocks = 0; left > 0 && blocks < 256; ++blocks) {
                const int k = left < 1024 ? left : 1024;
                if (m.read(object, k, block) != ZQ_STATUS_SUCCESS) break;
                left -= k;
            }
        }
        m.destroy(object);
    }
    zqfuzz::check_module_paths(zq_mp3_module, path.c_str());
    std::remove(path.c_str());
    return 0;
}
