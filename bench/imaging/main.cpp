// Copies an image the way the imaging edition does (the scan threads with
// the imaging handler, through SetUpEngine) and reports MB/s beside dd
// copying the same file (bs=8M, the image cached by a first read). Goal:
// close to dd; the copy is bound by the reader and the writes.
//
// Usage: bench_imaging [image]   (default: a 2 GiB image made in the temp folder)
#include <QCoreApplication>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/DiskImaging.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "bench/RandomImage.h"

namespace {

constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr int kRounds = 3;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ddSeconds(const std::string& from, const std::string& to) {
    const std::string cmd = "dd if='" + from + "' of='" + to + "' bs=8M conv=fsync status=none";
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return seconds(std::chrono::steady_clock::now() - t0);
}

double imagingSeconds(const std::string& from, const std::string& to) {
    CDiskHandle disk;
    if (!OpenDisk(from, disk))
        return -1;
    CPartInfo target;
    target.deviceKind = kDevDisk;
    target.openPath = target.displayName = from;
    target.sectorCount = target.deviceSectorCount = disk.lastLba + 1;
    target.recoveryMode = kRecoverWholeDevice;
    CloseDisk(disk);
    SetScanPart(target);
    CDeepScanParam param;
    InitDeepScanParam(1, param, target);
    SetDeepScanParam(param);
    SetClonePath(to);
    platform::StatusWord state{platform::kStatusStopRequested};
    const auto t0 = std::chrono::steady_clock::now();
    if (!ScanThreads().Start(state) || !ScanThreads().Join(std::chrono::hours(1)))
        return -1;
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    const ImagingTotals t = LastImagingTotals();
    if (t.chunksRead != t.chunksTotal || std::filesystem::file_size(to) != target.sectorCount * 512)
        return -1;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    namespace fs = std::filesystem;
    fs::path made;
    const std::string path = ImageFromArgs(argc, argv, "bench_imaging", kImageBytes, made);
    if (path.empty())
        return 1;
    SetCfgValue(BaseCfgTable(), "Version:", "DedeDidiv");
    SetUpEngine();
    const fs::path out = fs::temp_directory_path() / ("bench_imaging_" + std::to_string(::getpid()) + ".KKD");
    const double mb = static_cast<double>(fs::file_size(path)) / (1 << 20);
    // Into the page cache: both copies then read from memory.
    if (std::system(("dd if='" + path + "' of=/dev/null bs=8M status=none").c_str()) != 0)
        return 1;

    std::vector<double> dd, ours;
    for (int round = 0; round < kRounds; ++round) {
        const double a = imagingSeconds(path, out.string());
        fs::remove(out);
        const double b = ddSeconds(path, out.string());
        fs::remove(out);
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        ours.push_back(a);
        dd.push_back(b);
        std::printf("round %d: imaging %.0f MB/s, dd %.0f MB/s\n", round, mb / a, mb / b);
    }
    std::printf("imaging\t%.0f MB/s\ndd\t%.0f MB/s\nratio\t%.2f\n", mb / median(ours), mb / median(dd),
                median(dd) / median(ours));
    if (!made.empty())
        fs::remove(made);
    return 0;
}
