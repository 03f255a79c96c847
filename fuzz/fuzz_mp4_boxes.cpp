// Fuzzes the ISO-BMFF box parsers and the MP4 module over them. The first
// byte picks the entry point; the rest is the box (or, for the walk and the
// module, the whole file):
//   0 zq_mp4_parse_moov   1 zq_mp4_parse_moof   2 zq_mp4_parse_file   3 zq_mp4_parse_ftyp
//   4 the MP4 module opened with a counted and with a stated length: whenever
//     the stated read is confirmed, the counted one must give the same samples
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_file.h"
#include "audio/formats/mp4/mp4_moof.h"
#include "audio/formats/mp4/mp4_moov.h"
#include "audio/formats/mp4/mp4_source.h"
#include "support/fuzz_temp_file.h"
#include "zq_quelda.h"

namespace {

struct ModuleRead {
    zq_status_t status = ZQ_STATUS_SUCCESS; // the first failure of open, read and confirm
    std::vector<int16_t> samples;
};

// Opens the module, reads its whole length (at most a few minutes at 48 kHz,
// so that a huge stated length does not stall the run) and confirms.
ModuleRead read_module(const std::string &path, bool stated)
{
    ModuleRead r;
    void *object = nullptr;
    r.status = stated ? zq_mp4_source_open_stated(path.c_str(), &object) : zq_mp4_source_open(path.c_str(), &object);
    if (r.status != ZQ_STATUS_SUCCESS) return r;
    const int length = zq_mp4_source_length(object);
    if (length > (1 << 24)) {
        r.status = ZQ_STATUS_OUT_OF_MEMORY;
    } else {
        r.samples.resize(static_cast<size_t>(length));
        r.status = zq_mp4_source_read(object, length, r.samples.data());
        if (r.status == ZQ_STATUS_SUCCESS) r.status = zq_mp4_source_confirm(object);
    }
    zq_mp4_source_destroy(object);
    return r;
}

void compare_lengths(const uint8_t *file, size_t size)
{
    const std::string path = zqfuzz::write_temp_file(file, size, "/tmp/zq_fuzz_mp4_XXXXXX");
    if (path.empty()) return;
    const ModuleRead stated = read_module(path, true);
    if (stated.status == ZQ_STATUS_SUCCESS) {
        const ModuleRead counted = read_module(path, false);
        if (counted.status != ZQ_STATUS_SUCCESS || counted.samples != stated.samples) {
            std::fprintf(stderr, "confirmed stated read differs from the counted one: status %d, %zu/%zu samples\n",
                         counted.status, stated.samples.size(), counted.samples.size());
            std::abort();
        }
    }
    std::remove(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zq_log_disable(); // the module's warnings
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t *box = data + 1;
    const uint64_t avail = size - 1;
    switch (data[0] % 5) {
    case 0: {
        zq_mp4_moov_t *moov = nullptr;
        if (zq_mp4_parse_moov(box, avail, &moov) != 0 && moov) __builtin_trap();
        zq_mp4_moov_delete(moov);
        break;
    }
    case 1: {
        zq_mp4_moof_t *moof = nullptr;
        if (zq_mp4_parse_moof(box, avail, 1234, &moof) != 0 && moof) __builtin_trap();
        zq_mp4_moof_delete(moof);
        break;
    }
    case 2: {
        if (avail == 0) break;
        FILE *file = fmemopen(const_cast<uint8_t *>(box), avail, "rb");
        if (!file) break;
        zq_mp4_file_t *tree = nullptr;
        if (zq_mp4_parse_file(file, &tree) != 0 && tree) __builtin_trap();
        zq_mp4_file_delete(tree);
        std::fclose(file);
        break;
    }
    case 4: compare_lengths(box, static_cast<size_t>(avail)); break;
    default: {
        zq_mp4_ftyp_t *ftyp = nullptr;
        if (zq_mp4_parse_ftyp(box, avail, &ftyp) != 0 && ftyp) __builtin_trap();
        zq_mp4_ftyp_delete(ftyp);
        break;
    }
    }
    return 0;
}
