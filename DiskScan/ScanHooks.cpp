/*
 * Fills the hook table with this library's steps for the signature, structure, pending,
 * found-file, hand-over, MFT-run and cluster-geometry slots. The session start empties the
 * meta-run registry before the NTFS and FAT findings are linked to it, and the session end empties
 * it again. scanHooks builds the table on its first call; ResetScanHooks copies a fresh default
 * over it.
 */
#include "DiskScan/ScanHooks.h"

#include "DiskScan/ClusterGeometry.h"
#include "DiskScan/FatScanLink.h"
#include "DiskScan/LiveFoundFiles.h"
#include "DiskScan/MetaRuns.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanSteps.h"

ScanHooks DefaultScanHooks() {
    ScanHooks hooks;
    hooks.matchSignature = SignatureStep;
    hooks.classifyStructure = StructureStep;
    hooks.queueGptPartitionStarts = QueueGptPartitionStarts;
    hooks.resolvePending = ResolvePendingStep;
    hooks.resolvePendingAhead = ResolvePendingAheadStep;
    hooks.showFoundFilesNow = [](std::vector<CSectorInfo>& records, std::uint64_t blockLba) {
        ShowFoundFilesNow(records, blockLba);
    };
    hooks.handFoundInfo = HandFoundInfo;
    // Only whether a known run holds the sector's LBA is answered; the run's start and length that
    // FindMftRun writes are dropped.
    hooks.fileRecordInKnownMftRun = [](const ScanSectorContext& ctx) {
        std::uint64_t start = 0, sectors = 0;
        return FindMftRun(ctx.lba, start, sectors);
    };
    hooks.initClusterGeometry = InitClusterGeometry;
    hooks.chunkHasFreeCluster = ChunkHasFreeCluster;
    hooks.isClusterAlignedLba = IsClusterAlignedLba;
    // The parsers that run during the session report to this scan; the
    // registry starts and ends empty (the visited lists are emptied by the
    // session itself).
    hooks.sessionStart.push_back([] {
        ResetMetaRuns();
        LinkNtfsMetaRuns();
        LinkFatScanFindings();
    });
    hooks.sessionEnd.push_back(ResetMetaRuns);
    return hooks;
}

ScanHooks& scanHooks() {
    static ScanHooks hooks = DefaultScanHooks();
    return hooks;
}

void ResetScanHooks() { scanHooks() = DefaultScanHooks(); }
