// Reads an image through ReadSectors in requests of 16384 sectors (one scan
// chunk) and reports the throughput beside dd reading the same file with
// iflag=direct. Goal: at least 80% of dd's.
//
// Usage: bench_diskread [image]   (default: a 2 GiB image made in the temp folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "bench/RandomImage.h"

namespace {

constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr int kRounds = 7;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ddSeconds(const std::string& path, const char* blockSize) {
    std::string cmd = "dd if='" + path + "' of=/dev/null bs=" + blockSize + " iflag=direct status=none";
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return seconds(std::chrono::steady_clock::now() - t0);
}

double readSectorsSeconds(const std::string& path, std::uint64_t& bytesRead) {
    CDiskHandle handle;
    if (!OpenDisk(path, handle))
        return -1;
    std::vector<std::byte> buffer(std::size_t{kScanChunkSectors} * kSectorSize);
    bytesRead = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t lba = 0; lba <= handle.lastLba; lba += kScanChunkSectors) {
        // The last chunk may come short at the image's end.
        SectorRead read;
        if (!ReadSectors(handle, buffer, lba, kScanChunkSectors, read) && !read.endOfData()) {
            std::fprintf(stderr, "read failed at LBA %llu (error %u)\n", static_cast<unsigned long long>(lba),
                         read.error);
            return -1;
        }
        bytesRead += std::min<std::uint64_t>(kScanChunkSectors, handle.lastLba - lba + 1) * kSectorSize;
    }
    double s = seconds(std::chrono::steady_clock::now() - t0);
    CloseDisk(handle);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path made;
    const std::string path = ImageFromArgs(argc, argv, "bench_diskread", kImageBytes, made);
    if (path.empty())
        return 1;
    const double mb = static_cast<double>(fs::file_size(path)) / (1 << 20);
    ddSeconds(path, "8M");  // warm whatever caches lie below the file system

    // Rounds interleave the three readers, so that a burst of other work on
    // the machine slows all of them alike; the medians are compared.
    std::vector<double> dd1M, dd8M, ours, ratios;
    for (int round = 0; round < kRounds; ++round) {
        std::uint64_t bytes = 0;
        double s = readSectorsSeconds(path, bytes);
        double a = ddSeconds(path, "1M"), b = ddSeconds(path, "8M");
        if (s <= 0 || a <= 0 || b <= 0)
            return 1;
        dd1M.push_back(mb / a);
        dd8M.push_back(mb / b);
        ours.push_back(static_cast<double>(bytes) / (1 << 20) / s);
        ratios.push_back(ours.back() / std::max(dd1M.back(), dd8M.back()));
    }
    if (!made.empty())
        fs::remove(made);
    auto best = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("image %.0f MiB, %d rounds          median      best\n", mb, kRounds);
    std::printf("dd iflag=direct bs=1M          %8.0f  %8.0f MiB/s\n", median(dd1M), best(dd1M));
    std::printf("dd iflag=direct bs=8M          %8.0f  %8.0f MiB/s\n", median(dd8M), best(dd8M));
    std::printf("ReadSectors 16384 sectors      %8.0f  %8.0f MiB/s\n", median(ours), best(ours));
    const double ratio = median(ratios);
    std::printf("ratio to the faster dd, median of rounds: %.1f%%  (goal: at least 80%%)\n", ratio * 100);
    return ratio >= 0.8 ? 0 : 2;
}
