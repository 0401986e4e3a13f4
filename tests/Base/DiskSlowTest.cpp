// The reading road at full scale and full time: the real 8-second wait for a
// device that does not answer, and a 2 GiB image streamed through the read
// ring by a reader thread to a hashing handler.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "Base/DiskHandle.h"
#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "Platform/StatusWord.h"
#include "tests/Base/DiskTestFiles.h"
#include "tests/support/FakeBlockDevices.h"

using namespace std::chrono_literals;

namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so 0x3a gives "3a". Lowercase is
// needed because the result is compared as text with sha256sum's output.
std::string toHex(const unsigned char* digest, unsigned length) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Keeps the first 64 characters of the tool's first output line, which are the hex digest before
// the file name. If the command cannot start or prints nothing, the result is empty and the digest
// comparison fails.
std::string sha256sumOf(const std::string& path) {
    std::string out;
    if (FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char buf[128];
        if (std::fgets(buf, sizeof buf, p))
            out = buf;
        ::pclose(p);
    }
    return out.substr(0, 64);
}

// The scan's reader in small: chunk by chunk into the ring, sleeping while it
// is full, stopping when told to. Raises ReaderDone on every way out.
void streamIntoRing(const CPartInfo& record, platform::StatusWord& status) {
    // Made before the open so that an early return still marks the reader done. Without that, the
    // consumer's loop could only stop at its ten-minute deadline.
    ReaderDoneScope done;
    CDiskHandle handle;
    if (!OpenPartImage(record, handle))
        return;
    // One slot is reused for every chunk. The sectors go into the first kRingChunkBytes, and
    // SetRingSlotTrailer stamps the chunk's LBA and a 1 or 0 result, which the consumer reads back
    // at kRingSlotLbaOffset and kRingSlotResultOffset.
    std::unique_ptr<void, MemBlockDeleter> slot(MemAlloc(kRingSlotSize, 1));
    MutableByteView bytes(static_cast<std::byte*>(slot.get()), kRingSlotSize);
    // Checking status on each chunk lets a stop end the read between chunks instead of after the
    // whole image.
    for (std::uint64_t lba = 0; lba <= handle.lastLba && status == platform::kStatusRunning;
         lba += kScanChunkSectors) {
        bool ok = ReadSectors(handle, bytes.first(kRingChunkBytes), lba, kScanChunkSectors);
        SetRingSlotTrailer(bytes, lba, ok ? 1 : 0);
        // A full ring makes PutReadRingBlock return false. The block is retried every millisecond,
        // but a stop abandons it so the reader never waits forever on a consumer that has quit.
        while (!PutReadRingBlock(bytes) && status == platform::kStatusRunning)
            std::this_thread::sleep_for(1ms);
    }
    CloseDisk(handle);
    platform::moveStatus(status, platform::kStatusRunning, platform::kStatusFinished);
}

}  // namespace

TEST(DiskSlowTest, ADeviceThatNeverAnswersFailsAfterTheFullWaitWithoutALateWrite) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("dead0", testing_support::LbaStampedImage(4096));
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("dead0", handle));
    // Confirms that no other test left a shorter timeout, so the measured wait is the default one.
    ASSERT_EQ(ReadPieceTimeout(), kDefaultReadPieceTimeout);
    disk->hold();
    // Filled with 0xEE so the final check can tell two things: the failed read cleared the buffer
    // to zeros, and the device's late completion did not write into it afterwards.
    std::vector<std::byte> buf(2048 * 512, std::byte{0xEE});
    const auto started = std::chrono::steady_clock::now();
    SectorRead read;
    EXPECT_FALSE(ReadSectors(handle, buf, 0, 2048, read));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound allows 0.5 s of timer slack below the 8-second wait. The upper bound catches
    // a read that hangs instead of giving up.
    EXPECT_GE(waited, 7500ms) << "gave up before the device had its 8 seconds";
    EXPECT_LT(waited, 30s);
    EXPECT_EQ(read.error, kReadErrorIncomplete);
    disk->release();
    // After release, the one held read completes. The extra 50 ms gives any late copy time to land
    // before the buffer is checked.
    ASSERT_TRUE(disk->waitForCompletedReads(1, 10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::byte b) { return b == std::byte{0}; }));
    CloseDisk(handle);
}

TEST(DiskSlowTest, ASparseTwoGigabyteImageStreamsThroughTheRingIntact) {
    disk_test::TempDir dir;
    const std::string image = dir.file("sparse.img");
    // 2ull << 30 = 2147483648 bytes, which is 4194304 sectors of 512 bytes.
    const std::uint64_t size = 2ull << 30;
    {
        // Holes, with islands of data in odd places: chunk edges, the very end.
        std::ofstream out(image, std::ios::binary);
        // The fixed seed gives the same 3 MiB island on every run.
        std::mt19937_64 random(42);
        std::vector<char> island(3 << 20);
        for (auto& c : island)
            c = static_cast<char>(random());
        // The islands start at 0, at 8 MiB - 4096 (straddling the 8 MiB mark), at 777 MiB, and at
        // size - 3 MiB, so the last island ends exactly at the file's end. Everything between them
        // is left as holes by seekp.
        for (std::uint64_t at : {std::uint64_t{0}, (std::uint64_t{8} << 20) - 4096, std::uint64_t{777} << 20, size - island.size()}) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(island.data(), static_cast<std::streamsize>(island.size()));
        }
    }
    // The file reaches exactly 2 GiB only because the last island ends at size.
    ASSERT_EQ(std::filesystem::file_size(image), size);

    CPartInfo record;
    record.openPath = image;
    record.sectorCount = size / 512;
    platform::StatusWord status{platform::kStatusRunning};
    AllocReadRing();
    std::thread reader(streamIntoRing, std::cref(record), std::ref(status));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_TRUE(EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr));
    std::unique_ptr<void, MemBlockDeleter> block(MemAlloc(kRingSlotSize, 1));
    // Views the same memory as block, so each taken slot's trailer can be read in place.
    ByteView taken(static_cast<const std::byte*>(block.get()), kRingSlotSize);
    std::uint64_t nextLba = 0, failedChunks = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10min;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!TakeReadRingBlock(block.get())) {
            // An empty take ends the loop only when the reader is done and no filled slot remains.
            // Blocks put just before ReaderDone was raised are still drained.
            if (ReadRing().ReaderDone() && ReadRing().RingFilledCount() == 0)
                break;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        // Chunks must arrive in order with no gap or repeat, each one kScanChunkSectors past the
        // last.
        ASSERT_EQ(leAt<std::uint64_t>(taken, kRingSlotLbaOffset), nextLba) << "chunks out of order";
        failedChunks += leAt<std::uint32_t>(taken, kRingSlotResultOffset) != 1;
        // Hashes at most the bytes left before the image's end, so a final chunk that reaches past
        // it cannot add bytes the file does not have.
        const std::uint64_t bytes = std::min<std::uint64_t>(kRingChunkBytes, size - nextLba * 512);
        EVP_DigestUpdate(sha.get(), block.get(), bytes);
        nextLba += kScanChunkSectors;
    }
    FreeReadRing();
    reader.join();

    EXPECT_EQ(failedChunks, 0u);
    // nextLba grows by a whole chunk per block, so this holds only if every chunk arrived and the
    // image splits into whole chunks.
    EXPECT_EQ(nextLba * 512, size);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    ASSERT_TRUE(EVP_DigestFinal_ex(sha.get(), digest, &length));
    EXPECT_EQ(toHex(digest, length), sha256sumOf(image));
}
