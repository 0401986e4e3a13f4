#include "DiskScan/ScanHooks.h"

#include "DiskScan/LiveFoundFiles.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanSteps.h"

ScanHooks DefaultScanHooks() {
    ScanHooks hooks;
    hooks.matchSignature = SignatureStep;
    hooks.classifyStructure = StructureStep;
    hooks.queueGptPartitionStarts = QueueGptPartitionStarts;
    hooks.resolvePending = ResolvePendingStep;
    hooks.showFoundFilesNow = [](std::vector<CSectorInfo>& records, std::uint64_t blockLba) {
        ShowFoundFilesNow(records, blockLba);
    };
    hooks.handFoundInfo = HandFoundInfo;
    return hooks;
}

ScanHooks& scanHooks() {
    static ScanHooks hooks = DefaultScanHooks();
    return hooks;
}

void ResetScanHooks() { scanHooks() = DefaultScanHooks(); }
