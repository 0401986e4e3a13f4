/*
 * Holds the $MFT runs and index-allocation LBAs that the NTFS parser reports during a scan, and
 * uses them to mark structure records as "none". LinkNtfsMetaRuns routes the parser's hooks into
 * AddMftRuns and AddIndexAllocLba, and ResetMetaRuns empties both lists. CollectMetaRuns snapshots
 * the lists under the lock, then marks the records outside it.
 */
#include "DiskScan/MetaRuns.h"

#include <algorithm>
#include <mutex>

#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace {

// Written and read by the scan threads; the lock keeps a parse on one of
// them from racing the sector walk on the other.
std::mutex lock;
DataRunList knownMftRuns;
std::vector<std::uint64_t> indexAllocLbas;

// The four structure kinds the known metadata can account for: FILE records, index records, FAT
// directories and exFAT directories.
bool takesPart(std::uint8_t kind) {
    return kind == kSectorFileRecord || kind == kSectorIndexRecord || kind == kSectorFatDir || kind == kSectorExfatDir;
}

}  // namespace

bool FindMftRun(std::uint64_t lba, std::uint64_t& runStart, std::uint64_t& runSectors) {
    std::lock_guard g(lock);
    for (const CDataRun& run : knownMftRuns) {
        // Tested by subtraction, so a run near the top of the range cannot overflow; run 1000 with
        // 16 sectors holds 1015 but not 1016.
        if (run.startLba <= lba && lba - run.startLba < run.sectorCount) {
            runStart = run.startLba;
            runSectors = run.sectorCount;
            return true;
        }
    }
    return false;
}

void AddMftRuns(const DataRunList& runs) {
    DataRunList added;
    {
        std::lock_guard g(lock);
        // If any incoming run matches a known one in both start and count, the whole list is
        // ignored, so a list reported again adds nothing.
        const bool known = std::any_of(runs.begin(), runs.end(), [](const CDataRun& r) {
        return std::any_of(knownMftRuns.begin(), knownMftRuns.end(), [&](const CDataRun& k) {
            return k.startLba == r.startLba && k.sectorCount == r.sectorCount;
        });
    });
        if (known)
            return;
        for (const CDataRun& run : runs) {
            if (run.hole || run.sectorCount == 0)
                continue;  // a hole holds no FILE record on the device
            knownMftRuns.push_back(run);
            added.push_back(run);
        }
    }
    // The index is pruned after the lock is released, and only for the runs actually added here.
    for (const CDataRun& run : added)
        DropMftRecordInfos(run.startLba, run.sectorCount);
}

void AddIndexAllocLba(std::uint64_t lba) {
    std::lock_guard g(lock);
    indexAllocLbas.push_back(lba);
}

void ResetMetaRuns() {
    std::lock_guard g(lock);
    knownMftRuns.clear();
    knownMftRuns.shrink_to_fit();
    indexAllocLbas.clear();
    indexAllocLbas.shrink_to_fit();
}

void CollectMetaRuns(std::vector<CSectorInfo>& infos) {
    std::vector<std::uint64_t> lbas;
    {
        std::lock_guard g(lock);
        // The index-block LBAs are copied first, then every second sector of each known $MFT run
        // is appended.
        lbas = indexAllocLbas;
        for (const CDataRun& run : knownMftRuns)
            for (std::uint64_t at = 0; at < run.sectorCount; at += 2)
                lbas.push_back(run.startLba + at);
    }
    DropKnownMetaInfos(infos, lbas);
    // Walked exFAT directories are dropped in a second pass over the same records.
    DropKnownMetaInfos(infos, exfat::CopyExfatVisitedDirs());
}

void DropKnownMetaInfos(std::vector<CSectorInfo>& infos, const std::vector<std::uint64_t>& lbas) {
    if (lbas.empty() || infos.empty())
        return;
    // A two-pointer merge: `infos` must already be in LBA order. With sorted {10, 20} and records
    // at 5, 10 and 20, the last two become "none".
    std::vector<std::uint64_t> sorted = lbas;
    std::sort(sorted.begin(), sorted.end());
    std::size_t a = 0;
    for (CSectorInfo& info : infos) {
        if (!takesPart(info.typeId))
            continue;
        while (a < sorted.size() && sorted[a] < info.lba)
            ++a;
        // With every LBA passed, no later record can match.
        if (a == sorted.size())
            return;
        if (sorted[a] == info.lba) {
            info.typeId = kSectorNone;
            // Each listed LBA marks one record at most.
            ++a;
        }
    }
}

void LinkNtfsMetaRuns() {
    // The current hooks are copied so that the hooks this leaves alone keep their values.
    ntfs::ScanHooks hooks = ntfs::CurrentScanHooks();
    hooks.addMftRuns = AddMftRuns;
    hooks.addIndexAllocLba = AddIndexAllocLba;
    ntfs::SetScanHooks(hooks);
    // What parses before the link left behind belongs to no scan.
    (void)ntfs::TakeMftRuns();
    (void)ntfs::TakeIndexAllocLbas();
}
