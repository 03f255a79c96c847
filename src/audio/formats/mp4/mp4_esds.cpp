// The elementary stream descriptor box (esds) of an "mp4a" entry: the
// ES_Descriptor, its DecoderConfigDescriptor and the DecoderSpecificInfo that
// holds the AAC AudioSpecificConfig. Every read stays inside the esds box;
// the descriptors' own sizes do not bound the reading.
#include "audio/formats/mp4/mp4_box.h"
#include "audio/formats/mp4/mp4_bytes.h"
#include "audio/formats/mp4/mp4_moov_boxes.h"

namespace {

// Tag bytes that each descriptor header must start with; parse_descriptor_header refuses any
// other.
constexpr uint8_t kEsDescrTag = 3;
constexpr uint8_t kDecoderConfigDescrTag = 4;
constexpr uint8_t kDecSpecificInfoTag = 5;

// Bits of the ES_Descriptor flags byte: a set stream-dependence or OCR bit adds a 2-byte ES id,
// and a set URL bit makes the descriptor unusable here.
constexpr uint8_t kStreamDependenceFlag = 0x80;
constexpr uint8_t kUrlFlag = 0x40;
constexpr uint8_t kOcrStreamFlag = 0x20;

// objectTypeIndication 1, streamType 1, bufferSizeDB 3, maxBitrate 4 and avgBitrate 4 bytes: 1 + 1
// + 3 + 4 + 4 = 13.
constexpr uint32_t kDecoderConfigFields = 13;

// A position inside the esds payload.
struct cursor_t {
    zq_mp4_payload_t payload;
    // Offset into payload; every read checks has() first, so it never passes the end of the esds
    // box.
    uint64_t pos;
    bool has(uint64_t n) const { return payload.fits(pos, n, 1); }
    const uint8_t *at() const { return payload.data + pos; }
};

// Tag byte, then 1 to 4 size bytes of 7 bits each, most significant first; a
// set bit 7 announces another size byte, but never a fifth.
zq_status_t parse_descriptor_header(cursor_t &cur, uint8_t tag, zq_mp4_descriptor_header_t **out)
{
    *out = nullptr;
    // At least the tag and one size byte must remain.
    if (!cur.has(2)) return ZQ_STATUS_INVALID_ARGUMENT;
    if (cur.at()[0] != tag) return ZQ_STATUS_INVALID_ARGUMENT;
    uint32_t size = 0;
    uint32_t header_size = 1;
    // Example: size bytes 0x81 0x05 give (1 << 7) | 5 = 133 with header_size 3. After a fourth
    // size byte header_size is 5 and the loop stops whatever bit 7 says, so size holds at most 28
    // bits.
    for (;;) {
        if (!cur.has(header_size + 1)) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint8_t byte = cur.at()[header_size++];
        size = (size << 7) | (byte & 0x7F);
        if (!(byte & 0x80) || header_size == 5) break;
    }
    auto *header = zq_mem_new<zq_mp4_descriptor_header_t>();
    if (!header) return ZQ_STATUS_OUT_OF_MEMORY;
    header->tag = tag;
    header->size = size;
    header->header_size = header_size;
    // Only the header is stepped over; the caller reads the descriptor's contents from here.
    cur.pos += header_size;
    *out = header;
    return ZQ_STATUS_SUCCESS;
}

void specific_info_delete(zq_mp4_decoder_specific_info_t *info)
{
    // Accepts null and releases children before the record, as the delete functions below do, so
    // zq_mem_build can release a partly filled record.
    if (!info) return;
    zq_mem_free(info->data);
    zq_mem_free(info->header);
    zq_mem_free(info);
}

zq_status_t parse_specific_info(cursor_t &cur, zq_mp4_decoder_specific_info_t **out)
{
    return zq_mem_build(out, specific_info_delete, [&](zq_mp4_decoder_specific_info_t *info) {
        const zq_status_t status = parse_descriptor_header(cur, kDecSpecificInfoTag, &info->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        const uint32_t size = info->header->size;
        // The DecoderSpecificInfo's size is the count of config bytes copied, and it must fit in
        // what is left of the esds payload.
        if (!cur.has(size)) return ZQ_STATUS_INVALID_ARGUMENT;
        info->data = static_cast<uint8_t *>(zq_mem_alloc(size));
        if (!info->data) return ZQ_STATUS_OUT_OF_MEMORY;
        std::memcpy(info->data, cur.at(), size);
        cur.pos += size;
        return ZQ_STATUS_SUCCESS;
    });
}

void decoder_config_delete(zq_mp4_decoder_config_t *config)
{
    if (!config) return;
    specific_info_delete(config->decoder_specific_info);
    zq_mem_free(config->header);
    zq_mem_free(config);
}

// The DecoderSpecificInfo is taken right after the 13 fixed bytes.
zq_status_t parse_decoder_config(cursor_t &cur, zq_mp4_decoder_config_t **out)
{
    return zq_mem_build(out, decoder_config_delete, [&](zq_mp4_decoder_config_t *config) {
        const zq_status_t status = parse_descriptor_header(cur, kDecoderConfigDescrTag, &config->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        if (!cur.has(kDecoderConfigFields)) return ZQ_STATUS_INVALID_ARGUMENT;
        const uint8_t *p = cur.at();
        config->objectTypeIndication = p[0];
        config->streamType = p[1];
        std::memcpy(config->bufferSizeDB, p + 2, 3);
        config->maxBitrate = zq_be32(p + 5);
        config->avgBitrate = zq_be32(p + 9);
        cur.pos += kDecoderConfigFields;
        // Nothing after the DecoderSpecificInfo is read, so any further descriptors in the config
        // are ignored.
        return parse_specific_info(cur, &config->decoder_specific_info);
    });
}

void es_descriptor_delete(zq_mp4_es_descriptor_t *es)
{
    if (!es) return;
    decoder_config_delete(es->decoder_config);
    zq_mem_free(es->header);
    zq_mem_free(es);
}

zq_status_t parse_es_descriptor(cursor_t &cur, zq_mp4_es_descriptor_t **out)
{
    return zq_mem_build(out, es_descriptor_delete, [&](zq_mp4_es_descriptor_t *es) {
        const zq_status_t status = parse_descriptor_header(cur, kEsDescrTag, &es->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // ES_ID (2 bytes) and the flags byte.
        if (!cur.has(3)) return ZQ_STATUS_INVALID_ARGUMENT;
        es->ES_ID = zq_be16(cur.at());
        es->flags = cur.at()[2];
        cur.pos += 3;
        // Optional fields are taken in the order dependence, URL, OCR, so the cursor stays aligned
        // with the bytes; a URL stream stops the parse before OCR.
        if (es->flags & kStreamDependenceFlag) {
            if (!cur.has(2)) return ZQ_STATUS_INVALID_ARGUMENT;
            es->dependsOn_ES_ID = zq_be16(cur.at());
            cur.pos += 2;
        }
        // A stream given by URL carries no decoder configuration here.
        if (es->flags & kUrlFlag) return ZQ_STATUS_INVALID_ARGUMENT;
        if (es->flags & kOcrStreamFlag) {
            if (!cur.has(2)) return ZQ_STATUS_INVALID_ARGUMENT;
            es->OCR_ES_Id = zq_be16(cur.at());
            cur.pos += 2;
        }
        return parse_decoder_config(cur, &es->decoder_config);
    });
}

} // namespace

// Releases the descriptor tree, then the header, then the record; null is accepted.
void zq_mp4_esds_delete(zq_mp4_esds_t *esds)
{
    if (!esds) return;
    es_descriptor_delete(esds->es_descriptor);
    zq_mem_free(esds->header);
    zq_mem_free(esds);
}

zq_status_t zq_mp4_parse_esds(const uint8_t *data, uint64_t avail, zq_mp4_esds_t **out)
{
    return zq_mem_build(out, zq_mp4_esds_delete, [&](zq_mp4_esds_t *esds) {
        const zq_status_t status = zq_mp4_full_box_begin(data, avail, "esds", &esds->header);
        if (status != ZQ_STATUS_SUCCESS) return status;
        // The cursor starts just past the full-box header, so descriptors are read from the first
        // byte after version and flags.
        cursor_t cur{zq_mp4_payload_of(data, esds->header), 0};
        return parse_es_descriptor(cur, &esds->es_descriptor);
    });
}
