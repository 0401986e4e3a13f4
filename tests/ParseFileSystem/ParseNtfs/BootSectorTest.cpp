/*
 * Checks NTFS boot-sector recognition and geometry reading on sectors built by makeBootSector:
 * table-driven cases spoil or change one field of a sound sector and compare IsNtfsBootSector's
 * verdict, then ReadNtfsGeometry's values are checked across sector sizes and clusterToLba against
 * 64-bit overflow and a zero cluster size.
 */
#include <gtest/gtest.h>

#include <functional>

#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"

namespace {

using namespace ntfs_test;

ByteView view(const std::array<std::uint8_t, 512>& s) { return asBytes(s.data(), s.size()); }

TEST(NtfsBootSectorTest, EachFieldOfTheTestRejectsWhenWrong) {
    struct Case {
        const char* what;
        std::function<void(std::array<std::uint8_t, 512>&)> spoil;
    };
    const Case cases[] = {
        {"signature", [](auto& s) { s[0x1FF] = 0; }},
        {"jump", [](auto& s) { s[0] = 0; s[2] = 0; }},
        {"bytes per sector 256", [](auto& s) { putLe(&s[0x0B], 256, 2); }},
        {"bytes per sector 8192", [](auto& s) { putLe(&s[0x0B], 8192, 2); }},
        {"sectors per cluster 3", [](auto& s) { s[0x0D] = 3; }},
        {"sectors per cluster 0", [](auto& s) { s[0x0D] = 0; }},
        {"media", [](auto& s) { s[0x15] = 0xF0; }},
        {"4096-byte records", [](auto& s) { s[0x40] = 0xF4; }},
        {"oem", [](auto& s) { s[3] = 'X'; }},
    };
    // The unspoilt sector must pass first, so each refusal below can only come from its own
    // spoiled field.
    auto good = makeBootSector({});
    EXPECT_TRUE(ntfs::IsNtfsBootSector(view(good)));
    for (const Case& c : cases) {
        // A fresh copy per case keeps spoils from piling up.
        auto s = good;
        c.spoil(s);
        EXPECT_FALSE(ntfs::IsNtfsBootSector(view(s))) << c.what;
    }
    // Either jump byte or either geometry value is enough.
    auto s = good;
    s[0] = 0;
    putLe(&s[0x18], 32, 2);
    EXPECT_TRUE(ntfs::IsNtfsBootSector(view(s)));
    // The signature byte at 0x1FF is index 511, just past a 511-byte view, so the short view is
    // refused.
    EXPECT_FALSE(ntfs::IsNtfsBootSector(ByteView(view(good).data(), 511)));
}

// mkntfs on an image file writes geometry 0/0: the volume is taken when its
// layout is sound, and a sector without the classic geometry whose layout
// does not fit itself is refused.
TEST(NtfsBootSectorTest, WithoutTheClassicGeometryTheLayoutMustBeSound) {
    struct Case {
        const char* what;
        std::uint16_t sectorsPerTrack, heads;
        std::function<void(std::array<std::uint8_t, 512>&)> change;
        bool ok;
    };
    // put8 builds a change that writes an 8-byte little-endian value; per the case names, 0x28
    // holds the total, 0x30 the $MFT cluster and 0x38 the $MFTMirr cluster.
    auto put8 = [](std::size_t off, std::uint64_t v) { return [=](auto& s) { putLe(&s[off], v, 8); }; };
    const Case cases[] = {
        {"63/255", 63, 255, [](auto&) {}, true},
        {"0/0, as mkntfs writes on a file", 0, 0, [](auto&) {}, true},
        {"32/64", 32, 64, [](auto&) {}, true},
        {"0/0, no total", 0, 0, put8(0x28, 0), false},
        {"0/0, $MFT past the end", 0, 0, put8(0x30, 0x10000), false},
        {"0/0, $MFTMirr past the end", 0, 0, put8(0x38, 0xFFFFFFFFFFFFull), false},
        {"0/0, $MFT at cluster 0", 0, 0, put8(0x30, 0), false},
        {"0/0, $MFT and $MFTMirr together", 0, 0, put8(0x38, 4), false},
        {"63/255, $MFT past the end", 63, 255, put8(0x30, 0x10000), true},  // as before: the $MFT check decides
    };
    for (const Case& c : cases) {
        auto s = makeBootSector({});
        // Geometry is written before the case's change, so every case sets both values rather than
        // relying on the builder's default.
        putLe(&s[0x18], c.sectorsPerTrack, 2);
        putLe(&s[0x1A], c.heads, 2);
        c.change(s);
        EXPECT_EQ(ntfs::IsNtfsBootSector(view(s)), c.ok) << c.what;
    }
}

TEST(NtfsBootSectorTest, RecordSizeInClustersIsAcceptedOnlyFor1024Bytes) {
    struct Case {
        std::uint16_t bps;
        std::uint8_t spc, perRecord;
        bool ok;
    };
    // The byte at 0x40 counts clusters per record when positive, so only a cluster size times it
    // equal to 1024 passes: 512×1×2, 512×2×1, 1024×1×1; 0xF4 is the negative form for 4096 bytes.
    const Case cases[] = {
        {512, 1, 0x02, true},   // 512-byte clusters, as formatted
        {512, 2, 0x01, true},   // 1024-byte clusters
        {1024, 1, 0x01, true},
        {512, 1, 0x01, false},  // 512-byte records
        {512, 8, 0x01, false},  // 4096-byte records
        {512, 8, 0xF4, false},
    };
    for (const Case& c : cases) {
        BootParams p;
        p.bytesPerSector = c.bps;
        p.sectorsPerCluster = c.spc;
        auto s = makeBootSector(p);
        s[0x40] = c.perRecord;
        EXPECT_EQ(ntfs::IsNtfsBootSector(view(s)), c.ok) << c.bps << " " << int{c.spc} << " " << int{c.perRecord};
    }
}

TEST(NtfsBootSectorTest, GeometryCountsIn512ByteSectorsWhateverTheSectorSize) {
    for (std::uint16_t bps : {512, 1024, 2048, 4096}) {
        BootParams p;
        p.bytesPerSector = bps;
        p.sectorsPerCluster = 2;
        p.totalSectors = 1000;
        p.mftCluster = 7;
        auto g = ntfs::ReadNtfsGeometry(view(makeBootSector(p)));
        ASSERT_TRUE(g) << bps;
        // Values come back in 512-byte units: at 4096 bytes per sector, 2 sectors per cluster
        // become 16, 1000 sectors become 8000, and $MFT cluster 7 lies at 63 + 7×16 = 175.
        EXPECT_EQ(g->sectorsPerCluster, 2u * bps / 512) << bps;
        EXPECT_EQ(g->totalSectors, 1000u * bps / 512) << bps;
        EXPECT_EQ(g->clusterBytes(), 2u * bps) << bps;
        EXPECT_EQ(ntfs::clusterToLba(63, g->mftCluster, g->sectorsPerCluster), 63 + 7u * 2 * bps / 512) << bps;
    }
}

TEST(NtfsBootSectorTest, ClusterBeyond64BitsHasNoLba) {
    // ~0/8 clusters of 8 sectors is 2^64 − 8, so adding 100 overflows; a zero cluster size also
    // gives no LBA, while 100 + 3×8 = 124.
    EXPECT_FALSE(ntfs::clusterToLba(100, ~std::uint64_t{0} / 8, 8));
    EXPECT_FALSE(ntfs::clusterToLba(0, 1, 0));
    EXPECT_EQ(ntfs::clusterToLba(100, 3, 8), 124u);
}

}  // namespace
