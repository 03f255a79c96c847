// Ogg Vorbis format module: Vorbis packets taken from the Ogg page reader and
// decoded with libvorbis. Open decodes every audio packet once to count the
// samples, goes back to the start and restarts the decoder; the reads decode
// the file a second time.
//
// Every logical stream of the file (a chain) begins with the identification,
// comment and setup headers, and the decoder is set up again from each
// chain's own headers; further packets with "vorbis" at bytes 1-6 are
// skipped, and every other packet is audio. A chain at another rate or
// channel count than the first cannot be delivered at the file's rate: the
// audio ends at its identification header, and open logs a warning.
//
// The operations take the module object as void * so that the audio source
// can install them as they are (see format_module.h).
#pragma once

#include <vorbis/codec.h>

#include <cstdint>

#include "audio/codecs/vorbis_packets.h"
#include "audio/formats/format_module.h"
#include "audio/formats/ogg/ogg_reader.h"
#include "zq_quelda.h"

// Where a pass over the file stands in its chains.
struct zq_vorbis_chain_t {
    int64_t packets;       // packets taken in the current chain, headers included
    int64_t first_rate;    // rate of the first chain's identification header
    int32_t first_channels; // channel count of the first chain's identification header
    int32_t count;         // chains begun in this pass
    bool begins;           // a beginning-of-stream page went in: the next packet starts a chain
    bool decoder_ready;    // the current chain's decoder is set up
    bool any_decoder;      // some chain's decoder was set up in this pass
    bool ended;            // a chain at another rate or channel count ended the audio
};

struct zq_vorbis_source_t {
    zq_ogg_reader_t *reader;   // owned
    ogg_packet *packet;        // owned record; its data belongs to the reader
    vorbis_info *info;         // owned; filled by the identification and setup headers
    vorbis_comment *comment;   // owned; filled by the comment header
    vorbis_dsp_state *dsp;     // owned; set up by the first audio packet
    vorbis_block *block;       // owned; set up together with dsp
    int16_t *pcm;              // ZQ_VORBIS_PACKET_SAMPLES mono samples not yet delivered
    int32_t sample_rate;       // Hz, the rate of info
    int32_t channels;          // 1 or 2 once open has succeeded
    int32_t position;          // index in pcm of the next sample to deliver
    int32_t buffered;          // samples in pcm from position on
    int32_t total;             // mono samples counted at open: the length
    int32_t delivered;         // samples handed out so far
    zq_vorbis_chain_t chain;   // where the current pass stands in the chains
    int64_t decoded;           // samples of the audio packets the reads decoded
    bool decode_failed;        // a read met a packet libvorbis refused
    bool stated;               // total is the stated length, to be confirmed
};

// Opens the Ogg Vorbis file at path. *out is null on failure and the new
// zq_vorbis_source_t on SUCCESS.
//  OUT_OF_MEMORY     an allocation failed (ours or libogg's);
//  IO_ERROR          the file cannot be opened;
//  INVALID_ARGUMENT  one of the first three packets is no Vorbis header or the
//                    first no identification header, more than 2 channels, a
//                    rate beyond int32, no samples, or more samples than an
//                    int32 length holds;
//  INVALID_STATE     libvorbis refuses a header, the decoder set-up or an
//                    audio packet, there is no audio packet at all, or the
//                    file holds no Ogg stream to go back to.
zq_status_t zq_vorbis_source_open(const char *path, void **out);
// Opens like zq_vorbis_source_open, but states the length instead of
// decoding the file to count it: one walk over the packets (headers set up,
// audio packets only sized) gives the granule position of the last page, and
// that is the length when the stream is one chain and its blocks can hold
// it. Fails (never with OUT_OF_MEMORY) whenever that length is in doubt.
zq_status_t zq_vorbis_source_open_stated(const char *path, void **out);
// After the last read of a stated object: decodes the rest of the stream as
// the counting pass does and returns SUCCESS only when the reads and the rest
// together count exactly the stated length without a failure. SUCCESS for an
// object that counted its length.
zq_status_t zq_vorbis_source_confirm(void *object);
// Closes the file, releases the libvorbis state and frees the object; null is
// ignored.
void zq_vorbis_source_destroy(void *object);
int zq_vorbis_source_length(void *object);
int zq_vorbis_source_channels(void *object);
int zq_vorbis_source_sample_rate(void *object);
// The next n mono samples. IO_ERROR, with nothing written, when fewer remain;
// INVALID_STATE when libvorbis refuses a packet; the page reader's status
// when it fails.
zq_status_t zq_vorbis_source_read(void *object, int n, int16_t *out);

// The module's table: its probe and operations.
extern const zq_format_module_t zq_vorbis_module;
