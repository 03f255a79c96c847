// The Ogg page reader: pages in file order into one logical-stream state,
// beginning-of-stream pages restarting it, rewinding, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/formats/ogg/ogg_reader.h"
#include "common/alloc.h"
#include "support/alloc_walk.h"
#include "support/ogg_pages.h"
#include "support/temp_file.h"

namespace {

using zqtest::ogg_stream_bytes;
using zqtest::TempFile;

using Bytes = std::vector<uint8_t>;

// The packet payload is the text's bytes without a terminating zero, so packets() rebuilds exactly
// the same string from the pointer and length.
Bytes text_packet(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A reader that is deleted on scope exit.
class Reader {
public:
    // The open status is stored rather than asserted, so each test decides whether a failed open
    // matters; reader_ is whatever open left in it.
    explicit Reader(const std::string &path) { status_ = zq_ogg_reader_open(path.c_str(), &reader_); }
    // zq_ogg_reader_delete accepts a null reader (the first test checks this), so a failed open
    // needs no special case on scope exit.
    ~Reader() { zq_ogg_reader_delete(reader_); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    zq_status_t status() const { return status_; }
    zq_ogg_reader_t *get() const { return reader_; }
    zq_status_t next_page() { return zq_ogg_reader_next_page(reader_); }

    // The packets waiting after the last page, as text.
    std::vector<std::string> packets()
    {
        // Collects packets only until next_packet stops returning 1; a 0 or a -1 both end this
        // loop, so anything after a -1 waits for a later call.
        std::vector<std::string> texts;
        ogg_packet packet;
        while (zq_ogg_reader_next_packet(reader_, &packet) == 1)
            texts.emplace_back(reinterpret_cast<const char *>(packet.packet), static_cast<size_t>(packet.bytes));
        return texts;
    }

    // Every page until the reader fails: the statuses and the packets taken
    // after each successful page.
    std::vector<std::string> drain(zq_status_t *last)
    {
        std::vector<std::string> all;
        // *last ends as the first status that is not SUCCESS, which is IO_ERROR at the end of a
        // file; any other failing page also stops the drain.
        while ((*last = next_page()) == ZQ_STATUS_SUCCESS)
            for (auto &p : packets()) all.push_back(p);
        return all;
    }

private:
    zq_ogg_reader_t *reader_ = nullptr;
    // Always set by the constructor from the open call.
    zq_status_t status_;
};

TEST(OggReader, OpenHandsOutAReaderOrNothing)
{
    // The out pointer starts as a non-null sentinel, so the check below shows that a failed open
    // writes null into it rather than leaving it alone.
    zq_ogg_reader_t *reader = reinterpret_cast<zq_ogg_reader_t *>(1);
    EXPECT_EQ(zq_ogg_reader_open("/nonexistent/file.ogg", &reader), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(reader, nullptr);
    reader = reinterpret_cast<zq_ogg_reader_t *>(1);
    // A null path is reported the same way as a missing file.
    EXPECT_EQ(zq_ogg_reader_open(nullptr, &reader), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(reader, nullptr);

    const std::string path = zqtest::fixture_path("ogg/opus_16k_mono.opus");
    // Each run deletes whatever open produced, so a success and every failure both end with
    // nothing held; a failed open must also have reset the out pointer to null.
    const int64_t allocations = zqtest::expect_allocation_failures_handled([&] {
        zq_ogg_reader_t *opened = reinterpret_cast<zq_ogg_reader_t *>(1);
        const zq_status_t status = zq_ogg_reader_open(path.c_str(), &opened);
        if (status != ZQ_STATUS_SUCCESS) {
            EXPECT_EQ(opened, nullptr);
        }
        zq_ogg_reader_delete(opened);
        return status;
    });
    EXPECT_EQ(allocations, 4); // the reader and its three libogg records
    // Deleting a null reader must be accepted as a no-op.
    zq_ogg_reader_delete(nullptr);
}

TEST(OggReader, AnEmptyFileEndsAtOnceAndKeepsEnding)
{
    TempFile empty(Bytes{});
    Reader reader(empty.path());
    ASSERT_EQ(reader.status(), ZQ_STATUS_SUCCESS);
    // An empty file has no page, and asking again after the end keeps giving IO_ERROR.
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_IO_ERROR);
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_IO_ERROR);
}

TEST(OggReader, PagesBeforeTheFirstBeginningOfStreamAreRefused)
{
    Bytes file = ogg_stream_bytes(5, {text_packet("one"), text_packet("two"), text_packet("three")});
    zqtest::ogg_set_page_flags(file, 0, 0); // the first page loses its BOS flag
    const Bytes restart = ogg_stream_bytes(6, {text_packet("four")});
    TempFile temp(zqtest::concat({file, restart}));
    Reader reader(temp.path());
    ASSERT_EQ(reader.status(), ZQ_STATUS_SUCCESS);
    // The three pages of serial 5 come before any BOS page, since its first page lost the flag;
    // each is refused with INVALID_STATE and leaves no packets.
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(reader.next_page(), ZQ_STATUS_INVALID_STATE);
        EXPECT_TRUE(reader.packets().empty());
    }
    // The next BOS page starts one, and the reader goes on.
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(reader.packets(), std::vector<std::string>{"four"});
    // Stream 6 had one packet and so one page, so the file ends here.
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_IO_ERROR);
}

TEST(OggReader, RewindWithoutAStreamLeavesTheFileWhereItWas)
{
    // The bytes never contain a page capture pattern, so the whole file is read without finding a
    // page.
    TempFile temp(Bytes(10000, 'x'));
    Reader reader(temp.path());
    ASSERT_EQ(reader.status(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_IO_ERROR); // bytes, but never a page
    // The reader's FILE has been read to the end, at byte 10000.
    const long position = std::ftell(reader.get()->file);
    EXPECT_EQ(position, 10000);
    // No stream was ever begun, so rewind refuses, and the file position stays where it was.
    EXPECT_EQ(zq_ogg_reader_rewind(reader.get()), ZQ_STATUS_INVALID_STATE);
    EXPECT_EQ(std::ftell(reader.get()->file), position);
}

TEST(OggReader, AnotherSerialNumberWithoutBeginningOfStreamIsRefused)
{
    const Bytes first = ogg_stream_bytes(1, {text_packet("a1"), text_packet("a2"), text_packet("a3")});
    Bytes stray = ogg_stream_bytes(2, {text_packet("b1"), text_packet("b2")});
    const auto pages = zqtest::ogg_page_spans(first);
    // First stream's BOS page, then a non-BOS page of serial 2, then the
    // rest of the first stream.
    const Bytes stray_page(stray.begin() + static_cast<long>(zqtest::ogg_page_spans(stray)[1].offset), stray.end());
    // Splitting the first stream at page 1's offset puts only its BOS page in head; the stray page
    // is inserted between that page and the rest.
    const Bytes head(first.begin(), first.begin() + static_cast<long>(pages[1].offset));
    const Bytes tail(first.begin() + static_cast<long>(pages[1].offset), first.end());
    TempFile temp(zqtest::concat({head, stray_page, tail}));
    Reader reader(temp.path());
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(reader.packets(), std::vector<std::string>{"a1"});
    // A page of serial 2 does not match the stream begun on serial 1, so it is refused and adds no
    // packets.
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_INVALID_STATE);
    EXPECT_TRUE(reader.packets().empty());
    // The page is dropped; the stream goes on.
    zq_status_t last;
    EXPECT_EQ(reader.drain(&last), (std::vector<std::string>{"a2", "a3"}));
    EXPECT_EQ(last, ZQ_STATUS_IO_ERROR);
}

TEST(OggReader, ChainedStreamsAreFollowedOneAfterTheOther)
{
    // Each stream's BOS page starts a new stream state, so all four packets come out in file
    // order.
    TempFile temp(zqtest::concat({ogg_stream_bytes(1, {text_packet("a1"), text_packet("a2")}),
                                  ogg_stream_bytes(2, {text_packet("b1"), text_packet("b2")})}));
    Reader reader(temp.path());
    zq_status_t last;
    EXPECT_EQ(reader.drain(&last), (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
    EXPECT_EQ(last, ZQ_STATUS_IO_ERROR);
}

TEST(OggReader, OfTwoMultiplexedStreamsTheLaterBeginningIsFollowed)
{
    const Bytes a = ogg_stream_bytes(1, {text_packet("a1"), text_packet("a2")});
    const Bytes b = ogg_stream_bytes(2, {text_packet("b1"), text_packet("b2")});
    const auto pa = zqtest::ogg_page_spans(a);
    const auto pb = zqtest::ogg_page_spans(b);
    // Copies out one whole page, from its offset for its length.
    auto page = [](const Bytes &bytes, const zqtest::OggPageSpan &span) {
        return Bytes(bytes.begin() + static_cast<long>(span.offset),
                     bytes.begin() + static_cast<long>(span.offset + span.length));
    };
    // The pages interleave: A's BOS page, B's BOS page, then one further page of each.
    TempFile temp(zqtest::concat({page(a, pa[0]), page(b, pb[0]), page(a, pa[1]), page(b, pb[1])}));
    Reader reader(temp.path());
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS); // restarts on serial 2: "a1" is lost
    EXPECT_EQ(reader.packets(), std::vector<std::string>{"b1"});
    // A's second page now has a serial other than the followed one, so it is refused.
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_INVALID_STATE);
    EXPECT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    EXPECT_EQ(reader.packets(), std::vector<std::string>{"b2"});
}

TEST(OggReader, BytesBetweenPagesAreSkipped)
{
    const Bytes stream = ogg_stream_bytes(3, {text_packet("p1"), text_packet("p2"), text_packet("p3")});
    const auto pages = zqtest::ogg_page_spans(stream);
    const Bytes junk(100, 'j');
    // Copies the half-open byte range [from, to) of the stream.
    auto cut = [&](size_t from, size_t to) {
        return Bytes(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
    };
    // Junk at the start, between the pages, and before the last page of a
    // file that ends within the first chunk: the page after the junk is
    // still taken, without another read.
    TempFile temp(zqtest::concat({junk, cut(0, pages[1].offset), junk, cut(pages[1].offset, pages[2].offset), junk,
                                  cut(pages[2].offset, stream.size())}));
    Reader reader(temp.path());
    zq_status_t last;
    // The junk never shows up in the packets, and no page is lost to it.
    EXPECT_EQ(reader.drain(&last), (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_EQ(last, ZQ_STATUS_IO_ERROR);
}

TEST(OggReader, APageLongerThanOneChunkIsAssembled)
{
    // Three chunks plus 123 bytes, so the page does not end on a chunk boundary; the repeating
    // alphabet makes any misplaced or dropped byte visible in the comparison.
    std::string big(3 * ZQ_OGG_READ_CHUNK + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    TempFile temp(ogg_stream_bytes(4, {text_packet("head"), text_packet(big), text_packet("tail")}));
    // Three pages confirm the writer kept one packet per page, so the middle page truly spans more
    // than one read chunk.
    ASSERT_EQ(zqtest::ogg_page_spans(zqtest::read_file(temp.path())).size(), 3u);
    Reader reader(temp.path());
    zq_status_t last;
    EXPECT_EQ(reader.drain(&last), (std::vector<std::string>{"head", big, "tail"}));
    EXPECT_EQ(last, ZQ_STATUS_IO_ERROR);
}

TEST(OggReader, ADroppedPageLeavesAGapAndTheRestFollows)
{
    Reader reader(zqtest::fixture_path("ogg/opus_bad_crc.opus"));
    ASSERT_EQ(reader.status(), ZQ_STATUS_SUCCESS);
    // The intact fixture gives the reference packet count.
    const auto intact = zqtest::ogg_read_packets(zqtest::fixture_path("ogg/opus_16k_mono.opus"));
    std::vector<int> results;
    size_t packets = 0;
    while (reader.next_page() == ZQ_STATUS_SUCCESS) {
        ogg_packet packet;
        int r;
        // Loops until 0 so that a -1 does not stop the page's packets; each result is kept so gaps
        // can be counted.
        while ((r = zq_ogg_reader_next_packet(reader.get(), &packet)) != 0) {
            results.push_back(r);
            packets += r == 1;
        }
    }
    // Pages 0 and 1 hold the headers, page 2 (dropped) ten audio packets.
    EXPECT_EQ(packets, intact.size() - 10);
    // The dropped page is reported as exactly one -1 gap.
    EXPECT_EQ(std::count(results.begin(), results.end(), -1), 1);
}

TEST(OggReader, AfterARewindTheSamePagesAndPacketsComeAgain)
{
    // A single stream and a chained one, so a rewind must also restart from the first stream's
    // BOS.
    for (const char *fixture : {"ogg/vorbis_44k_stereo.ogg", "ogg/opus_chained.opus"}) {
        SCOPED_TRACE(fixture);
        Reader reader(zqtest::fixture_path(fixture));
        zq_status_t last;
        const auto first = reader.drain(&last);
        EXPECT_EQ(last, ZQ_STATUS_IO_ERROR);
        std::vector<std::string> expected;
        for (const auto &p : zqtest::ogg_read_packets(zqtest::fixture_path(fixture)))
            expected.emplace_back(p.bytes.begin(), p.bytes.end());
        EXPECT_EQ(first, expected);
        ASSERT_EQ(zq_ogg_reader_rewind(reader.get()), ZQ_STATUS_SUCCESS);
        // The rewind puts the file back at byte 0.
        EXPECT_EQ(std::ftell(reader.get()->file), 0);
        EXPECT_EQ(reader.drain(&last), first);
        EXPECT_EQ(last, ZQ_STATUS_IO_ERROR);
    }
}

TEST(OggReader, RewindInTheMiddleForgetsWhatWasBuffered)
{
    Reader reader(zqtest::fixture_path("ogg/opus_16k_mono.opus"));
    ASSERT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    ASSERT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS); // packets left untaken
    // Packets of page three are still buffered when the rewind happens.
    ASSERT_EQ(zq_ogg_reader_rewind(reader.get()), ZQ_STATUS_SUCCESS);
    // The rewind drops them, so none are left to take before the next page.
    EXPECT_TRUE(reader.packets().empty());
    ASSERT_EQ(reader.next_page(), ZQ_STATUS_SUCCESS);
    const auto packets = reader.packets();
    ASSERT_EQ(packets.size(), 1u);
    // The first page read again gives the Opus identification header, so the read starts from the
    // top of the file.
    EXPECT_EQ(packets[0].substr(0, 8), "OpusHead");
}

} // namespace
