// Parses a FAT32 image of 100,000 files (every tenth deleted) and times it
// beside `fls -r -p` on the same image. Prints one line per measure.
//   bench_fat [IMAGE] [ROUNDS]   (the image is written when missing)
#include <QCoreApplication>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/FoundFileServices.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "bench/fat/Fat32ImageWriter.h"

namespace {

// Steady clock, so a change of the system clock during a run cannot bend the timings; returns
// fractional milliseconds.
double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// ru_maxrss is the process's peak resident size (kilobytes on Linux), so the difference printed
// later shows only growth beyond the peak reached before the parse rounds.
long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    std::string image = argc > 1 ? argv[1] : "bench_fat32_100k.img";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // The default shape is both what WriteFat32Image lays out and the source of the file count
    // printed after the rounds.
    fat_bench::ImageShape shape;
    // A missing or unreadable image is written; a readable one is reused as it stands.
    if (access(image.c_str(), R_OK) != 0) {
        auto t0 = std::chrono::steady_clock::now();
        if (!fat_bench::WriteFat32Image(image, shape))
            return 1;
        std::printf("image written: %s, %.0f ms\n", image.c_str(), msSince(t0));
    }
    SetUpEngine();
    // Sector 0 is read once and its bytes rebuild the partition info in every round.
    std::array<std::uint8_t, 512> boot{};
    auto disk = fat::OpenSectorFile(image);
    if (!disk || !disk->readSectors(boot.data(), 0, 1))
        return 1;
    long rssBefore = peakRssKb();
    double best = 1e30;
    std::uint32_t nodes = 0;
    for (int r = 0; r < rounds; ++r) {
        // Reset before each round so every parse starts from the same state as the first.
        fat::ClearFatVisitedDirs();
        CPartInfo part;
        fat::MakeFatPartInfo(part, asBytes(boot.data(), boot.size()), *disk, 0);
        platform::StatusWord run{0};
        // Only ParseFatVolume is timed; setting up the partition and counting and freeing nodes
        // stay outside.
        auto t0 = std::chrono::steady_clock::now();
        if (!fat::ParseFatVolume(part, run, *disk)) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
        double ms = msSince(t0);
        best = std::min(best, ms);
        // Nodes are counted after the timing and freed before the next round, so tables do not
        // pile up; the printed count is the last round's.
        nodes = foundFiles()->CountFileNodes(part);
        foundFiles()->FreeNodeTable(part);
    }
    std::printf("ParseFatVolume: %u nodes (%u files in the image), best of %d: %.1f ms, peak RSS +%ld KiB\n", nodes,
                shape.folders * shape.filesPerFolder, rounds, best, peakRssKb() - rssBefore);
    std::string fls = "fls -r -p '" + image + "' > /dev/null";
    double flsBest = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        // Any nonzero status, a missing fls included, ends the run with 0, after the engine's
        // figure is already printed.
        if (std::system(fls.c_str()) != 0) {
            std::printf("fls -r -p: not available\n");
            return 0;
        }
        flsBest = std::min(flsBest, msSince(t0));
    }
    std::printf("fls -r -p: best of %d: %.1f ms\n", rounds, flsBest);
    return 0;
}
