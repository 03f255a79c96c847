// A small WebM demuxer with the nestegg interface the WebM module uses,
// written over libwebm's incremental parser (webm::WebmParser). The file is
// read only through the caller's nestegg_io callbacks.
//
// Semantics kept from nestegg:
//  - functions returning int give 0 on success and -1 on failure, except
//    nestegg_read_packet (1: a packet, 0: end of the stream, -1: an error)
//    and the type and codec queries (the constant, or -1);
//  - tracks are numbered 0, 1, ... in the order of their TrackEntry elements;
//  - packets come in file order, one per Block or SimpleBlock of a known
//    track, each holding the block's (laced) frames in order;
//  - Vorbis codec private data is Xiph-laced: its first byte is the header
//    count less one (at most 3 headers), then the lengths of all but the last
//    header; Opus codec private data is one item.
//
// Only documents whose EBML DocType is "webm" are taken. No element may claim
// more bytes than the file holds (Segment and Cluster excepted, which a cut
// file leaves open), so a size field never makes the parser allocate memory
// that the file cannot back.
#pragma once

#include <cstddef>
#include <cstdint>

struct nestegg;
struct nestegg_packet;

constexpr int NESTEGG_TRACK_VIDEO = 1;
constexpr int NESTEGG_TRACK_AUDIO = 2;
constexpr int NESTEGG_TRACK_UNKNOWN = INT32_MAX;

constexpr int NESTEGG_CODEC_VP8 = 0;
constexpr int NESTEGG_CODEC_VORBIS = 1;
constexpr int NESTEGG_CODEC_VP9 = 2;
constexpr int NESTEGG_CODEC_OPUS = 3;
constexpr int NESTEGG_CODEC_UNKNOWN = INT32_MAX;

constexpr int NESTEGG_SEEK_SET = 0;
constexpr int NESTEGG_SEEK_CUR = 1;
constexpr int NESTEGG_SEEK_END = 2;

// nestegg_read_packet's error when memory ran out (ours or libwebm's), so
// that a caller can tell it from a damaged file; like every error, negative.
constexpr int ZQ_NESTEGG_OUT_OF_MEMORY = -2;

// The caller's byte source. read: 1 when all `length` bytes came, 0 at the
// end of the data, -1 on an error. seek: 0 or -1. tell: the position or -1.
struct nestegg_io {
    int (*read)(void *buffer, size_t length, void *userdata);
    int (*seek)(int64_t offset, int whence, void *userdata);
    int64_t (*tell)(void *userdata);
    void *userdata;
};

struct nestegg_audio_params {
    double rate;           // SamplingFrequency, 8000 when absent
    unsigned int channels; // Channels, 1 when absent
    unsigned int depth;    // BitDepth, 0 when absent
    uint64_t codec_delay;  // ns
    uint64_t seek_preroll; // ns
};

using nestegg_log = void (*)(nestegg *context, unsigned int severity, const char *format, ...);

// Reads the headers up to the first Cluster (or the end of the Segment) from
// the io's current position. 0 and *context set, or -1 (or
// ZQ_NESTEGG_OUT_OF_MEMORY) and *context null.
// The log callback is not used; max_offset must be -1 (no limit).
int nestegg_init(nestegg **context, nestegg_io io, nestegg_log callback, int64_t max_offset);
// Releases the context; null is ignored.
void nestegg_destroy(nestegg *context);

int nestegg_track_count(nestegg *context, unsigned int *tracks);
// NESTEGG_TRACK_VIDEO, NESTEGG_TRACK_AUDIO or NESTEGG_TRACK_UNKNOWN; -1 for a
// track index out of range.
int nestegg_track_type(nestegg *context, unsigned int track);
// NESTEGG_CODEC_* from the CodecID; -1 for a track index out of range.
int nestegg_track_codec_id(nestegg *context, unsigned int track);
// -1 when the track has no codec private data, or is Vorbis with more than 3
// laced headers, or is neither Vorbis nor Opus.
int nestegg_track_codec_data_count(nestegg *context, unsigned int track, unsigned int *count);
// Item `item` of the codec private data; the bytes belong to the context.
int nestegg_track_codec_data(nestegg *context, unsigned int track, unsigned int item, unsigned char **data,
                             size_t *length);
// -1 unless the track is an audio track.
int nestegg_track_audio_params(nestegg *context, unsigned int track, nestegg_audio_params *params);

// The next packet in file order into *packet (owned by the caller, released
// with nestegg_free_packet). 1, 0 at the end of the stream (*packet null), -1
// on a read or parse error, ZQ_NESTEGG_OUT_OF_MEMORY when memory runs out
// (*packet null). A file cut short ends the stream at its last whole block.
int nestegg_read_packet(nestegg *context, nestegg_packet **packet);
void nestegg_free_packet(nestegg_packet *packet);
int nestegg_packet_track(nestegg_packet *packet, unsigned int *track);
int nestegg_packet_count(nestegg_packet *packet, unsigned int *count);
// Frame `item` of the packet; the bytes belong to the packet.
int nestegg_packet_data(nestegg_packet *packet, unsigned int item, unsigned char **data, size_t *length);
