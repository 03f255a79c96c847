/*
 * Implements the nestegg API on libwebm's push parser by pausing it from inside its callbacks.
 * nestegg_init feeds the parser until the first Cluster pauses it, collecting each TrackEntry into
 * a growing array. Each nestegg_read_packet then feeds until a block end pauses it with a finished
 * packet. A block is built frame by frame in `building`, moved to `ready` at its end, and handed
 * to the caller, who then owns it. Every byte comes through IoReader, which bounds reads and skips
 * by the length measured at init.
 */
#include "audio/compat/nestegg/nestegg.h"

#include <webm/callback.h>
#include <webm/reader.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include <climits>
#include <cstring>
#include <new>

#include "common/alloc.h"

using webm::Status;

namespace {

// Xiph-laced Vorbis private data may name at most this many headers; the same number sizes the
// lace-length array in nestegg_track_codec_data.
constexpr unsigned int kMaxVorbisHeaders = 3;

// One TrackEntry as the track queries return it; the audio fields are filled for every track but
// handed out only when has_audio is set.
struct zq_nestegg_track_t {
    uint64_t number; // TrackNumber, matched against the blocks' track numbers
    int type;        // NESTEGG_TRACK_*
    int codec;       // NESTEGG_CODEC_*
    bool has_audio;  // an audio track (its parameters can be read)
    nestegg_audio_params audio;
    unsigned char *codec_private; // owned, or null
    size_t codec_private_length;
};

struct zq_nestegg_frame_t {
    unsigned char *data; // owned
    size_t length;
};

int track_type_of(webm::TrackType type)
{
    if (type == webm::TrackType::kVideo) return NESTEGG_TRACK_VIDEO;
    if (type == webm::TrackType::kAudio) return NESTEGG_TRACK_AUDIO;
    return NESTEGG_TRACK_UNKNOWN;
}

int codec_of(const std::string &id)
{
    if (id == "V_VP8") return NESTEGG_CODEC_VP8;
    if (id == "A_VORBIS") return NESTEGG_CODEC_VORBIS;
    if (id == "V_VP9") return NESTEGG_CODEC_VP9;
    if (id == "A_OPUS") return NESTEGG_CODEC_OPUS;
    return NESTEGG_CODEC_UNKNOWN;
}

// Channels and BitDepth arrive as 64-bit values, while nestegg_audio_params holds unsigned int;
// larger values saturate at UINT_MAX rather than wrapping.
unsigned int clamp_to_uint(uint64_t value) { return value > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(value); }

} // namespace

// frames[0..count) are complete, while frames[count..capacity) are empty or partly read;
// nestegg_packet_data exposes only the complete ones.
struct nestegg_packet {
    unsigned int track;         // index of the packet's track
    unsigned int count;         // frames read so far
    unsigned int capacity;      // frames the block announced
    zq_nestegg_frame_t *frames; // owned, capacity records
};

namespace {

// Reads through the caller's callbacks, never past the file length measured
// at init, and keeps the position itself (the parser asks for it).
class IoReader final : public webm::Reader {
public:
    nestegg_io io{};
    // Byte count from the io's position at init to the end; positions count from that same
    // starting point, so element positions compare directly with it.
    uint64_t length = 0;
    uint64_t position = 0;

    // The subtraction cannot underflow because position grows only by n, and n never exceeds what
    // is left. io.read must deliver all n bytes, and any other result is reported as end of file.
    // A request clipped at the length is partial: asking for 100 bytes with 40 left reads 40 and
    // returns kOkPartial.
    Status Read(std::size_t num_to_read, std::uint8_t *buffer, std::uint64_t *num_actually_read) override
    {
        *num_actually_read = 0;
        const uint64_t left = length - position;
        if (left == 0) return Status(Status::kEndOfFile);
        const uint64_t n = num_to_read < left ? num_to_read : left;
        if (io.read(buffer, static_cast<size_t>(n), io.userdata) != 1) return Status(Status::kEndOfFile);
        position += n;
        *num_actually_read = n;
        return Status(n == num_to_read ? Status::kOkCompleted : Status::kOkPartial);
    }

    // Skips with a relative seek and clips the same way Read does, so the position never passes
    // the measured length.
    Status Skip(std::uint64_t num_to_skip, std::uint64_t *num_actually_skipped) override
    {
        *num_actually_skipped = 0;
        const uint64_t left = length - position;
        if (left == 0) return Status(Status::kEndOfFile);
        const uint64_t n = num_to_skip < left ? num_to_skip : left;
        if (io.seek(static_cast<int64_t>(n), NESTEGG_SEEK_CUR, io.userdata) != 0) return Status(Status::kEndOfFile);
        position += n;
        *num_actually_skipped = n;
        return Status(n == num_to_skip ? Status::kOkCompleted : Status::kOkPartial);
    }

    std::uint64_t Position() const override { return position; }
};

// The status the callbacks return to stop Feed with a packet (or the headers)
// ready; the reader never returns it.
constexpr Status::Code kPause = Status::kWouldBlock;

// The `resuming` flag carries the pause protocol. A callback that wants Feed to return sets the
// flag and returns kPause. When Feed is called again, the same callback runs a second time, sees
// the flag, clears it and returns kOkCompleted, so parsing moves past that point.
class Demuxer final : public webm::Callback {
public:
    IoReader reader;
    webm::WebmParser parser;
    zq_nestegg_track_t *tracks = nullptr; // owned, track_count records
    unsigned int track_count = 0;
    nestegg_packet *building = nullptr; // the block being read, owned
    nestegg_packet *ready = nullptr;    // a complete block to hand out, owned
    bool is_webm = false;               // the EBML header named the webm DocType
    bool headers_done = false;          // the first Cluster was reached
    bool resuming = false;              // the next callback is the one that paused
    bool out_of_memory = false;

    // Frees everything still owned, including a block in progress and a finished packet that was
    // never handed out.
    ~Demuxer() override
    {
        for (unsigned int i = 0; i < track_count; ++i) zq_mem_free(tracks[i].codec_private);
        zq_mem_free(tracks);
        free_packet(building);
        free_packet(ready);
    }

    static void free_packet(nestegg_packet *packet)
    {
        if (!packet) return;
        // Every one of the capacity slots is freed, not only the first count, because a partly
        // read frame already owns its buffer.
        for (unsigned int i = 0; i < packet->capacity; ++i) zq_mem_free(packet->frames[i].data);
        zq_mem_free(packet->frames);
        zq_mem_free(packet);
    }

    // The listed metadata elements are skipped unread; everything else, Tracks and Clusters
    // included, is read.
    Status OnElementBegin(const webm::ElementMetadata &metadata, webm::Action *action) override
    {
        *action = webm::Action::kRead;
        switch (metadata.id) {
        case webm::Id::kSeekHead:
        case webm::Id::kInfo:
        case webm::Id::kCues:
        case webm::Id::kChapters:
        case webm::Id::kTags:
            *action = webm::Action::kSkip; // nothing the demuxer needs
            break;
        default: break;
        }
        // A cut file leaves its Segment and last Cluster open; any other
        // element must fit in the file, so that no size field makes the
        // parser allocate memory the file cannot back.
        if (metadata.id == webm::Id::kSegment || metadata.id == webm::Id::kCluster) return Status(Status::kOkCompleted);
        if (metadata.size == webm::kUnknownElementSize) return Status(Status::kOkCompleted);
        // Each subtraction is guarded by the comparison before it, so none of them wraps. Example:
        // with length 1000, position 990 and a 4-byte header, 6 bytes remain, so a size of 7 is
        // refused.
        if (metadata.position > reader.length || metadata.header_size > reader.length - metadata.position ||
            metadata.size > reader.length - metadata.position - metadata.header_size) {
            return Status(Status::kInvalidElementSize);
        }
        return Status(Status::kOkCompleted);
    }

    Status OnEbml(const webm::ElementMetadata &, const webm::Ebml &ebml) override
    {
        // Any other DocType stops the parser with an error and leaves is_webm false, so
        // nestegg_init refuses the document.
        is_webm = ebml.doc_type.value() == "webm";
        return Status(is_webm ? Status::kOkCompleted : Status::kInvalidElementValue);
    }

    // Only the first Cluster pauses: its first call returns kPause, its repeated call sets
    // headers_done, and every later Cluster passes straight through.
    Status OnClusterBegin(const webm::ElementMetadata &, const webm::Cluster &, webm::Action *action) override
    {
        *action = webm::Action::kRead;
        if (headers_done) return Status(Status::kOkCompleted);
        if (resuming) {
            resuming = false;
            headers_done = true;
            return Status(Status::kOkCompleted);
        }
        resuming = true;
        return Status(kPause);
    }

    Status OnTrackEntry(const webm::ElementMetadata &, const webm::TrackEntry &entry) override
    {
        if (headers_done) return Status(Status::kOkCompleted); // tracks after the first Cluster are not taken
        // The array grows by one record per TrackEntry; if that fails, `tracks` still holds the
        // old array for the destructor to free.
        auto *grown = static_cast<zq_nestegg_track_t *>(
            zq_mem_realloc(tracks, (static_cast<size_t>(track_count) + 1) * sizeof(zq_nestegg_track_t)));
        if (!grown) return no_memory();
        tracks = grown;
        zq_nestegg_track_t &track = tracks[track_count];
        // The record is zeroed and counted before it is filled, so a failed codec private
        // allocation below still leaves a record whose null pointer the destructor can free.
        track = zq_nestegg_track_t{};
        ++track_count;
        track.number = entry.track_number.value();
        track.type = track_type_of(entry.track_type.value());
        track.codec = codec_of(entry.codec_id.value());
        track.has_audio = track.type == NESTEGG_TRACK_AUDIO;
        const webm::Audio &audio = entry.audio.value();
        track.audio.rate = audio.sampling_frequency.value();
        track.audio.channels = clamp_to_uint(audio.channels.value());
        track.audio.depth = clamp_to_uint(audio.bit_depth.value());
        track.audio.codec_delay = entry.codec_delay.value();
        track.audio.seek_preroll = entry.seek_pre_roll.value();
        const std::vector<std::uint8_t> &codec_private = entry.codec_private.value();
        // Empty codec private data leaves the pointer null and the length 0, which
        // nestegg_track_codec_data_count answers with -1.
        if (!codec_private.empty()) {
            track.codec_private = static_cast<unsigned char *>(zq_mem_alloc(codec_private.size()));
            if (!track.codec_private) return no_memory();
            std::memcpy(track.codec_private, codec_private.data(), codec_private.size());
            track.codec_private_length = codec_private.size();
        }
        return Status(Status::kOkCompleted);
    }

    Status OnSimpleBlockBegin(const webm::ElementMetadata &, const webm::SimpleBlock &block,
                              webm::Action *action) override
    {
        return begin_block(block, action);
    }
    Status OnBlockBegin(const webm::ElementMetadata &, const webm::Block &block, webm::Action *action) override
    {
        return begin_block(block, action);
    }
    Status OnSimpleBlockEnd(const webm::ElementMetadata &, const webm::SimpleBlock &) override { return end_block(); }
    Status OnBlockEnd(const webm::ElementMetadata &, const webm::Block &) override { return end_block(); }

    Status OnFrame(const webm::FrameMetadata &metadata, webm::Reader *frame_reader,
                   std::uint64_t *bytes_remaining) override
    {
        // Frames without a packet (an unknown track, or no frames announced) and frames beyond the
        // count the block announced are skipped through the reader instead of stored.
        if (!building || building->count >= building->capacity) return Skip(frame_reader, bytes_remaining);
        // A frame larger than the whole file is refused before any allocation, so no allocation
        // can exceed the file length; so is a frame with more bytes left than its size.
        if (metadata.size > reader.length || *bytes_remaining > metadata.size) return Status(Status::kInvalidElementSize);
        zq_nestegg_frame_t &frame = building->frames[building->count];
        // A frame whose read stopped partway comes back to the same slot, because count has not
        // moved; its buffer is already there, and the copy resumes at length minus
        // bytes_remaining.
        if (!frame.data) {
            // An empty frame still gets one byte, so a non-null data pointer always marks a slot
            // as started.
            frame.data = static_cast<unsigned char *>(zq_mem_alloc(metadata.size == 0 ? 1 : metadata.size));
            if (!frame.data) return no_memory();
            frame.length = metadata.size;
        }
        while (*bytes_remaining > 0) {
            std::uint64_t got = 0;
            const Status status = frame_reader->Read(static_cast<std::size_t>(*bytes_remaining),
                                                     frame.data + (frame.length - *bytes_remaining), &got);
            *bytes_remaining -= got;
            // kOkPartial means some bytes came, so the loop asks again; any other status goes back
            // to the parser, with bytes_remaining recording the progress.
            if (status.code != Status::kOkCompleted && status.code != Status::kOkPartial) return status;
        }
        ++building->count;
        return Status(Status::kOkCompleted);
    }

private:
    // Sets the flag that lets nestegg_init and nestegg_read_packet report ZQ_NESTEGG_OUT_OF_MEMORY
    // rather than a plain error.
    Status no_memory()
    {
        out_of_memory = true;
        return Status(Status::kNotEnoughMemory);
    }

    // Shared by Block and SimpleBlock. A packet left from a block whose end never came is dropped
    // first. A block whose track number matches no TrackEntry, or that announces no frames, gets
    // no packet, so OnFrame skips its frames.
    Status begin_block(const webm::Block &block, webm::Action *action)
    {
        *action = webm::Action::kRead;
        free_packet(building);
        building = nullptr;
        unsigned int index = 0;
        while (index < track_count && tracks[index].number != block.track_number) ++index;
        if (index == track_count || block.num_frames <= 0) return Status(Status::kOkCompleted); // frames skipped
        building = zq_mem_new<nestegg_packet>();
        if (!building) return no_memory();
        building->track = index;
        building->frames = zq_mem_new_array<zq_nestegg_frame_t>(block.num_frames);
        if (!building->frames) return no_memory();
        building->capacity = static_cast<unsigned int>(block.num_frames);
        return Status(Status::kOkCompleted);
    }

    // Runs twice for each block that has a packet. The first call moves the packet to `ready` and
    // pauses Feed so nestegg_read_packet can take it, and the repeated call after the pause
    // continues the parse. A block without a packet ends without pausing.
    Status end_block()
    {
        if (resuming) {
            resuming = false;
            return Status(Status::kOkCompleted);
        }
        if (!building) return Status(Status::kOkCompleted);
        ready = building;
        building = nullptr;
        resuming = true;
        return Status(kPause);
    }
};

// The public nestegg handle is the Demuxer itself, cast in both directions.
Demuxer *demuxer_of(nestegg *context) { return reinterpret_cast<Demuxer *>(context); }

// One step of the parser: its status, or kNotEnoughMemory when libwebm's own
// allocations fail.
Status feed(Demuxer *demuxer)
{
    // Any exception escaping Feed, not only a failed allocation, is reported as out of memory.
    try {
        return demuxer->parser.Feed(demuxer, &demuxer->reader);
    } catch (...) {
        demuxer->out_of_memory = true;
        return Status(Status::kNotEnoughMemory);
    }
}

const zq_nestegg_track_t *track_of(nestegg *context, unsigned int track)
{
    if (!context) return nullptr;
    Demuxer *demuxer = demuxer_of(context);
    return track < demuxer->track_count ? &demuxer->tracks[track] : nullptr;
}

// Measures the file from the current position to its end and returns there.
bool measure(const nestegg_io &io, uint64_t *length)
{
    // Example: an io standing at byte 16 of a 1000-byte file gives a length of 984, and the
    // reader's positions then run from 0 to 984.
    const int64_t start = io.tell(io.userdata);
    if (start < 0 || io.seek(0, NESTEGG_SEEK_END, io.userdata) != 0) return false;
    const int64_t end = io.tell(io.userdata);
    // The position is restored before the result is judged; a failed restore, or an end before the
    // start, refuses the io.
    if (io.seek(start, NESTEGG_SEEK_SET, io.userdata) != 0 || end < start) return false;
    *length = static_cast<uint64_t>(end - start);
    return true;
}

void destroy_demuxer(Demuxer *demuxer)
{
    // Mirrors the placement new in nestegg_init: the destructor runs by hand, then the zq_mem
    // block is freed.
    demuxer->~Demuxer();
    zq_mem_free(demuxer);
}

} // namespace

int nestegg_init(nestegg **context, nestegg_io io, nestegg_log, int64_t max_offset)
{
    *context = nullptr;
    // All three callbacks are required, and max_offset must be -1, because reads are bounded only
    // by the measured length.
    if (!io.read || !io.seek || !io.tell || max_offset != -1) return -1;
    // The Demuxer lives in zq_mem memory and is built with placement new; a constructor that
    // throws counts as out of memory.
    void *memory = zq_mem_alloc(sizeof(Demuxer));
    if (!memory) return ZQ_NESTEGG_OUT_OF_MEMORY;
    Demuxer *demuxer = nullptr;
    try {
        demuxer = new (memory) Demuxer();
    } catch (...) {
        zq_mem_free(memory);
        return ZQ_NESTEGG_OUT_OF_MEMORY;
    }
    demuxer->reader.io = io;
    if (!measure(io, &demuxer->reader.length)) {
        destroy_demuxer(demuxer);
        return -1;
    }
    // Read up to the first Cluster, or through a file without one.
    const Status status = feed(demuxer);
    const bool paused = status.code == kPause && demuxer->resuming;
    // Two outcomes are accepted: a pause at the first Cluster, or a parse that completed without
    // any Cluster. A non-webm DocType fails either way.
    if (!demuxer->is_webm || (!paused && status.code != Status::kOkCompleted)) {
        const bool out_of_memory = demuxer->out_of_memory;
        destroy_demuxer(demuxer);
        return out_of_memory ? ZQ_NESTEGG_OUT_OF_MEMORY : -1;
    }
    // After a pause, headers_done stays false until the first nestegg_read_packet repeats the
    // paused OnClusterBegin.
    demuxer->headers_done = status.code == Status::kOkCompleted;
    *context = reinterpret_cast<nestegg *>(demuxer);
    return 0;
}

void nestegg_destroy(nestegg *context)
{
    if (context) destroy_demuxer(demuxer_of(context));
}

int nestegg_track_count(nestegg *context, unsigned int *tracks)
{
    if (!context) return -1;
    *tracks = demuxer_of(context)->track_count;
    return 0;
}

int nestegg_track_type(nestegg *context, unsigned int track)
{
    const zq_nestegg_track_t *entry = track_of(context, track);
    return entry ? entry->type : -1;
}

int nestegg_track_codec_id(nestegg *context, unsigned int track)
{
    const zq_nestegg_track_t *entry = track_of(context, track);
    return entry ? entry->codec : -1;
}

int nestegg_track_codec_data_count(nestegg *context, unsigned int track, unsigned int *count)
{
    *count = 0;
    const zq_nestegg_track_t *entry = track_of(context, track);
    if (!entry || entry->codec_private_length == 0) return -1;
    if (entry->codec == NESTEGG_CODEC_OPUS) {
        *count = 1;
        return 0;
    }
    if (entry->codec != NESTEGG_CODEC_VORBIS) return -1;
    // The first byte is the header count less one, so 2 means 3 headers and any larger byte is
    // refused.
    const unsigned int headers = entry->codec_private[0] + 1u;
    if (headers > kMaxVorbisHeaders) return -1;
    *count = headers;
    return 0;
}

int nestegg_track_codec_data(nestegg *context, unsigned int track, unsigned int item, unsigned char **data,
                             size_t *length)
{
    *data = nullptr;
    *length = 0;
    unsigned int count = 0;
    if (nestegg_track_codec_data_count(context, track, &count) != 0 || item >= count) return -1;
    const zq_nestegg_track_t *entry = track_of(context, track);
    if (entry->codec == NESTEGG_CODEC_OPUS) {
        *data = entry->codec_private;
        *length = entry->codec_private_length;
        return 0;
    }
    // Xiph lacing: after the count byte, the length of each header but the
    // last as a run of 255s closed by a smaller byte; the last takes the rest.
    const unsigned char *p = entry->codec_private + 1;
    const unsigned char *end = entry->codec_private + entry->codec_private_length;
    size_t sizes[kMaxVorbisHeaders] = {};
    // Example: the bytes 2, 30, 255, 10 give sizes 30 and 265 (255 + 10), and the first header
    // starts at offset 4.
    for (unsigned int i = 0; i + 1 < count; ++i) {
        unsigned char byte = 255;
        while (byte == 255) {
            // A lace that runs off the end of the data makes the whole item request fail.
            if (p == end) return -1;
            byte = *p++;
            sizes[i] += byte;
        }
    }
    size_t offset = static_cast<size_t>(p - entry->codec_private);
    // Each size is checked against what remains before it is added, so offset never passes the
    // length and `rest` cannot wrap. The loop stops at the requested item once that item's own
    // size is known to fit.
    for (unsigned int i = 0; i + 1 < count; ++i) {
        if (sizes[i] > entry->codec_private_length - offset) return -1;
        if (i == item) break;
        offset += sizes[i];
    }
    const size_t rest = entry->codec_private_length - offset;
    *data = entry->codec_private + offset;
    *length = item + 1 < count ? sizes[item] : rest;
    return 0;
}

int nestegg_track_audio_params(nestegg *context, unsigned int track, nestegg_audio_params *params)
{
    const zq_nestegg_track_t *entry = track_of(context, track);
    if (!entry || !entry->has_audio) return -1;
    *params = entry->audio;
    return 0;
}

int nestegg_read_packet(nestegg *context, nestegg_packet **packet)
{
    *packet = nullptr;
    if (!context) return -1;
    Demuxer *demuxer = demuxer_of(context);
    for (;;) {
        const Status status = feed(demuxer);
        // A pause with a packet ready comes from end_block, and the caller now owns the packet.
        if (status.code == kPause && demuxer->ready) {
            *packet = demuxer->ready;
            demuxer->ready = nullptr;
            return 1;
        }
        if (status.code == kPause) continue; // the pause at the first Cluster
        // Any other status ends the call; a block still being read is discarded, so a cut file
        // never yields a partial packet.
        Demuxer::free_packet(demuxer->building);
        demuxer->building = nullptr;
        if (demuxer->out_of_memory) return ZQ_NESTEGG_OUT_OF_MEMORY;
        // A file cut inside its last element ends like one that ends cleanly.
        if (status.code == Status::kOkCompleted || status.code == Status::kEndOfFile) return 0;
        return -1;
    }
}

void nestegg_free_packet(nestegg_packet *packet) { Demuxer::free_packet(packet); }

int nestegg_packet_track(nestegg_packet *packet, unsigned int *track)
{
    if (!packet) return -1;
    *track = packet->track;
    return 0;
}

int nestegg_packet_count(nestegg_packet *packet, unsigned int *count)
{
    if (!packet) return -1;
    *count = packet->count;
    return 0;
}

int nestegg_packet_data(nestegg_packet *packet, unsigned int item, unsigned char **data, size_t *length)
{
    *data = nullptr;
    *length = 0;
    // Only fully read frames are served; an item at or past count gives -1.
    if (!packet || item >= packet->count) return -1;
    *data = packet->frames[item].data;
    *length = packet->frames[item].length;
    return 0;
}
