// Whether a file is an MPEG audio stream, decided before any decoder sees
// its bytes: the first four bytes, or the four right after the ID3v2 tags in
// front of them, must be an MPEG audio frame header. A tag in front of
// anything else (an Ogg, RIFF or AIFF stream, junk, padding) refuses the
// file, so that the bytes behind a tag only ever reach the MPEG decoder.
#pragma once

#include <cstdint>
#include <cstdio>

// The four bytes are an MPEG audio frame header: 11 sync bits, an MPEG
// version (1, 2 or 2.5), a layer (I, II or III), a bitrate index other than
// 15 (free format, 0, is allowed) and a sample-rate index other than 3.
bool zq_mpeg_frame_header(const uint8_t bytes[4]);

// Reads the head of `file` (of `file_size` bytes) and tells whether an MPEG
// audio frame header starts its audio. The read position is left anywhere.
//
// The tags are walked exactly as libsndfile 1.2's file-type probe walks
// them, so that the files this accepts are the ones that decoded before: a
// tag is "ID3" with major version 2, 3 or 4 and a syncsafe size (no footer
// is counted); it must end before the end of the file; at least 12 bytes
// must follow it. Two oddities of that walk are kept: a tag of fewer than
// 12 bytes (sizes 0 and 1) leaves the probe 12 bytes past its start, and a
// tag too long for the probe's header buffer (over 50 kB, past what the
// buffer has grown to) ends where its length, counted from the start of the
// file, falls. Both only ever refuse odd files.
bool zq_mpeg_probe(FILE *file, int64_t file_size);
