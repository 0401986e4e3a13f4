// Parses an exFAT volume of 100,000 files in 2,000 folders (made on first
// run by make-image.sh) through the program's disk handle several times and prints the parse time, the nodes
// found, the reads made and the memory held, beside the time the
// sleuthkit's "fls -r -p" takes to list the same image.
//   exfat_parse_bench [IMAGE] [ROUNDS]
#include <QCoreApplication>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/ParseExfat/ExfatDiskSource.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the reads the parse makes through the program's disk handle.
class CountingSource : public exfat::SectorSource {
public:
    explicit CountingSource(const CDiskHandle& handle) : inner_(handle) {}
    bool readSectors(std::uint64_t lba, std::uint32_t count, std::byte* out) override {
        ++reads;
        return inner_.readSectors(lba, count, out);
    }
    std::uint64_t reads = 0;

private:
    exfat::DiskHandleSource inner_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    std::string image = argc > 1 ? argv[1] : EXFAT_BENCH_IMAGE;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (::access(image.c_str(), R_OK) != 0) {
        std::string dir = image.substr(0, image.rfind('/'));
        std::string make = "mkdir -p '" + dir + "' && bash " EXFAT_BENCH_SCRIPT " '" + image + "'";
        std::printf("making %s (about a minute)\n", image.c_str());
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the image (needs root, loop devices and FUSE)\n");
            return 1;
        }
    }
    SetUpEngine();
    std::vector<double> times;
    std::uint32_t nodes = 0;
    std::uint64_t reads = 0, heldBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        CDiskHandle handle;
        if (!OpenDisk(image, handle))
            return 1;
        CountingSource disk(handle);
        std::vector<std::byte> boot;
        exfat::readSectorsInto(disk, 0, 1, boot);
        CPartInfo part;
        exfat::MakeExfatPartInfo(part, ByteView(boot), disk, 0);
        exfat::ClearExfatVisitedDirs();
        platform::StatusWord running{platform::kStatusRunning};
        std::uint64_t before = MemInUseBytes();
        auto t0 = Clock::now();
        exfat::ParseExfatPartFrom(part, running, disk);
        times.push_back(seconds(Clock::now() - t0));
        nodes = foundFiles()->CountFileNodes(part);
        reads = disk.reads;
        heldBytes = MemInUseBytes() - before;
        CloseDisk(handle);
    }
    std::sort(times.begin(), times.end());
    std::printf("exFAT parse:  %u nodes, %llu reads, %.1f MiB held; best %.3f s, median %.3f s of %d\n", nodes,
                static_cast<unsigned long long>(reads), heldBytes / 1048576.0, times.front(),
                times[times.size() / 2], rounds);

    std::vector<double> flsTimes;
    for (int r = 0; r < std::min(rounds, 3); ++r) {
        auto t0 = Clock::now();
        int rc = std::system(("fls -r -p '" + image + "' > /dev/null 2>&1").c_str());
        if (rc != 0) {
            std::printf("fls -r -p:    not run (sleuthkit missing or failed)\n");
            return 0;
        }
        flsTimes.push_back(seconds(Clock::now() - t0));
    }
    std::sort(flsTimes.begin(), flsTimes.end());
    std::printf("fls -r -p:    best %.3f s of %zu\n", flsTimes.front(), flsTimes.size());
    return 0;
}
