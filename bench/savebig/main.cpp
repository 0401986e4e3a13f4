// Recovers one 2 GiB file (a carved file over a whole image made in the
// temp folder) with the recovery worker, and reports its throughput beside
// ReadSectors reading the same sectors in the same 4 MB pieces (what
// bench_diskread measures against dd). The copy also writes every byte, so
// it is bounded by the slower of reading and writing.
//
// Usage: bench_savebig [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/FileTypeId.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "bench/RandomImage.h"

namespace {

namespace fs = std::filesystem;
// Times recovering one carved file that spans the whole random image against a plain ReadSectors
// pass over the same sectors in kSavePieceSectors pieces. main makes the image, stores it as the
// scanned part, registers one found JPEG covering all kImageBytes and ticks it. Each round saves
// into a fresh folder, deletes that output, then times the read. The rates are medians in MiB/s,
// and any failure removes the work folder and returns 1.
constexpr std::uint64_t kImageBytes = 2ull << 30;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Returns the seconds for one pass, or -1 if the image cannot be opened or a read fails; main
// treats any value not above zero as failure.
double readSeconds(const CPartInfo& record) {
    CDiskHandle handle;
    if (!OpenPartImage(record, handle))
        return -1;
    std::vector<std::byte> buffer(kSavePieceBytes);
    auto t0 = std::chrono::steady_clock::now();
    // The step is a whole piece, so the last request can run past lastLba; the short read that
    // reports endOfData there is accepted rather than counted as an error.
    for (std::uint64_t lba = 0; lba <= handle.lastLba; lba += kSavePieceSectors) {
        SectorRead read;
        if (!ReadSectors(handle, buffer, lba, kSavePieceSectors, read) && !read.endOfData())
            return -1;
    }
    double s = seconds(std::chrono::steady_clock::now() - t0);
    CloseDisk(handle);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this takes the upper middle value, e.g. for four sorted rates it returns
    // the third.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number, and max then still runs one round; with no argument it runs
    // three.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path work = fs::temp_directory_path() / ("bench_savebig_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string image = (work / "disk.img").string();
    std::printf("making %s (2 GiB)...\n", image.c_str());
    if (!MakeRandomImage(image, kImageBytes)) {
        std::fprintf(stderr, "cannot make the image\n");
        return 1;
    }
    SetCfgValue(SoftCfgTable(), "Default-ShowAllFile:", "1");
    SoftCfgLoaded.store(1);
    BuildFileTypeTable();
    CPartInfo scanned;
    scanned.openPath = image;
    scanned.sectorCount = kImageBytes / 512;
    scanned.fileSysType = kFsCarved;
    StoreScanPart(scanned);

    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    // The found file starts at offset 0 and is kImageBytes long, so recovering it reads every
    // sector of the image.
    model.AddFoundFile(FileTypeId::Jpeg, nullptr, 0, kImageBytes);
    model.SetChecked(0, kCarvedRecordIndex, kRootNodeId);

    std::vector<double> save, read;
    for (int r = 0; r < rounds; ++r) {
        const fs::path out = work / ("out" + std::to_string(r));
        fs::create_directories(out);
        auto t0 = std::chrono::steady_clock::now();
        // lastFiles must be exactly 1, so a save that wrote nothing is caught even when the call
        // itself succeeds.
        if (!StartSaveAllToDir(out.string(), 0, kReadErrorEmptyFile) || GetRecoveryCounters().lastFiles != 1) {
            std::fprintf(stderr, "the recovery failed\n");
            fs::remove_all(work);
            return 1;
        }
        // 2048 is the image size in MiB (2 GiB), so this is the save rate in MiB/s.
        save.push_back(2048 / seconds(std::chrono::steady_clock::now() - t0));
        fs::remove_all(out);
        double s = readSeconds(scanned);
        if (s <= 0) {
            fs::remove_all(work);
            return 1;
        }
        read.push_back(2048 / s);
    }
    fs::remove_all(work);
    std::printf("one 2 GiB file, %d rounds                median\n", rounds);
    std::printf("ReadSectors in 8192-sector pieces      %8.0f MiB/s\n", median(read));
    std::printf("recovered to a file                    %8.0f MiB/s (%.0f%% of the read)\n", median(save),
                median(save) / median(read) * 100);
    return 0;
}
