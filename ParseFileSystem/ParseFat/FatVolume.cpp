/*
 * Turns a FAT boot sector into a partition record and parses the volume into it. The record
 * builders copy the boot sector and derive the type and sector count before reading the label,
 * because ReadFatGeometry is given only the record. ParseFatVolume reads the FAT first, then adds
 * root nodes, builds the cluster-type map, walks from the root, recovers start clusters, sets
 * ranges and claims, and links nodes, each step using what the earlier ones stored. The
 * CDiskHandle overloads wrap the handle in a DiskHandleSource and forward to the SectorSource
 * versions.
 */
#include "ParseFileSystem/ParseFat/FatVolume.h"

#include <array>
#include <string>

#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatClaims.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "ParseFileSystem/ParseFat/FatDirWalk.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "Platform/CodePage.h"

namespace fat {
namespace {

// Copies as many bytes as both the record's array and the given view hold; when the view is
// shorter, the array's remaining bytes stay as they were.
void copyBootSector(CPartInfo& part, ByteView boot) {
    for (std::size_t i = 0; i < part.bootSector.size() && i < boot.size(); ++i)
        part.bootSector[i] = std::to_integer<std::uint8_t>(boot[i]);
}

// FAT32 keeps its root in a cluster chain, so its root-entry count field is 0; any nonzero count
// is taken as FAT16.
FileSysType typeOf(ByteView boot) {
    return leAt<std::uint16_t>(boot, kRootEntriesOffset) == 0 ? kFsFat32 : kFsFat16;
}

}  // namespace

bool GetFatVolumeLabel(CPartInfo& part, SectorSource& disk) {
    auto g = ReadFatGeometry(part);
    if (!g)
        return false;
    std::uint64_t lba;
    // The FAT16 root sits in a fixed region, while the FAT32 root starts at the root cluster,
    // which must be a data cluster before it can be mapped to an LBA.
    if (g->isFat16()) {
        lba = g->rootRegionLba();
    } else {
        if (!g->isDataCluster(g->rootCluster))
            return false;
        lba = g->clusterToLba(g->rootCluster);
    }
    std::array<std::uint8_t, 512> sector{};
    if (!disk.readSectors(sector.data(), lba, 1))
        return false;
    // Only the first 32-byte entry of the root's first sector is looked at, so a label is found
    // only when it is stored there.
    ByteView e = asBytes(sector.data(), kDirEntrySize);
    std::uint8_t attr = entryAttr(e);
    // Long-name entries have the volume bit among their attribute bits, so they are excluded by an
    // exact match.
    if (!(attr & kAttrVolume) || attr == kAttrLongName)
        return false;
    // The 11-byte name field holds the label padded with spaces; trailing spaces are trimmed, and
    // an all-space label counts as none.
    std::string raw(reinterpret_cast<const char*>(sector.data()), 11);
    while (!raw.empty() && raw.back() == ' ')
        raw.pop_back();
    if (raw.empty())
        return false;
    part.label = platform::ansiToUtf8(raw);
    return true;
}

bool MakeFatPartInfo(CPartInfo& part, ByteView boot, SectorSource& disk, std::uint64_t startLba) {
    part.reset();
    part.startLba = startLba;
    part.sectorCount = BootTotalSectors(boot);
    copyBootSector(part, boot);
    part.fileSysType = typeOf(boot);
    part.openPath = disk.path();
    // The label result is ignored, so a volume without a label still gets a record and this always
    // returns true.
    GetFatVolumeLabel(part, disk);
    return true;
}

bool MakeFatLocalDisk(CPartInfo& part, ByteView boot, const CPartInfo& templatePart, SectorSource& disk,
                      std::uint64_t startLba, std::uint64_t regionSectors) {
    // Starts from a copy of the disk's record; the lines below overwrite what belongs to the
    // volume.
    part = templatePart;
    part.tables = std::make_shared<PartTables>();  // never share the disk's tables
    part.startLba = startLba;
    part.sectorCount = BootTotalSectors(boot);
    // The region caps the count only when it fits in 32 bits and is smaller. For example, a boot
    // sector claiming 2,000,000 sectors in a 1,500,000-sector region gives 1,500,000.
    if (regionSectors <= 0xFFFFFFFFull && regionSectors < part.sectorCount)
        part.sectorCount = regionSectors;
    // Cleared so that the template's label can't show up when this volume has none.
    part.label.clear();
    copyBootSector(part, boot);
    part.fileSysType = typeOf(boot);
    part.openPath = disk.path();
    part.deviceKind = kDevPartition;
    GetFatVolumeLabel(part, disk);
    part.displayName = part.label.empty() ? GetLangText("LocalDisk") : part.label;
    GetFatFreeSpace(part, disk);
    return true;
}

void SetFatPartFileRanges(CPartInfo& part) {
    IFoundFileServices* files = foundFiles();
    PackedTime earliest = 0, latest = 0;
    std::uint64_t highestLba = 0;
    // Looks only at file nodes after the root. earliest is the smallest nonzero creation time,
    // latest is the largest nonzero creation or modification time, and highestLba is the largest
    // start LBA.
    for (std::uint32_t id = kRootNodeId + 1; files && id < part.nodes().nodeCount; ++id) {
        CFileNode* node = files->GetFileNode(part, id);
        if (!node || node->kind() != kKindFile)
            continue;
        if (node->ctime != 0 && (earliest == 0 || node->ctime < earliest))
            earliest = node->ctime;
        for (PackedTime t : {node->ctime, node->mtime})
            if (t != 0 && t > latest)
                latest = t;
        if (node->startLba > highestLba)
            highestLba = node->startLba;
    }
    part.earliestTime = NarrowPackedTime(earliest);
    part.latestTime = NarrowPackedTime(latest);
    part.rangeStartLba = part.startLba;
    // A FAT32 record ends at the volume's last sector; any other type ends at the highest start
    // LBA of any file node.
    part.rangeEndLba = part.fileSysType == kFsFat32 ? part.startLba + part.sectorCount : highestLba;
}

bool ParseFatVolume(CPartInfo& part, platform::StatusWord& runState, SectorSource& disk) {
    IFoundFileServices* files = foundFiles();
    auto g = ReadFatGeometry(part);
    if (!files || !g || g->sectorsPerCluster == 0)
        return false;
    // The FAT must be in the record before the map and the walk. A stop request during the read
    // ends the parse with false.
    if (!ReadFatTable(part, disk, runState) || runState.load() == platform::kStatusStopRequested)
        return false;
    files->AddRootNodes(part);
    ResetDeletedHighWordEvidence(part);
    ClusterTypeMap typeMap;
    BuildClusterTypeMap(part, typeMap);
    std::vector<std::uint64_t> dirLbas;
    WalkFatDir(runState, disk, typeMap, part, 0, kRootNodeId, false, false, dirLbas);
    // Runs after the walk over every node id from the root up to the current count, so it sees all
    // nodes the walk added.
    FixFat32DeletedStartCluster(part, kRootNodeId, typeMap, runState.load(), part.nodes().nodeCount, true, &disk);
    SetFatPartFileRanges(part);
    BuildFatClaims(part);
    files->LinkFileNodes(part, true);
    return true;
}

bool ParseFatPart(CPartInfo& part, platform::StatusWord& runState) {
    // The parse runs only when the setting is exactly "1".
    if (GetSoftCfg("ParseFileSys") != "1")
        return false;
    if (part.fileSysType != kFsFat16 && part.fileSysType != kFsFat32)
        return false;
    auto disk = OpenPartSource(part);
    if (!disk)
        return false;
    return ParseFatVolume(part, runState, *disk);
}

bool MakeFatPartInfo(CPartInfo& part, ByteView boot, const CDiskHandle& disk, std::uint64_t startLba) {
    DiskHandleSource source(disk);
    return MakeFatPartInfo(part, boot, source, startLba);
}

bool MakeFatLocalDisk(CPartInfo& part, ByteView boot, const CPartInfo& templatePart, const CDiskHandle& disk,
                      std::uint64_t startLba, std::uint64_t regionSectors) {
    DiskHandleSource source(disk);
    return MakeFatLocalDisk(part, boot, templatePart, source, startLba, regionSectors);
}

bool GetFatVolumeLabel(CPartInfo& part, const CDiskHandle& disk) {
    DiskHandleSource source(disk);
    return GetFatVolumeLabel(part, source);
}

bool ParseFatVolume(CPartInfo& part, platform::StatusWord& runState, const CDiskHandle& disk) {
    DiskHandleSource source(disk);
    return ParseFatVolume(part, runState, source);
}

}  // namespace fat
