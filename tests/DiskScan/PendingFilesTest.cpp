#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ValidatorDispatch.h"

namespace {

constexpr std::uint64_t kChunk = kWindowChunkSectors;

// A block whose every sector holds its own LBA in its first 8 bytes.
std::vector<std::byte> makeBlock(std::uint64_t lba, std::uint64_t sectors = kChunk) {
    std::vector<std::byte> b(sectors * 512);
    for (std::uint64_t i = 0; i < sectors; ++i) {
        const std::uint64_t v = lba + i;
        std::memcpy(b.data() + i * 512, &v, 8);
    }
    return b;
}

std::uint64_t lbaAt(const std::vector<std::byte>& bytes, std::size_t off) {
    std::uint64_t v;
    std::memcpy(&v, bytes.data() + off, 8);
    return v;
}

TEST(ReadCandidateBytesTest, ServesWaitsOrRefuses) {
    const auto data = makeBlock(1000, 64);  // sectors 1000..1063
    std::vector<std::byte> dest(0x4000001);
    struct Case {
        const char* name;
        std::uint64_t start, offset;
        std::uint32_t length;
        ValidateResult result;
        std::uint64_t firstNeeded, lastNeeded;
    } cases[] = {
        {"inside", 1000, 512 * 3, 512, ValidateResult::Copied, 0, 0},
        {"last-sector-exactly", 1000, 512 * 63, 512, ValidateResult::Copied, 0, 0},
        // Waiting for the sector after the data: the needed end is one more.
        {"one-past", 1000, 512 * 63, 513, ValidateResult::NeedMore, 1063, 1064},
        {"ends-on-sector-end", 1060, 512 * 4, 512, ValidateResult::NeedMore, 1064, 1065},
        {"starts-before", 990, 0, 512 * 20, ValidateResult::NeedMore, 990, 1010},
        {"ends-before-data", 900, 0, 512, ValidateResult::Invalid, 0, 0},
        {"zero-length", 1000, 0, 0, ValidateResult::Invalid, 0, 0},
        {"over-64mb", 1000, 0, 0x4000001, ValidateResult::Invalid, 0, 0},
        {"far-ahead", 1064 + 0x8000000, 0, 512, ValidateResult::Invalid, 0, 0},
        {"just-not-far", 1063 + 0x8000000, 0, 512, ValidateResult::NeedMore, 1063 + 0x8000000, 1064 + 0x8000000},
        {"offset-wraps", 1000, ~0ull - 10, 512, ValidateResult::Invalid, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFoundFileInfo info;
        info.startLba = c.start;
        info.readOffset = c.offset;
        info.readLength = c.length;
        EXPECT_EQ(ReadCandidateBytes(dest, info, 1000, data), c.result);
        EXPECT_EQ(info.firstNeededLba, c.firstNeeded);
        EXPECT_EQ(info.lastNeededLba, c.lastNeeded);
    }
}

TEST(ReadCandidateBytesTest, CopiesFromTheRightPlace) {
    const auto data = makeBlock(2000, 16);
    CFoundFileInfo info;
    info.startLba = 2003;
    info.readOffset = 512 * 2 + 0;  // sector 2005
    info.readLength = 16;
    std::vector<std::byte> dest(16);
    ASSERT_EQ(ReadCandidateBytes(dest, info, 2000, data), ValidateResult::Copied);
    EXPECT_EQ(lbaAt(dest, 0), 2005u);
    // Too small a destination is a bad request, never an overrun.
    std::vector<std::byte> small(8);
    EXPECT_EQ(ReadCandidateBytes(small, info, 2000, data), ValidateResult::Invalid);
}

TEST(ReadWindowTest, GrowsSlidesAndRestarts) {
    CReadWindow w;
    ASSERT_TRUE(w.Init());
    std::uint64_t base = 10 * kChunk;
    for (std::uint64_t i = 0; i < 8; ++i)
        w.AddReadChunk(makeBlock(base + i * kChunk), base + i * kChunk);
    EXPECT_EQ(w.ChunkCount(), 8u);
    EXPECT_EQ(w.StartLba(), base);
    EXPECT_EQ(w.EndLba(), base + 8 * kChunk - 1);
    // A 64 MB read inside the window succeeds; one more byte is refused.
    {
        CFoundFileInfo info;
        info.startLba = base;
        info.readLength = 0x4000000;
        std::vector<std::byte> dest(0x4000001);
        EXPECT_EQ(ReadCandidateBytes(dest, info, w.StartLba(), w.Data()), ValidateResult::Copied);
        EXPECT_EQ(lbaAt(dest, 0x4000000 - 512), base + 8 * kChunk - 1);
        info.readLength = 0x4000001;
        EXPECT_EQ(ReadCandidateBytes(dest, info, w.StartLba(), w.Data()), ValidateResult::Invalid);
    }
    // The ninth chunk moves the window on by one.
    w.AddReadChunk(makeBlock(base + 8 * kChunk), base + 8 * kChunk);
    EXPECT_EQ(w.ChunkCount(), 8u);
    EXPECT_EQ(w.StartLba(), base + kChunk);
    EXPECT_EQ(lbaAt(std::vector<std::byte>(w.Data().begin(), w.Data().begin() + 8), 0), base + kChunk);
    EXPECT_EQ(lbaAt(std::vector<std::byte>(w.Data().end() - kChunk * 512, w.Data().end() - kChunk * 512 + 8), 0),
              base + 8 * kChunk);
    // A gap of one chunk restarts the window at the new chunk.
    const std::uint64_t gap = base + 10 * kChunk;
    w.AddReadChunk(makeBlock(gap), gap);
    EXPECT_EQ(w.ChunkCount(), 1u);
    EXPECT_EQ(w.StartLba(), gap);
    // So do an earlier chunk and the same chunk again.
    w.AddReadChunk(makeBlock(gap - kChunk), gap - kChunk);
    EXPECT_EQ(w.StartLba(), gap - kChunk);
    w.AddReadChunk(makeBlock(gap - kChunk), gap - kChunk);
    EXPECT_EQ(w.ChunkCount(), 1u);
    // A short block leaves zeros, not an older chunk's bytes.
    w.AddReadChunk(makeBlock(gap, 1), gap);
    EXPECT_EQ(w.ChunkCount(), 2u);
    EXPECT_EQ(w.Data()[kChunk * 512 + 512 + 1], std::byte{0});
}

// Moving on many times turns the ring of slots over more than once: every
// chunk must still read in order, each sector where its LBA says, also
// after a restart in the middle of a turn.
TEST(ReadWindowTest, ReadsInOrderAfterManyMoves) {
    CReadWindow w;
    ASSERT_TRUE(w.Init());
    auto check = [&](std::uint64_t first, std::uint32_t chunks) {
        ASSERT_EQ(w.ChunkCount(), chunks);
        ASSERT_EQ(w.StartLba(), first);
        const ByteView data = w.Data();
        ASSERT_EQ(data.size(), chunks * kChunk * 512);
        for (std::uint64_t s = 0; s < chunks * kChunk; s += kChunk / 2 - 1) {
            std::uint64_t v;
            std::memcpy(&v, data.data() + s * 512, 8);
            ASSERT_EQ(v, first + s) << "sector " << s;
        }
    };
    for (std::uint64_t i = 0; i < 21; ++i) {
        w.AddReadChunk(makeBlock(i * kChunk), i * kChunk);
        check(i < 8 ? 0 : (i - 7) * kChunk, static_cast<std::uint32_t>(std::min<std::uint64_t>(i + 1, 8)));
    }
    const std::uint64_t again = 100 * kChunk;
    for (std::uint64_t i = 0; i < 11; ++i)
        w.AddReadChunk(makeBlock(again + i * kChunk), again + i * kChunk);
    check(again + 3 * kChunk, 8);
}

CFoundFileInfo needing(std::int32_t type, std::uint64_t first, std::uint64_t last, std::uint32_t tag = 0) {
    CFoundFileInfo info;
    info.typeId = type;
    info.startLba = first;
    info.firstNeededLba = first;
    info.lastNeededLba = last;
    info.reserved = tag;
    return info;
}

std::vector<std::uint32_t> tags() {
    std::vector<std::uint32_t> out;
    for (const CFoundFileInfo& i : PendingFilesCopy())
        out.push_back(i.reserved);
    return out;
}

class PendingTest : public ::testing::Test {
protected:
    void SetUp() override { InitReadWindow(); }
    void TearDown() override {
        FreeReadWindow();
        SetPendingFinishHook(nullptr);
    }
};

TEST_F(PendingTest, QueueKeepsOrderAndRefusesBadRanges) {
    AddPendingFile(needing(36, 500, 600, 1));
    AddPendingFile(needing(36, 100, 200, 2));
    AddPendingFile(needing(36, 500, 510, 3));  // same key: after the first
    AddPendingFile(needing(36, 300, 299, 4));  // reversed
    AddPendingFile(needing(36, 300, 300 + kMaxNeededSectors + 1, 5));
    AddPendingFile(needing(36, 300, 300 + kMaxNeededSectors, 6));
    EXPECT_EQ(tags(), (std::vector<std::uint32_t>{2, 6, 1, 3}));
    AppendPendingFile(needing(36, 0, 1, 7));
    EXPECT_EQ(tags().back(), 7u);
    ClearPendingFiles();
    EXPECT_EQ(PendingFileCount(), 0u);
}

// Sectors past the end of the scanned range never come: a candidate waits
// only for the last sector before the end.
TEST_F(PendingTest, NeedPastTheScanEndWaitsForTheLastScannedSector) {
    CFoundFileInfo info = needing(36, 900, 1200);
    info.scanEndLba = 1000;
    AddPendingFile(info);
    info.scanEndLba = 1300;  // wholly inside: unchanged
    AddPendingFile(info);
    const auto queued = PendingFilesCopy();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].lastNeededLba, 999u);
    EXPECT_EQ(queued[1].lastNeededLba, 1200u);
    EXPECT_TRUE(IsChunkNeededByPending(0));
    ClearPendingFiles();
}

TEST_F(PendingTest, ChunkNeedDropsPassedCandidates) {
    AddPendingFile(needing(36, 10, 20, 1));                    // passed
    AddPendingFile(needing(36, kChunk - 5, kChunk + 5, 2));    // overlaps chunk 1
    AddPendingFile(needing(36, 3 * kChunk, 3 * kChunk, 3));    // later
    // A chunk read ahead of its turn passes nobody: all still wait.
    EXPECT_TRUE(IsChunkNeededByPending(3 * kChunk, false));
    EXPECT_FALSE(IsChunkNeededByPending(5 * kChunk, false));
    EXPECT_EQ(tags(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(FirstSectorNeededWith(kChunk), kChunk - 5);
    EXPECT_EQ(FirstSectorNeededWith(2 * kChunk), std::nullopt);
    EXPECT_TRUE(IsChunkNeededByPending(kChunk));
    EXPECT_EQ(tags(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_FALSE(IsChunkNeededByPending(2 * kChunk));
    EXPECT_EQ(tags(), (std::vector<std::uint32_t>{3}));
    // A candidate needing 9 chunks is never served, and dropped once passed.
    AddPendingFile(needing(36, 4 * kChunk, 13 * kChunk - 1, 4));
    for (std::uint64_t c = 4; c < 13; ++c)
        EXPECT_TRUE(IsChunkNeededByPending(c * kChunk));
    EXPECT_FALSE(IsChunkNeededByPending(13 * kChunk));
    EXPECT_EQ(PendingFileCount(), 0u);
}

// A test validator: reads 1024 bytes at the candidate's start plus the
// offset in its scratch, and finds the file when the last 8 bytes name
// the sector it expects.
ValidateResult readAcross(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    std::vector<std::byte> buf(1024);
    std::memcpy(&info.readOffset, info.scratch.data(), 8);
    info.readLength = 1024;
    const ValidateResult r = ReadCandidateBytes(buf, info, dataLba, data);
    if (r != ValidateResult::Copied)
        return r;
    std::uint64_t v;
    std::memcpy(&v, buf.data() + 512, 8);
    if (v != info.startLba + info.readOffset / 512 + 1)
        return ValidateResult::Invalid;
    info.size = info.readOffset + 1024;
    return ValidateResult::Found;
}

std::vector<CFoundFileInfo> finished;
void recordFinish(const CFoundFileInfo& info) { finished.push_back(info); }

TEST_F(PendingTest, ReadAcrossBlocksIsResolvedWhenTheNextBlockArrives) {
    const ValidatorFn previous = OverrideValidator(61, readAcross);
    SetPendingFinishHook(recordFinish);
    finished.clear();

    const std::uint64_t blockLba = 5 * kChunk;
    const auto block = makeBlock(blockLba);
    const auto next = makeBlock(blockLba + kChunk);
    CFoundFileInfo info;
    info.typeId = 61;
    info.startLba = blockLba + kChunk - 1;  // the block's last sector
    const std::uint64_t offset = 0;
    std::memcpy(info.scratch.data(), &offset, 8);
    ASSERT_EQ(ValidateFoundFile(block, info, blockLba), ValidateResult::NeedMore);
    EXPECT_EQ(info.firstNeededLba, blockLba + kChunk - 1);
    EXPECT_EQ(info.lastNeededLba, blockLba + kChunk + 1);
    AddPendingFile(info);

    EXPECT_TRUE(IsChunkNeededByPending(blockLba));  // the hit's own block goes into the window
    ResolvePendingFiles(block, blockLba);
    EXPECT_EQ(PendingFileCount(), 1u);
    EXPECT_TRUE(IsChunkNeededByPending(blockLba + kChunk));
    ResolvePendingFiles(next, blockLba + kChunk);
    EXPECT_EQ(PendingFileCount(), 0u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].result, ValidateResult::Found);
    EXPECT_EQ(finished[0].size, 1024u);

    OverrideValidator(61, previous);
}

// A validator that asks for more after each call until its scratch count runs out.
ValidateResult walkOn(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    std::vector<std::byte> buf(512);
    for (;;) {
        info.readLength = 512;
        const ValidateResult r = ReadCandidateBytes(buf, info, dataLba, data);
        if (r != ValidateResult::Copied)
            return r;
        if (info.readOffset / 512 >= 3 * kChunk) {
            info.size = info.readOffset + 512;
            return ValidateResult::Found;
        }
        info.readOffset += kChunk * 512;  // a jump to the next chunk
    }
}

TEST_F(PendingTest, CandidateIsRequeuedUnderItsNewNeed) {
    const ValidatorFn previous = OverrideValidator(64, walkOn);
    SetPendingFinishHook(recordFinish);
    finished.clear();
    CFoundFileInfo info;
    info.typeId = 64;
    info.startLba = 0;
    const auto b0 = makeBlock(0);
    ASSERT_EQ(ValidateFoundFile(b0, info, 0), ValidateResult::NeedMore);
    AddPendingFile(info);
    AddPendingFile(needing(155, 2 * kChunk + 5, 2 * kChunk + 6, 9));  // no validator: ends at once
    for (std::uint64_t c = 0; c < 4; ++c) {
        const auto b = makeBlock(c * kChunk);
        if (IsChunkNeededByPending(c * kChunk))
            ResolvePendingFiles(b, c * kChunk);
        const auto queued = PendingFilesCopy();
        for (std::size_t i = 1; i < queued.size(); ++i)
            EXPECT_LE(queued[i - 1].firstNeededLba, queued[i].firstNeededLba);
    }
    EXPECT_EQ(PendingFileCount(), 0u);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].result, ValidateResult::NoValidator);
    EXPECT_EQ(finished[1].result, ValidateResult::Found);
    EXPECT_EQ(finished[1].size, 3 * kChunk * 512 + 512);
    OverrideValidator(64, previous);
}

TEST(ValidatorDispatchTest, TypeWithoutValidatorAnswersZero) {
    CFoundFileInfo info;
    info.typeId = 155;
    std::vector<std::byte> data(512);
    EXPECT_EQ(ValidateFoundFile(data, info, 0), ValidateResult::NoValidator);
    EXPECT_EQ(info.result, ValidateResult::NoValidator);
    info.typeId = 999;
    EXPECT_EQ(ValidateFoundFile(data, info, 0), ValidateResult::NoValidator);
    std::u16string text;
    EXPECT_FALSE(GetFileDetailText(37, ByteView(data), text));
}

}  // namespace
