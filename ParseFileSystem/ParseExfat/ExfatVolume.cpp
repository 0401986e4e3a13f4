#include "ParseFileSystem/ParseExfat/ExfatVolume.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "Base/Arith.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatClaims.h"
#include "ParseFileSystem/ParseExfat/ExfatDirWalk.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace exfat {
namespace {

constexpr std::uint16_t kFatSite = 42;
constexpr std::uint16_t kBitmapSite = 92;
constexpr std::uint32_t kFatMediaValue = 0xFFFFFFF8;
constexpr std::uint32_t kFirstFileNodeId = 6;
// The free-space count reads the bitmap 1 MiB at a time: a volume of 2 TiB
// in 4 KiB clusters has a bitmap of 64 MiB.
constexpr std::uint64_t kFreeCountPieceSectors = 2048;

// The boot sector to build a record from: the chosen one when `boot` was
// read at the volume's start or at its backup's place, `boot` otherwise (a
// sector found elsewhere, a record rebuilt).
ByteView chosenBootSector(ByteView boot, const ExfatBootChoice& choice) {
    if (!choice.exfat ||
        !(SameExfatBootSector(boot, ByteView(choice.main)) || SameExfatBootSector(boot, ByteView(choice.backup))))
        return boot;
    return ByteView(choice.sector);
}

void copyBootSector(CPartInfo& part, ByteView boot) {
    part.bootSector.fill(0);
    std::size_t n = std::min(boot.size(), part.bootSector.size());
    for (std::size_t i = 0; i < n; ++i)
        part.bootSector[i] = std::to_integer<std::uint8_t>(boot[i]);
}

}  // namespace

bool SameExfatBootSector(ByteView a, ByteView b) {
    if (a.size() < kSectorSize || b.size() < kSectorSize)
        return false;
    for (std::size_t i = 0; i < kSectorSize; ++i)
        if (i != kVolumeFlagsOffset && i != kVolumeFlagsOffset + 1 && i != kPercentInUseOffset && a[i] != b[i])
            return false;
    return true;
}

ExfatBootChoice ChooseExfatBootRegion(SectorSource& disk, std::uint64_t startLba) {
    ExfatBootChoice c;
    // Sectors that cannot be read stay zeros: their region fails its checksum.
    std::vector<std::byte> mainRegion, backupRegion;
    c.mainUnread = !readSectorsInto(disk, startLba, 1, mainRegion);
    (void)readSectorsInto(disk, startLba, kBootRegionSectors, mainRegion);
    (void)readSectorsInto(disk, startLba + kBackupBootRegionLba, kBootRegionSectors, backupRegion);
    const ByteView mainBytes(mainRegion.data(), mainRegion.size());
    const ByteView backupBytes(backupRegion.data(), backupRegion.size());
    std::copy_n(mainRegion.begin(), kSectorSize, c.main.begin());
    std::copy_n(backupRegion.begin(), kSectorSize, c.backup.begin());
    const ByteView main(c.main), backup(c.backup);
    const bool mainExfat = IsExfatBootSector(main), backupExfat = IsExfatBootSector(backup);
    const bool mainPossible = ExfatBootValuesPossible(main), backupPossible = ExfatBootValuesPossible(backup);
    auto take = [&](ByteView boot) {
        std::copy(boot.begin(), boot.end(), c.sector.begin());
        c.exfat = true;
    };
    // The main boot sector stands when it checks out, or when the backup's
    // is the same (a damaged extended boot sector or checksum sector costs
    // nothing the volume is read by).
    if (mainExfat && ((mainPossible && ExfatBootRegionChecks(mainBytes)) || SameExfatBootSector(main, backup))) {
        take(main);
        return c;
    }
    if (backupPossible && ExfatBootRegionChecks(backupBytes) &&
        (mainExfat || CheckExfatRootDir(startLba, backup, disk))) {
        take(backup);
        c.fromBackup = true;
        return c;
    }
    if (!mainExfat)
        return c;
    // Neither region checks out: the main one as ever, unless only the
    // backup's values can be a volume's. Told when the backup differs (it
    // was written alike) or the main one's values cannot be a volume's: the
    // volume may then list little or nothing.
    take(!mainPossible && backupPossible ? backup : main);
    c.damaged = backupExfat || !mainPossible;
    return c;
}

bool CheckExfatRootDir(std::uint64_t startLba, ByteView boot, SectorSource& disk) {
    if (!IsExfatBootSector(boot))
        return false;
    ExfatGeometry g = ExfatGeometryOf(boot, startLba);
    if (!g.validCluster(g.rootCluster))
        return false;
    std::vector<std::byte> sector;
    if (!readSectorsInto(disk, g.clusterToLba(g.rootCluster), 1, sector))
        return false;
    ByteView s(sector.data(), sector.size());
    if (!IsExfatLabelEntry(s.first(kEntrySize)) || entryType(s, 1) != kTypeBitmap || entryType(s, 2) != kTypeUpcase)
        return false;
    if (entryType(s, 3) != kTypeEnd && !IsExfatDirSector(3, s))
        return false;
    // The root folder's first entries tie the boot sector to the volume. The
    // FAT's first sector may only not contradict it: unreadable or wiped to
    // zeros it costs the chains it held, not the volume a parse reads.
    if (!readSectorsInto(disk, g.fatLba(), 1, sector))
        return true;
    return leAt<std::uint32_t>(ByteView(sector.data(), sector.size()), 0) == kFatMediaValue ||
           std::all_of(sector.begin(), sector.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool MakeExfatPartInfo(CPartInfo& part, ByteView given, SectorSource& disk, std::uint64_t startLba) {
    const ExfatBootChoice choice = ChooseExfatBootRegion(disk, startLba);
    const ByteView boot = chosenBootSector(given, choice);
    part.reset();
    part.startLba = startLba;
    part.sectorCount = leAt<std::uint64_t>(boot, kVolumeLengthOffset);
    copyBootSector(part, boot);
    GetExfatVolumeLabel(part, disk);
    part.fileSysType = kFsExfat;
    return true;
}

bool MakeExfatLocalDisk(CPartInfo& part, ByteView given, const CPartInfo& templ, SectorSource& disk,
                        std::uint64_t startLba, std::uint64_t regionSectors) {
    const ExfatBootChoice choice = ChooseExfatBootRegion(disk, startLba);
    const ByteView boot = chosenBootSector(given, choice);
    part = templ;
    part.startLba = startLba;
    part.sectorCount = std::min(leAt<std::uint64_t>(boot, kVolumeLengthOffset), regionSectors);
    copyBootSector(part, boot);
    part.fileSysType = kFsExfat;
    part.openPath = disk.path();
    part.deviceKind = kDevPartition;
    part.label.clear();
    GetExfatVolumeLabel(part, disk);
    part.displayName = part.label.empty() ? GetLangText("LocalDisk") : part.label;
    (void)GetExfatFreeSpace(part, disk);
    return true;
}

bool GetExfatFreeSpace(CPartInfo& part, SectorSource& disk) {
    part.freeSectors = kFreeSectorsUnknown;
    std::uint32_t cluster = 0, length = 0;
    if (!FindExfatBitmapEntry(part, disk, cluster, length))
        return false;
    const ExfatGeometry g = ExfatGeometryOf(part);
    const std::uint64_t bytes = ceilDiv(g.clusterCount, 8);
    // A bitmap shorter than the heap, or one that would run past its end,
    // counts no more than part of it.
    if (bytes == 0 || length < bytes || !g.validCluster(cluster) ||
        g.clustersToHeapEnd(cluster) * g.clusterBytes() < bytes)
        return false;
    const std::uint64_t lba = g.clusterToLba(cluster);
    const std::uint64_t sectors = ceilDiv(bytes, kSectorSize);
    std::uint64_t used = 0;
    std::vector<std::byte> piece;
    for (std::uint64_t done = 0; done < sectors; done += kFreeCountPieceSectors) {
        const auto count = static_cast<std::uint32_t>(std::min(kFreeCountPieceSectors, sectors - done));
        piece.assign(std::size_t{count} * kSectorSize, std::byte{0});
        // A sector that cannot be read would count its clusters as free.
        UnreadSectors unread;
        if (!disk.readListingUnread(lba + done, count, piece.data(), unread) || !unread.runs.empty())
            return false;
        const std::uint64_t first = done * kSectorSize;
        const std::uint64_t n = std::min<std::uint64_t>(piece.size(), bytes - first);
        for (std::uint64_t i = 0; i < n; ++i) {
            auto b = std::to_integer<std::uint8_t>(piece[i]);
            if (first + i == bytes - 1 && g.clusterCount % 8 != 0)
                b &= static_cast<std::uint8_t>((1u << (g.clusterCount % 8)) - 1);  // past the last cluster
            used += static_cast<std::uint64_t>(std::popcount(b));
        }
    }
    const std::uint64_t freeSectors = (g.clusterCount - used) << g.clusterShift;
    part.freeSectors = std::min(freeSectors, part.sectorCount);
    return true;
}

bool GetExfatVolumeLabel(CPartInfo& part, SectorSource& disk) {
    ExfatGeometry g = ExfatGeometryOf(part);
    if (!g.validCluster(g.rootCluster))
        return false;
    // Sector by sector, stopping at the end entry: the label stands among the
    // first entries, and a cluster may be 32 MiB.
    std::vector<std::byte> sector;
    for (std::uint32_t i = 0; i < g.sectorsPerCluster(); ++i) {
        readSectorsInto(disk, g.clusterToLba(g.rootCluster) + i, 1, sector);
        ByteView s(sector.data(), sector.size());
        for (std::size_t slot = 0; slot < kEntriesPerSector; ++slot) {
            std::uint8_t t = entryType(s, slot);
            if (t == kTypeEnd)
                return false;
            if (t != kTypeLabel)
                continue;
            std::size_t count = leAt<std::uint8_t>(s, slot * kEntrySize + kLabelCountOffset);
            if (count >= 16)
                continue;
            std::u16string label;
            for (std::size_t c = 0; c < count; ++c)
                label.push_back(static_cast<char16_t>(
                    leAt<std::uint16_t>(s, slot * kEntrySize + kNameCharsOffset + 2 * c)));
            part.label = utf16ToUtf8(label);
            return true;
        }
    }
    return false;
}

void ReadExfatFat(CPartInfo& part, SectorSource& disk) {
    part.tables->freeFat();
    ExfatGeometry g = ExfatGeometryOf(part);
    if (g.fatLength == 0 || g.fatLength > kMaxFatSectors)
        return;
    std::uint64_t sectors = std::min<std::uint64_t>(g.fatLength, ceilDiv((g.clusterCount + 2ull) * 4, kSectorSize));
    if (g.heapOffset > g.fatOffset)
        sectors = std::min<std::uint64_t>(sectors, g.heapOffset - g.fatOffset);
    if (sectors == 0)
        return;
    auto* fat = static_cast<std::uint8_t*>(MemAlloc(sectors * kSectorSize, kFatSite));
    // A sector that cannot be read stays zeros: its entries read as free, and
    // the chains through them end there. The user is told what is missing.
    UnreadSectors unread;
    disk.readListingUnread(g.fatLba(), static_cast<std::uint32_t>(sectors), reinterpret_cast<std::byte*>(fat), unread);
    for (const SectorRange& r : unread.runs)
        NoteParseReadLoss({"FAT", 0, r.lba, r.sectors, {}});
    part.tables->fat = fat;
    part.tables->fatSize = static_cast<std::uint32_t>(sectors * kSectorSize);
}

bool FindExfatBitmapEntry(const CPartInfo& part, SectorSource& disk, std::uint32_t& firstCluster,
                          std::uint32_t& byteLength) {
    ExfatGeometry g = ExfatGeometryOf(part);
    if (!g.validCluster(g.rootCluster))
        return false;
    std::vector<std::byte> sector;
    readSectorsInto(disk, g.clusterToLba(g.rootCluster), 1, sector);
    ByteView s(sector.data(), sector.size());
    for (std::size_t slot = 0; slot < kEntriesPerSector; ++slot) {
        if (entryType(s, slot) != kTypeBitmap)
            continue;
        firstCluster = leAt<std::uint32_t>(s, slot * kEntrySize + kBitmapClusterOffset);
        byteLength = leAt<std::uint32_t>(s, slot * kEntrySize + kBitmapLengthOffset);
        return true;
    }
    return false;
}

void ReadExfatBitmap(CPartInfo& part, SectorSource& disk, ExfatBitmapPart* partial) {
    std::uint32_t cluster = 0, length = 0;
    if (!FindExfatBitmapEntry(part, disk, cluster, length) || length == 0)
        return;
    ExfatGeometry g = ExfatGeometryOf(part);
    if (!g.validCluster(cluster))
        return;
    std::uint64_t bytes = std::min<std::uint64_t>(length, ceilDiv(g.clusterCount, 8));
    bytes = std::min<std::uint64_t>(bytes, g.clustersToHeapEnd(cluster) * g.clusterBytes());
    if (bytes == 0)
        return;
    std::uint64_t sectors = ceilDiv(bytes, kSectorSize);
    part.tables->freeSecond();
    auto* bitmap = static_cast<std::uint8_t*>(MemAlloc(sectors * kSectorSize, kBitmapSite));
    UnreadSectors unread;
    const std::uint64_t lba = g.clusterToLba(cluster);
    const bool read =
        disk.readListingUnread(lba, static_cast<std::uint32_t>(sectors), reinterpret_cast<std::byte*>(bitmap), unread);
    if (!read || !unread.runs.empty()) {
        // A sector that cannot be read would read as clusters free: a
        // deleted file's clusters could then be a live file's. No bitmap is
        // kept; the clusters the live files claim are all that is known.
        if (unread.runs.empty())
            unread.runs.push_back({lba, static_cast<std::uint32_t>(sectors)});
        for (const SectorRange& r : unread.runs)
            NoteParseReadLoss({"allocation bitmap", 0, r.lba, r.sectors, {}});
        if (partial) {
            // What was read still tells the clusters in use there.
            const auto* b = reinterpret_cast<const std::byte*>(bitmap);
            partial->bytes.assign(b, b + bytes);
            partial->lost.clear();
            for (const SectorRange& r : unread.runs) {
                const std::uint64_t first = (r.lba - lba) * kSectorSize;
                if (first < bytes)
                    partial->lost.emplace_back(first, std::min<std::uint64_t>(bytes, first + r.sectors * kSectorSize));
            }
        }
        MemFree(bitmap);
        return;
    }
    part.tables->second = bitmap;
    part.tables->secondSize = static_cast<std::uint32_t>(bytes);
}

void SetExfatPartFileRanges(CPartInfo& part) {
    PackedTime earliest = 0, latest = 0;
    std::uint64_t highestLba = 0;
    IFoundFileServices* model = foundFiles();
    for (std::uint32_t id = kFirstFileNodeId; id < part.nodes().nodeCount; ++id) {
        CFileNode* n = model->GetFileNode(part, id);
        if (!n || n->kind() != kKindFile)
            continue;
        if (n->ctime != 0 && (earliest == 0 || n->ctime < earliest))
            earliest = n->ctime;
        latest = std::max({latest, n->ctime, n->mtime});
        highestLba = std::max(highestLba, n->startLba);
    }
    part.earliestTime = NarrowPackedTime(earliest);
    part.latestTime = NarrowPackedTime(latest);
    part.rangeStartLba = part.startLba;
    part.rangeEndLba = part.fileSysType == kFsExfat ? part.startLba + part.sectorCount : highestLba;
}

void TellExfatBootRegion(const CPartInfo& part, SectorSource& disk) {
    const ByteView copy = asBytes(part.bootSector.data(), part.bootSector.size());
    if (!IsExfatBootSector(copy))
        return;  // a volume rebuilt from its folders
    const ExfatBootChoice choice = ChooseExfatBootRegion(disk, part.startLba);
    // Only of the boot sector the record was built from: one found elsewhere
    // on the disk is not this start's.
    if (choice.exfat && SameExfatBootSector(copy, ByteView(choice.sector))) {
        // A sector the device could not give is a read failure, told where
        // it is read, not a damaged boot sector.
        if (choice.fromBackup && !choice.mainUnread)
            NoteParseReadLoss(BrokenLoss("boot sector", 0, part.startLba, BrokenKind::BootSectorFromBackup,
                                         part.startLba + kBackupBootRegionLba));
        if (choice.damaged)
            NoteParseReadLoss(BrokenLoss("boot sector", 0, part.startLba, BrokenKind::BootSectorDamaged));
    }
    // A root folder outside the heap lists nothing: never an empty volume
    // without a word.
    if (!ExfatGeometryOf(part).validCluster(leAt<std::uint32_t>(copy, kRootClusterOffset)))
        NoteParseReadLoss(BrokenLoss("folder", kRootNodeId, 0, BrokenKind::RootClusterOutside));
}

bool ParseExfatVolume(const platform::StatusWord& runState, CPartInfo& part, SectorSource& disk) {
    TellExfatBootRegion(part, disk);
    ReadExfatFat(part, disk);
    if (runState.load() == platform::kStatusStopRequested)
        return false;
    ExfatBitmapPart partialBitmap;
    ReadExfatBitmap(part, disk, &partialBitmap);
    ExfatGeometry g = ExfatGeometryOf(part);
    ExfatWalkNotes notes;
    WalkExfatDir(runState, disk, part, g.rootCluster, kMaxDirBytes, kRootNodeId, false, &notes);
    BuildExfatClaims(part, disk, &notes, partialBitmap.bytes.empty() ? nullptr : &partialBitmap);
    SetExfatPartFileRanges(part);
    return true;
}

bool ParseExfatPartFrom(CPartInfo& part, const platform::StatusWord& runState, SectorSource& disk) {
    IFoundFileServices* model = foundFiles();
    model->AddRootNodes(part);
    bool parsed = ParseExfatVolume(runState, part, disk);
    model->LinkFileNodes(part, true);
    model->MergeRecycleBinFolders(part);
    return parsed;
}

}  // namespace exfat
