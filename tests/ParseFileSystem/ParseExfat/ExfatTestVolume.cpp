/*
 * Builds the bytes of small exFAT volumes and of their entry sets for the parser tests. The
 * TestVolume constructor lays out a boot sector, a FAT at sector 24 and a cluster heap aligned to
 * the cluster size. It marks clusters 2 to 4 (bitmap, up-case, root) used in both FAT and bitmap
 * and writes an empty root. Later clusters come from alloc, counting up from 5, and setRoot and
 * addDir place entries made by fileSet and rootHeader into them. sealBootRegions reads the boot
 * region as it stands, so it comes after any change to it. MemoryDisk serves a byte image from a
 * base LBA and can be made to fail at chosen sectors.
 */
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Base/Bytes.h"

namespace exfat_test {

using namespace exfat;

// Each pair of hex digits becomes one byte; an odd last digit is dropped, so "0a1" gives one byte
// 0x0a.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::byte>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes fileSet(const std::u16string& name, const SetSpec& s) {
    // 15 UTF-16 units fit in each name entry, with at least one entry: a 20-unit name needs (20 +
    // 14) / 15 = 2 entries, and an empty name gets 1.
    std::size_t names = std::max<std::size_t>(1, (name.size() + 14) / 15);
    Bytes out((2 + names) * 32, std::byte{0});
    MutableByteView b(out);
    b[0] = std::byte{s.deleted ? kTypeDeletedFile : kTypeFile};
    b[1] = static_cast<std::byte>(s.secondaryCount >= 0 ? s.secondaryCount : static_cast<int>(1 + names));
    writeLe<std::uint16_t>(b, 4, s.directory ? 0x10 : 0x20);
    // The same time and date go into all three timestamps (create, modify, access), time in the
    // low half of each.
    for (std::size_t off : {8, 12, 16}) {
        writeLe<std::uint16_t>(b, off, s.time);
        writeLe<std::uint16_t>(b, off + 2, s.date);
    }
    b[kCreate10msOffset] = std::byte{s.createTenMs};
    b[kModify10msOffset] = std::byte{s.modifyTenMs};
    b[32] = std::byte{s.deleted ? kTypeDeletedStream : kTypeStream};
    // 3 sets both AllocationPossible and NoFatChain; 1 leaves the cluster chain to be read from
    // the FAT.
    b[33] = std::byte{static_cast<std::uint8_t>(s.contiguous ? 3 : 1)};
    b[35] = static_cast<std::byte>(std::min<std::size_t>(name.size(), 255));
    // The stream's valid data length takes `length`; the data length at offset 24 defaults to it.
    writeLe<std::uint64_t>(b, 32 + 8, s.length);
    writeLe<std::uint32_t>(b, 32 + 20, s.cluster);
    writeLe<std::uint64_t>(b, 32 + 24, s.dataLength.value_or(s.length));
    for (std::size_t i = 0; i < names; ++i) {
        std::size_t e = (2 + i) * 32;
        b[e] = std::byte{s.deleted ? kTypeDeletedName : kTypeName};
        for (std::size_t c = 0; c < 15 && i * 15 + c < name.size(); ++c)
            writeLe<std::uint16_t>(b, e + 2 + 2 * c, name[i * 15 + c]);
    }
    // The checksum goes in last, since it covers every byte of the set except its own field at
    // bytes 2 and 3.
    writeLe<std::uint16_t>(b, 2, setChecksum(out));
    return out;
}

std::uint16_t setChecksum(const Bytes& set) {
    std::uint16_t sum = 0;
    // The set's own secondary count plus the file entry, clipped to the whole entries `set` holds:
    // a count of 3 in a 96-byte buffer gives min(4, 3) = 3 entries.
    const std::size_t count = std::min<std::size_t>(std::to_integer<std::size_t>(set[1]) + 1, set.size() / 32);
    for (std::size_t i = 0; i < count * 32; ++i) {
        if (i == 2 || i == 3)
            continue;
        // As the system made it: every entry in use.
        std::uint8_t v = std::to_integer<std::uint8_t>(set[i]);
        // Forcing each entry type's top bit makes a deleted set's type bytes sum as the in-use
        // ones did.
        if (i % 32 == 0)
            v |= 0x80;
        // A rotate right by one bit, then the byte added, in 16 bits.
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + v);
    }
    return sum;
}

Bytes rootHeader(const std::u16string& label, std::uint32_t bitmapCluster, std::uint32_t bitmapBytes) {
    Bytes out(96, std::byte{0});
    MutableByteView b(out);
    b[0] = std::byte{kTypeLabel};
    b[1] = static_cast<std::byte>(label.size());
    for (std::size_t i = 0; i < label.size(); ++i)
        writeLe<std::uint16_t>(b, 2 + 2 * i, label[i]);
    b[32] = std::byte{kTypeBitmap};
    writeLe<std::uint32_t>(b, 32 + 20, bitmapCluster);
    writeLe<std::uint64_t>(b, 32 + 24, bitmapBytes);
    b[64] = std::byte{kTypeUpcase};
    writeLe<std::uint32_t>(b, 64 + 20, TestVolume::kUpcaseCluster);
    writeLe<std::uint64_t>(b, 64 + 24, 512);
    return out;
}

// The whole buffer is zeroed first, so missing and failing sectors read as zeros. The good sectors
// are still copied, and the read counters grow even when the read fails.
bool MemoryDisk::readSectors(std::uint64_t lba, std::uint32_t count, std::byte* out) {
    ++readCount;
    sectorsRead += count;
    std::memset(out, 0, std::size_t{count} * 512);
    bool ok = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t s = lba + i;
        // The bound is only checked once s >= base_, so s - base_ cannot wrap around.
        if (s < base_ || (s - base_) >= bytes_.size() / 512 ||
            std::find(failLbas.begin(), failLbas.end(), s) != failLbas.end()) {
            ok = false;
            continue;
        }
        std::memcpy(out + std::size_t{i} * 512, bytes_.data() + (s - base_) * 512, 512);
    }
    return ok;
}

bool MemoryDisk::readListingUnread(std::uint64_t lba, std::uint32_t count, std::byte* out, UnreadSectors& unread) {
    unread.clear();
    // Only failLbas are listed, one sector each; sectors outside the image fail the read without
    // being listed.
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::find(failLbas.begin(), failLbas.end(), lba + i) != failLbas.end())
            unread.add(lba + i, 1);
    return readSectors(lba, count, out);
}

TestVolume::TestVolume(std::uint32_t shift, std::uint32_t count, std::uint64_t volumeStart) {
    const std::uint32_t fatOffset = 24;
    // 4 bytes per cluster plus the two reserved entries, rounded up to whole sectors: 200 clusters
    // give 808 bytes, which is 2 sectors.
    const std::uint32_t fatLength = static_cast<std::uint32_t>(((count + 2ull) * 4 + 511) / 512);
    const std::uint32_t spc = 1u << shift;
    // Rounded up to a whole cluster: with shift 3 the cluster is 8 sectors, so 24 + 2 = 26 becomes
    // 32.
    const std::uint32_t heapOffset = ((fatOffset + fatLength + spc - 1) / spc) * spc;
    // With 200 clusters of 8 sectors: 32 + 1600 = 1632 sectors.
    const std::uint64_t length = heapOffset + (std::uint64_t{count} << shift);
    image.assign(length * 512, std::byte{0});
    MutableByteView boot(image.data(), 512);
    boot[0] = std::byte{0xEB};
    boot[1] = std::byte{0x76};
    boot[2] = std::byte{0x90};
    std::memcpy(boot.data() + 3, "EXFAT   ", 8);
    writeLe<std::uint64_t>(boot, kVolumeLengthOffset, length);
    writeLe<std::uint32_t>(boot, kFatOffsetOffset, fatOffset);
    writeLe<std::uint32_t>(boot, kFatLengthOffset, fatLength);
    writeLe<std::uint32_t>(boot, kHeapOffsetOffset, heapOffset);
    writeLe<std::uint32_t>(boot, kClusterCountOffset, count);
    writeLe<std::uint32_t>(boot, kRootClusterOffset, kRootCluster);
    boot[kSectorShiftOffset] = std::byte{9};
    boot[kClusterShiftOffset] = static_cast<std::byte>(shift);
    boot[510] = std::byte{0x55};
    boot[511] = std::byte{0xAA};
    // at and setFat depend on this geometry, so it has to be set before them.
    geometry = ExfatGeometryOf(ByteView(image.data(), 512), volumeStart);
    setFat(0, 0xFFFFFFF8);
    setFat(1, 0xFFFFFFFF);
    // The system's own clusters are in use, as its bitmap says.
    MutableByteView bitmap(at(geometry.heapOffset), geometry.clusterBytes());
    for (std::uint32_t c : {kBitmapCluster, kUpcaseCluster, kRootCluster}) {
        setFat(c, 0xFFFFFFFF);
        bitmap[(c - 2) / 8] |= static_cast<std::byte>(1u << ((c - 2) % 8));
    }
    setRoot({});
}

void TestVolume::sealBootRegions() {
    // The checksum covers sectors 0 to 10 and fills sector 11 as 128 copies of the same 32-bit
    // value.
    const std::uint32_t sum = ExfatBootChecksum(ByteView(image.data(), std::size_t{kBootRegionSectors - 1} * 512));
    for (std::size_t i = 0; i < 512; i += 4)
        writeLe<std::uint32_t>(MutableByteView(at(kBootRegionSectors - 1), 512), i, sum);
    std::copy_n(image.begin(), std::size_t{kBootRegionSectors} * 512, image.begin() + kBackupBootRegionLba * 512);
}

// Clusters are handed out upward from next_ and never reused. Valid clusters run from 2 to
// clusterCount + 1, so next_ may reach clusterCount + 2 but not go past it; when it does, next_
// has already moved before the throw.
std::uint32_t TestVolume::alloc(std::uint32_t n) {
    std::uint32_t first = next_;
    next_ += n;
    if (next_ > geometry.clusterCount + 2)
        throw std::runtime_error("test volume full");
    MutableByteView bitmap(at(geometry.heapOffset), geometry.clusterBytes());
    for (std::uint32_t c = first; c < next_; ++c)
        bitmap[(c - 2) / 8] |= static_cast<std::byte>(1u << ((c - 2) % 8));
    return first;
}

void TestVolume::setFat(std::uint32_t cluster, std::uint32_t value) {
    writeLe<std::uint32_t>(MutableByteView(at(geometry.fatOffset), std::size_t{geometry.fatLength} * 512),
                           std::size_t{cluster} * 4, value);
}

void TestVolume::chain(const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i)
        setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
}

void TestVolume::writeClusters(const std::vector<std::uint32_t>& clusters, const Bytes& bytes) {
    std::size_t cb = geometry.clusterBytes();
    for (std::size_t i = 0; i < clusters.size() && i * cb < bytes.size(); ++i) {
        std::size_t n = std::min(cb, bytes.size() - i * cb);
        // Cluster c starts at sector heapOffset + (c - 2) * sectorsPerCluster; only the last
        // cluster may be partly written, and its remainder is left as it was.
        std::memcpy(at(geometry.heapOffset + (std::uint64_t{clusters[i]} - 2) * geometry.sectorsPerCluster()),
                    bytes.data() + i * cb, n);
    }
}

void TestVolume::writeContiguous(std::uint32_t first, const Bytes& bytes) {
    std::vector<std::uint32_t> clusters;
    // Enough consecutive clusters to hold the bytes; empty bytes write nothing.
    for (std::size_t i = 0; i * geometry.clusterBytes() < bytes.size(); ++i)
        clusters.push_back(first + static_cast<std::uint32_t>(i));
    writeClusters(clusters, bytes);
}

std::uint32_t TestVolume::dirClusters(const Bytes& entries) const {
    std::uint64_t cb = geometry.clusterBytes();
    // At least one cluster even for no entries: 192 bytes in 4096-byte clusters take 1.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (entries.size() + cb - 1) / cb));
}

void TestVolume::setRoot(const Bytes& entries, const std::u16string& label) {
    // One bitmap bit per cluster, rounded up to whole bytes: 200 clusters give 25 bytes.
    Bytes all = concat({rootHeader(label, kBitmapCluster, (geometry.clusterCount + 7) / 8), entries});
    std::vector<std::uint32_t> clusters{kRootCluster};
    // Any cluster beyond 4 comes from alloc, so it need not be next to cluster 4, and each call
    // allocates new ones.
    while (clusters.size() < dirClusters(all))
        clusters.push_back(alloc());
    chain(clusters);
    writeClusters(clusters, all);
}

std::uint32_t TestVolume::addDir(const Bytes& entries, bool fatChain) {
    std::uint32_t n = dirClusters(entries);
    std::uint32_t first = alloc(n);
    // Without fatChain the FAT entries of these clusters stay as they were, so the directory can
    // only be followed as one contiguous run.
    if (fatChain) {
        std::vector<std::uint32_t> clusters;
        for (std::uint32_t i = 0; i < n; ++i)
            clusters.push_back(first + i);
        chain(clusters);
    }
    writeContiguous(first, entries);
    return first;
}

CPartInfo TestVolume::record() const {
    CPartInfo part;
    // The start, length and boot sector come from the built image, as a partition scan would
    // record them.
    part.startLba = geometry.volumeStart;
    part.sectorCount = geometry.volumeLength;
    part.fileSysType = kFsExfat;
    std::memcpy(part.bootSector.data(), image.data(), 512);
    return part;
}

}  // namespace exfat_test
