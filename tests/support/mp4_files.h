// Whole MP4 files built in memory for the MP4 module's tests: a file type
// box, a movie box with sound (or other) tracks whose sample tables point
// into one mdat, and optionally movie fragments with their own mdat boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

using Bytes = std::vector<uint8_t>;

struct Mp4TrackSpec {
    std::string handler = "soun";
    std::vector<std::string> formats_before; // sample entries of other formats first
    std::string format = "samr";
    uint16_t channels = 1;
    uint32_t rate = 8000;                    // integer part of the 16.16 field
    bool esds = true;                        // for "mp4a": an esds with `asc`
    Bytes asc;
    uint32_t timescale = 8000;
    uint32_t duration = 0;                   // mdhd duration
    std::vector<Bytes> samples;              // movie-box samples, in the mdat
    uint32_t samples_per_chunk = 0;          // 0: all samples in one chunk
    int32_t chunk_count = -1;                // chunk offsets written; -1: as many as the samples need
    std::vector<int64_t> edits;              // elst media times; none: no edts
    uint32_t track_ID = 1;
};

struct Mp4RunSpec {
    std::vector<Bytes> samples;
    bool data_offset = true;     // false: the run follows the previous one
    uint32_t sample_duration = 0; // 0: no per-sample durations
};

struct Mp4FragmentSpec {
    uint32_t sequence = 1;
    uint32_t track_ID = 1;
    std::vector<Mp4RunSpec> runs;
    uint32_t default_duration = 0; // in the tfhd when non-zero
};

struct Mp4FileSpec {
    std::vector<Mp4TrackSpec> tracks;
    bool mvex = false;
    int trex_count = -1;               // -1: one per track
    uint32_t trex_default_duration = 0;
    std::vector<Mp4FragmentSpec> fragments;
};

Bytes make_mp4(const Mp4FileSpec &spec);

// An AMR-NB storage frame of type ft (quality bit set) with all-zero bits.
Bytes amr_frame(int ft);

} // namespace zqtest
