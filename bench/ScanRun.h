// One whole deep scan of an image through the real scan threads (reader,
// read ring, the chosen handler), timed, for the scan benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"

// Seconds the scan of the image's `sectors` took, or -1 when it did not
// start, did not end within `limit`, or did not scan every sector.
inline double ScanImageSeconds(const std::string& path, std::uint64_t sectors,
                               std::chrono::minutes limit = std::chrono::minutes(10)) {
    CPartInfo part;
    part.openPath = path;
    part.displayName = path;
    part.sectorCount = sectors;
    part.deviceSectorCount = sectors;
    part.deviceKind = kDevImageFile;
    part.recoveryMode = 1;
    SetScanPart(part);
    ResetDeepScanParam();
    EditDeepScanParam();
    platform::StatusWord state{0};
    const auto t0 = std::chrono::steady_clock::now();
    if (!ScanThreads().Start(state) || !ScanThreads().Join(limit))
        return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (state.load() != platform::kStatusFinished || LastScanStatistics().scan.sectorsHandled < sectors)
        return -1;
    return s;
}
