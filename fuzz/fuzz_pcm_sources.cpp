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

struct Module {
    zq_module_open_fn open;
    zq_module_destroy_fn destroy;
    zq_module_length_fn length;
    zq_module_read_fn read;
};

const Module kModules[] = {
    {zq_wav_source_open, zq_wav_source_destroy, zq_wav_source_length, zq_wav_source_read},
    {zq_flac_source_open, zq_flac_source_destroy, zq_flac_source_length, zq_flac_source_read},
    {zq_mp3_source_open, zq_mp3_source_destroy, zq_mp3_source_length, zq_mp3_source_read},
};

const zqfuzz::ModulePaths kMp3Paths = {zq_mp3_source_open,   zq_mp3_source_open_stated, zq_mp3_source_confirm,
                                       zq_mp3_source_destroy, zq_mp3_source_length,      zq_mp3_source_read};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = zqfuzz::write_temp_file(data, size, "/tmp/zq_fuzz_pcm_XXXXXX");
    if (path.empty()) return 0;

    static int16_t block[1024];
    for (const Module &m : kModules) {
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
    zqfuzz::check_module_paths(kMp3Paths, path.c_str());
    std::remove(path.c_str());
    return 0;
}
