// Recognises MP4, M4A and 3GP files by the brands of their leading ftyp box.
#include <cstring>

#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "common/alloc.h"
#include "common/platform.h"

bool zq_mp4_brand_supported(const char *brand)
{
    static constexpr const char *kBrands[] = {"3gp4", "3gp5", "3gp6", "iso2", "isom", "mp41", "mp42"};
    for (const char *accepted : kBrands)
        if (std::strncmp(brand, accepted, 4) == 0) return true;
    return false;
}

namespace {

// Reads the first box of the file whole when it is an ftyp box of at least
// 16 bytes that the file really holds. The size is checked against the
// file's length before anything is allocated.
uint8_t *read_leading_ftyp(FILE *file, uint64_t *size)
{
    char type[5];
    if (zq_mp4_read_box_header(file, size, type) != ZQ_STATUS_SUCCESS) return nullptr;
    if (!zq_fourcc_is(type, "ftyp") || *size < 16) return nullptr;
    if (zq_fseek64(file, 0, SEEK_END) != 0) return nullptr;
    const int64_t length = zq_ftell64(file);
    if (length < 0 || static_cast<uint64_t>(length) < *size || *size > SIZE_MAX) return nullptr;
    if (zq_fseek64(file, 0, SEEK_SET) != 0) return nullptr;
    auto *buffer = static_cast<uint8_t *>(zq_mem_alloc(static_cast<size_t>(*size)));
    if (!buffer) return nullptr;
    if (std::fread(buffer, 1, static_cast<size_t>(*size), file) != *size) {
        zq_mem_free(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace

bool zq_mp4_sniff(const char *path)
{
    FILE *file = zq_fopen(path, "rb");
    if (!file) return false;
    uint64_t size = 0;
    uint8_t *buffer = read_leading_ftyp(file, &size);
    std::fclose(file);
    if (!buffer) return false;

    zq_mp4_ftyp_t *ftyp = nullptr;
    const zq_status_t status = zq_mp4_parse_ftyp(buffer, size, &ftyp);
    bool supported = false;
    if (status == ZQ_STATUS_OUT_OF_MEMORY) {
        // The file does start with an ftyp box; the open reports the shortage.
        supported = true;
    } else if (status == ZQ_STATUS_SUCCESS) {
        supported = zq_mp4_brand_supported(ftyp->major_brand);
        for (int32_t i = 0; !supported && i < ftyp->compatible_count; ++i)
            supported = zq_mp4_brand_supported(ftyp->compatible_brands[i]);
    }
    zq_mp4_ftyp_delete(ftyp);
    zq_mem_free(buffer);
    return supported;
}
