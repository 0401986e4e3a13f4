// The live display of carved files; see LiveFoundFiles.h.
#include "DiskScan/LiveFoundFiles.h"

#include <algorithm>
#include <iterator>

#include "Base/FoundFileServices.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/SectorIndex.h"

namespace {

constexpr std::uint8_t kLastLiveTypeId = FileTypeId::Last + 1;

// Video records lie between files without ending them: the sizing passes
// over them, and so does the search for a block's neighbours.
bool isVideoRecord(const CSectorInfo& r) { return IsVideoRecordKind(r.typeId); }

}  // namespace

bool FilterFoundFileInfos(std::vector<CSectorInfo>& out, std::uint64_t blockLba,
                          const std::vector<CSectorInfo>& blockInfos, const CPartInfo& current) {
    out.clear();
    const std::uint64_t bucket = blockLba / kChunkSectors;
    CSectorInfo neighbour;
    if (blockLba >= kChunkSectors && blockLba > current.startLba && LastSectorInfoBefore(neighbour, bucket - 1, isVideoRecord) &&
        neighbour.lba >= current.startLba)
        out.push_back(neighbour);
    out.insert(out.end(), blockInfos.begin(), blockInfos.end());
    const std::uint64_t end = current.startLba + current.sectorCount;
    const std::uint64_t after = blockLba + kChunkSectors;
    bool following = false;
    if (after < end && FirstSectorInfoAfter(neighbour, bucket + 1, isVideoRecord) && neighbour.lba >= current.startLba) {
        out.push_back(neighbour);
        following = true;
    }
    for (CSectorInfo& r : out)
        if (r.typeId <= kLastLiveTypeId && IsKnownFileStart(r.lba))
            r.typeId = kSectorNone;
    return following;
}

void FilterFoundFileInfos(std::vector<CSectorInfo>& out, std::uint64_t blockLba,
                          const std::vector<CSectorInfo>& blockInfos) {
    FilterFoundFileInfos(out, blockLba, blockInfos, GetScanPart());
}

void ShowFoundFilesNow(const std::vector<CSectorInfo>& blockInfos, std::uint64_t blockLba, const CPartInfo& current) {
    std::vector<CSectorInfo> infos;
    const bool following = FilterFoundFileInfos(infos, blockLba, blockInfos, current);
    SizeOpenCarvedFiles(infos, current);
    // Held back: the following neighbour (shown by its own block), or
    // without one the last record that is no video record, whose gap is
    // not known yet: the block after it shows it as its preceding neighbour.
    if (following) {
        infos.pop_back();
    } else {
        auto last = std::find_if(infos.rbegin(), infos.rend(), [](const CSectorInfo& r) { return !isVideoRecord(r); });
        if (last != infos.rend())
            infos.erase(std::next(last).base());
    }
    if (infos.empty())
        return;
    if (IFoundFileServices* files = foundFiles())
        files->AddDeepScanResults(infos);
}

void ShowFoundFilesNow(const std::vector<CSectorInfo>& blockInfos, std::uint64_t blockLba) {
    CPartInfo current = GetScanPart();
    current.recoveryMode = EffectiveRecoveryMode(current);
    ShowFoundFilesNow(blockInfos, blockLba, current);
}
