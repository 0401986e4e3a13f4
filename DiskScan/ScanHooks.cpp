#include "DiskScan/ScanHooks.h"

#include "DiskScan/ScanSteps.h"

ScanHooks DefaultScanHooks() {
    ScanHooks hooks;
    hooks.matchSignature = SignatureStep;
    hooks.classifyStructure = StructureStep;
    hooks.queueGptPartitionStarts = QueueGptPartitionStarts;
    hooks.resolvePending = ResolvePendingStep;
    return hooks;
}

ScanHooks& scanHooks() {
    static ScanHooks hooks = DefaultScanHooks();
    return hooks;
}

void ResetScanHooks() { scanHooks() = DefaultScanHooks(); }
