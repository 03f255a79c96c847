// Top-level box walk over an open file, with 64-bit offsets throughout.
#include "audio/formats/mp4/mp4_file.h"

#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "common/platform.h"

namespace {

// Learns the file's length and returns to `position`.
bool file_length(FILE *file, int64_t position, int64_t *length)
{
    if (zq_fseek64(file, 0, SEEK_END) != 0) return false;
    *length = zq_ftell64(file);
    return *length >= 0 && zq_fseek64(file, position, SEEK_SET) == 0;
}

// Reads the box of `size` bytes at `start` whole. Its size is checked against
// the file's length first, so a size field claiming more than the file holds
// fails without allocating for it. *file_bytes receives that length.
zq_status_t read_box(FILE *file, int64_t start, uint64_t size, uint8_t **out, int64_t *file_bytes)
{
    *out = nullptr;
    int64_t &length = *file_bytes;
    if (!file_length(file, start, &length)) return ZQ_STATUS_IO_ERROR;
    if (length < start || size > static_cast<uint64_t>(length - start)) return ZQ_STATUS_IO_ERROR;
    if (size > SIZE_MAX) return ZQ_STATUS_OUT_OF_MEMORY;
    auto *buffer = static_cast<uint8_t *>(zq_mem_alloc(static_cast<size_t>(size)));
    if (!buffer) return ZQ_STATUS_OUT_OF_MEMORY;
    if (std::fread(buffer, 1, static_cast<size_t>(size), file) != size) {
        zq_mem_free(buffer);
        return ZQ_STATUS_IO_ERROR;
    }
    *out = buffer;
    return ZQ_STATUS_SUCCESS;
}

// Parses one moov or moof box read whole into the walk's record.
zq_status_t take_box(zq_mp4_file_t *record, int32_t &moof_capacity, uint64_t &unbacked, const char *type,
                     const uint8_t *buffer, uint64_t size, int64_t start, uint64_t file_bytes)
{
    if (zq_fourcc_is(type, "moov")) {
        if (record->moov) return ZQ_STATUS_INVALID_ARGUMENT;
        return zq_mp4_parse_moov(buffer, size, &record->moov, file_bytes);
    }
    zq_mp4_moof_t *moof = nullptr;
    const zq_status_t status = zq_mp4_parse_moof(buffer, size, start, &moof);
    if (status != ZQ_STATUS_SUCCESS) return status;
    unbacked += zq_mp4_moof_unbacked_samples(moof);
    if (unbacked > ZQ_MP4_MAX_UNBACKED_SAMPLES) {
        zq_mp4_moof_delete(moof);
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    return zq_mp4_append(record->moofs, record->moof_count, moof_capacity, moof, zq_mp4_moof_delete);
}

zq_status_t walk(FILE *file, zq_mp4_file_t *record)
{
    int32_t moof_capacity = 0;
    uint64_t unbacked = 0; // samples of runs without per-sample fields, file-wide
    for (;;) {
        uint64_t size = 0;
        char type[5];
        if (zq_mp4_read_box_header(file, &size, type) != ZQ_STATUS_SUCCESS) return ZQ_STATUS_SUCCESS;
        const int64_t start = zq_ftell64(file);
        if (start < 0) return ZQ_STATUS_SUCCESS;
        if (size == 0) {
            int64_t length = 0;
            if (!file_length(file, start, &length) || length < start) return ZQ_STATUS_SUCCESS;
            size = static_cast<uint64_t>(length - start);
        }
        if (size < 8) return ZQ_STATUS_INVALID_ARGUMENT;

        if (!zq_fourcc_is(type, "moov") && !zq_fourcc_is(type, "moof")) {
            // A box reaching past the largest offset ends the walk like a failed seek.
            if (size > static_cast<uint64_t>(INT64_MAX - start)) return ZQ_STATUS_SUCCESS;
            if (zq_fseek64(file, start + static_cast<int64_t>(size), SEEK_SET) != 0) return ZQ_STATUS_SUCCESS;
            continue;
        }

        uint8_t *buffer = nullptr;
        int64_t file_bytes = 0;
        zq_status_t status = read_box(file, start, size, &buffer, &file_bytes);
        if (status == ZQ_STATUS_SUCCESS) {
            status = take_box(record, moof_capacity, unbacked, type, buffer, size, start,
                              static_cast<uint64_t>(file_bytes));
        }
        zq_mem_free(buffer);
        if (status != ZQ_STATUS_SUCCESS) return status;
    }
}

} // namespace

void zq_mp4_file_delete(zq_mp4_file_t *file)
{
    if (!file) return;
    if (file->moofs)
        for (int32_t i = 0; i < file->moof_count; ++i) zq_mp4_moof_delete(file->moofs[i]);
    zq_mem_free(file->moofs);
    zq_mp4_moov_delete(file->moov);
    zq_mem_free(file);
}

zq_status_t zq_mp4_parse_file(FILE *file, zq_mp4_file_t **out)
{
    return zq_mem_build(out, zq_mp4_file_delete, [&](zq_mp4_file_t *record) { return walk(file, record); });
}
