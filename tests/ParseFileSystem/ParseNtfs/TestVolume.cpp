/*
 * Builds a small NTFS volume through VolumeBuilder and keeps, in TestVolume's fields, what the
 * tests expect to read back from it. It writes system records 0, 1 and 3-6, records 7-40 with
 * nothing but their numbers, a folder and files at 64-69, and data clusters handed out after $MFT
 * and its mirror. write saves the image to a temporary file.
 */
#include "TestVolume.h"

#include <unistd.h>

#include <filesystem>

namespace ntfs_test {
namespace {

// The byte changes with each position and shifts again every 512 bytes, so data read from a wrong
// cluster or offset does not match.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

// Without given extents, one extent at cluster 16 holds 80 KiB of records, rounded up to whole
// clusters: 4096-byte clusters give (81920 + 4095) / 4096 = 20, and 512-byte clusters give 160.
std::vector<VolumeBuilder::Extent> defaultExtents(const TestVolumeOptions& o) {
    if (!o.mftExtents.empty())
        return o.mftExtents;
    std::uint64_t clusterBytes = std::uint64_t{o.boot.sectorsPerCluster} * o.boot.bytesPerSector;
    return {{16, (80 * 1024 + clusterBytes - 1) / clusterBytes}};
}

}  // namespace

TestVolume::TestVolume(const TestVolumeOptions& o) : builder(o.boot, o.partStartLba, defaultExtents(o)) {
    VolumeBuilder& v = builder;
    const std::uint64_t cb = v.clusterBytes();
    const std::uint64_t t1 = fileTime(2023, 5, 6, 7, 8, 9), t2 = fileTime(2024, 1, 2, 3, 4, 5);

    // Data clusters start well past the $MFT and its mirror.
    std::uint64_t next = 0;
    // Data starts 4 clusters past the end of the furthest $MFT extent or the mirror cluster,
    // whichever lies later.
    for (auto [first, count] : defaultExtents(o))
        next = std::max(next, first + count);
    next = std::max<std::uint64_t>(next, o.boot.mftMirrCluster + 1) + 4;
    // Leaves one unused cluster after each allocation: with next at 40, take(2) returns 40 and
    // moves next to 43.
    auto take = [&](std::uint64_t clusters) {
        std::uint64_t c = next;
        next += clusters + 1;
        return c;
    };

    Bytes mftRuns = v.mftRunList();
    std::uint64_t mftBytes = std::uint64_t{v.recordCapacity()} * 1024;
    v.setRecord(0, RecordBuilder(0, 1).standardInfo(t1, t1).fileName(5, u"$MFT", 3)
                       .nonResidentData(mftRuns, mftBytes, mftBytes).build());
    // The mirror holds 4096 bytes, the first four records, rounded up to clusters: 1 cluster of
    // 4096 bytes, or 8 of 512.
    std::uint64_t mirrClusters = (4096 + cb - 1) / cb;
    v.setRecord(1, RecordBuilder(1, 1).standardInfo(t1, t1).fileName(5, u"$MFTMirr", 3)
                       .nonResidentData(runList({{mirrClusters, static_cast<std::int64_t>(o.boot.mftMirrCluster)}}),
                                        4096, mirrClusters * cb).build());
    v.setRecord(3, RecordBuilder(3, 1).standardInfo(t1, t1).fileName(5, u"$Volume", 3).volumeName(o.label).build());
    v.setRecord(4, RecordBuilder(4, 1).standardInfo(t1, t1).fileName(5, u"$AttrDef", 3).residentData(Bytes(16, 1)).build());
    v.setRecord(5, RecordBuilder(5, 3).standardInfo(t1, t1).fileName(5, u".", 3).build());

    // $Bitmap: clusters 0-99 in use, and 3 more bits.
    Bytes bitmap(64, 0);
    for (int i = 0; i < 12; ++i)
        bitmap[i] = 0xFF;
    bitmap[12] = 0x0F;
    bitmap[40] = 0x07;
    bitmapSetBits = 12 * 8 + 4 + 3;
    std::uint64_t bitmapCluster = take(1);
    v.writeClusters(bitmapCluster, bitmap);
    bitmapLba = v.clusterLba(bitmapCluster);
    // With emptyBitmap its data size is 0, though one cluster is still allocated.
    v.setRecord(6, RecordBuilder(6, 1).standardInfo(t1, t1).fileName(5, u"$Bitmap", 3)
                       .nonResidentData(runList({{1, static_cast<std::int64_t>(bitmapCluster)}}),
                                        o.emptyBitmap ? 0 : bitmap.size(), cb).build());
    // Records 7-40 carry only their numbers, as unused system records do.
    for (std::uint32_t n = 7; n <= 40; ++n)
        v.setRecord(n, RecordBuilder(n, 1).build());

    v.setRecord(64, RecordBuilder(64, 3).standardInfo(t1, t2).fileName(5, u"docs", 1).build());

    // /docs/a.bin: two extents around a sparse hole, the size ending inside the last.
    std::uint64_t c1 = take(2), c2 = take(3);
    fragmented = pattern(2 * cb, 1);
    Bytes tail = pattern(3 * cb, 9);
    v.writeClusters(c1, fragmented);
    fragmentedLba = v.clusterLba(c1);
    v.writeClusters(c2, tail);
    // The content is 2 clusters of data, 2 zeroed clusters for the hole, and 3 clusters of tail,
    // cut by half a cluster: 6.5 clusters, 26624 bytes at 4096 per cluster.
    fragmented.resize(fragmented.size() + 2 * cb, 0);  // the hole
    fragmented.insert(fragmented.end(), tail.begin(), tail.end());
    fragmented.resize(fragmented.size() - cb / 2);
    // Two names in the folder 64, "A~1.BIN" and "a.bin". The second run, of offset 0, is the hole,
    // and the third run's offset is relative to c1. 7 clusters are allocated.
    v.setRecord(65, RecordBuilder(65, 1).standardInfo(t1, t2).fileName(64, u"A~1.BIN", 2).fileName(64, u"a.bin", 1)
                        .nonResidentData(runList({{2, static_cast<std::int64_t>(c1)}, {2, 0},
                                                  {3, static_cast<std::int64_t>(c2 - c1)}}),
                                         fragmented.size(), 7 * cb).build());

    resident = pattern(300, 3);
    v.setRecord(66, RecordBuilder(66, 1).standardInfo(t1, t2).fileName(5, u"small.txt", 3).residentData(resident).build());

    std::uint64_t c3 = take(1);
    deleted = pattern(cb - 100, 5);
    v.writeClusters(c3, deleted);
    // Flag 0 makes it a deleted file; its data, 100 bytes short of a cluster, is still on disk.
    v.setRecord(67, RecordBuilder(67, 0).standardInfo(t1, t2).fileName(5, u"old.jpg", 1)
                        .nonResidentData(runList({{1, static_cast<std::int64_t>(c3)}}), deleted.size(), cb).build());

    v.setRecord(68, RecordBuilder(68, 2).standardInfo(t1, t2).fileName(5, u"gone", 1).build());
    // Flag 2 on 68 and 0 on 69 give a deleted folder holding a deleted file.
    v.setRecord(69, RecordBuilder(69, 0).standardInfo(t1, t2).fileName(68, u"x.txt", 1).residentData(Bytes(5, 'x')).build());
    lastRecord = 69;
}

std::string TestVolume::write(const std::string& name) const {
    // The process id in the name keeps test processes that run at the same time from writing to
    // one file.
    auto path = std::filesystem::temp_directory_path() / ("ntfs_test_" + std::to_string(::getpid()) + "_" + name);
    return builder.writeTo(path.string());
}

}  // namespace ntfs_test
