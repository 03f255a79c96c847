// Fuzzes the ISO-BMFF box parsers. The first byte picks the entry point; the
// rest is the box (or, for the walk, the whole file):
//   0 zq_mp4_parse_moov   1 zq_mp4_parse_moof   2 zq_mp4_parse_file   3 zq_mp4_parse_ftyp
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_file.h"
#include "audio/formats/mp4/mp4_moof.h"
#include "audio/formats/mp4/mp4_moov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t *box = data + 1;
    const uint64_t avail = size - 1;
    switch (data[0] % 4) {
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
    default: {
        zq_mp4_ftyp_t *ftyp = nullptr;
        if (zq_mp4_parse_ftyp(box, avail, &ftyp) != 0 && ftyp) __builtin_trap();
        zq_mp4_ftyp_delete(ftyp);
        break;
    }
    }
    return 0;
}
