#include "Base/ReadRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "tests/support/FakeAppServices.h"

namespace {

using Block = std::unique_ptr<void, MemBlockDeleter>;

Block newBlock(std::uint32_t size) { return Block(MemAlloc(size, 1)); }

// A slot image whose data and trailer name the chunk.
std::vector<std::byte> chunkImage(std::uint64_t firstLba) {
    std::vector<std::byte> image(kRingSlotSize);
    writeLe<std::uint64_t>(image, 0, firstLba * 3 + 1);
    writeLe<std::uint64_t>(image, kRingChunkBytes - 8, firstLba * 5 + 2);
    SetRingSlotTrailer(image, firstLba, 1);
    return image;
}

std::uint64_t takenLba(const Block& block) {
    ByteView b(static_cast<const std::byte*>(block.get()), MemBlockSize(block.get()));
    return leAt<std::uint64_t>(b, kRingSlotLbaOffset);
}

}  // namespace

TEST(ReadRingTest, ChunksComeOutInTheOrderTheyWentIn) {
    CReadRing ring;
    ring.Alloc();
    Block block = newBlock(kRingSlotSize);
    ASSERT_TRUE(ring.Put(chunkImage(0)));
    ASSERT_TRUE(ring.Put(chunkImage(16384)));
    EXPECT_EQ(ring.RingFillIndex(), 1u);
    ASSERT_TRUE(ring.Take(block.get()));
    EXPECT_EQ(takenLba(block), 0u);
    ASSERT_TRUE(ring.Take(block.get()));
    EXPECT_EQ(takenLba(block), 16384u);
    // Empty again: neither index moves, so the third chunk lands in the slot of the second.
    EXPECT_EQ(ring.RingTakeIndex(), 1u);
    ASSERT_TRUE(ring.Put(chunkImage(32768)));
    EXPECT_EQ(ring.RingFillIndex(), 1u);
    ASSERT_TRUE(ring.Take(block.get()));
    ByteView b(static_cast<const std::byte*>(block.get()), kRingSlotSize);
    EXPECT_EQ(leAt<std::uint64_t>(b, kRingSlotLbaOffset), 32768u);
    EXPECT_EQ(leAt<std::uint32_t>(b, kRingSlotResultOffset), 1u);
    EXPECT_EQ(leAt<std::uint64_t>(b, 0), 32768u * 3 + 1);
    EXPECT_EQ(leAt<std::uint64_t>(b, kRingChunkBytes - 8), 32768u * 5 + 2);
    EXPECT_EQ(ring.RingFilledCount(), 0u);
}

TEST(ReadRingTest, AFullRingRefusesUntilOneIsTaken) {
    CReadRing ring;
    ring.Alloc();
    for (std::uint64_t i = 0; i < kRingSlotCount; ++i)
        ASSERT_TRUE(ring.Put(chunkImage(i * 16384)));
    EXPECT_EQ(ring.RingFilledCount(), 8u);
    EXPECT_EQ(ring.RingFillIndex(), 7u);
    EXPECT_FALSE(ring.Put(chunkImage(999)));
    EXPECT_EQ(ring.RingFilledCount(), 8u);
    EXPECT_EQ(ring.RingFillIndex(), 7u);

    Block block = newBlock(kRingSlotSize);
    ASSERT_TRUE(ring.Take(block.get()));
    EXPECT_EQ(takenLba(block), 0u);
    ASSERT_TRUE(ring.Put(chunkImage(8 * 16384)));
    EXPECT_EQ(ring.RingFillIndex(), 0u) << "wrapped into the slot just taken";
    for (std::uint64_t i = 1; i <= 8; ++i) {
        ASSERT_TRUE(ring.Take(block.get()));
        EXPECT_EQ(takenLba(block), i * 16384);
    }
}

TEST(ReadRingTest, NothingToTakeLeavesTheBlockAlone) {
    CReadRing ring;
    Block block = newBlock(64);
    static_cast<std::uint8_t*>(block.get())[0] = 0x5A;
    EXPECT_FALSE(ring.Take(block.get())) << "no ring yet";
    EXPECT_FALSE(ring.Put(chunkImage(0))) << "no ring yet";
    ring.Alloc();
    EXPECT_FALSE(ring.Take(block.get()));
    EXPECT_EQ(static_cast<std::uint8_t*>(block.get())[0], 0x5A);
}

TEST(ReadRingTest, ASmallBlockGetsTheStartOfTheSlotAndTheSlotIsStillTaken) {
    testing_support::RecordingReportSink sink;
    ResetMemReportsForTests();
    CReadRing ring;
    ring.Alloc();
    ASSERT_TRUE(ring.Put(chunkImage(7)));
    ASSERT_TRUE(ring.Put(chunkImage(8)));
    Block small = newBlock(4 << 20);
    ASSERT_TRUE(ring.Take(small.get()));
    EXPECT_EQ(leAt<std::uint64_t>(ByteView(static_cast<const std::byte*>(small.get()), 8), 0), 7u * 3 + 1);
    EXPECT_EQ(ring.RingFilledCount(), 1u);
    ASSERT_TRUE(ring.Take(small.get()));
    auto cuts = sink.eventsWithCode(kMemOperErr);
    ASSERT_EQ(cuts.size(), 1u) << "reported once for the site";
    EXPECT_NE(cuts[0].text.find("62"), std::string::npos) << cuts[0].text;
    EXPECT_EQ(ring.RingFilledCount(), 0u);
}

TEST(ReadRingTest, ReleaseWaitsForAReaderThatCouldNotOpenItsDevice) {
    CReadRing ring;
    ring.Alloc();
    std::thread reader([&ring] {
        ReaderDoneScope done(ring);
        CPartInfo record;
        record.openPath = "/nonexistent/device";
        CDiskHandle handle;
        if (!OpenPartImage(record, handle))
            return;
        ADD_FAILURE() << "opened a device that does not exist";
    });
    ring.Release();  // returns only once the reader said it finished
    EXPECT_EQ(ring.ReaderDone(), 1u);
    EXPECT_FALSE(ring.Exists());
    reader.join();

    ring.Alloc();
    EXPECT_EQ(ring.ReaderDone(), 0u) << "a new ring waits for a new reader";
    EXPECT_TRUE(ring.Exists());
}

// The scan's own reader writes into the slot it is handed and its handler
// reads the chunk where it lies: the same slots, order and counts as with
// the copies, and a chunk being examined is never handed out for writing.
TEST(ReadRingTest, SlotsHandedOutInPlaceFollowTheRingsOrder) {
    CReadRing ring;
    EXPECT_TRUE(ring.BeginPut().empty()) << "no ring yet";
    ring.Alloc();
    auto putInPlace = [&](std::uint64_t lba) {
        MutableByteView slot = ring.BeginPut();
        if (slot.empty())
            return false;
        const std::vector<std::byte> image = chunkImage(lba);
        std::copy(image.begin(), image.end(), slot.begin());
        ring.CommitPut();
        return true;
    };
    ASSERT_TRUE(putInPlace(0));
    ASSERT_TRUE(putInPlace(16384));
    ByteView first = ring.BeginTake();
    ASSERT_EQ(first.size(), kRingSlotSize);
    EXPECT_EQ(leAt<std::uint64_t>(first, kRingSlotLbaOffset), 0u);
    // Six more fill the ring: the slot still being examined counts as full.
    for (std::uint64_t k = 2; k < 8; ++k)
        ASSERT_TRUE(putInPlace(k * 16384));
    EXPECT_TRUE(ring.BeginPut().empty());
    EXPECT_EQ(leAt<std::uint64_t>(first, kRingSlotLbaOffset), 0u) << "untouched while examined";
    ring.EndTake();
    EXPECT_EQ(ring.RingFilledCount(), 7u);
    // The copying take and the in-place one share the order.
    Block block = newBlock(kRingSlotSize);
    ASSERT_TRUE(ring.Take(block.get()));
    EXPECT_EQ(takenLba(block), 16384u);
    for (std::uint64_t k = 2; k < 8; ++k) {
        ByteView slot = ring.BeginTake();
        ASSERT_FALSE(slot.empty());
        EXPECT_EQ(leAt<std::uint64_t>(slot, kRingSlotLbaOffset), k * 16384);
        EXPECT_EQ(leAt<std::uint64_t>(slot, 0), k * 16384 * 3 + 1);
        ring.EndTake();
    }
    EXPECT_TRUE(ring.BeginTake().empty());
    // Run empty: the next chunk goes to the slot just examined, as with Put.
    const std::uint32_t last = ring.RingTakeIndex();
    ASSERT_TRUE(putInPlace(1u << 20));
    EXPECT_EQ(ring.RingFillIndex(), last);
    ASSERT_TRUE(ring.Take(block.get()));
    EXPECT_EQ(takenLba(block), 1u << 20);

    // The handler empties the ring while the reader still writes the slot
    // after the one examined: the next take finds that chunk.
    ASSERT_TRUE(putInPlace(2u << 20));
    ASSERT_FALSE(ring.BeginTake().empty());
    MutableByteView writing = ring.BeginPut();
    ASSERT_FALSE(writing.empty());
    ring.EndTake();
    EXPECT_EQ(ring.RingFilledCount(), 0u);
    const std::vector<std::byte> image = chunkImage(3u << 20);
    std::copy(image.begin(), image.end(), writing.begin());
    ring.CommitPut();
    ByteView next = ring.BeginTake();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(leAt<std::uint64_t>(next, kRingSlotLbaOffset), 3u << 20);
    EXPECT_EQ(ring.RingFillIndex(), ring.RingTakeIndex());
    ring.EndTake();
}
