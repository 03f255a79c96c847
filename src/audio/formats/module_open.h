// The open operations the decoding modules share: a zeroed object handed to
// the module's own set-up and destroyed again when that fails; the counted
// and stated opens and the confirmation of a module that can state its
// length.
#pragma once

#include <cstdint>

#include "common/alloc.h"
#include "zq_quelda.h"

// *out is null on failure and the new object on SUCCESS. `open_source` fills
// the object and may leave it half set up on failure: `destroy` must release
// whatever it holds.
template <typename Source>
zq_status_t zq_module_open(const char *path, void **out, zq_status_t (*open_source)(const char *, Source *),
                           void (*destroy)(void *))
{
    Source *source = nullptr;
    const zq_status_t status =
        zq_mem_build(&source, destroy, [path, open_source](Source *fresh) { return open_source(path, fresh); });
    *out = source;
    return status;
}

// A decode with a stated length never reports running out of memory: any
// failure there only sends the file to the counted decode, which then meets
// and reports whatever the file holds.
constexpr zq_status_t zq_stated_status(zq_status_t status)
{
    return status == ZQ_STATUS_OUT_OF_MEMORY ? ZQ_STATUS_INVALID_STATE : status;
}

// The two opens of a module that can state its length. `prepare` sets the
// object up to the pass over the stream; `count` decodes the whole stream to
// count it, while `state` reads the length from the stream (false when in
// doubt); `finish` goes back to the start with the length. `Source` has the
// field `stated`.
template <typename Source>
zq_status_t zq_open_counted(const char *path, Source *source, zq_status_t (*prepare)(const char *, Source *),
                            zq_status_t (*count)(Source *, int64_t *), zq_status_t (*finish)(Source *, int64_t))
{
    zq_status_t status = prepare(path, source);
    if (status != ZQ_STATUS_SUCCESS) return status;
    int64_t length = 0;
    if ((status = count(source, &length)) != ZQ_STATUS_SUCCESS) return status;
    return finish(source, length);
}

// Every failure of a stated open leaves the file to the counted open, so
// none is reported as running out of memory.
template <typename Source>
zq_status_t zq_open_stated(const char *path, Source *source, zq_status_t (*prepare)(const char *, Source *),
                           bool (*state)(Source *, int64_t *), zq_status_t (*finish)(Source *, int64_t))
{
    const zq_status_t status = prepare(path, source);
    if (status != ZQ_STATUS_SUCCESS) return zq_stated_status(status);
    int64_t length = 0;
    if (!state(source, &length)) return ZQ_STATUS_INVALID_STATE;
    source->stated = true;
    return zq_stated_status(finish(source, length));
}

// What one decode of a read leaves for the confirmation: the samples it gave
// (`decoded`), and whether the decoder refused the packet (`decode_failed`).
// A refused packet fails the whole counted open, so the stated length of such
// a file is never confirmed, even when the audio source took the failure for
// the end of a file that comes up a little short. Returns `status`.
template <typename Source>
zq_status_t zq_note_decode(Source *source, zq_status_t status, int32_t count)
{
    source->decoded += count;
    if (status != ZQ_STATUS_SUCCESS) source->decode_failed = true;
    return status;
}

// The confirmation after the last read: no decode of the reads may have
// failed, `count_rest` decodes what is left of the stream as the counting
// pass does, and the samples the reads decoded (`decoded`) and the rest must
// make exactly `total`. SUCCESS for an object that counted its length.
template <typename Source>
zq_status_t zq_confirm_stated(void *object, zq_status_t (*count_rest)(Source *, int64_t *))
{
    auto *source = static_cast<Source *>(object);
    if (!source->stated) return ZQ_STATUS_SUCCESS;
    if (source->decode_failed) return ZQ_STATUS_INVALID_STATE;
    int64_t rest = 0;
    const zq_status_t status = count_rest(source, &rest);
    if (status != ZQ_STATUS_SUCCESS) return zq_stated_status(status);
    return source->decoded + rest == source->total ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
}
