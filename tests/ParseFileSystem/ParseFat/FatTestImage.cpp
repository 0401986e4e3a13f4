/*
 * Builds FAT16 and FAT32 volume images byte by byte in memory for the parser's tests, and reads
 * them back through a sector source. makeBootSector, shortEntry and longEntries produce raw
 * 32-byte or 512-byte blocks that tests join with operator+ and place with Volume::write or
 * writeRoot. Volume holds the whole image and works out where its FATs, root and clusters lie, in
 * 512-byte sectors whatever bytesPerSector is. MemorySource reads sectors from a vector it refers
 * to, so that vector must outlive it.
 */
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"

#include <algorithm>
#include <cstring>

#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "ParseFileSystem/ParseFat/FatScanFindings.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"

namespace fat_test {
namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(b)), off, v);
}
void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    writeLe<std::uint32_t>(std::as_writable_bytes(std::span(b)), off, v);
}

}  // namespace

// Fills only the fields the parser reads. The sector count goes in the 32-bit field at offset 32,
// leaving the 16-bit count at 19 zero, and the image ends with the 0x55 0xAA signature at 510.
std::vector<std::uint8_t> makeBootSector(const BootParams& p) {
    std::vector<std::uint8_t> b(512, 0);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(&b[3], "MSWIN4.1", 8);
    put16(b, 11, p.bytesPerSector);
    b[13] = p.sectorsPerCluster;
    put16(b, 14, p.reserved);
    b[16] = p.fats;
    // FAT32 always gets 0 root entries here, whatever p.rootEntries holds.
    put16(b, 17, p.fat32 ? 0 : p.rootEntries);
    b[21] = 0xF8;
    put16(b, 24, 63);
    put16(b, 26, 255);
    put32(b, 32, p.totalSectors);
    if (p.fat32) {
        // FAT32 keeps its FAT size in the 32-bit field at 36, so the 16-bit field at 22 stays 0.
        put32(b, 36, p.fatSectors);
        put32(b, 44, p.rootCluster);
        std::memcpy(&b[82], "FAT32   ", 8);
    } else {
        // FAT16 takes only the low 16 bits of fatSectors.
        put16(b, 22, static_cast<std::uint16_t>(p.fatSectors));
        std::memcpy(&b[54], "FAT16   ", 8);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// The start cluster is split: its high word goes to offset 20 and its low word to 26, so 0x12345
// stores 0x0001 and 0x2345. The one date and time fill the creation, access and write fields. A
// name shorter than 11 bytes leaves the rest zero.
std::vector<std::uint8_t> shortEntry(const std::string& name11, std::uint8_t attr, std::uint32_t cluster,
                                     std::uint32_t size, std::uint16_t date, std::uint16_t time) {
    std::vector<std::uint8_t> e(32, 0);
    std::memcpy(e.data(), name11.data(), std::min<std::size_t>(11, name11.size()));
    e[11] = attr;
    put16(e, 14, time);
    put16(e, 16, date);
    put16(e, 18, date);
    put16(e, 20, static_cast<std::uint16_t>(cluster >> 16));
    put16(e, 22, time);
    put16(e, 24, date);
    put16(e, 26, static_cast<std::uint16_t>(cluster & 0xFFFF));
    put32(e, 28, size);
    return e;
}

// at() throws std::out_of_range when `at` lies past the entry.
std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> entry, std::size_t at, std::uint8_t value) {
    entry.at(at) = value;
    return entry;
}

std::vector<std::uint8_t> textPassingAsEntry() {
    const std::string text = "6;4074;2007 ;!2;4;1;2;;1;ination.";
    // The text is 33 characters long, and only the first 32 are kept, one slot.
    return std::vector<std::uint8_t>(text.begin(), text.begin() + 32);
}

// shortName11 must hold at least 11 bytes. The parts number ceil(size / 13); "Long name
// document.txt" (22 units) gives 2. The first part emitted has ordinal 0x42 and holds units 13 to
// 21, a 0 terminator and then 0xFFFF padding. The second has ordinal 0x01. Each part carries the
// checksum of the short name. An empty name gives no parts.
std::vector<std::uint8_t> longEntries(const std::u16string& name, const std::string& shortName11) {
    static constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<std::uint8_t> s(32, 0);
    std::memcpy(s.data(), shortName11.data(), 11);
    std::uint8_t sum = fat::ShortNameChecksum(asBytes(s.data(), 32));
    std::size_t parts = (name.size() + 12) / 13;
    std::vector<std::uint8_t> out;
    for (std::size_t k = parts; k >= 1; --k) {
        std::vector<std::uint8_t> e(32, 0);
        // Only the highest ordinal carries the 0x40 last-part flag.
        e[0] = static_cast<std::uint8_t>(k | (k == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (std::size_t j = 0; j < 13; ++j) {
            std::size_t at = (k - 1) * 13 + j;
            std::uint16_t c = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
            put16(e, kOffsets[j], c);
        }
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Long-name parts are marked as well. Trailing bytes short of a full slot are left alone.
void deleteEntries(std::vector<std::uint8_t>& entries) {
    for (std::size_t i = 0; i + 32 <= entries.size(); i += 32)
        entries[i] = 0xE5;
}

// Scans every 32-byte slot of the whole image, not just directories. It matches deleted short
// entries (first byte 0xE5, attribute not 0x0F) on their full cluster and size, then zeroes the
// high word at 20..21.
std::size_t clearDeletedHighWord(std::vector<std::uint8_t>& image, std::uint32_t cluster, std::uint32_t size) {
    std::size_t cleared = 0;
    for (std::size_t at = 0; at + 32 <= image.size(); at += 32) {
        ByteView e = asBytes(image.data() + at, 32);
        if (image[at] == 0xE5 && image[at + 11] != 0x0F && leAt<std::uint16_t>(e, 20) == cluster >> 16 &&
            leAt<std::uint16_t>(e, 26) == (cluster & 0xFFFF) && leAt<std::uint32_t>(e, 28) == size) {
            image[at + 20] = image[at + 21] = 0;
            ++cleared;
        }
    }
    return cleared;
}

// The parse runs with scan findings unset and the visited-directory set cleared before and after.
// This way every directory is read as stored and no state is left for the caller. The previous
// findings pointer is put back. An image under 512 bytes or an unparsable boot sector gives 0.
std::size_t clearEveryDeletedHighWord(std::vector<std::uint8_t>& image) {
    CPartInfo part;
    MemorySource disk(image);
    platform::StatusWord run{0};
    fat::ScanFindings* findings = fat::scanFindings();
    fat::setScanFindings(nullptr);  // the entries as they are, none restored
    fat::ClearFatVisitedDirs();
    const bool parsed = image.size() >= 512 && fat::MakeFatPartInfo(part, asBytes(image.data(), 512), disk, 0) &&
                        fat::ParseFatVolume(part, run, disk);
    fat::ClearFatVisitedDirs();
    fat::setScanFindings(findings);
    if (!parsed)
        return 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // start cluster, size
    // Only clusters above 0xFFFF have a nonzero high word to clear.
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
        const CFileNode* n = foundFiles()->GetFileNode(part, id);
        if (n && n->name && n->kind() == kKindDeletedFile && n->startCluster > 0xFFFF)
            entries.emplace_back(n->startCluster, static_cast<std::uint32_t>(n->size));
    }
    std::sort(entries.begin(), entries.end());
    // Files that share cluster and size are cleared by one scan, which already catches every
    // matching slot.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::size_t cleared = 0;
    for (const auto& [cluster, size] : entries)
        cleared += clearDeletedHighWord(image, cluster, size);
    return cleared;
}

// `a` is taken by value, so the caller's left operand stays unchanged.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Volume::Volume(const BootParams& p) : params(p) {
    // Widened to 64 bits so that the sector count times the sector size cannot overflow.
    bytes.assign(std::uint64_t{p.totalSectors} * p.bytesPerSector, 0);
    auto boot = makeBootSector(p);
    std::copy(boot.begin(), boot.end(), bytes.begin());
    // FAT entries 0 and 1 are reserved and get the media and end marks. On FAT32 the root cluster
    // is ended too, so that the root has a one-cluster chain.
    setFat(0, p.fat32 ? 0x0FFFFFF8 : 0xFFF8);
    setFat(1, p.fat32 ? 0x0FFFFFFF : 0xFFFF);
    if (p.fat32)
        setFat(p.rootCluster, 0x0FFFFFFF);
}

void Volume::setFat(std::uint32_t cluster, std::uint32_t value) {
    for (int copy = 0; copy < params.fats; ++copy) {
        // With the defaults (4 reserved, 4 FAT sectors), copy 1 starts at LBA 8, so FAT16 cluster
        // 3 lies at byte 8 * 512 + 6 = 4102.
        std::size_t at = fatLba(copy) * 512 + cluster * (params.fat32 ? 4 : 2);
        if (params.fat32)
            put32(bytes, at, value);
        else
            put16(bytes, at, static_cast<std::uint16_t>(value));
    }
}

void Volume::chain(std::initializer_list<std::uint32_t> clusters) {
    std::vector<std::uint32_t> c(clusters);
    for (std::size_t i = 0; i < c.size(); ++i)
        setFat(c[i], i + 1 < c.size() ? c[i + 1] : (params.fat32 ? 0x0FFFFFFF : 0xFFFF));
}

void Volume::write(std::uint64_t lba, const std::vector<std::uint8_t>& data) {
    // `lba` counts 512-byte sectors, whatever bytesPerSector is, and the data must fit inside the
    // image.
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lba * 512));
}

void Volume::writeRoot(const std::vector<std::uint8_t>& entries) {
    write(params.fat32 ? clusterLba(params.rootCluster) : rootLba(), entries);
}

bool MemorySource::readSectors(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count) {
    ++reads;
    // The buffer is zeroed first, so sectors after a failure read as zeros. Reading LBA 10, count
    // 3, with 11 failing, copies 10, leaves 11 and 12 zero and returns false.
    std::memset(buffer, 0, std::uint64_t{count} * 512);
    bool ok = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t at = (lba + i) * 512;
        if (failing.count(lba + i) || at + 512 > bytes_.size()) {
            ok = false;
            break;
        }
        std::memcpy(buffer + std::uint64_t{i} * 512, bytes_.data() + at, 512);
    }
    return ok;
}

}  // namespace fat_test
