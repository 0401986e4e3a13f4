// Small exFAT volumes built in memory for the parser tests: a boot sector,
// a FAT, a bitmap, a root directory, and entry sets placed where a test wants
// them, so that one damaged field or one reused cluster can be shown.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"

namespace exfat_test {

using Bytes = std::vector<std::byte>;

Bytes fromHex(const std::string& hex);

struct SetSpec {
    bool directory = false;
    bool deleted = false;
    bool contiguous = true;
    std::uint32_t cluster = 0;
    std::uint64_t length = 0;
    std::uint16_t date = (44 << 9) | (5 << 5) | 17;  // 2024-05-17
    std::uint16_t time = (13 << 11) | (45 << 5) | 15;  // 13:45:30
    std::uint8_t createTenMs = 0;                       // the 10 ms increments
    std::uint8_t modifyTenMs = 0;
    int secondaryCount = -1;  // -1: 1 + name entries
    std::optional<std::uint64_t> dataLength = std::nullopt;  // the stream's data length; `length` when not given
};

// The entries of one file set: file, stream and name entries, its checksum
// as the system writes it.
Bytes fileSet(const std::u16string& name, const SetSpec& spec);
// The checksum of the set that starts `set` (its secondary count's entries,
// as far as `set` holds them), taken with every entry in use.
std::uint16_t setChecksum(const Bytes& set);
// Label, bitmap and up-case entries as the first three root entries.
Bytes rootHeader(const std::u16string& label, std::uint32_t bitmapCluster, std::uint32_t bitmapBytes);
Bytes concat(std::initializer_list<Bytes> parts);

// A device held in memory: sectors [base, base + size) exist; the rest read
// as zeros and fail. Reads can be made to fail at chosen LBAs.
class MemoryDisk : public exfat::SectorSource {
public:
    MemoryDisk(Bytes bytes, std::uint64_t baseLba) : bytes_(std::move(bytes)), base_(baseLba) {}
    bool readSectors(std::uint64_t lba, std::uint32_t count, std::byte* out) override;
    // Lists the failing LBAs, as the disk handle lists a device's bad sectors.
    bool readListingUnread(std::uint64_t lba, std::uint32_t count, std::byte* out, UnreadSectors& unread) override;
    std::string path() const override { return "/dev/memory"; }
    std::vector<std::uint64_t> failLbas;
    std::uint64_t readCount = 0;
    std::uint64_t sectorsRead = 0;

private:
    Bytes bytes_;
    std::uint64_t base_;
};

class TestVolume {
public:
    // Clusters of 2^shift sectors; the volume's boot sector at `volumeStart`.
    TestVolume(std::uint32_t clusterShift, std::uint32_t clusterCount, std::uint64_t volumeStart = 0);

    exfat::ExfatGeometry geometry;
    Bytes image;  // the volume's sectors, boot sector first
    static constexpr std::uint32_t kBitmapCluster = 2;
    static constexpr std::uint32_t kUpcaseCluster = 3;
    static constexpr std::uint32_t kRootCluster = 4;

    // `n` free consecutive clusters (marked in the bitmap).
    std::uint32_t alloc(std::uint32_t n = 1);
    void setFat(std::uint32_t cluster, std::uint32_t value);
    // Links the clusters in order; the last gets end-of-chain.
    void chain(const std::vector<std::uint32_t>& clusters);
    // Writes bytes over the clusters in order (each cluster's share in turn).
    void writeClusters(const std::vector<std::uint32_t>& clusters, const Bytes& bytes);
    void writeContiguous(std::uint32_t first, const Bytes& bytes);
    // The root: label, bitmap, up-case, then `entries` (the root's chain grows as needed).
    void setRoot(const Bytes& entries, const std::u16string& label = u"CARD");
    // A directory of its own clusters holding `entries`; contiguous unless `fatChain`.
    std::uint32_t addDir(const Bytes& entries, bool fatChain = false);
    std::uint32_t dirClusters(const Bytes& entries) const;

    // Writes the checksum sector of the main boot region and copies the
    // region to the backup's place (sectors 12-23), as mkfs.exfat leaves
    // them; the volume is built without either.
    void sealBootRegions();

    std::byte* at(std::uint64_t volumeSector) { return image.data() + volumeSector * 512; }
    MemoryDisk disk() const { return MemoryDisk(image, geometry.volumeStart); }
    // A record as the boot sector gives it.
    CPartInfo record() const;

private:
    std::uint32_t next_ = 5;
};

}  // namespace exfat_test
