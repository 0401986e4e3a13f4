/*
 * Builds the progress records of a deep scan and of the parsers, and counts sector-index records
 * into the scan record by kind. The handler seeds a record once (NewScanStatistics, then
 * ProcessSectorInfo from the chunk totals and the index), adds to it per block and hands it to
 * PublishScanStatistics. That call keeps a copy under its own lock, which LastScanStatistics
 * returns. Parse counts skip that copy and go straight to the display through the publisher
 * StartParseStatistics installs.
 */
#include "DiskScan/ScanStatistics.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "Base/LangText.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/ParseStatistics.h"

std::atomic<std::uint32_t> ScanCompleted{0};

CProgressInfo NewScanStatistics() {
    CProgressInfo stats;
    stats.kind = kProgressScan;
    return stats;
}

// Both FAT boot kinds share one counter, and any kind not listed, such as the MBR or the GPT
// header, falls to default and counts nothing.
void CountStructureKind(CProgressInfo& stats, std::uint8_t kind) {
    ScanProgress& s = stats.scan;
    switch (kind) {
    case kSectorEbr: ++s.ebrSectors; break;
    case kSectorNtfsBoot: ++s.ntfsBootSectors; break;
    case kSectorFat16Boot:
    case kSectorFat32Boot: ++s.fatBootSectors; break;
    case kSectorExfatBoot: ++s.exfatBootSectors; break;
    case kSectorFileRecord: ++s.ntfsFileRecords; break;
    case kSectorFatDir: ++s.fatDirSectors; break;
    case kSectorIndexRecord: ++s.ntfsIndexRecords; break;
    case kSectorExfatDir: ++s.exfatDirSectors; break;
    default: break;
    }
}

// Ids up to kLastCarvedTypeId are carved files; every higher id goes to the structure counters.
void CountSectorInfo(CProgressInfo& stats, std::uint8_t typeId) {
    if (typeId <= kLastCarvedTypeId)
        ++stats.scan.filesFound;
    else
        CountStructureKind(stats, typeId);
}

namespace {

std::mutex lastStatsLock;
CProgressInfo lastStats;

}  // namespace

void PublishScanStatistics(const CProgressInfo& stats) {
    {
        std::lock_guard lock(lastStatsLock);
        lastStats = stats;
    }
    SetProgressInfo(stats);
}

CProgressInfo LastScanStatistics() {
    std::lock_guard lock(lastStatsLock);
    return lastStats;
}

void ProcessSectorInfo(CProgressInfo& stats, const CPartInfo& record) {
    CScanChunks& chunks = ScanChunks();
    const ScanTotals totals = chunks.Totals(record);
    stats.scan.sectorsToScan = totals.toScan;
    stats.scan.sectorsHandled = totals.scanned;
    // ScanHandleLoop resumes pending candidates only when this base is above zero.
    RateBaseSectors = totals.scanned;

    std::vector<CSectorInfo> records;
    SectorIndex().Collect(records, nullptr);
    const std::uint64_t first = chunks.RangeStart();
    // One chunk past the range's last chunk start, so the test below takes every sector of that
    // last chunk.
    const std::uint64_t end = chunks.RangeEnd() + kScanChunkSize;  // past the last chunk of the range
    const std::string title = GetLangText("ProcessSectorInfo");
    const std::string label = GetLangText("SectorInfo");
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Posted for record 0 and then every 787th record.
        if (i % 787 == 0) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: %u / %u", label.c_str(), static_cast<unsigned>(i),
                          static_cast<unsigned>(records.size()));
            PostProgressText(title, text, "");
        }
        const std::uint64_t lba = records[i].lba;
        // With an empty range nothing is counted, however many records the index holds.
        if (!chunks.RangeEmpty() && lba >= first && lba < end)
            CountSectorInfo(stats, records[i].typeId);
    }
}

namespace {

CProgressInfo parseRecord(const ParseStatisticsSnapshot& counts) {
    CProgressInfo p;
    p.kind = kProgressParse;
    p.parse.filesFound = counts.files;
    p.parse.foldersFound = counts.folders;
    p.parse.deletedFilesFound = counts.deletedFiles;
    p.parse.deletedFoldersFound = counts.deletedFolders;
    return p;
}

}  // namespace

CProgressInfo ParseStatisticsRecord() { return parseRecord(GetParseStatistics()); }

void StartParseStatistics() {
    ResetParseStatistics();
    // These records bypass lastStats, so LastScanStatistics never returns parse figures.
    SetParseStatisticsPublisher([](const ParseStatisticsSnapshot& counts) { SetProgressInfo(parseRecord(counts)); });
}
