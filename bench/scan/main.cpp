// Scans an image with the real scan threads (reader, read ring, handler,
// headless services) and reports the throughput beside ReadSectors reading
// the same image in scan-chunk requests alone, as the sector-reader
// benchmark does, and with the results page's progress strip live (its
// 100 ms timer taking the progress record and repainting, offscreen, while
// the event loop runs). Each figure is the best of a few rounds, so the
// image is as warm in the caches below the file system for every one of them.
//
// Usage: bench_scan [image]   (default: a 2 GiB image made in the temp folder)
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "App/QtAppServices.h"
#include "App/ScanProgressDlg.h"
#include "Base/DiskHandle.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "bench/RandomImage.h"
#include "bench/ScanRun.h"

namespace {

constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr int kRounds = 3;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double readOnlySeconds(const std::string& path) {
    CDiskHandle handle;
    if (!OpenDisk(path, handle))
        return -1;
    std::vector<std::byte> buffer(std::size_t{kScanChunkSectors} * kSectorSize);
    auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t lba = 0; lba <= handle.lastLba; lba += kScanChunkSectors) {
        SectorRead read;
        if (!ReadSectors(handle, buffer, lba, kScanChunkSectors, read) && !read.endOfData())
            return -1;
    }
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    CloseDisk(handle);
    return s;
}

// The scan with the recognisers under a live progress strip.
double stripLiveSeconds(const std::string& path, std::uint64_t sectors) {
    QtAppServices services;  // the strip hooks its pause into them
    CScanProgressDlg strip(nullptr);
    strip.resize(1124, 80);
    strip.OnInitDialog();
    strip.show();
    strip.ResetForScan();
    return ScanImageSeconds(path, sectors, appServices().ScanState(),
                            [] { QApplication::processEvents(QEventLoop::AllEvents, 5); });
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    fs::path made;
    const std::string path = ImageFromArgs(argc, argv, "bench_scan", kImageBytes, made);
    if (path.empty())
        return 1;
    const std::uint64_t bytes = fs::file_size(path);
    const std::uint64_t sectors = bytes / 512;
    const double mb = static_cast<double>(bytes) / (1 << 20);

    BuildFileTypeTable();
    double read = 1e9, bare = 1e9, walked = 1e9, live = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        read = std::min(read, readOnlySeconds(path));
        // The threads alone: no recogniser looks at the sectors.
        scanHooks() = ScanHooks{};
        bare = std::min(bare, ScanImageSeconds(path, sectors));
        // The signature matcher, validators and structure classifier on every sector.
        ResetScanHooks();
        walked = std::min(walked, ScanImageSeconds(path, sectors));
        // The same, with the strip taking the progress as the page shows it.
        live = std::min(live, stripLiveSeconds(path, sectors));
    }
    FreeSectorIndex();
    if (read < 0 || bare < 0 || walked < 0 || live < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("image                                  %.0f MiB\n", mb);
    std::printf("ReadSectors alone, 16384 sectors       %8.0f MiB/s\n", mb / read);
    std::printf("scan threads, no recognisers           %8.0f MiB/s  (%.0f%% of the reads alone)\n", mb / bare,
                100 * read / bare);
    std::printf("scan threads, with the recognisers     %8.0f MiB/s  (%.0f%% of the reads alone)\n", mb / walked,
                100 * read / walked);
    std::printf("the same, progress strip live          %8.0f MiB/s  (%.0f%% of the headless scan)\n", mb / live,
                100 * walked / live);
    if (!made.empty())
        fs::remove(made);
    return 0;
}
