// Dispatches a node's extents to the parser of its record's file system.
#include "FileModel/ScanSave/NodeRuns.h"

#include <algorithm>

#include <cstring>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "FileModel/FoundFileModel.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"

namespace {

// A rebuilt video holds at most this many pieces; more means a damaged list.
constexpr std::uint32_t kMaxFragmentPieces = 1u << 20;

std::uint64_t sectorsFor(std::uint64_t bytes) { return bytes / kSectorBytes + (bytes % kSectorBytes ? 1 : 0); }

bool fragmentRuns(const CFileNode& node, DataRunList& runs) {
    if (!node.extra || node.startCluster == 0 || node.startCluster > kMaxFragmentPieces)
        return false;
    // The count comes from the node; the block's own size bounds it.
    if (static_cast<std::uint64_t>(node.startCluster) * 16 > MemBlockSize(node.extra))
        return false;
    for (std::uint32_t i = 0; i < node.startCluster; ++i) {
        std::uint64_t lba = 0, sectors = 0;
        std::memcpy(&lba, node.extra + i * 16, 8);
        std::memcpy(&sectors, node.extra + i * 16 + 8, 8);
        if (sectors == 0)
            continue;
        CDataRun run;
        run.startLba = lba;
        run.sectorCount = sectors;
        runs.push_back(run);
    }
    // The file may begin inside its first piece: whole sectors of a header
    // it does not keep, or a camera stream's first packet inside its sector.
    if (!runs.empty() && node.fileCount != 0) {
        CDataRun& first = runs.front();
        const std::uint64_t skip = std::min<std::uint64_t>(node.fileCount / kSectorBytes, first.sectorCount);
        first.startLba += skip;
        first.sectorCount -= skip;
        first.headSkipBytes = first.sectorCount > 0 ? node.fileCount % kSectorBytes : 0;
        if (first.sectorCount == 0)
            runs.erase(runs.begin());
    }
    return !runs.empty();
}

}  // namespace

bool GetCarvedFileRuns(DataRunList& runs, const CFileNode& node) {
    runs.clear();
    const std::uint64_t sectors = sectorsFor(node.size);
    if (sectors != 0)
        runs.push_back(CDataRun{0, 0, node.startLba, sectors});
    return true;
}

namespace {

// The extents the record's file system gives a node kept by a parser.
bool fileSystemRuns(const CPartInfo& record, const CFileNode& node, DataRunList& runs) {
    switch (record.fileSysType) {
    case kFsNtfs:
    case kFsVirtualNtfs:
        return ntfs::GetNtfsNodeRuns(record, node, runs);
    case kFsExfat:
        return exfat::GetExfatNodeRuns(runs, record, node);
    case kFsFoundExfat:
        // A found volume whose FAT is gone keeps its files where they start.
        if (record.tables && exfat::GetExfatNodeRuns(runs, record, node))
            return true;
        if (!GetCarvedFileRuns(runs, node))
            return false;
        exfat::ZeroPastExfatValidLength(runs, record, node);
        return true;
    case kFsFat16:
    case kFsFat32:
        return fat::GetFatNodeRuns(record, runs, node);
    case kFsFoundFat32:
        if (record.tables && fat::HasFatChain(record))
            return fat::GetFatNodeRuns(record, runs, node);
        return GetCarvedFileRuns(runs, node);
    case kFsCarved:
        return GetCarvedFileRuns(runs, node);
    default:
        return false;
    }
}

}  // namespace

bool GetNodeRuns(const CPartInfo& record, const CFileNode& node, DataRunList& runs) {
    runs.clear();
    if (node.flags & kNodeResident) {
        runs.push_back(CDataRun{0, 0, node.startLba, 2});  // the FILE record holding the data
        return true;
    }
    const bool exfatRecord = record.fileSysType == kFsExfat || record.fileSysType == kFsFoundExfat;
    // Elsewhere the flag marks a piece list; in exFAT records a FAT chain.
    if ((node.flags & kNodeFragments) && !exfatRecord) {
        if (!fragmentRuns(node, runs))
            return false;
        MarkContestedRuns(record, node, runs);  // a rebuilt video's pieces may lie in live files
        return true;
    }
    if (!fileSystemRuns(record, node, runs))
        return false;
    // Sectors another file or the volume's own structures hold too: the
    // bytes read there may not be this file's.
    MarkContestedRuns(record, node, runs);
    return true;
}

bool GetNodeRuns(DataRunList& runs, const CPartInfo& record, std::uint32_t nodeId) {
    runs.clear();
    std::uint32_t page = 0, slot = 0;
    if (!record.tables || nodeId == 0 || nodeId >= record.nodes().nodeCount || !NodePageIndex(nodeId, page, slot))
        return false;
    const NodePageTable& table = record.nodes();
    if (page >= table.pages.size() || !table.pages[page])
        return false;
    const CFileNode& node = table.pages[page][slot];
    if (node.id != nodeId || !node.name)
        return false;
    return GetNodeRuns(record, node, runs);
}

bool GetFileRunsByPart(DataRunList& runs, PartId partId, std::uint32_t nodeId) {
    return GetFileRunsByPart(foundFileModel(), runs, partId, nodeId);
}

bool GetFileRunsByPart(CFoundFileModel& model, DataRunList& runs, PartId partId, std::uint32_t nodeId) {
    runs.clear();
    bool found = false;
    // The model resolves a classification record's link to the real record.
    model.WithNode(partId, nodeId, [&](CPartInfo& record, CFileNode& node) {
        found = GetNodeRuns(record, node, runs);
    });
    return found;
}
