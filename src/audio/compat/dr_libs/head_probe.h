// What a file is, decided from its head before any decoder sees its bytes.
// libsndfile's own probe hands a file to whichever of its parsers knows the
// bytes (behind ID3v2 tags too: Ogg, AIFF, CAF, ...), only for the reader to
// refuse a container it did not ask for afterwards; some of those parsers
// leak on damaged input. The dr_libs stand-ins therefore open a file only
// when its head is their own container's, found exactly where libsndfile's
// probe finds it, so that libsndfile then takes it for that container too
// and no other parser ever runs.
#pragma once

#include <cstdint>
#include <cstdio>

// The head bytes the probe decides on.
constexpr int zq_probe_head_bytes = 12;

// Reads the head of `file` (of `file_size` bytes): the 12 bytes at its
// start, or right after the ID3v2 tags in front of them. False when there
// are none (fewer bytes, a tag that reaches the end of the file) or they
// make an HTK file, which libsndfile's probe takes before anything else.
// The read position is left anywhere.
//
// The tags are walked exactly as libsndfile 1.2's file-type probe walks
// them: a tag is "ID3" with major version 2, 3 or 4 and a syncsafe size (no
// footer is counted) and must end before the end of the file. Two oddities
// of that walk are kept: a tag of fewer than 12 bytes (sizes 0 and 1) leaves
// the probe 12 bytes past its start, and a tag too long for the probe's
// header buffer (over 50 kB, past what the buffer has grown to) ends where
// its length, counted from the start of the file, falls. Both only ever
// refuse odd files.
bool zq_probe_head(FILE *file, int64_t file_size, uint8_t head[zq_probe_head_bytes]);

// The four bytes are an MPEG audio frame header: 11 sync bits, an MPEG
// version (1, 2 or 2.5), a layer (I, II or III), a bitrate index other than
// 15 (free format, 0, is allowed) and a sample-rate index other than 3.
bool zq_mpeg_frame_header(const uint8_t bytes[4]);

// An MPEG audio stream: its head starts with a frame header. A tag in front
// of anything else (an Ogg, RIFF or AIFF stream, junk, padding) refuses the
// file.
bool zq_probe_mpeg(FILE *file, int64_t file_size);

// A WAVE file: RIFF or RIFX with WAVE, RF64 with WAVE, or Wave64.
bool zq_probe_wave(FILE *file, int64_t file_size);

// A native FLAC stream: "fLaC".
bool zq_probe_flac(FILE *file, int64_t file_size);
