// Builds NTFS structures in memory for the parser's tests: boot sectors,
// FILE records with chosen attributes, and small whole volumes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ntfs_test {

using Bytes = std::vector<std::uint8_t>;

void putLe(std::uint8_t* p, std::uint64_t v, unsigned bytes);

struct BootParams {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 8;
    std::uint64_t totalSectors = 0x10000;  // in the volume's own sectors
    std::uint64_t mftCluster = 4;
    std::uint64_t mftMirrCluster = 2;
};
std::array<std::uint8_t, 512> makeBootSector(const BootParams& p);

// FILETIME of a UTC calendar time.
std::uint64_t fileTime(int year, int month, int day, int hour, int minute, int second);

class RecordBuilder {
public:
    RecordBuilder(std::uint32_t number, std::uint16_t flags);
    RecordBuilder& standardInfo(std::uint64_t ctime, std::uint64_t mtime);
    // `dataSize`: the file's size as the name gives it.
    RecordBuilder& fileName(std::uint64_t parent, const std::u16string& name, std::uint8_t nameSpace,
                            std::uint64_t dataSize = 0);
    RecordBuilder& residentData(const Bytes& value);
    // A resident named $DATA: an alternate stream.
    RecordBuilder& namedData(const std::u16string& name, const Bytes& value);
    // A resident $DATA whose header claims `length` bytes at `offset`.
    RecordBuilder& residentDataHeader(std::uint32_t length, std::uint16_t offset);
    RecordBuilder& nonResidentData(const Bytes& mappingPairs, std::uint64_t dataSize, std::uint64_t allocSize,
                                   std::uint64_t firstVcn = 0);
    RecordBuilder& indexAllocation(const Bytes& mappingPairs);
    // One piece of the unnamed $DATA (VCNs firstVcn to lastVcn), with its
    // header flags (1: LZNT1, 0x4000: encrypted), compression unit and
    // initialized size (by default the data size).
    RecordBuilder& dataPiece(const Bytes& mappingPairs, std::uint64_t firstVcn, std::uint64_t lastVcn,
                             std::uint64_t dataSize, std::uint64_t allocSize, std::uint16_t flags = 0,
                             std::uint8_t compressionUnit = 0, std::optional<std::uint64_t> initializedSize = {});
    // An $ATTRIBUTE_LIST, resident, of entries {type, starting VCN, record}.
    struct ListEntry {
        std::uint32_t type;
        std::uint64_t startVcn;
        std::uint64_t record;
        std::uint16_t length = 0x20;  // as stored; 0 makes a damaged entry
    };
    RecordBuilder& attributeList(const std::vector<ListEntry>& entries);
    static Bytes attributeListValue(const std::vector<ListEntry>& entries);
    // The same kept in clusters: its mapping pairs and byte size.
    RecordBuilder& nonResidentAttributeList(const Bytes& mappingPairs, std::uint64_t size);
    // Makes this an extension record of base record `number`.
    RecordBuilder& extensionOf(std::uint64_t number);
    // The older 42-byte header (NTFS 3.0, Linux's ntfs3 driver): the update
    // sequence at 0x2A, no record number, the first attribute at 0x30.
    RecordBuilder& shortHeader();
    RecordBuilder& volumeName(const std::u16string& label);
    RecordBuilder& raw(std::uint32_t type, const Bytes& attrBytes);  // a whole attribute as given
    // An unnamed resident attribute of `type` holding `value`.
    RecordBuilder& resident(std::uint32_t type, const Bytes& value);
    // The record with its sector tails protected by the update sequence
    // (as it lies on disk), or as it reads after the fixup.
    std::array<std::uint8_t, 1024> build(bool protect = true) const;

private:
    std::uint32_t number_;
    std::uint16_t flags_;
    std::uint64_t baseRef_ = 0;
    bool shortHeader_ = false;
    std::vector<Bytes> attrs_;
};

// Mapping pairs of one run: `clusters` at `lcnDelta`, then the end byte.
Bytes runList(std::initializer_list<std::pair<std::uint64_t, std::int64_t>> runs, bool sparseAsZeroOffset = true);

// A small volume at `partStart` of an image: a boot sector, an $MFT laid on
// the given extents ({first cluster, clusters}), a mirror copy of the first
// four records, and data clusters written where asked.
class VolumeBuilder {
public:
    using Extent = std::pair<std::uint64_t, std::uint64_t>;
    VolumeBuilder(BootParams params, std::uint64_t partStartLba, std::vector<Extent> mftExtents);
    std::uint64_t clusterLba(std::uint64_t cluster) const;
    std::uint64_t sectorsPerCluster512() const { return params_.sectorsPerCluster * (params_.bytesPerSector / 512u); }
    std::uint64_t clusterBytes() const { return sectorsPerCluster512() * 512; }
    std::uint64_t recordLba(std::uint32_t number) const;
    std::uint32_t recordCapacity() const;
    // Mapping pairs of the $MFT's extents.
    Bytes mftRunList() const;
    void setRecord(std::uint32_t number, const std::array<std::uint8_t, 1024>& record);
    // In $MFT only: the mirror keeps its copy.
    void setMftRecord(std::uint32_t number, const std::array<std::uint8_t, 1024>& record);
    void zeroRecord(std::uint32_t number);
    void writeClusters(std::uint64_t cluster, const Bytes& bytes);
    // Zeroes sectors of the image (a boot sector, a record, a block).
    void zeroSectors(std::uint64_t lba, std::uint64_t count);
    const BootParams& params() const { return params_; }
    std::uint64_t partStartLba() const { return partStart_; }
    // The image bytes: partition start + the volume's sectors.
    Bytes image() const;
    // The bytes written so far (the image's start; the rest reads as zeros).
    const Bytes& written() const { return bytes_; }
    // Writes the image to a file; the path.
    std::string writeTo(const std::string& path) const;

private:
    void ensure(std::uint64_t byteEnd);
    void put(std::uint64_t byteOffset, const std::uint8_t* data, std::size_t n);
    BootParams params_;
    std::uint64_t partStart_;
    std::vector<Extent> mft_;
    Bytes bytes_;
};

}  // namespace ntfs_test
