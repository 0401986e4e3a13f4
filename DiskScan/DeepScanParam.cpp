/*
 * Keeps one process-wide deep-scan settings block and its set flag behind one mutex, handing out
 * copies and taking whole blocks in. InitDeepScanParam is the usual way in: while nothing is set,
 * it stores the record's defaults as the global block; later it copies the global block and refits
 * its ranges to the record. EditDeepScanParam runs that for the current scan record, then the
 * dialog or a direct store finishes. CheckMemoryForDisk sets ClassifyAllowed from free memory and
 * disk size.
 */
#include "DiskScan/DeepScanParam.h"

#include <mutex>

#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"

std::atomic<std::uint32_t> ClassifyAllowed{1};

namespace {

std::mutex paramLock;
CDeepScanParam globalParam;
bool globalSet = false;

// The whole record is the scan range and the priority range is empty at its start; cluster-bounded
// modes align file starts and fix ShowAllFiles off (2).
CDeepScanParam defaultParam(std::uint32_t recoveryMode, const CPartInfo& record) {
    CDeepScanParam p;
    p.ScanStartLba = record.startLba;
    p.ScanSectorCount = record.sectorCount;
    p.PriorityStartLba = record.startLba;
    p.PrioritySectorCount = 0;
    if (IsClusterBoundedMode(recoveryMode)) {
        p.AlignFileStarts = 1;
        p.ShowAllFiles = 2;
    }
    return p;
}

}  // namespace

CDeepScanParam GetDeepScanParam() {
    std::lock_guard lock(paramLock);
    return globalParam;
}

bool IsDeepScanParamSet() {
    std::lock_guard lock(paramLock);
    return globalSet;
}

void SetDeepScanParam(const CDeepScanParam& param) {
    std::lock_guard lock(paramLock);
    globalParam = param;
    globalSet = true;
}

void ResetDeepScanParam() {
    std::lock_guard lock(paramLock);
    globalParam = CDeepScanParam{};
    globalSet = false;
}

void InitDeepScanParam(std::uint32_t recoveryMode, CDeepScanParam& out, const CPartInfo& record) {
    std::lock_guard lock(paramLock);
    if (!globalSet) {
        out = defaultParam(recoveryMode, record);
        globalParam = out;
        globalSet = true;
        return;
    }
    out = globalParam;
    out.ScanStartLba = record.startLba;
    out.ScanSectorCount = record.sectorCount;
    // Kept only when it lies inside the record; computed so that no sum wraps.
    const std::uint64_t recordEnd = record.startLba + record.sectorCount;
    const bool inside = out.PriorityStartLba >= record.startLba && out.PriorityStartLba <= recordEnd &&
                        out.PrioritySectorCount <= recordEnd - out.PriorityStartLba;
    if (!inside) {
        out.PriorityStartLba = record.startLba;
        out.PrioritySectorCount = 0;
    }
}

// Example: a scan from 100 of 50 sectors and a priority range from 160 of 5: the start moves to
// 150 and the count is cut to 0.
void ClampPriorityRange(CDeepScanParam& p) {
    if (p.PriorityStartLba < p.ScanStartLba)
        p.PriorityStartLba = p.ScanStartLba;
    const std::uint64_t scanEnd = p.ScanStartLba + p.ScanSectorCount;
    if (p.PriorityStartLba > scanEnd)
        p.PriorityStartLba = scanEnd;
    if (p.PrioritySectorCount > scanEnd - p.PriorityStartLba)
        p.PrioritySectorCount = scanEnd - p.PriorityStartLba;
}

void EditDeepScanParam(const DeepScanSettingsDialog& dialog) {
    UpdateFollowUpFlag();
    const CPartInfo part = GetScanPart();
    CDeepScanParam param;
    // With nothing set yet, this already stores the defaults globally, so the set flag is raised
    // even if the dialog changes nothing.
    InitDeepScanParam(part.recoveryMode, param, part);
    if (dialog)
        dialog(param);
    else
        SetDeepScanParam(param);
}

bool ClassifyFitsMemory(std::uint32_t availableMB, std::uint64_t sectorCount) {
    // At 512 bytes a sector, 2^21 sectors make a GiB. Example: 600 GiB with 400 MB free is
    // refused; 2300 GiB or more is refused however much is free.
    const std::uint64_t gib = sectorCount >> 21;
    if (availableMB <= 500 && gib >= 520)
        return false;
    if (availableMB <= 1000 && gib >= 1200)
        return false;
    return gib < 2300;
}

void CheckMemoryForDisk(const CPartInfo& record) {
    std::uint32_t totalMB = 0, availableMB = 0;
    // When memory cannot be measured, classifying stays allowed.
    if (!GetPhysMemoryMB(totalMB, availableMB)) {
        ClassifyAllowed = 1;
        return;
    }
    ClassifyAllowed = ClassifyFitsMemory(availableMB, record.sectorCount) ? 1 : 0;
}
