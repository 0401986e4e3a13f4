/*
 * Checks Md5OfBuffer against known digests, and CStream, a read-only stream over a byte span it
 * does not own. The fixture fills a 100-byte block with each byte's own offset, so any byte read
 * shows where it came from. The stream tests trace reads that stop at the end, seeks from each
 * origin, refused writes and clones, Stat, QueryInterface, the release count and CopyTo into a
 * recording sink.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Base/Md5.h"
#include "Base/MemStream.h"

namespace {

// Views the characters as bytes in place, without a terminator, so "" gives an empty span.
std::span<const std::byte> bytesOf(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(Md5Test, GivesRfc1321DigestsInUpperCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (auto [text, digest] : cases) {
        // Preset to "stale" so the check shows the digest replaces the old content rather than
        // being added to it.
        std::string out = "stale";
        EXPECT_TRUE(Md5OfBuffer(bytesOf(text), out));
        EXPECT_EQ(out, digest);
    }
}

class CStreamTest : public ::testing::Test {
protected:
    // block_ is declared before stream_, so it is built first and stream_ takes a span of live
    // storage; the bytes filled in afterwards are seen through that span.
    CStreamTest() : block_(100), stream_(std::span<const std::byte>(block_)) {
        for (std::size_t i = 0; i < block_.size(); ++i)
            block_[i] = static_cast<std::byte>(i);
    }
    std::vector<std::byte> block_;
    CStream stream_;
};

TEST_F(CStreamTest, ReadsUpToTheEndAndSeeksFromEachOrigin) {
    std::vector<std::byte> buf(200);
    std::uint32_t got = 0;
    // Asking for 200 bytes of a 100-byte block returns 100; at the end a read is still Ok, with 0
    // bytes.
    EXPECT_EQ(stream_.Read(buf, &got), StreamResult::Ok);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(stream_.Read(buf, &got), StreamResult::Ok);
    EXPECT_EQ(got, 0u);

    std::uint64_t pos = 0;
    // End-relative: 100 - 10 = 90, and a 20-byte read from there gets only bytes 90 to 99.
    EXPECT_EQ(stream_.Seek(-10, StreamSeek::End, &pos), StreamResult::Ok);
    EXPECT_EQ(pos, 90u);
    EXPECT_EQ(stream_.Read(std::span(buf).first(20), &got), StreamResult::Ok);
    ASSERT_EQ(got, 10u);
    EXPECT_EQ(buf[0], std::byte{90});
    EXPECT_EQ(buf[9], std::byte{99});

    EXPECT_EQ(stream_.Seek(5, StreamSeek::Set, &pos), StreamResult::Ok);
    // From 5, moving back 2 gives 3; moving back 4 more would reach -1 and is refused.
    EXPECT_EQ(stream_.Seek(-2, StreamSeek::Current, &pos), StreamResult::Ok);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(stream_.Seek(-4, StreamSeek::Current, &pos), StreamResult::InvalidFunction);
    EXPECT_EQ(stream_.position(), 3u) << "a refused seek moves nothing";
    // An unknown origin is answered Ok and ignores the offset, leaving the position at 3.
    EXPECT_EQ(stream_.Seek(50, static_cast<StreamSeek>(7), &pos), StreamResult::Ok);
    EXPECT_EQ(pos, 3u);
    // An empty buffer counts as an invalid pointer, not as a zero-byte read.
    EXPECT_EQ(stream_.Read({}, &got), StreamResult::InvalidPointer);
}

TEST_F(CStreamTest, IsReadOnlyAndAnswersTheRestAsTold) {
    // Preset to 9 to show that the refused Write still sets the count to 0.
    std::uint32_t written = 9;
    std::byte one{1};
    EXPECT_EQ(stream_.Write(std::span(&one, 1), &written), StreamResult::NotImplemented);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream_.LockRegion(0, 1, 0), StreamResult::InvalidFunction);
    // SetSize is accepted but changes nothing: Stat below still reports 100 bytes.
    EXPECT_EQ(stream_.SetSize(5), StreamResult::Ok);
    // Preset to the stream itself so the check shows a refused Clone clears the pointer.
    IStreamLike* clone = &stream_;
    EXPECT_EQ(stream_.Clone(&clone), StreamResult::NotImplemented);
    EXPECT_EQ(clone, nullptr);

    StreamStat stat;
    EXPECT_EQ(stream_.Stat(&stat, kStatFlagNoName), StreamResult::Ok);
    EXPECT_EQ(stat.size, 100u);
    EXPECT_FALSE(stat.name.has_value());
    EXPECT_EQ(stream_.Stat(&stat, kStatFlagDefault), StreamResult::Ok);
    EXPECT_EQ(stat.name, "Memory IStream");
    EXPECT_EQ(stat.type, kStreamTypeStream);
    // 5 is neither of the known flags; a null target is refused as well.
    EXPECT_EQ(stream_.Stat(&stat, 5), StreamResult::InvalidFlag);
    EXPECT_EQ(stream_.Stat(nullptr, 0), StreamResult::InvalidPointer);

    IStreamLike* same = nullptr;
    EXPECT_EQ(stream_.QueryInterface(StreamInterface::Stream, &same), StreamResult::Ok);
    EXPECT_EQ(same, &stream_);
    EXPECT_EQ(stream_.QueryInterface(StreamInterface::Other, &same), StreamResult::NoInterface);
    EXPECT_EQ(same, nullptr);
    // Each Release returns the count left after it: 1, then 0, and a release at 0 stays at 0.
    EXPECT_EQ(stream_.Release(), 1u);
    EXPECT_EQ(stream_.Release(), 0u);
    EXPECT_EQ(stream_.Release(), 0u) << "the count never wraps";
}

TEST_F(CStreamTest, CopiesTheRestToATarget) {
    // Records every byte written to it and reports the full length as written; CopyTo does not
    // need its Read.
    struct Sink : ISequentialStreamLike {
        std::vector<std::byte> got;
        StreamResult Read(std::span<std::byte>, std::uint32_t*) override { return StreamResult::NotImplemented; }
        StreamResult Write(std::span<const std::byte> b, std::uint32_t* written) override {
            got.insert(got.end(), b.begin(), b.end());
            *written = static_cast<std::uint32_t>(b.size());
            return StreamResult::Ok;
        }
    } sink;
    // A null position pointer is accepted. From 95 only 5 bytes remain, so the request for 1000 is
    // cut to 5 and the stream ends at 100.
    stream_.Seek(95, StreamSeek::Set, nullptr);
    std::uint64_t read = 0, written = 0;
    EXPECT_EQ(stream_.CopyTo(sink, 1000, &read, &written), StreamResult::Ok);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(sink.got.front(), std::byte{95});
    EXPECT_EQ(stream_.position(), 100u);
}

}  // namespace
