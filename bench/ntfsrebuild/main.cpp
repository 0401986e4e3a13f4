// Times the rebuild of a lost NTFS volume (RebuildNtfsFromFoundRecords) on
// bench/ntfs's image of 200,000 files whose boot sector and backup are
// wiped, beside ParseNtfsPart (through ParsePartFileSystem) on the intact
// image. The rebuild's input is what the deep scan keeps: every sector of
// the wiped copy goes through the scan's structure step, which summarises
// FILE records and INDX blocks (timed apart, it is part of the scan).
// Prints for each: wall time, the sectors it read (read calls' bytes from
// /proc/self/io over 512), and the volume found (start, cluster, files).
//
// Usage: ntfsrebuild_bench [IMAGE]
#include <QCoreApplication>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/MetaRuns.h"
#include "DiskScan/NtfsRebuild.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSteps.h"
#include "FileModel/EngineSetup.h"
#include "ParseFileSystem/FileSystems.h"

namespace {

constexpr std::uint64_t kVolumeLba = 2048;
constexpr std::size_t kSector = 512;
constexpr std::size_t kBlockSectors = 16384;
constexpr std::size_t kNtfsTotalSectorsOffset = 40;

// Bytes this process has read through read calls so far.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Wall time and sectors read between its birth and Report.
class Measure {
public:
    Measure() : bytes_(bytesRead()), start_(std::chrono::steady_clock::now()) {}
    void Report(const char* name) const {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::printf("%-34s %9.1f ms  %12llu sectors read\n", name, ms,
                    static_cast<unsigned long long>((bytesRead() - bytes_) / kSector));
    }

private:
    std::uint64_t bytes_;
    std::chrono::steady_clock::time_point start_;
};

std::uint64_t filesOf(CPartInfo& record) {
    std::uint64_t files = 0;
    for (std::uint32_t id = 1; id < record.nodes().nodeCount; ++id) {
        const CFileNode* node = foundFiles()->GetFileNode(record, id);
        if (node && node->id == id && node->name && !node->isFolder())
            ++files;
    }
    return files;
}

void printVolume(const char* what, CPartInfo& r) {
    std::printf("  %s: NTFS at LBA %llu, %u sectors per cluster, %llu files\n", what,
                static_cast<unsigned long long>(r.startLba), r.bootSector[13],
                static_cast<unsigned long long>(filesOf(r)));
}

bool readAt(int fd, std::uint64_t lba, void* buffer, std::size_t bytes) {
    return pread(fd, buffer, bytes, static_cast<off_t>(lba * kSector)) == static_cast<ssize_t>(bytes);
}

// A sparse copy of the image with the volume's boot sector and its backup
// (the volume's last sector) zeroed, kept beside it for later runs.
bool makeWipedCopy(const std::string& image, const std::string& wiped) {
    if (std::filesystem::exists(wiped))
        return true;
    const std::string copy = "cp --sparse=always '" + image + "' '" + wiped + ".part'";
    if (std::system(copy.c_str()) != 0)
        return false;
    const int fd = open((wiped + ".part").c_str(), O_RDWR);
    if (fd < 0)
        return false;
    std::uint8_t boot[kSector];
    bool ok = readAt(fd, kVolumeLba, boot, kSector) && std::memcmp(boot + 3, "NTFS    ", 8) == 0;
    std::uint64_t total = 0;
    std::memcpy(&total, boot + kNtfsTotalSectorsOffset, sizeof total);
    const std::uint8_t zero[kSector] = {};
    ok = ok && pwrite(fd, zero, kSector, static_cast<off_t>(kVolumeLba * kSector)) == kSector &&
         pwrite(fd, zero, kSector, static_cast<off_t>((kVolumeLba + total) * kSector)) == kSector;
    close(fd);
    if (ok)
        std::filesystem::rename(wiped + ".part", wiped);
    return ok;
}

// The structure records the scan keeps for the image: read in the scan's
// blocks (16384 sectors on their grid), those that hold only holes left
// out, every sector through the scan's structure step.
std::vector<CSectorInfo> scanStructures(const std::string& path, const CDiskHandle& disk) {
    std::vector<CSectorInfo> infos;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return infos;
    const std::uint64_t end = static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END));
    const std::uint64_t blockBytes = kBlockSectors * kSector;
    std::vector<std::byte> block(blockBytes);
    ScanSectorContext ctx;
    ctx.disk = &disk;
    for (std::uint64_t at = 0; at < end; at += blockBytes) {
        const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0)
            break;
        if (static_cast<std::uint64_t>(data) >= at + blockBytes) {
            at = static_cast<std::uint64_t>(data) / blockBytes * blockBytes - blockBytes;
            continue;
        }
        const ssize_t got = pread(fd, block.data(), block.size(), static_cast<off_t>(at));
        if (got < static_cast<ssize_t>(kSector))
            break;
        ctx.block = ByteView(block).first(static_cast<std::size_t>(got) / kSector * kSector);
        ctx.blockLba = at / kSector;
        for (std::uint32_t i = 0; i < ctx.block.size() / kSector; ++i) {
            ctx.sectorIndex = i;
            ctx.lba = ctx.blockLba + i;
            ctx.sector = ctx.block.subspan(std::size_t{i} * kSector, kSector);
            StructureStep(ctx, infos);
        }
    }
    close(fd);
    return infos;
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    const std::string image = argc > 1 ? argv[1] : DEFAULT_IMAGE;
    if (!std::filesystem::exists(image)) {
        std::printf("building %s (200,000 files; takes minutes, needs root and FUSE)\n", image.c_str());
        std::fflush(stdout);
        const std::string make = std::string(MAKE_IMAGE_SCRIPT) + " '" + image + "' 200000";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "ntfsrebuild_bench: cannot build %s\n", image.c_str());
            return 1;
        }
    }
    const std::string wiped = image + ".noboot";
    if (!makeWipedCopy(image, wiped)) {
        std::fprintf(stderr, "ntfsrebuild_bench: cannot make %s\n", wiped.c_str());
        return 1;
    }
    SoftCfgLoaded = 1;
    LoadSoftCfgKey("Default-ParseFileSys:1", "T", "ParseFileSys:");
    SetLangText("FileLost", "Lost Files");
    SetUpEngine();
    ResetDeepScanParam();
    platform::StatusWord state{platform::kStatusRunning};
    std::printf("image %s, volume at LBA %llu\n", image.c_str(), static_cast<unsigned long long>(kVolumeLba));

    {
        CDiskHandle disk;
        std::vector<std::byte> boot(kSector);
        CPartInfo part;
        if (!OpenDisk(image, disk) || !ReadSectors(disk, boot, kVolumeLba, 1) ||
            !ProbeFileSystemAt(disk, boot, kVolumeLba, part)) {
            std::fprintf(stderr, "ntfsrebuild_bench: no NTFS at LBA %llu of %s\n",
                         static_cast<unsigned long long>(kVolumeLba), image.c_str());
            return 1;
        }
        CloseDisk(disk);
        part.openPath = image;
        const Measure m;
        const int parsed = ParsePartFileSystem(state, part);
        m.Report("ParseNtfsPart, intact image");
        if (parsed == 0)
            std::printf("  FAILED: the intact volume does not parse\n");
        else
            printVolume("parsed", part);
    }

    // A scan of the wiped disk knows no $MFT: the intact parse's is forgotten.
    ResetMetaRuns();
    CDiskHandle disk;
    if (!OpenDisk(wiped, disk))
        return 1;
    std::vector<CSectorInfo> infos;
    {
        const Measure m;
        infos = scanStructures(wiped, disk);
        m.Report("scan's structure step (for input)");
        std::size_t records = 0, blocks = 0;
        for (const CSectorInfo& r : infos) {
            records += r.typeId == kSectorFileRecord;
            blocks += r.typeId == kSectorIndexRecord;
        }
        std::printf("  %zu FILE records, %zu INDX blocks\n", records, blocks);
    }
    std::vector<CPartInfo> results;
    {
        const Measure m;
        RebuildNtfsFromFoundRecords(results, infos, disk, wiped, state);
        m.Report("rebuild, boot sectors wiped");
    }
    CloseDisk(disk);
    if (results.empty())
        std::printf("  FAILED: no volume rebuilt\n");
    for (CPartInfo& r : results)
        printVolume("rebuilt", r);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.1f MB\n", usage.ru_maxrss / 1024.0);
    return results.empty() ? 1 : 0;
}
