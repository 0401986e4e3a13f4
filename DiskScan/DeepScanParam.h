// The deep-scan settings: one process-wide block with a flag that says it
// was set, filled by the device page and the settings dialog before a scan
// starts and read (as a copy) by the scan threads; and the memory check that
// decides whether found files are classified.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Base/PartInfo.h"

struct CDeepScanParam {
    std::uint64_t ScanStartLba = 0;
    std::uint64_t ScanSectorCount = 0;
    std::uint64_t PriorityStartLba = 0;
    std::uint64_t PrioritySectorCount = 0;  // 0: no priority range
    // Option bytes: on when the lowest bit is set; 2 or more also marks the
    // option as fixed in the settings dialog (2 off, 3 on).
    std::uint8_t AlignFileStarts = 0;
    std::uint8_t ShowAllFiles = 1;
    std::uint8_t ScanFat = 1;
    std::uint8_t ScanNtfs = 1;
    std::uint8_t ScanExfat = 1;
    std::uint8_t ScanGpt = 1;
    std::uint8_t ReReadFailed = 0;
    std::uint8_t PreciseOffice = 1;
    std::uint8_t RepairNames = 0;
    std::uint8_t DropDuplicates = 0;
    std::uint8_t ShowWhileScanning = 1;  // tested for non-zero
    std::uint8_t SmartScan = 1;          // tested for non-zero

    bool operator==(const CDeepScanParam&) const = default;
};

inline bool IsOptionOn(std::uint8_t option) { return (option & 1) != 0; }
// The deleted-files and recycle-bin modes keep to the clusters of the scanned volume.
inline bool IsClusterBoundedMode(std::uint32_t recoveryMode) {
    return recoveryMode == kRecoverDeleted || recoveryMode == kRecoverRecycleBin;
}

// A copy of the global settings (the defaults while none were set).
CDeepScanParam GetDeepScanParam();
bool IsDeepScanParamSet();
// Stores the block as the global settings and raises the set flag.
void SetDeepScanParam(const CDeepScanParam& param);
// Forgets the global settings (tests).
void ResetDeepScanParam();

// The settings for a record: the global ones with the record's range (the
// priority range only when it lies inside the record), or, when none were
// set, the defaults, which then become the global settings.
void InitDeepScanParam(std::uint32_t recoveryMode, CDeepScanParam& out, const CPartInfo& record);

// Moves the priority range inside the scan range: a start before it to its
// start, a start past its end to its end, and a count past its end cut there.
void ClampPriorityRange(CDeepScanParam& param);

// The settings dialog, run modally with the block; its OK calls
// ApplyDeepScanSettings (ScanSession.h).
using DeepScanSettingsDialog = std::function<void(CDeepScanParam& param)>;

// Called by the device page before a scan: decides follow-up queueing,
// builds the settings for the current scan record, and shows the settings
// dialog when the page asks for it (a null dialog: the settings are stored
// as they are).
void EditDeepScanParam(const DeepScanSettingsDialog& dialog = nullptr);

// 1 unless little memory is free for a big disk: then found files are not
// classified by type and time.
extern std::atomic<std::uint32_t> ClassifyAllowed;
void CheckMemoryForDisk(const CPartInfo& record);
// The decision itself, from the available memory (MB) and the sector count.
bool ClassifyFitsMemory(std::uint32_t availableMB, std::uint64_t sectorCount);
