// Feeds arbitrary bytes, as a file, to the WAV, FLAC and MP3 modules: open,
// read (bounded) and destroy must neither crash nor leak. MP3 is also opened
// with the length its header states: when that length is confirmed after the
// last read, the counted open must give the same length and samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/flac_source.h"
#include "audio/format_module.h"
#include "audio/mp3_source.h"
#include "audio/wav_source.h"
#include "fuzz_temp_file.h"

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

// Most samples the differential check reads; longer streams are skipped.
constexpr int kMaxCheckedSamples = 1 << 20;

// The whole stream of an opened module, or false when a read fails.
bool read_all(const Module &m, void *object, std::vector<int16_t> *out)
{
    const int length = m.length(object);
    if (length < 0 || length > kMaxCheckedSamples) return false;
    out->assign(static_cast<size_t>(length), 0);
    for (int done = 0; done < length;) {
        const int k = length - done < 1024 ? length - done : 1024;
        if (m.read(object, k, out->data() + done) != ZQ_STATUS_SUCCESS) return false;
        done += k;
    }
    return true;
}

void check_mp3_stated_length(const char *path)
{
    const Module &mp3 = kModules[2];
    void *stated = nullptr;
    std::vector<int16_t> once;
    const bool confirmed = zq_mp3_source_open_stated(path, &stated) == ZQ_STATUS_SUCCESS &&
                           read_all(mp3, stated, &once) && zq_mp3_source_confirm(stated) == ZQ_STATUS_SUCCESS;
    mp3.destroy(stated);
    if (!confirmed) return;
    void *counted = nullptr;
    std::vector<int16_t> twice;
    const bool same = mp3.open(path, &counted) == ZQ_STATUS_SUCCESS && read_all(mp3, counted, &twice) && twice == once;
    mp3.destroy(counted);
    if (!same) {
        std::fprintf(stderr, "confirmed stated MP3 length differs from the counted decode\n");
        std::abort();
    }
}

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
    check_mp3_stated_length(path.c_str());
    std::remove(path.c_str());
    return 0;
}
