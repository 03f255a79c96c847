// Feeds arbitrary bytes, as a file, to the WebM module: open (with its
// counting pass over every block), the reads of the whole length and destroy
// must neither crash, hang nor leak. A read that fails after a successful
// count means the two passes disagreed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/formats/webm/webm_source.h"
#include "support/fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = zqfuzz::write_temp_file(data, size, "/tmp/zq_fuzz_webm_XXXXXX");
    if (path.empty()) return 0;

    static int16_t block[1024];
    void *object = nullptr;
    if (zq_webm_source_open(path.c_str(), &object) == ZQ_STATUS_SUCCESS) {
        int left = zq_webm_source_length(object);
        while (left > 0) {
            const int k = left < 1024 ? left : 1024;
            if (zq_webm_source_read(object, k, block) != ZQ_STATUS_SUCCESS) {
                std::fprintf(stderr, "read failed after a successful count\n");
                __builtin_trap();
            }
            left -= k;
        }
    }
    zq_webm_source_destroy(object);
    std::remove(path.c_str());
    return 0;
}
