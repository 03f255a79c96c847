// Ogg page reader: feeds the pages of an Ogg file, in file order, into one
// logical-stream state of libogg, from which the Opus and Vorbis modules take
// packets. Every page with the beginning-of-stream flag restarts the stream
// state with that page's serial number, so the reader follows the last stream
// that began (a chained stream, or the later of two multiplexed ones).
//
// Calling order: open; take packets with zq_ogg_reader_next_packet until it
// returns other than 1, then zq_ogg_reader_next_page, and again; rewind once
// for a second pass over the file; delete.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>

#include "zq_quelda.h"

// The file is read forward in chunks of this many bytes, and only when no
// complete page is buffered.
constexpr long ZQ_OGG_READ_CHUNK = 4096;

struct zq_ogg_reader_t {
    FILE *file;             // owned, opened "rb"
    ogg_sync_state *sync;   // owned: raw bytes until they form whole pages
    ogg_page *page;         // owned record; its data belongs to sync
    ogg_stream_state *stream; // owned; initialised by the first BOS page
};

// Opens the file at path (UTF-8). *reader is null on failure and the new
// reader on SUCCESS. OUT_OF_MEMORY; IO_ERROR when the file cannot be opened.
zq_status_t zq_ogg_reader_open(const char *path, zq_ogg_reader_t **reader);

// Takes the next complete page of the file and submits it to the stream.
// SUCCESS: the packets it completes can now be taken. IO_ERROR: end of file
// (or a read error; a later call tries again). OUT_OF_MEMORY: libogg could
// not grow its buffer. INVALID_STATE: libogg refused the count of bytes read,
// could not start the stream on a BOS page, or refused the page (no stream
// began yet, another serial number, an unknown version); the page is then
// dropped and the next call goes on with the following one.
zq_status_t zq_ogg_reader_next_page(zq_ogg_reader_t *reader);

// ogg_stream_packetout on the stream, result unchanged: 1 a packet was taken
// (its data stays valid until the next call on the reader), 0 none is
// complete, -1 a gap in the packet sequence.
int zq_ogg_reader_next_packet(zq_ogg_reader_t *reader, ogg_packet *packet);

// Forgets every buffered byte, page and packet and moves back to byte 0.
// INVALID_STATE when no stream ever began (the file position is then left
// where it was).
zq_status_t zq_ogg_reader_rewind(zq_ogg_reader_t *reader);

// Releases the reader, its libogg state and the file; null is ignored.
void zq_ogg_reader_delete(zq_ogg_reader_t *reader);
