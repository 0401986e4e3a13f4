#include "ParseFileSystem/ParseFat/FatTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Base/Arith.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace fat {
namespace {

constexpr std::uint16_t kSiteFirstFat = 1211;
constexpr std::uint16_t kSiteFatTable = 117;
constexpr std::uint64_t kFat32BackupBootOffset = 6;

bool isExfatOem(ByteView boot) {
    static constexpr char kExfat[] = "EXFAT";
    for (std::size_t i = 0; i < 5; ++i)
        if (leAt<std::uint8_t>(boot, kOemNameOffset + i) != static_cast<std::uint8_t>(kExfat[i]))
            return false;
    return true;
}

// The first FAT sector begins with the media entry: the media byte, then set
// bits. Without this a FAT32 backup boot sector (start + 6) passes as a
// volume of its own, its "FAT" being a run of free entries inside the real one.
bool startsWithMediaEntry(ByteView s, std::uint8_t media) {
    return leAt<std::uint8_t>(s, 0) == media && leAt<std::uint8_t>(s, 1) == 0xFF && leAt<std::uint8_t>(s, 2) == 0xFF;
}

// Entries a FAT's first sector holds on a volume in use: free, a link to a
// cluster of the volume, the bad-cluster mark, or an end-of-chain mark. A
// stick full of small files ends a chain in almost every entry, and
// fragmented files link anywhere: counting only free entries and links to
// the next cluster passed such volumes over. A link may reach as far as the
// data area or the FAT does, whichever is larger: one damaged size field in
// the boot sector must not make the volume's own links look foreign.
bool fatEntryFits(const FatGeometry& g, std::uint32_t index, std::uint32_t v, std::uint32_t badMark) {
    if (v == 0 || v >= badMark || v == index + 1)
        return true;
    const std::uint64_t entries = g.fatEntries();
    const std::uint64_t limit = std::max(g.dataClusters() + 1, entries > 0 ? entries - 1 : 0);
    return v >= 2 && v <= limit;
}

bool fat32FirstSectorConfirms(const FatGeometry& g, ByteView s, std::uint8_t media) {
    if (!startsWithMediaEntry(s, media))
        return false;
    int good = 0;
    for (std::uint32_t i = 2; i < 128; ++i)
        if (fatEntryFits(g, i, leAt<std::uint32_t>(s, i * 4) & 0x0FFFFFFF, 0x0FFFFFF7))
            ++good;
    return good > 96;
}

bool fat16FirstSectorConfirms(const FatGeometry& g, ByteView s) {
    if (leAt<std::uint16_t>(s, 0) != 0xFFF8)
        return false;
    int good = 0;
    for (std::uint32_t i = 2; i < 256; ++i)
        if (fatEntryFits(g, i, leAt<std::uint16_t>(s, i * 2), 0xFFF7))
            ++good;
    return good > 192;
}

// The FAT size to read, cut as the in-memory table allows.
std::uint64_t fatSectorsToRead(const FatGeometry& g) {
    std::uint64_t n = g.fatSectors;
    if (n > kMaxFatSectors) {
        std::uint64_t byClusters = g.sectorCount / g.sectorsPerCluster / 8;
        if (byClusters < n)
            n = byClusters;
        n = std::min(n, kMaxFatSectors);
    }
    return n;
}

bool tableSectorAccepted(const FatGeometry& g, const std::uint8_t* buffer) {
    ByteView first = asBytes(buffer, 512);
    return g.isFat16() ? IsFat16TableSector(first) : IsFat32TableSector(first);
}

}  // namespace

std::uint32_t FatEntry(ByteView fat, bool fat16, std::uint64_t cluster) {
    if (fat16) {
        if (cluster > fat.size() / 2)
            return 0;
        return readLe<std::uint16_t>(fat, static_cast<std::size_t>(cluster * 2)).value_or(0);
    }
    if (cluster > fat.size() / 4)
        return 0;
    return readLe<std::uint32_t>(fat, static_cast<std::size_t>(cluster * 4)).value_or(0);
}

bool ClusterSet::insert(std::uint64_t cluster) {
    std::size_t pairs = runs_.size() / 2;
    std::size_t lo = 0, hi = pairs;
    while (lo < hi) {  // the first run that starts after the cluster
        std::size_t mid = (lo + hi) / 2;
        if (runs_[mid * 2] <= cluster)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0 && runs_[(lo - 1) * 2 + 1] >= cluster)
        return false;
    auto at = [&](std::size_t i) { return runs_.begin() + static_cast<std::ptrdiff_t>(i); };
    if (lo > 0 && runs_[(lo - 1) * 2 + 1] + 1 == cluster) {
        runs_[(lo - 1) * 2 + 1] = cluster;
        if (lo < pairs && runs_[lo * 2] == cluster + 1) {  // the gap to the next run closes
            runs_[(lo - 1) * 2 + 1] = runs_[lo * 2 + 1];
            runs_.erase(at(lo * 2), at(lo * 2 + 2));
        }
    } else if (lo < pairs && runs_[lo * 2] == cluster + 1) {
        runs_[lo * 2] = cluster;
    } else {
        std::uint64_t run[2] = {cluster, cluster};
        runs_.insert(at(lo * 2), run, run + 2);
    }
    return true;
}

FatChain::FatChain(const FatGeometry& geometry, ByteView fat, std::uint64_t startCluster)
    : g_(geometry), fat_(fat), current_(geometry.isDataCluster(startCluster) ? startCluster : 0) {
    if (current_)
        seen_.insert(current_);
}

void FatChain::next() {
    if (!current_)
        return;
    std::uint64_t v = FatEntry(fat_, g_.isFat16(), current_);
    if (!g_.isFat16())
        v &= 0x0FFFFFFF;
    current_ = g_.isDataCluster(v) && seen_.insert(v) ? v : 0;
}

bool FatCrossLinks::crossLinked(const FatGeometry& g, ByteView fat, std::uint64_t cluster) {
    if (!built_) {
        built_ = true;
        const std::uint64_t last = std::min<std::uint64_t>(g.maxCluster(), fat.size() / (g.isFat16() ? 2 : 4));
        once_.assign(last + 1, false);
        twice_.assign(last + 1, false);
        for (std::uint64_t c = 2; c <= last; ++c) {
            std::uint64_t v = FatEntry(fat, g.isFat16(), c);
            if (!g.isFat16())
                v &= 0x0FFFFFFF;
            if (v < 2 || v > last)
                continue;
            if (once_[v])
                twice_[v] = true;
            once_[v] = true;
        }
    }
    return cluster < twice_.size() && twice_[cluster];
}

bool IsFat32TableSector(ByteView s) {
    if (s.size() < 512)
        return false;
    if ((leAt<std::uint32_t>(s, 0) & 0x0FFFFFFF) != 0x0FFFFFF8)
        return false;
    if ((leAt<std::uint32_t>(s, 4) & 0x0FFFFFF8) != 0x0FFFFFF8)
        return false;
    std::array<std::uint32_t, 126> links{};
    std::size_t linkCount = 0;
    for (std::size_t i = 2; i < 128; ++i) {
        std::uint32_t v = leAt<std::uint32_t>(s, i * 4);
        if (v == 0 || (v > 0x0FFFFFEF && v <= 0x0FFFFFFF))
            continue;
        if (v == 1 || v > 0x0FFFFFFF)
            return false;
        if (std::find(links.begin(), links.begin() + static_cast<std::ptrdiff_t>(linkCount), v) !=
            links.begin() + static_cast<std::ptrdiff_t>(linkCount))
            return false;
        links[linkCount++] = v;
    }
    return true;
}

bool IsFat16TableSector(ByteView s) {
    if (s.size() < 512 || leAt<std::uint16_t>(s, 0) != 0xFFF8)
        return false;
    for (std::size_t i = 2; i < 256; ++i)
        if (leAt<std::uint16_t>(s, i * 2) == 1)
            return false;
    return true;
}

bool CheckFatDbr(ByteView boot, SectorSource& disk, std::uint64_t startLba) {
    if (boot.size() < kBootSectorSize || isExfatOem(boot))
        return false;
    auto g = ReadFatGeometry(boot, startLba);
    if (!g)
        return false;
    std::array<std::uint8_t, 512> sector{};
    const bool fat32 = g->rootEntries == 0;
    // A FAT32 backup boot sector (start + 6) sees a sector inside the real
    // FAT as its table, which may well pass for one: the same boot sector
    // six sectors before is the volume's own.
    if (fat32 && startLba >= kFat32BackupBootOffset &&
        disk.readSectors(sector.data(), startLba - kFat32BackupBootOffset, 1) &&
        std::equal(sector.begin(), sector.end(), boot.begin(), [](std::uint8_t a, std::byte b) {
            return a == std::to_integer<std::uint8_t>(b);
        }))
        return false;
    auto confirms = [&](std::uint64_t lba) {
        if (!disk.readSectors(sector.data(), lba, 1))
            return false;
        ByteView s = asBytes(sector.data(), sector.size());
        return fat32 ? fat32FirstSectorConfirms(*g, s, leAt<std::uint8_t>(boot, kMediaOffset))
                     : fat16FirstSectorConfirms(*g, s);
    };
    if (confirms(g->firstFatLba()))
        return true;
    if (g->fatCount == 2 && confirms(g->secondFatLba()))
        return true;
    // Both tables' first sectors gone (unreadable, or wiped to zeros) while
    // the folders stand: the root folder decides, so that the scan finds the
    // volume a parse of it reads. A first FAT sector that holds something
    // else says the boot sector is not this volume's.
    auto gone = [&](std::uint64_t lba) {
        return !disk.readSectors(sector.data(), lba, 1) ||
               std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; });
    };
    if (!gone(g->firstFatLba()) || (g->fatCount == 2 && !gone(g->secondFatLba())))
        return false;
    if (fat32 && !g->isDataCluster(g->rootCluster))
        return false;
    const std::uint64_t rootLba = fat32 ? g->clusterToLba(g->rootCluster) : g->rootRegionLba();
    // An empty root (zeros pass as a folder's end) ties nothing to the volume.
    return disk.readSectors(sector.data(), rootLba, 1) && sector[0] != 0 &&
           IsFatDirSector(asBytes(sector.data(), sector.size()));
}

bool CheckFatDbr(ByteView boot, const CDiskHandle& disk, std::uint64_t startLba) {
    DiskHandleSource source(disk);
    return CheckFatDbr(boot, source, startLba);
}

bool ReadFirstFat(const CPartInfo& part, SectorSource& disk, std::uint32_t& sizeBytes, std::uint8_t*& buffer) {
    sizeBytes = 0;
    buffer = nullptr;
    auto g = ReadFatGeometry(part);
    if (!g)
        return false;
    std::uint64_t sectors = std::min(g->fatSectors, kMaxFatSectors);
    if (sectors == 0)
        return false;
    auto* data = static_cast<std::uint8_t*>(MemAlloc(sectors * 512 + 4, kSiteFirstFat));
    if (!disk.readSectors(data, g->firstFatLba(), static_cast<std::uint32_t>(sectors))) {
        MemFree(data);
        return false;
    }
    buffer = data;
    sizeBytes = static_cast<std::uint32_t>(sectors * 512);
    return true;
}

bool ReadFirstFat(const CPartInfo& part, std::uint32_t& sizeBytes, std::uint8_t*& buffer) {
    sizeBytes = 0;
    buffer = nullptr;
    auto disk = OpenPartSource(part);
    return disk && ReadFirstFat(part, *disk, sizeBytes, buffer);
}

bool ReadFatTable(CPartInfo& part, SectorSource& disk, platform::StatusWord& runState) {
    auto g = ReadFatGeometry(part);
    if (!g)
        return false;
    std::uint64_t sectors = fatSectorsToRead(*g);
    AddVisitedDirLba(g->firstFatLba());
    if (g->fatCount == 2)
        AddVisitedDirLba(g->secondFatLba());
    if (sectors == 0)
        return runState.load() != platform::kStatusStopRequested;
    part.tables->freeFat();
    auto* buffer = static_cast<std::uint8_t*>(MemAlloc(sectors * 512, kSiteFatTable));
    part.tables->fat = buffer;
    part.tables->fatSize = static_cast<std::uint32_t>(sectors * 512);
    std::uint32_t count = static_cast<std::uint32_t>(sectors);

    bool ok = disk.readSectors(buffer, g->firstFatLba(), count) && tableSectorAccepted(*g, buffer);
    if (!ok && g->fatCount == 2)
        ok = disk.readSectors(buffer, g->secondFatLba(), count);
    if (!ok) {
        // A damaged area in both copies: take each sector from whichever copy
        // reads. One that neither gives stays zeros, its entries free, and
        // the user is told that the chains it held are missing.
        UnreadSectors lost;
        for (std::uint64_t i = 0; i < sectors; ++i) {
            if (runState.load() == platform::kStatusStopRequested)
                return false;
            std::uint8_t* at = buffer + i * 512;
            if (disk.readSectors(at, g->firstFatLba() + i, 1))
                continue;
            std::fill_n(at, 512, std::uint8_t{0});
            if (g->fatCount != 2 || !disk.readSectors(at, g->secondFatLba() + i, 1)) {
                std::fill_n(at, 512, std::uint8_t{0});
                lost.add(g->firstFatLba() + i, 1);
            }
        }
        for (const SectorRange& r : lost.runs)
            NoteParseReadLoss({"FAT", 0, r.lba, r.sectors, {}});
    }
    return runState.load() != platform::kStatusStopRequested;
}

std::uint64_t CountFreeClusters(const FatGeometry& g, ByteView entries, std::uint64_t firstCluster,
                                std::uint64_t lastCluster) {
    std::uint64_t free = 0;
    const std::uint64_t width = g.entryBytes();
    for (std::uint64_t i = 0; i < entries.size() / width; ++i) {
        const std::uint64_t c = firstCluster + i;
        if (c < 2)
            continue;
        if (c > lastCluster)
            break;
        std::uint32_t v = FatEntry(entries, g.isFat16(), i);
        if (!g.isFat16())
            v &= 0x0FFFFFFF;
        if (v == 0)
            ++free;
    }
    return free;
}

namespace {

// Sectors of one FAT copy read at a time while counting free clusters.
constexpr std::uint64_t kFreeCountPieceSectors = 2048;
// The longest FAT counted while the devices are listed: 256 MiB, the FAT of
// a 2 TiB FAT32 of 32 KiB clusters. A boot sector whose fields claim more
// (one damaged byte can) would hold the listing for a gigabyte's read.
constexpr std::uint64_t kMaxFreeCountFatSectors = 0x80000;

}  // namespace

bool GetFatFreeSpace(CPartInfo& part, SectorSource& disk) {
    // Free space is what the free clusters hold: the reserved sectors, the
    // FATs and a FAT16 root region are never free, and the FSInfo sector's
    // free count is not read. That count is only a hint (systems that do not
    // keep it up to date leave it stale, and one flipped bit in it would
    // show space that is not there); the FAT itself is the truth.
    part.freeSectors = kFreeSectorsUnknown;
    const auto g = ReadFatGeometry(part);
    if (!g || g->fatCount == 0)
        return false;
    const std::uint64_t lastCluster = g->maxCluster();
    if (lastCluster < 2)
        return false;
    // Only the entries of clusters the volume has: bounded by the volume.
    const std::uint64_t sectors = ceilDiv((lastCluster + 1) * g->entryBytes(), 512);
    if (sectors > kMaxFreeCountFatSectors)
        return false;
    // The first copy, unless its first sector is no table and the second's is.
    std::uint64_t copy = g->firstFatLba();
    std::uint64_t other = g->fatCount >= 2 ? g->secondFatLba() : copy;
    std::vector<std::uint8_t> piece(512);
    if (other != copy && !(disk.readSectors(piece.data(), copy, 1) && tableSectorAccepted(*g, piece.data())) &&
        disk.readSectors(piece.data(), other, 1) && tableSectorAccepted(*g, piece.data()))
        std::swap(copy, other);
    const std::uint64_t entriesPerSector = 512 / g->entryBytes();
    std::uint64_t freeClusters = 0;
    for (std::uint64_t done = 0; done < sectors; done += kFreeCountPieceSectors) {
        const auto count = static_cast<std::uint32_t>(std::min(kFreeCountPieceSectors, sectors - done));
        piece.assign(std::size_t{count} * 512, 0);
        if (!disk.readSectors(piece.data(), copy + done, count)) {
            // A sector of the copy cannot be read: the other copy's serves.
            // One neither gives leaves no figure, as its clusters would all
            // count as free.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint8_t* at = piece.data() + std::size_t{i} * 512;
                if (!disk.readSectors(at, copy + done + i, 1) && !disk.readSectors(at, other + done + i, 1))
                    return false;
            }
        }
        freeClusters += CountFreeClusters(*g, asBytes(piece.data(), piece.size()), done * entriesPerSector,
                                          lastCluster);
    }
    part.freeSectors = std::min(freeClusters * g->sectorsPerCluster, part.sectorCount);
    return true;
}

bool GetFatFreeSpace(CPartInfo& part) {
    auto disk = OpenPartSource(part);
    if (!disk) {
        part.freeSectors = kFreeSectorsUnknown;
        return false;
    }
    return GetFatFreeSpace(part, *disk);
}

bool HasFatChain(const CPartInfo& part) {
    if (part.fileSysType == kFsFat16 || part.fileSysType == kFsFat32)
        return true;
    return part.fileSysType == kFsFoundFat32 && part.tables->fat && part.tables->fatSize != 0;
}

bool HasFreeFatCluster(const CPartInfo& part, ByteView fat, std::uint64_t firstLba, std::uint64_t lastLba) {
    auto g = ReadFatGeometry(part);
    if (!g)
        return true;
    std::uint64_t volumeLast = g->endLba() == 0 ? 0 : g->endLba() - 1;
    if (lastLba < g->startLba || firstLba > volumeLast)
        return false;
    if (firstLba <= g->firstDataLba() || lastLba >= volumeLast)
        return true;
    bool fat16 = g->isFat16();
    std::uint64_t entries = fat.size() / g->entryBytes();
    std::uint64_t first = (firstLba - g->firstDataLba()) / g->sectorsPerCluster + 2;
    std::uint64_t last = (lastLba - g->firstDataLba()) / g->sectorsPerCluster + 2;
    for (std::uint64_t c = first; c <= last && c < entries; ++c) {
        std::uint32_t v = FatEntry(fat, fat16, c);
        if (!fat16)
            v &= 0x0FFFFFFF;
        if (v == 0)
            return true;
    }
    return false;
}

}  // namespace fat
