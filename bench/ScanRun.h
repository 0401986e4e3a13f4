// One whole deep scan of an image through the real scan threads (reader,
// read ring, the chosen handler), timed, for the scan benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"

// Seconds the scan of the image's `sectors` took, or -1 when it did not
// start, did not end within `limit`, or did not scan every sector. The scan
// runs on `state`; `whileRunning` (when given) is called on this thread
// until the threads end, as a window's event loop would run.
inline double ScanImageSeconds(const std::string& path, std::uint64_t sectors, platform::StatusWord& state,
                               const std::function<void()>& whileRunning,
                               std::chrono::minutes limit = std::chrono::minutes(10)) {
    CPartInfo part;
    part.openPath = path;
    part.displayName = path;
    part.sectorCount = sectors;
    part.deviceSectorCount = sectors;
    part.deviceKind = kDevImageFile;
    part.recoveryMode = kRecoverWholeDevice;
    SetScanPart(part);
    ResetDeepScanParam();
    EditDeepScanParam();
    state = platform::kStatusRunning;
    const auto t0 = std::chrono::steady_clock::now();
    if (!ScanThreads().Start(state))
        return -1;
    if (whileRunning)
        while (ScanThreads().Running() && std::chrono::steady_clock::now() - t0 < limit)
            whileRunning();
    if (!ScanThreads().Join(limit))
        return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (state.load() != platform::kStatusFinished || LastScanStatistics().scan.sectorsHandled < sectors)
        return -1;
    return s;
}

inline double ScanImageSeconds(const std::string& path, std::uint64_t sectors,
                               std::chrono::minutes limit = std::chrono::minutes(10)) {
    platform::StatusWord state{platform::kStatusRunning};
    return ScanImageSeconds(path, sectors, state, nullptr, limit);
}
