// A track's media box: media header (mdhd), handler (hdlr) and media
// information (minf) with its sample table.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moov_boxes.h"

namespace {

// Frees the header and the record. A null record is ignored, which lets it serve as the cleanup
// that zq_mem_build is given.
void mdhd_delete(zq_mp4_mdhd_t *mdhd)
{
    if (!mdhd) return;
    zq_mem_free(mdhd->header);
    zq_mem_free(mdhd);
}

// 20 payload bytes, 32 in version 1 (64-bit times and duration).
zq_status_t parse_mdhd(const uint8_t *data, uint64_t avail, zq_mp4_mdhd_t **out)
{
    return zq_mem_build(out, mdhd_delete, [&](zq_mp4_mdhd_t *mdhd) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "mdhd", &mdhd->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // Only version 1 selects 8-byte fields. Version 0 and any unknown version are read with
        // the 32-bit layout.
        const bool wide = mdhd->header->version == 1;
        const uint32_t w = wide ? 8 : 4;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, mdhd->header);
        // The fields needed are three of width w plus timescale (4), language (2) and pre_defined
        // (2): 3*4+8 = 20 bytes in version 0, or 3*8+8 = 32 in version 1. Longer payloads are
        // accepted and the rest is ignored.
        if (payload.size < 3 * w + 8) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint8_t *p = payload.data;
        mdhd->creation_time = wide ? zq_be64(p) : zq_be32(p);
        mdhd->modification_time = wide ? zq_be64(p + w) : zq_be32(p + w);
        mdhd->timescale = zq_be32(p + 2 * w);
        // Duration follows the 4-byte timescale, so it sits at 2w+4: offset 12 in version 0, 20 in
        // version 1.
        mdhd->duration = wide ? zq_be64(p + 2 * w + 4) : zq_be32(p + 2 * w + 4);
        // Language follows duration at 3w+4, which is offset 16 or 28, and pre_defined follows 2
        // bytes later.
        mdhd->language = zq_be16(p + 3 * w + 4);
        mdhd->pre_defined = zq_be16(p + 3 * w + 6);
        return ZQ_STATUS_SUCCESS;
    });
}

void hdlr_delete(zq_mp4_hdlr_t *hdlr)
{
    if (!hdlr) return;
    zq_mem_free(hdlr->name);
    zq_mem_free(hdlr->header);
    zq_mem_free(hdlr);
}

// pre_defined, handler_type, 12 reserved bytes, then the name up to its NUL
// byte or the end of the box.
zq_status_t parse_hdlr(const uint8_t *data, uint64_t avail, zq_mp4_hdlr_t **out)
{
    return zq_mem_build(out, hdlr_delete, [&](zq_mp4_hdlr_t *hdlr) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "hdlr", &hdlr->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const zq_mp4_payload_t payload = zq_mp4_payload_of(data, hdlr->header);
        // The 20 bytes cover pre_defined (4), handler_type (4) and the 12 reserved bytes. The name
        // itself may be empty.
        if (payload.size < 20) return ZQ_STATUS_INVALID_ARGUMENT;
        hdlr->pre_defined = zq_be32(payload.data);
        std::memcpy(hdlr->handler_type, payload.data + 4, 4);
        // The terminator lets the type be compared as a string, as zq_mp4_parse_mdia does with
        // "soun".
        hdlr->handler_type[4] = '\0';
        const uint8_t *name = payload.data + 20;
        // This cannot wrap, because payload.size is at least 20 here.
        const uint64_t room = payload.size - 20;
        // The name ends at the first NUL. Without one it takes the whole rest of the payload. For
        // example, 16 remaining bytes that hold "SoundHandler", a NUL and 3 more bytes give length
        // 12.
        const void *nul = std::memchr(name, 0, static_cast<size_t>(room));
        const uint64_t length = nul ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - name) : room;
        // One extra byte holds the terminator, so an empty name still gets a one-byte allocation
        // holding an empty string.
        hdlr->name = static_cast<char *>(zq_mem_alloc(static_cast<size_t>(length) + 1));
        if (!hdlr->name) return ZQ_STATUS_OUT_OF_MEMORY;
        std::memcpy(hdlr->name, name, static_cast<size_t>(length));
        hdlr->name[length] = '\0';
        return ZQ_STATUS_SUCCESS;
    });
}

void minf_delete(zq_mp4_minf_t *minf)
{
    if (!minf) return;
    zq_mp4_stbl_delete(minf->stbl);
    zq_mem_free(minf->header);
    zq_mem_free(minf);
}

// `sound` and `file_bytes` are passed on unchanged to the sample table parse.
zq_status_t parse_minf(const uint8_t *data, uint64_t avail, bool sound, uint64_t file_bytes, zq_mp4_minf_t **out)
{
    return zq_mem_build(out, minf_delete, [&](zq_mp4_minf_t *minf) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "minf", &minf->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // Children other than stbl are skipped. A failing stbl returns its status and ends the
        // walk.
        return zq_mp4_walk_children(data, minf->header->size, minf->header->header_size,
                                    [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                                        if (!zq_fourcc_is(box.type, "stbl")) return ZQ_STATUS_SUCCESS;
                                        zq_mp4_stbl_t *stbl = nullptr;
                                        const zq_status_t child_status =
                                            zq_mp4_parse_stbl(child, left, sound, &stbl, file_bytes);
                                        // A later stbl takes the place of an earlier one, and
                                        // zq_mp4_stbl_delete is passed for releasing it.
                                        if (child_status == ZQ_STATUS_SUCCESS)
                                            zq_mp4_replace(minf->stbl, stbl, zq_mp4_stbl_delete);
                                        return child_status;
                                    });
    });
}

} // namespace

// Each child delete accepts null, so an mdia missing any of its boxes is freed the same way.
void zq_mp4_mdia_delete(zq_mp4_mdia_t *mdia)
{
    if (!mdia) return;
    mdhd_delete(mdia->mdhd);
    hdlr_delete(mdia->hdlr);
    minf_delete(mdia->minf);
    zq_mem_free(mdia->header);
    zq_mem_free(mdia);
}

// The minf is read with the handler known at that moment, so an hdlr must
// come before it.
zq_status_t zq_mp4_parse_mdia(const uint8_t *data, uint64_t avail, zq_mp4_mdia_t **out, uint64_t file_bytes)
{
    return zq_mem_build(out, zq_mp4_mdia_delete, [&](zq_mp4_mdia_t *mdia) {
        const zq_status_t status = zq_mp4_plain_box_begin(data, avail, "mdia", &mdia->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        return zq_mp4_walk_children(
            data, mdia->header->size, mdia->header->header_size,
            [&](const uint8_t *child, uint64_t left, const zq_mp4_box_header_t &box) {
                zq_status_t child_status = ZQ_STATUS_SUCCESS;
                if (zq_fourcc_is(box.type, "mdhd")) {
                    zq_mp4_mdhd_t *mdhd = nullptr;
                    child_status = parse_mdhd(child, left, &mdhd);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(mdia->mdhd, mdhd, mdhd_delete);
                } else if (zq_fourcc_is(box.type, "hdlr")) {
                    zq_mp4_hdlr_t *hdlr = nullptr;
                    child_status = parse_hdlr(child, left, &hdlr);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(mdia->hdlr, hdlr, hdlr_delete);
                } else if (zq_fourcc_is(box.type, "minf")) {
                    // The handler in effect when minf is reached decides the parse. An hdlr placed
                    // after the minf does not re-read it, and a later hdlr replaces the earlier
                    // one.
                    if (!mdia->hdlr) return ZQ_STATUS_RUNTIME_ERROR;
                    // Only the exact type "soun" makes the sample table read its stsd.
                    const bool sound = zq_fourcc_is(mdia->hdlr->handler_type, "soun");
                    zq_mp4_minf_t *minf = nullptr;
                    child_status = parse_minf(child, left, sound, file_bytes, &minf);
                    if (child_status == ZQ_STATUS_SUCCESS) zq_mp4_replace(mdia->minf, minf, minf_delete);
                }
                // Children of any other type return SUCCESS and store nothing, so they are
                // skipped.
                return child_status;
            });
    });
}
