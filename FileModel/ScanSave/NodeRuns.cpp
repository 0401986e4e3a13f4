// Dispatches a node's extents to the parser of its record's file system.
#include "FileModel/ScanSave/NodeRuns.h"

#include <algorithm>

#include <cstring>

#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"

namespace {

constexpr std::uint64_t kSectorBytes = 512;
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
    // The first piece may start inside a sector-aligned header the video does not keep.
    if (!runs.empty() && node.fileCount != 0 && node.fileCount % kSectorBytes == 0) {
        std::uint64_t skip = std::min<std::uint64_t>(node.fileCount / kSectorBytes, runs.front().sectorCount);
        runs.front().startLba += skip;
        runs.front().sectorCount -= skip;
    }
    return !runs.empty();
}

}  // namespace

bool GetNodeRuns(const CPartInfo& record, const CFileNode& node, DataRunList& runs) {
    runs.clear();
    if (node.flags & kNodeResident)
        return false;
    switch (record.fileSysType) {
    case kFsNtfs:
    case kFsVirtualNtfs:
        return ntfs::GetNtfsNodeRuns(record, node, runs);
    case kFsExfat:
    case kFsFoundExfat:
        return exfat::GetExfatNodeRuns(runs, record, node);
    case kFsFat16:
    case kFsFat32:
    case kFsFoundFat32:
        return fat::GetFatNodeRuns(record, runs, node);
    case kFsCarved: {
        if (node.flags & kNodeFragments)
            return fragmentRuns(node, runs);
        if (node.size == 0)
            return false;
        CDataRun run;
        run.startLba = node.startLba;
        run.sectorCount = sectorsFor(node.size);
        runs.push_back(run);
        return true;
    }
    default:
        return false;
    }
}
