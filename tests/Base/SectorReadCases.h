// The table of ReadSectors cases that every kind of target (image file, loop
// devices of 512- and 4096-byte blocks) must answer alike. The target holds
// kCaseImageSectors sectors, each stamped with its own LBA.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "tests/support/FakeBlockDevices.h"

namespace sector_cases {

constexpr std::uint64_t kCaseImageSectors = 20000;  // 2500 blocks of 4096 bytes
constexpr std::uint64_t kLastLba = kCaseImageSectors - 1;

struct ReadCase {
    const char* name;
    std::uint64_t start;
    std::uint32_t count;
    bool ok;                    // false also for a short read at the end
    std::uint64_t sectorsRead;  // stamped sectors expected at the buffer's start, and reported as read
    bool countsAsChunk;         // under ScanChunkReads rather than OtherReads
    bool counted;               // a refused start changes no counter
};

inline const std::vector<ReadCase>& Cases() {
    static const std::vector<ReadCase> cases = {
        {"first sector", 0, 1, true, 1, false, true},
        {"odd start over several pieces", 777, 5000, true, 5000, false, true},
        {"start at the last LBA", kLastLba, 1, true, 1, false, true},
        // Cut at the end: the sectors there are, then a short read.
        {"start at the last LBA asking for more", kLastLba, 8, false, 1, false, true},
        {"across the last LBA", kLastLba - 9, 20, false, 10, false, true},
        {"start just past the last LBA", kCaseImageSectors, 1, false, 0, false, false},
        {"start far past the last LBA", 1ull << 40, 4, false, 0, false, false},
        {"one scan chunk", 0, 16384, true, 16384, true, true},
        {"16385 cut to a chunk by the end", kCaseImageSectors - 16384, 16385, false, 16384, true, true},
        {"16385 sectors in the middle", 100, 16385, true, 16385, false, true},
        {"no sectors", 5, 0, true, 0, false, true},
    };
    return cases;
}

// Reads the case into a buffer full of 0xEE with one spare sector behind it
// and checks the answer, the stamps, the zeros and the counters.
inline void CheckCase(const CDiskHandle& handle, const ReadCase& c) {
    SCOPED_TRACE(c.name);
    const std::size_t bytes = static_cast<std::size_t>(c.count) * 512;
    std::vector<std::byte> buffer(bytes + 512, std::byte{0xEE});
    const std::uint32_t chunks = ScanChunkReads, chunkFails = ScanChunkReadFails;
    const std::uint32_t others = OtherReads, otherFails = OtherReadFails;

    SectorRead read;
    EXPECT_EQ(ReadSectors(handle, std::span(buffer).first(bytes), c.start, c.count, read), c.ok);
    EXPECT_EQ(read.realBytes, c.sectorsRead * 512);
    EXPECT_EQ(read.error, c.ok ? 0u : std::uint32_t{kReadErrorEndOfFile});

    for (std::uint64_t i = 0; i < c.sectorsRead; ++i) {
        auto lba = testing_support::StampedLba(buffer, static_cast<std::size_t>(i * 512));
        ASSERT_TRUE(lba.has_value()) << "sector " << i;
        ASSERT_EQ(*lba, c.start + i);
    }
    for (std::size_t b = static_cast<std::size_t>(c.sectorsRead * 512); b < bytes; ++b)
        ASSERT_EQ(buffer[b], std::byte{0}) << "byte " << b << " should be zero";
    for (std::size_t b = bytes; b < buffer.size(); ++b)
        ASSERT_EQ(buffer[b], std::byte{0xEE}) << "written past the request";

    EXPECT_EQ(ScanChunkReads - chunks, c.counted && c.countsAsChunk ? 1u : 0u);
    EXPECT_EQ(OtherReads - others, c.counted && !c.countsAsChunk ? 1u : 0u);
    // Nothing failed: a short read at the end is no failed read.
    EXPECT_EQ(ScanChunkReadFails - chunkFails, 0u);
    EXPECT_EQ(OtherReadFails - otherFails, 0u);
}

}  // namespace sector_cases
