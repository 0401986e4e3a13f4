// The cluster geometry on fixture volumes, against independent readings:
// the NTFS $Bitmap as the sleuthkit's icat extracts it, and the FAT file
// starts of the manifest.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "Base/DiskHandle.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ClusterGeometry.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "tests/support/FixtureManifest.h"

namespace {

// Fixture folder set at build time.
const std::string kDir = FIXTURE_DIR;

// The tests skip, rather than fail, when images.tsv is missing.
bool haveImages() { return static_cast<bool>(std::ifstream(kDir + "/images.tsv")); }

// Runs a shell command and returns its standard output as raw bytes; a command that cannot start
// gives an empty result, and the exit status is ignored.
std::vector<std::uint8_t> commandOutput(const std::string& command) {
    std::vector<std::uint8_t> out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    std::uint8_t buf[4096];
    // Reads 4096-byte blocks until fread returns 0 at the end of the output.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.insert(out.end(), buf, buf + n);
    ::pclose(p);
    return out;
}

// Builds a record for a volume image from its first sector, then makes it cover the whole device
// in recovery mode 2. If the image cannot be opened the default record comes back, and the
// callers' fileSysType assertions stop the test.
CPartInfo volumeRecord(const std::string& image, bool ntfs) {
    CPartInfo part;
    CDiskHandle disk;
    if (!OpenDisk(image, disk))
        return part;
    std::vector<std::byte> boot(512);
    if (ReadSectors(disk, boot, 0, 1)) {
        if (ntfs)
            ntfs::MakeNtfsPartInfo(disk, boot, part, 0);
        else
            fat::MakeFatPartInfo(part, boot, disk, 0);
    }
    CloseDisk(disk);
    part.openPath = image;
    // The device is the partition itself, so its size equals the volume's.
    part.deviceKind = kDevPartition;
    part.deviceSectorCount = part.sectorCount;
    part.recoveryMode = 2;
    return part;
}

TEST(ClusterGeometryFixture, NtfsFreeRunsFollowTheVolumesBitmap) {
    if (!haveImages())
        GTEST_SKIP() << "no fixture images in " << kDir;
    const std::string image = kDir + "/ntfs-4k.img";
    // NTFS keeps $Bitmap in MFT record 6; the image path is single-quoted for the shell.
    const std::vector<std::uint8_t> bitmap = commandOutput("icat -f ntfs '" + image + "' 6");
    ASSERT_FALSE(bitmap.empty()) << "icat could not read $Bitmap";
    CPartInfo part = volumeRecord(image, true);
    ASSERT_EQ(part.fileSysType, kFsNtfs);
    ScanChunks().NewMap(part.deviceSectorCount);
    ScanChunks().SetRange(part);
    platform::StatusWord state{0};
    ASSERT_TRUE(InitClusterGeometry(part, state));

    // 8 sectors of 512 bytes make each 4096-byte cluster.
    const std::uint64_t spc = 8, clusterBytes = 4096;
    // Clusters past the end of either the bitmap or the volume are not compared.
    const std::uint64_t clusters = std::min<std::uint64_t>(bitmap.size() * 8, part.sectorCount / spc);
    // Bit c % 8 of byte c / 8, lowest bit first; clusters beyond the bitmap count as used.
    auto used = [&](std::uint64_t c) { return c >= bitmap.size() * 8 || ((bitmap[c / 8] >> (c % 8)) & 1); };

    // Free-run sizes from every cluster, aligned and not, for a few sizes.
    std::size_t mismatches = 0, shortened = 0;
    for (std::uint64_t c = 0; c < clusters; ++c)
        for (std::uint64_t offset : {0, 3})
            for (std::uint64_t size : {1ull, 4096ull, 5000ull, 65536ull, 1ull << 20}) {
                // Clusters the request spans: 5000 bytes need 2, and a start 3 sectors into a
                // cluster adds one, giving 3.
                std::uint64_t span = (size + clusterBytes - 1) / clusterBytes + (offset ? 1 : 0);
                std::uint64_t free = 0;
                // Counts free clusters from c, stopping at the span, at the bitmap's end or at the
                // first used one.
                while (free < span && c + free < bitmap.size() * 8 && !used(c + free))
                    ++free;
                const std::uint64_t expected = free * clusterBytes;
                std::uint64_t length = 0;
                const bool answer = FreeRunBytesAt(part, c * spc + offset, size, length);
                // The answer is true only for a free run that is non-zero and shorter than the
                // request, and the length must equal the run in every case: size 5000 with one
                // free cluster gives true and 4096, while size 1 with one free cluster gives false
                // and 4096.
                if (answer != (expected != 0 && expected < size) || length != expected)
                    ++mismatches;
                shortened += answer;
            }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(shortened, 0u) << "the volume has free runs shorter than some sizes";

    // The first cluster after the start in use: the clusters before it, or false.
    std::uint64_t c = 1;
    // Finds the first free cluster from 1 that is followed by a used one.
    while (c + 1 < clusters && !(!used(c) && used(c + 1)))
        ++c;
    ASSERT_LT(c + 1, clusters);
    std::uint64_t length = 0;
    // One free cluster before a used one gives 4096 bytes, shorter than the 3 clusters asked for.
    EXPECT_TRUE(FreeRunBytesAt(part, c * spc, 3 * clusterBytes, length));
    EXPECT_EQ(length, clusterBytes);
    // Starting on a used cluster gives no run.
    EXPECT_FALSE(FreeRunBytesAt(part, (c + 1) * spc, 3 * clusterBytes, length));
    EXPECT_EQ(length, 0u);

    // Chunks with a free cluster are the ones the cluster-bounded modes read.
    for (std::uint64_t chunk = 0; chunk < part.sectorCount; chunk += kScanChunkSize) {
        bool anyFree = false;
        // A chunk's clusters run from chunk / spc up to (chunk + C) / spc, capped at the last
        // compared cluster.
        for (std::uint64_t k = chunk / spc; k < std::min(clusters, (chunk + kScanChunkSize) / spc); ++k)
            anyFree = anyFree || !used(k);
        EXPECT_EQ(ChunkHasFreeCluster(part, chunk), anyFree) << chunk;
    }
    // Frees the shared map set up above.
    ScanChunks().Free();
}

TEST(ClusterGeometryFixture, FatFileStartsAreClusterAligned) {
    if (!haveImages())
        GTEST_SKIP() << "no fixture images in " << kDir;
    CPartInfo part = volumeRecord(kDir + "/fat16.img", false);
    ASSERT_EQ(part.fileSysType, kFsFat16);
    platform::StatusWord state{0};
    ASSERT_TRUE(InitClusterGeometry(part, state));
    std::size_t starts = 0;
    for (const auto& f : testing_support::readManifest(kDir + "/fat16.manifest.tsv")) {
        // Entries with no first LBA are skipped.
        if (f.firstLba == 0)
            continue;
        const std::uint64_t lba = f.firstLba;
        EXPECT_TRUE(IsClusterAlignedLba(part, lba, true)) << f.path;
        EXPECT_FALSE(IsClusterAlignedLba(part, lba + 1, true)) << f.path;  // 2 KiB clusters
        ++starts;
    }
    // More than 20 checked starts shows the manifest was read and matched.
    EXPECT_GT(starts, 20u);
    // The volume holds free clusters in its one chunk beyond the metadata.
    EXPECT_TRUE(ChunkHasFreeCluster(part, 0));
}

}  // namespace
