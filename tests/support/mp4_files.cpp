/*
 * Assembles whole MP4 files in memory: an ftyp, then a moov whose tracks lay their samples back to
 * back in one mdat, then any fragments, each a moof followed by its own mdat. Data offsets depend
 * on the size of the box in front of the data. So the moov and each moof are built once to measure
 * them, then again with the real payload offset. Both builds come out the same size because every
 * offset is a fixed 32-bit field.
 */
#include "support/mp4_files.h"

#include "support/box_writer.h"
#include "support/mp4_boxes.h"

namespace zqtest {

namespace {

constexpr int kAmrPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

void write_trak(BoxWriter &w, const Mp4TrackSpec &t, uint64_t data_start)
{
    w.begin("trak");
    w.begin_full("tkhd", 0, 3).zeros(8).u32(t.track_ID).zeros(4 + 4 + 8 + 8 + 36 + 8).end();
    if (!t.edits.empty()) {
        w.begin("edts").begin_full("elst", 0, 0).u32(static_cast<uint32_t>(t.edits.size()));
        // Each edit lasts 1000 units, starts at media time m and plays at rate 1.
        for (int64_t m : t.edits) w.u32(1000).u32(static_cast<uint32_t>(m)).u16(1).u16(0);
        w.end().end();
    }
    w.begin("mdia");
    w.begin_full("mdhd", 0, 0).zeros(8).u32(t.timescale).u32(t.duration).u16(0x55c4).u16(0).end();
    hdlr(w, t.handler.c_str());
    w.begin("minf").begin("stbl");
    w.begin_full("stsd", 0, 0).u32(static_cast<uint32_t>(t.formats_before.size() + 1));
    // The leading entries are 2-channel 22050 Hz entries of the listed formats.
    for (const std::string &f : t.formats_before) sample_entry(w, f.c_str(), 2, 22050 << 16);
    sample_entry(w, t.format.c_str(), t.channels, t.rate << 16, [&](BoxWriter &e) {
        if (t.format == "mp4a" && t.esds) {
            EsdsSpec s;
            // The descriptor sizes follow what esds writes. DecoderConfig is its 13-byte body plus
            // the info descriptor's tag and size bytes plus the asc. ES adds its 3 fixed bytes and
            // the 3 SL bytes on top of that. A 2-byte asc gives sizes 2, 17 and 25, the EsdsSpec
            // defaults.
            s.info = t.asc;
            s.info_size = {static_cast<uint8_t>(t.asc.size())};
            s.config_size = {static_cast<uint8_t>(13 + 2 + t.asc.size())};
            s.es_size = {static_cast<uint8_t>(3 + 2 + 13 + 2 + t.asc.size() + 3)};
            esds(e, s);
        }
    });
    w.end();
    const uint32_t n = static_cast<uint32_t>(t.samples.size());
    // Zero means one chunk for all samples. An empty track still uses 1, so the division below is
    // defined.
    const uint32_t per_chunk = t.samples_per_chunk ? t.samples_per_chunk : (n ? n : 1);
    w.begin_full("stsz", 0, 0).u32(0).u32(n);
    for (const Bytes &s : t.samples) w.u32(static_cast<uint32_t>(s.size()));
    w.end();
    w.begin_full("stsc", 0, 0).u32(1).u32(1).u32(per_chunk).u32(1).end();
    // Unless a count is given, there are just enough chunks for every sample: 5 samples at 2 per
    // chunk give 3 chunks.
    const uint32_t chunks =
        t.chunk_count >= 0 ? static_cast<uint32_t>(t.chunk_count) : (n ? (n + per_chunk - 1) / per_chunk : 0);
    w.begin_full("stco", 0, 0).u32(chunks);
    uint64_t offset = data_start;
    for (uint32_t i = 0; i < n; ++i) {
        // An offset is written where a chunk starts, and only while below the chunk count. So
        // chunk i points at its first sample's position in the mdat.
        if (i % per_chunk == 0 && i / per_chunk < chunks) w.u32(static_cast<uint32_t>(offset));
        offset += t.samples[i].size();
    }
    w.end();
    w.end().end().end().end();
}

Bytes moov_bytes(const Mp4FileSpec &spec, uint64_t data_start)
{
    BoxWriter w;
    w.begin("moov");
    w.begin_full("mvhd", 0, 0).zeros(8).u32(1000).u32(0).u32(0x00010000).u16(0x0100).zeros(10 + 36 + 24).u32(2).end();
    uint64_t start = data_start;
    for (const Mp4TrackSpec &t : spec.tracks) {
        write_trak(w, t, start);
        // The next track's samples begin where this track's samples end.
        for (const Bytes &s : t.samples) start += s.size();
    }
    if (spec.mvex) {
        w.begin("mvex");
        const int count = spec.trex_count >= 0 ? spec.trex_count : static_cast<int>(spec.tracks.size());
        for (int i = 0; i < count; ++i) {
            const uint32_t id = i < static_cast<int>(spec.tracks.size()) ? spec.tracks[i].track_ID : 99;
            w.begin_full("trex", 0, 0).u32(id).u32(1).u32(spec.trex_default_duration).u32(0).u32(0).end();
        }
        w.end();
    }
    w.end();
    return w.data();
}

Bytes moof_bytes(const Mp4FragmentSpec &f, uint32_t mdat_payload_offset)
{
    BoxWriter w;
    w.begin("moof");
    w.begin_full("mfhd", 0, 0).u32(f.sequence).end();
    w.begin("traf");
    w.begin_full("tfhd", 0, f.default_duration ? 0x000008 : 0).u32(f.track_ID);
    if (f.default_duration) w.u32(f.default_duration);
    w.end();
    uint32_t offset = mdat_payload_offset;
    for (const Mp4RunSpec &r : f.runs) {
        // Sample sizes are always listed. The data offset and per-sample durations set their flags
        // only when used.
        uint32_t flags = 0x000200;
        if (r.data_offset) flags |= 0x000001;
        if (r.sample_duration) flags |= 0x000100;
        w.begin_full("trun", 0, flags).u32(static_cast<uint32_t>(r.samples.size()));
        if (r.data_offset) w.u32(offset);
        for (const Bytes &s : r.samples) {
            if (r.sample_duration) w.u32(r.sample_duration);
            w.u32(static_cast<uint32_t>(s.size()));
        }
        // The running offset advances even for runs without a data offset. A later run's offset
        // therefore skips every earlier run's samples.
        for (const Bytes &s : r.samples) offset += static_cast<uint32_t>(s.size());
        w.end();
    }
    w.end().end();
    return w.data();
}

} // namespace

Bytes make_mp4(const Mp4FileSpec &spec)
{
    BoxWriter ftyp;
    ftyp.begin("ftyp").fourcc("isom").u32(0x200).fourcc("isom").fourcc("mp42").end();
    Bytes out = ftyp.data();
    const uint64_t moov_size = moov_bytes(spec, 0).size();
    // The mdat payload starts after the ftyp, the moov and the mdat's 8-byte header.
    const Bytes moov = moov_bytes(spec, out.size() + moov_size + 8);
    out.insert(out.end(), moov.begin(), moov.end());
    BoxWriter mdat;
    mdat.begin("mdat");
    for (const Mp4TrackSpec &t : spec.tracks) {
        for (const Bytes &s : t.samples) mdat.bytes(s);
    }
    mdat.end();
    out.insert(out.end(), mdat.data().begin(), mdat.data().end());
    for (const Mp4FragmentSpec &f : spec.fragments) {
        const uint32_t moof_size = static_cast<uint32_t>(moof_bytes(f, 0).size());
        // The trun offset counts from the moof's first byte to the payload just past the following
        // mdat's 8-byte header.
        const Bytes moof = moof_bytes(f, moof_size + 8);
        out.insert(out.end(), moof.begin(), moof.end());
        BoxWriter data;
        data.begin("mdat");
        for (const Mp4RunSpec &r : f.runs) {
            for (const Bytes &s : r.samples) data.bytes(s);
        }
        data.end();
        out.insert(out.end(), data.data().begin(), data.data().end());
    }
    return out;
}

Bytes amr_frame(int ft)
{
    // ft is masked to 0..15, so 16 selects type 0. The payload bytes stay zero.
    Bytes frame(1 + kAmrPayload[ft & 15], 0);
    frame[0] = static_cast<uint8_t>((ft & 15) << 3 | 0x04);
    return frame;
}

} // namespace zqtest
