// Feeds arbitrary bytes, as a file, to the Ogg Opus and Ogg Vorbis modules:
// open (with its counting pass over every page), the reads of the whole
// length and destroy must neither crash, hang nor leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/format_module.h"
#include "audio/opus_source.h"
#include "audio/vorbis_source.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char path[] = "/tmp/zq_fuzz_ogg_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);

    static int16_t block[1024];
    for (const Module &m : kModules) {
        void *object = nullptr;
        if (m.open(path, &object) == ZQ_STATUS_SUCCESS) {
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
    std::remove(path);
    return 0;
}
