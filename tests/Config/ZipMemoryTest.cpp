/*
 * Exercises ReadZipMember on archives built in memory by cfgtest::zipArchive, and the zlib-style
 * file callbacks that serve a CZipMemoryFile block. The read helper wraps every lookup: it checks
 * that a failure leaves a null block, copies the bytes out, frees the block with MemFree and keeps
 * the reported size. Damaged archives are made by patching the same little-endian field in the
 * local header and in the central-directory entry, so both records still agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "Base/TaggedMemory.h"
#include "Base/ZipMemory.h"
#include "PackageFixture.h"

namespace {

std::span<const std::byte> bytesOf(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Overwrites four existing characters at at with v, low byte first: 0x12345678 becomes 78 56 34
// 12.
void putLe32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// Offsets of the first local header and of the first central-directory entry.
std::size_t centralEntry(const std::string& zip) { return zip.find("PK\x01\x02"); }

// size is kept on failure too, so the empty-member case can check it is 0.
struct ReadResult {
    bool ok;
    std::string bytes;
    std::uint64_t size;
};

ReadResult read(const std::string& zip, std::string_view name) {
    // A non-null sentinel and a size of 99 show that ReadZipMember sets both on every path.
    void* block = reinterpret_cast<void*>(1);
    std::uint64_t size = 99;
    bool ok = ReadZipMember(bytesOf(zip), name, block, size);
    // The bytes are copied out before the block is freed.
    ReadResult r{ok, ok ? std::string(static_cast<const char*>(block), size) : std::string(), size};
    if (!ok) {
        EXPECT_EQ(block, nullptr);
    }
    MemFree(ok ? block : nullptr);
    return r;
}

const std::string kText(5000, 'z');

TEST(ZipMemoryTest, ReadsMembersWithoutRegardToCase) {
    const std::string zip = cfgtest::zipArchive({{"dir/readme.txt", kText}, {"empty.txt", ""}});
    // An upper-case name finds the lower-case member.
    ReadResult r = read(zip, "DIR/README.TXT");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, kText);

    // A member with no bytes counts as not read, with size 0.
    r = read(zip, "empty.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.size, 0u);
    EXPECT_FALSE(read(zip, "missing.txt").ok);
    EXPECT_FALSE(read("not a zip archive at all", "dir/readme.txt").ok);
    // Dropping the last 10 bytes cuts into the end-of-central-directory record.
    EXPECT_FALSE(read(zip.substr(0, zip.size() - 10), "dir/readme.txt").ok) << "end record cut off";
}

TEST(ZipMemoryTest, DamagedMembersGiveNothing) {
    const std::string zip = cfgtest::zipArchive({{"a.txt", kText}});
    const std::size_t central = centralEntry(zip);
    ASSERT_NE(central, std::string::npos);

    // Claims 10 bytes more than the data holds: a short read is a failure,
    // not a block with a zero tail.
    std::string longer = zip;
    // Offset 22 of the local header and offset 24 of the central entry hold the uncompressed size
    // in the ZIP format.
    putLe32(longer, 22, kText.size() + 10);
    putLe32(longer, central + 24, kText.size() + 10);
    EXPECT_FALSE(read(longer, "a.txt").ok);

    // A wrong CRC.
    std::string crc = zip;
    // Offset 14 of the local header and offset 16 of the central entry hold the CRC-32.
    putLe32(crc, 14, 0x12345678);
    putLe32(crc, central + 16, 0x12345678);
    EXPECT_FALSE(read(crc, "a.txt").ok);

    // A crafted size is refused before any memory is taken.
    std::string huge = zip;
    // 0xFFFFFFF0 is just under 4 GiB, far beyond the 5000 bytes the archive holds.
    putLe32(huge, 22, 0xFFFFFFF0u);
    putLe32(huge, central + 24, 0xFFFFFFF0u);
    const std::uint64_t before = MemInUseBytes();
    EXPECT_FALSE(read(huge, "a.txt").ok);
    // An unchanged count shows nothing was allocated or kept.
    EXPECT_EQ(MemInUseBytes(), before);
}

TEST(ZipMemoryTest, CallbacksStayInsideTheBlock) {
    const std::string data = "0123456789";
    // A zero-length block and a block without data both fail to open, and the callbacks on the
    // latter answer -1.
    CZipMemoryFile empty{0, 0, reinterpret_cast<const std::byte*>(data.data())};
    EXPECT_EQ(ZipMemOpen(nullptr, &empty, 0), nullptr);
    CZipMemoryFile none{10, 0, nullptr};
    EXPECT_EQ(ZipMemOpen(nullptr, &none, 0), nullptr);
    EXPECT_EQ(ZipMemTell(nullptr, &none), static_cast<ZPOS64_T>(-1));
    EXPECT_EQ(ZipMemSeek(nullptr, &none, 0, ZLIB_FILEFUNC_SEEK_SET), -1);

    // The second field is a stale position of 7, which opening resets to 0.
    CZipMemoryFile file{data.size(), 7, reinterpret_cast<const std::byte*>(data.data())};
    void* stream = ZipMemOpen(nullptr, &file, 0);
    ASSERT_EQ(stream, &file);
    EXPECT_EQ(file.position, 0u);

    char buf[16] = {};
    EXPECT_EQ(ZipMemSeek(nullptr, stream, 6, ZLIB_FILEFUNC_SEEK_SET), 0);
    // From 6, a 16-byte read gets the 4 bytes left.
    EXPECT_EQ(ZipMemRead(nullptr, stream, buf, 16), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(ZipMemRead(nullptr, stream, buf, 16), 0u) << "at the end";
    EXPECT_EQ(ZipMemTell(nullptr, stream), 10u);

    // Each row runs after the one before, so the position column is cumulative: from 3, moving 4
    // forward gives 7, and every later refused seek keeps 7.
    const struct {
        ZPOS64_T offset;
        int origin;
        long result;
        std::uint64_t position;
    } seeks[] = {
        {10, ZLIB_FILEFUNC_SEEK_SET, 0, 10},   // the end itself is a position
        {11, ZLIB_FILEFUNC_SEEK_SET, -1, 10},  // past the end: refused, position kept
        {0, ZLIB_FILEFUNC_SEEK_END, 0, 10},
        {1, ZLIB_FILEFUNC_SEEK_END, -1, 10},
        {3, ZLIB_FILEFUNC_SEEK_SET, 0, 3},
        {4, ZLIB_FILEFUNC_SEEK_CUR, 0, 7},
        {~ZPOS64_T{0}, ZLIB_FILEFUNC_SEEK_CUR, -1, 7},  // would wrap around
        {0x100000000ull, ZLIB_FILEFUNC_SEEK_SET, -1, 7},
        {0, 9, -1, 7},
    };
    for (const auto& s : seeks) {
        EXPECT_EQ(ZipMemSeek(nullptr, stream, s.offset, s.origin), s.result) << s.offset << " " << s.origin;
        EXPECT_EQ(file.position, s.position) << s.offset << " " << s.origin;
    }

    // Writes are refused with 0 bytes written.
    EXPECT_EQ(ZipMemWrite(nullptr, stream, "xx", 2), 0u);
    EXPECT_EQ(data, "0123456789") << "the block is never written";
}

}  // namespace
