/*
 * Recognises FAT16 and FAT32 boot sectors and turns a boot sector, or a found FAT32 record, into a
 * FatGeometry whose counts are in 512-byte sectors. Both boot-sector tests share the signature,
 * sector-size, cluster-size and FAT-count checks, then add their own name text, jump byte and
 * media byte. ReadFatGeometry(part) either parses the boot sector or, for a found FAT32 record
 * whose FAT count byte is 0, builds a geometry from the record itself. dataClusters and maxCluster
 * derive the usable cluster range from that geometry.
 */
#include "ParseFileSystem/ParseFat/FatBootSector.h"

#include <algorithm>
#include <cstring>

namespace fat {
namespace {

std::uint8_t byteAt(ByteView b, std::size_t off) { return leAt<std::uint8_t>(b, off); }

bool hasText(ByteView b, std::size_t off, const char* text) {
    std::size_t n = std::strlen(text);
    // A text that would run past the buffer's end never matches, so a short buffer is rejected
    // rather than read out of bounds.
    if (off + n > b.size())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::to_integer<char>(b[off + i]) != text[i])
            return false;
    return true;
}

// v & (v - 1) clears the lowest set bit, so it is 0 only for a single set bit: 64 passes, 96
// (0b1100000) fails.
bool isPowerOfTwoUpTo128(std::uint8_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }

bool isSectorSize(std::uint16_t v) { return v == 512 || v == 1024 || v == 2048 || v == 4096; }

// The tests both variants share: signature, sector size, cluster size, FAT count.
bool commonFieldsValid(ByteView s) {
    // Bytes 510 and 511 must hold the 0x55, 0xAA boot signature.
    return byteAt(s, 510) == 0x55 && byteAt(s, 511) == 0xAA && isSectorSize(leAt<std::uint16_t>(s, kBytesPerSectorOffset)) &&
           isPowerOfTwoUpTo128(byteAt(s, kSectorsPerClusterOffset)) &&
           (byteAt(s, kFatCountOffset) == 1 || byteAt(s, kFatCountOffset) == 2);
}

// A FAT16 layout that fits inside the volume: reserved sectors, a FAT, a
// root directory, and data sectors after them.
bool fat16LayoutIsSound(ByteView s) {
    std::uint64_t reserved = leAt<std::uint16_t>(s, kReservedSectorsOffset);
    std::uint64_t fatSectors = leAt<std::uint16_t>(s, kFatSectors16Offset);
    std::uint64_t rootEntries = leAt<std::uint16_t>(s, kRootEntriesOffset);
    std::uint64_t total = leAt<std::uint16_t>(s, kTotalSectors16Offset);
    // The 16-bit total is 0 on larger volumes, which store the count in the 32-bit field instead.
    if (total == 0)
        total = leAt<std::uint32_t>(s, kTotalSectors32Offset);
    std::uint64_t bps = leAt<std::uint16_t>(s, kBytesPerSectorOffset);
    // The root directory's sectors are rounded up: 512 entries of 32 bytes at 512 bytes per sector
    // take 32 sectors, and 1 entry still takes a whole sector.
    std::uint64_t metadata = reserved + byteAt(s, kFatCountOffset) * fatSectors + (rootEntries * 32 + bps - 1) / bps;
    return reserved >= 1 && fatSectors >= 1 && rootEntries >= 1 && total > metadata;
}

}  // namespace

bool IsFat16BootSector(ByteView s) {
    if (s.size() < kBootSectorSize || !commonFieldsValid(s))
        return false;
    if (byteAt(s, kJumpOffset) != 0xEB && byteAt(s, 2) != 0x90)
        return false;
    if (byteAt(s, kMediaOffset) != 0xF8)
        return false;
    // mkfs.vfat and other tools write the geometry the device reports (or
    // none): 63/255 is one sign of a real boot sector, a sound layout the other.
    bool classicGeometry = leAt<std::uint16_t>(s, kSectorsPerTrackOffset) == 63 ||
                           leAt<std::uint16_t>(s, kHeadsOffset) == 255;
    // The layout test runs only when neither the 63 sectors per track nor the 255 heads is
    // present.
    if (!classicGeometry && !fat16LayoutIsSound(s))
        return false;
    return hasText(s, kFat16NameOffset, "FAT16");
}

bool IsFat32BootSector(ByteView s) {
    if (s.size() < kBootSectorSize || !commonFieldsValid(s))
        return false;
    if (!hasText(s, kFat32NameOffset, "FAT32"))
        return false;
    if (byteAt(s, kJumpOffset) != 0xEB && byteAt(s, kJumpOffset) != 0xE9)
        return false;
    std::uint8_t media = byteAt(s, kMediaOffset);
    return media == 0xF8 || media == 0xF0;
}

std::uint64_t BootTotalSectors(ByteView b) {
    std::uint64_t total = leAt<std::uint32_t>(b, kTotalSectors32Offset);
    if (total == 0)
        total = leAt<std::uint16_t>(b, kTotalSectors16Offset);
    std::uint16_t bps = leAt<std::uint16_t>(b, kBytesPerSectorOffset);
    // The result is scaled to 512-byte units: 1,000 sectors of 4,096 bytes give 8,000.
    return isSectorSize(bps) ? total * (bps / 512) : total;
}

std::uint64_t FatGeometry::dataClusters() const {
    if (sectorsPerCluster == 0)
        return 0;
    // If the data area begins at or past the volume's end, there are no data clusters.
    std::uint64_t dataOffset = firstDataLba() - startLba;
    if (sectorCount <= dataOffset)
        return 0;
    return (sectorCount - dataOffset) / sectorsPerCluster;
}

std::uint64_t FatGeometry::maxCluster() const {
    std::uint64_t clusters = dataClusters();
    if (clusters == 0)
        return 0;
    // Data clusters are numbered from 2, so 100 clusters end at cluster 101. The FAT's entry count
    // and the entry width can lower that limit further.
    std::uint64_t byData = clusters + 1;
    std::uint64_t entries = fatEntries();
    std::uint64_t byFat = entries >= 1 ? entries - 1 : 0;
    std::uint64_t byEntryWidth = isFat16() ? 0xFFF6 : 0x0FFFFFF6;
    return std::min({byData, byFat, byEntryWidth});
}

std::optional<FatGeometry> ReadFatGeometry(ByteView b, std::uint64_t startLba, std::uint64_t sectorCount) {
    if (b.size() < kBootSectorSize)
        return std::nullopt;
    std::uint16_t bps = leAt<std::uint16_t>(b, kBytesPerSectorOffset);
    std::uint8_t spc = byteAt(b, kSectorsPerClusterOffset);
    std::uint8_t fats = byteAt(b, kFatCountOffset);
    // An unknown sector size, a zero cluster size or a zero FAT count gives no geometry, so later
    // divisions by sectorsPerCluster are safe.
    if (!isSectorSize(bps) || spc == 0 || fats == 0)
        return std::nullopt;
    std::uint32_t scale = bps / 512;
    FatGeometry g;
    g.bytesPerSector = bps;
    g.rootEntries = leAt<std::uint16_t>(b, kRootEntriesOffset);
    // A root entry count of 0 marks FAT32, whose root directory lives in a cluster chain.
    g.type = g.rootEntries == 0 ? kFsFat32 : kFsFat16;
    g.startLba = startLba;
    // A sectorCount of 0 falls back to the boot sector's own total, already scaled to 512-byte
    // units like the fields below.
    g.sectorCount = sectorCount != 0 ? sectorCount : BootTotalSectors(b);
    g.sectorsPerCluster = std::uint32_t{spc} * scale;
    g.reservedSectors = std::uint64_t{leAt<std::uint16_t>(b, kReservedSectorsOffset)} * scale;
    g.fatCount = fats;
    std::uint64_t fatSize = leAt<std::uint16_t>(b, kFatSectors16Offset);
    if (fatSize == 0)
        fatSize = leAt<std::uint32_t>(b, kFatSectors32Offset);
    g.fatSectors = fatSize * scale;
    // Only the low 28 bits of a FAT32 cluster number are used.
    g.rootCluster = leAt<std::uint32_t>(b, kRootClusterOffset) & 0x0FFFFFFF;
    return g;
}

namespace {

constexpr std::uint64_t kAllFat32Entries = 0x0FFFFFF0;

std::optional<FatGeometry> foundFat32Geometry(const CPartInfo& part) {
    const std::uint8_t spc = part.bootSector[kSectorsPerClusterOffset];
    if (spc == 0)
        return std::nullopt;
    FatGeometry g;
    g.type = kFsFoundFat32;
    g.startLba = part.startLba;
    g.sectorCount = part.sectorCount;
    g.sectorsPerCluster = spc;
    g.rootCluster = 2;
    // A table counts only if it holds at least two 4-byte entries; otherwise every FAT32 entry is
    // assumed present.
    const bool withFat = part.tables && part.tables->fat && part.tables->fatSize >= 8;
    g.foundFatEntries = withFat ? part.tables->fatSize / 4 : kAllFat32Entries;
    return g;
}

}  // namespace

std::optional<FatGeometry> ReadFatGeometry(const CPartInfo& part) {
    if (part.fileSysType == kFsFoundFat32 && part.bootSector[kFatCountOffset] == 0)
        return foundFat32Geometry(part);
    auto g = ReadFatGeometry(asBytes(part.bootSector.data(), part.bootSector.size()), part.startLba,
                             part.sectorCount != 0 ? part.sectorCount : 0);
    // A parsed geometry keeps the found type, so callers still treat the record as found rather
    // than as an ordinary FAT32 volume.
    if (g && part.fileSysType == kFsFoundFat32)
        g->type = kFsFoundFat32;
    return g;
}

}  // namespace fat
