#include "audio/formats/ogg/ogg_reader.h"

#include "common/alloc.h"
#include "common/platform.h"

zq_status_t zq_ogg_reader_open(const char *path, zq_ogg_reader_t **out)
{
    return zq_mem_build(out, zq_ogg_reader_delete, [path](zq_ogg_reader_t *reader) {
        reader->sync = zq_mem_new<ogg_sync_state>();
        if (reader->sync) reader->page = zq_mem_new<ogg_page>();
        if (reader->page) reader->stream = zq_mem_new<ogg_stream_state>();
        if (!reader->stream) return ZQ_STATUS_OUT_OF_MEMORY;
        reader->file = path ? zq_fopen(path, "rb") : nullptr;
        if (!reader->file) return ZQ_STATUS_IO_ERROR;
        ogg_sync_init(reader->sync);
        // stream stays zero-filled: libogg refuses every page until a BOS page
        // initialises it.
        return ZQ_STATUS_SUCCESS;
    });
}

zq_status_t zq_ogg_reader_next_page(zq_ogg_reader_t *reader)
{
    // 1: a page; 0: more bytes needed; -1: bytes skipped to reach the next
    // page boundary, so a page may already follow in the buffer and libogg
    // is asked again before anything more is read.
    int result;
    while ((result = ogg_sync_pageout(reader->sync, reader->page)) != 1) {
        if (result < 0) continue;
        char *buffer = ogg_sync_buffer(reader->sync, ZQ_OGG_READ_CHUNK);
        if (!buffer) return ZQ_STATUS_OUT_OF_MEMORY;
        const size_t n = std::fread(buffer, 1, static_cast<size_t>(ZQ_OGG_READ_CHUNK), reader->file);
        if (n == 0) return ZQ_STATUS_IO_ERROR; // end of file and read errors alike
        if (ogg_sync_wrote(reader->sync, static_cast<long>(n)) != 0) return ZQ_STATUS_INVALID_STATE;
    }
    if (ogg_page_bos(reader->page)) {
        // A new logical stream: packets of the previous one not yet taken
        // are lost.
        ogg_stream_clear(reader->stream);
        if (ogg_stream_init(reader->stream, ogg_page_serialno(reader->page)) != 0) return ZQ_STATUS_INVALID_STATE;
    }
    return ogg_stream_pagein(reader->stream, reader->page) == 0 ? ZQ_STATUS_SUCCESS : ZQ_STATUS_INVALID_STATE;
}

int zq_ogg_reader_next_packet(zq_ogg_reader_t *reader, ogg_packet *packet)
{
    return ogg_stream_packetout(reader->stream, packet);
}

zq_status_t zq_ogg_reader_rewind(zq_ogg_reader_t *reader)
{
    ogg_sync_reset(reader->sync);
    if (ogg_stream_reset(reader->stream) != 0) return ZQ_STATUS_INVALID_STATE; // no stream ever began
    std::rewind(reader->file);
    return ZQ_STATUS_SUCCESS;
}

void zq_ogg_reader_delete(zq_ogg_reader_t *reader)
{
    if (!reader) return;
    if (reader->sync) {
        ogg_sync_clear(reader->sync);
        zq_mem_free(reader->sync);
    }
    zq_mem_free(reader->page);
    if (reader->stream) {
        ogg_stream_clear(reader->stream);
        zq_mem_free(reader->stream);
    }
    if (reader->file) std::fclose(reader->file);
    zq_mem_free(reader);
}
