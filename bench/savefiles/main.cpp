// Recovers every file of a FAT32 volume of 100,000 small files (100 folders
// of 1000, every tenth deleted; the image is made in the temp folder) with
// the recovery worker through the found-files model, and reports files per
// second.
//
// Usage: bench_savefiles [ROUNDS]
#include <QCoreApplication>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "bench/fat/Fat32ImageWriter.h"

namespace {

namespace fs = std::filesystem;

// Times recovering every ticked file of a generated FAT32 image. main writes the image, reads its
// boot sector, parses the volume into a partition record, hands that to the found-files model as a
// hand-scan result and ticks the root. Each round then saves everything into a fresh folder with
// StartSaveAllToDir, and the best files per second, taken from the recovery counter, is printed
// beside the ticked totals from CountAllChecked.
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    // atoi gives 0 for a non-number, and max then still runs one round; with no argument it runs
    // three.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path work = fs::temp_directory_path() / ("bench_savefiles_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string image = (work / "fat32.img").string();
    fat_bench::ImageShape shape;
    if (!fat_bench::WriteFat32Image(image, shape))
        return 1;
    for (auto [key, value] : {std::pair{"ClassifyFile", "0"}, {"ParseFileSys", "1"}, {"ShowAllFile", "1"}})
        SetCfgValue(SoftCfgTable(), "Default-" + std::string(key) + ":", value);
    SoftCfgLoaded.store(1);
    SetUpEngine();

    std::array<std::uint8_t, 512> boot{};
    auto disk = fat::OpenSectorFile(image);
    if (!disk || !disk->readSectors(boot.data(), 0, 1))
        return 1;
    // Clears the visited-directory record first, so the parse starts with no directory already
    // marked visited.
    fat::ClearFatVisitedDirs();
    CPartInfo part;
    fat::MakeFatPartInfo(part, asBytes(boot.data(), boot.size()), *disk, 0);
    platform::StatusWord run{0};
    if (!fat::ParseFatVolume(part, run, *disk)) {
        std::fprintf(stderr, "parse failed\n");
        return 1;
    }
    // Set after the parse, so the stored partition record names the image file that the recovery
    // reads from.
    part.openPath = image;
    StoreScanPart(part);
    CFoundFileModel& model = foundFileModel();
    std::vector<CPartInfo> parts{part};
    model.AddHandScanResults(nullptr, parts);
    model.SetChecked(0, kFirstPartitionIndex, kRootNodeId);
    std::uint64_t bytes = 0, files = 0;
    // The ticked file and byte totals are only printed; they are not compared with what was saved.
    model.CountAllChecked(bytes, files);

    double best = 0;
    std::uint32_t saved = 0;
    for (int r = 0; r < rounds; ++r) {
        const fs::path out = work / ("out" + std::to_string(r));
        fs::create_directories(out);
        auto t0 = std::chrono::steady_clock::now();
        if (!StartSaveAllToDir(out.string(), 0, kReadErrorEmptyFile))
            return 1;
        const double s = seconds(std::chrono::steady_clock::now() - t0);
        saved = GetRecoveryCounters().lastFiles;
        // The fastest round is kept, e.g. 100,000 files in 4 s gives 25,000 files/s.
        best = std::max(best, saved / s);
        fs::remove_all(out);
    }
    fs::remove_all(work);
    std::printf("FAT32, %llu ticked files (%llu bytes): %u written whole, best of %d: %.0f files/s\n",
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes), saved, rounds, best);
    // Only the last round's count decides the exit code: 1 when it saved no file.
    return saved > 0 ? 0 : 1;
}
