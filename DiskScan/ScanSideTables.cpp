/*
 * Keeps three side tables of a scan. The fill map holds one byte per sector of the scan range,
 * telling how far into the sector its data runs. The known-start map holds per-chunk lists of file
 * start LBAs. The third is the list of volume start LBAs already met. The session allocates the
 * first two from the current scan record; the setters fill them as sectors are read, and
 * IsSectorFillExact and IsSectorFillWithin compare a file's size with the fill of its last sector.
 * Each table guards its data with a mutex of its own.
 */
#include "DiskScan/ScanSideTables.h"

#include <algorithm>
#include <cstring>

#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ContentCheck.h"
#include "DiskScan/ScanContentChecks.h"

namespace {

constexpr std::size_t kSectorWords = kSectorBytes / 2;

}  // namespace

// Answers the 1-based index of the 16-bit word holding the last non-zero byte among the sector's
// first kSectorBytes bytes. An all-zero sector gives 0, and the value is capped at 255. Example: a
// last non-zero byte at offset 9 gives end 10 and word 5.
std::uint8_t SectorFillValue(ByteView sector) {
    const std::size_t bytes = std::min(sector.size(), kSectorBytes);
    // Walk back over whole 8-byte groups first: most sectors end in zeros.
    std::size_t end = bytes;
    while (end >= 8) {
        std::uint64_t v;
        std::memcpy(&v, sector.data() + end - 8, 8);
        if (v != 0)
            break;
        end -= 8;
    }
    while (end > 0 && sector[end - 1] == std::byte{0})
        --end;
    if (end == 0)
        return 0;
    const std::size_t word = (end + 1) / 2;  // 1-based index of the word holding the last non-zero byte
    return word >= 255 || word == kSectorWords ? 255 : static_cast<std::uint8_t>(word);
}

// A map is made only for 0x100000 up to below 2^32 sectors whose count, rounded down to a multiple
// of 0x200000, is at most 0x5000000: 0x51FFFFF sectors still get one, 0x5200000 do not. Otherwise
// it stays empty and the setters skip every sector.
void CSectorFillMap::Alloc(std::uint64_t baseLba, std::uint64_t sectorCount) {
    std::lock_guard lock(lock_);
    map_.clear();
    map_.shrink_to_fit();
    base_ = baseLba;
    const std::uint64_t rounded = sectorCount / 0x200000 * 0x200000;
    if (sectorCount < (1ull << 32) && sectorCount >= 0x100000 && rounded <= 0x5000000)
        map_.assign(sectorCount, 0);
}

void CSectorFillMap::Free() {
    std::lock_guard lock(lock_);
    map_.clear();
    map_.shrink_to_fit();
}

bool CSectorFillMap::Exists() const {
    std::lock_guard lock(lock_);
    return !map_.empty();
}

void CSectorFillMap::SetSectorFill(std::uint64_t lba, ByteView sector) {
    std::lock_guard lock(lock_);
    if (lba >= base_ && lba - base_ < map_.size())
        map_[lba - base_] = SectorFillValue(sector);
}

void CSectorFillMap::SetBlockFill(std::uint64_t firstLba, ByteView block) {
    std::lock_guard lock(lock_);
    if (map_.empty())
        return;
    const std::uint64_t sectors = block.size() / kSectorBytes;
    for (std::uint64_t i = 0; i < sectors; ++i) {
        const std::uint64_t lba = firstLba + i;
        if (lba >= base_ && lba - base_ < map_.size())
            map_[lba - base_] = SectorFillValue(block.subspan(i * kSectorBytes, kSectorBytes));
    }
}

// Example: 1000 bytes give a tail of 488, last LBA start + 1 and 244 words. 1024 bytes end on a
// sector boundary, so the last LBA is start + 1 and the expected value is 255.
bool ExpectedLastSectorFill(std::uint64_t start, std::uint64_t size, std::uint64_t& lastLba,
                            std::uint8_t& expected) {
    if (size == 0)
        return false;
    const std::uint64_t tail = size % kSectorBytes;
    lastLba = start + size / kSectorBytes - (tail == 0 ? 1 : 0);
    const std::uint64_t words = (tail + 1) / 2;
    expected = (tail == 0 || words > 255) ? 255 : static_cast<std::uint8_t>(words);
    return true;
}

// Callers hold lock_. False when the map is empty, the size is zero or the last sector lies
// outside the map.
bool CSectorFillMap::lastSectorByte(std::uint64_t start, std::uint64_t size, std::uint8_t& value,
                                    std::uint8_t& expected) const {
    std::uint64_t last = 0;
    if (map_.empty() || !ExpectedLastSectorFill(start, size, last, expected))
        return false;
    if (last < base_ || last - base_ >= map_.size())
        return false;
    value = map_[last - base_];
    return true;
}

bool CSectorFillMap::IsSectorFillExact(std::uint64_t start, std::uint64_t size) const {
    std::lock_guard lock(lock_);
    std::uint8_t value = 0, expected = 0;
    return lastSectorByte(start, size, value, expected) && value == expected;
}

// True also when nothing can be compared; otherwise the last sector's data must end no later than
// the size says.
bool CSectorFillMap::IsSectorFillWithin(std::uint64_t start, std::uint64_t size) const {
    std::lock_guard lock(lock_);
    if (size % kSectorBytes == 0)
        return true;
    std::uint8_t value = 0, expected = 0;
    if (!lastSectorByte(start, size, value, expected))
        return true;
    return expected >= value;
}

CSectorFillMap& SectorFillMap() {
    static CSectorFillMap map;
    return map;
}

void AllocSectorFillMap() {
    const CPartInfo part = GetScanPart();
    SectorFillMap().Alloc(part.startLba, part.sectorCount);
}

void SetSectorFill(std::uint64_t lba, ByteView sector) { SectorFillMap().SetSectorFill(lba, sector); }
bool IsSectorFillExact(std::uint64_t start, std::uint64_t size) {
    return SectorFillMap().IsSectorFillExact(start, size);
}
bool IsSectorFillWithin(std::uint64_t start, std::uint64_t size) {
    return SectorFillMap().IsSectorFillWithin(start, size);
}

void CKnownStartMap::Alloc(std::uint64_t deviceSectorCount) {
    std::lock_guard lock(lock_);
    lists_.clear();
    lists_.resize((deviceSectorCount + kScanChunkSize - 1) / kScanChunkSize);
}

void CKnownStartMap::Free() {
    std::lock_guard lock(lock_);
    lists_.clear();
    lists_.shrink_to_fit();
}

void CKnownStartMap::Add(std::uint64_t lba) {
    std::lock_guard lock(lock_);
    const std::uint64_t n = lba / kScanChunkSize;
    // LBA 0 is never recorded, so Contains(0) is false.
    if (lba == 0 || n >= lists_.size())
        return;
    lists_[n].push_back(lba);
}

bool CKnownStartMap::Contains(std::uint64_t lba) const {
    std::lock_guard lock(lock_);
    const std::uint64_t n = lba / kScanChunkSize;
    if (n >= lists_.size())
        return false;
    const auto& list = lists_[n];
    return std::find(list.begin(), list.end(), lba) != list.end();
}

CKnownStartMap& KnownStartMap() {
    static CKnownStartMap map;
    return map;
}

void AllocKnownStartMap() { KnownStartMap().Alloc(GetScanPart().deviceSectorCount); }
void FreeKnownStartMap() { KnownStartMap().Free(); }
void AddKnownStart(std::uint64_t lba) { KnownStartMap().Add(lba); }
bool IsKnownFileStart(std::uint64_t lba) { return KnownStartMap().Contains(lba); }

// Records the start of every named node whose id matches its slot. A non-empty, non-resident file
// of a checkable format that the partition does not want checked is also noted as live, so the
// scan spends no check on its carved copy.
void AddPartFileStarts(CPartInfo& partition) {
    IFoundFileServices* files = foundFiles();
    if (!files)
        return;
    const std::uint32_t count = partition.nodes().nodeCount;
    for (std::uint32_t id = kRootNodeId; id < count; ++id) {
        const CFileNode* node = files->GetFileNode(partition, id);
        if (!node || node->id != id || !node->name)
            continue;
        AddKnownStart(node->startLba);
        if (node->kind() == kKindFile && node->size != 0 && !(node->flags & kNodeResident) &&
            ContentFormatOfNode(*node) != ContentFormat::None && !ContentCheckWanted(partition, *node))
            NoteLiveScanFile(node->startLba, node->size);
    }
}

namespace {

std::mutex volumeLock;
std::vector<std::uint64_t> foundVolumeLbas;

}  // namespace

// True when the LBA was already remembered; the first call for it records it and answers false.
bool RememberVolumeLba(std::uint64_t lba) {
    std::lock_guard lock(volumeLock);
    if (std::find(foundVolumeLbas.begin(), foundVolumeLbas.end(), lba) != foundVolumeLbas.end())
        return true;
    foundVolumeLbas.push_back(lba);
    return false;
}

void ClearFoundVolumeLbas() {
    std::lock_guard lock(volumeLock);
    foundVolumeLbas.clear();
}
