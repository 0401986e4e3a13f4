/*
 * Runs a whole deep scan of an image file through the real scan threads. imageFileRecord builds
 * the part record, and scanImageFile installs it and applies the deep-scan settings. It then
 * starts the threads with a status word, joins them within two minutes and checks that the scan
 * completed.
 */
#include "tests/support/ImageScan.h"

#include <gtest/gtest.h>

#include <chrono>

#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"

namespace testing_support {

CPartInfo imageFileRecord(const std::string& path, const std::string& displayName, std::uint64_t sectorCount) {
    CPartInfo part;
    part.openPath = path;
    part.displayName = displayName;
    part.sectorCount = sectorCount;
    part.deviceSectorCount = sectorCount;
    part.deviceKind = kDevImageFile;
    part.recoveryMode = 1;
    return part;
}

// Each ASSERT returns from this void function on failure, so later steps are skipped.
void scanImageFile(const std::string& path, const std::string& displayName, std::uint64_t sectorCount) {
    using namespace std::chrono_literals;
    SetScanPart(imageFileRecord(path, displayName, sectorCount));
    EditDeepScanParam();
    platform::StatusWord state{platform::kStatusStopRequested};
    {
        // The threads object is destroyed at the end of this block, before ScanCompleted is
        // checked.
        CScanThreads threads;
        ASSERT_TRUE(threads.Start(state));
        ASSERT_TRUE(threads.Join(120s));
    }
    ASSERT_EQ(ScanCompleted.load(), 1u);
}

}  // namespace testing_support
