// Ogg Opus format module: Opus packets taken from the Ogg page reader and
// decoded with libopus at the rate the identification header gives. Open
// decodes every audio packet once to count the samples and goes back to the
// start; the reads decode the file a second time.
//
// The length is the sum of the durations of the audio packets: the header's
// pre-skip and output gain and the end trimming of the last granule position
// are not applied.
//
// The operations take the module object as void * so that the audio source
// can install them as they are (see format_module.h).
#pragma once

#include <opus.h>

#include <cstdint>

#include "audio/codecs/opus_packets.h"
#include "audio/formats/format_module.h"
#include "audio/formats/ogg/ogg_reader.h"
#include "zq_quelda.h"

struct zq_opus_source_t {
    zq_ogg_reader_t *reader;  // owned
    ogg_packet *packet;       // owned record; its data belongs to the reader
    OpusDecoder *decoder;     // owned
    int16_t *pcm;             // ZQ_OPUS_MAX_PACKET_SAMPLES mono samples not yet delivered
    int16_t *decode_buffer;   // 2 * ZQ_OPUS_MAX_PACKET_SAMPLES: one packet, interleaved
    int32_t sample_rate;      // Hz, from the identification header
    int32_t channels;         // 1 or 2 once open has succeeded
    int32_t position;         // index in pcm of the next sample to deliver
    int32_t buffered;         // samples in pcm from position on
    int32_t total;            // mono samples counted at open: the length
    int32_t delivered;        // samples handed out so far
    int64_t decoded;          // samples of the audio packets the reads decoded
    bool decode_failed;       // a read met a packet libopus refused
    bool stated;              // total is the stated length, to be confirmed
};

// Opens the Ogg Opus file at path. *out is null on failure and the new
// zq_opus_source_t on SUCCESS.
//  OUT_OF_MEMORY     an allocation failed (ours or libogg's);
//  IO_ERROR          the file cannot be opened;
//  INVALID_ARGUMENT  more than 2 channels, an identification header too short
//                    to hold its rate, no samples, or more samples than an
//                    int32 length holds;
//  INVALID_STATE     libopus refuses the rate or channel count (rates other
//                    than 8000, 12000, 16000, 24000, 48000; 0 channels), there
//                    is no identification header before the first audio
//                    packet or none at all, an audio packet fails to decode,
//                    or the file holds no Ogg stream to go back to.
zq_status_t zq_opus_source_open(const char *path, void **out);
// Opens like zq_opus_source_open, but states the length instead of decoding
// the file to count it: one walk over the packets sums the durations their
// TOC bytes give. Files of more than one identification header (chains) and
// packets whose duration cannot be read are left to the counted open: this
// fails (never with OUT_OF_MEMORY) whenever the length is in doubt.
zq_status_t zq_opus_source_open_stated(const char *path, void **out);
// After the last read of a stated object: decodes the rest of the stream as
// the counting pass does and returns SUCCESS only when the reads and the rest
// together count exactly the stated length without a failure. SUCCESS for an
// object that counted its length.
zq_status_t zq_opus_source_confirm(void *object);
// Closes the file, releases the decoder and frees the object; null is ignored.
void zq_opus_source_destroy(void *object);
int zq_opus_source_length(void *object);
int zq_opus_source_channels(void *object);
int zq_opus_source_sample_rate(void *object);
// The next n mono samples. IO_ERROR, with nothing written, when fewer remain,
// and when a packet fails to decode; the page reader's status when it fails.
zq_status_t zq_opus_source_read(void *object, int n, int16_t *out);

// The module's table: its probe and operations.
extern const zq_format_module_t zq_opus_module;
