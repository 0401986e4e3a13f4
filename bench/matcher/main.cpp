// Times the signature matcher and the structure classifier, first over the
// corpus image held in memory (the matcher alone, no I/O), then over the
// image read from its file in 8 MB scan chunks through ReadSectors.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/StructureSectors.h"

namespace {

using Clock = std::chrono::steady_clock;

// Walks whole 512-byte sectors only; a trailing partial sector is skipped. The classifier runs
// only when the signature matcher fails, so a sector counts at most once. Each sector gets its
// absolute LBA: the third sector of the chunk at LBA 16384 is 16386.
std::uint64_t walk(ByteView bytes, std::uint64_t firstLba) {
    std::uint64_t hits = 0;
    for (std::size_t i = 0; i + 512 <= bytes.size(); i += 512) {
        const ByteView sector = bytes.subspan(i, 512);
        // Both results are discarded; only whether a sector matched is counted.
        int type = 0;
        std::uint8_t kind = 0;
        if (MatchSectorSignature(sector, type, firstLba + i / 512) ||
            ClassifyStructureSector(sector, kind, firstLba + i / 512))
            ++hits;
    }
    return hits;
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::string image = argc > 1 ? argv[1] : DEFAULT_IMAGE;
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s (build the fixture images first)\n", image.c_str());
        return 77;
    }
    in.seekg(0, std::ios::end);
    // Size rounded down to whole sectors: a 1,000,000-byte file gives 1953 sectors, 999,936 bytes.
    std::vector<std::byte> bytes(static_cast<std::size_t>(in.tellg()) / 512 * 512);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    // In memory: the best of five passes.
    double best = 1e9;
    std::uint64_t hits = 0;
    // Best of five passes to damp noise; every pass walks the same bytes, so hits end as one
    // pass's count.
    for (int pass = 0; pass < 5; ++pass) {
        const auto t0 = Clock::now();
        hits = walk(bytes, 0);
        best = std::min(best, seconds(t0));
    }
    // Size in MiB, rate in decimal GB/s.
    std::printf("matcher in memory: %.1f MiB, %llu hits, %.3f s, %.2f GB/s\n", bytes.size() / 1048576.0,
                static_cast<unsigned long long>(hits), best, bytes.size() / best / 1e9);

    // From the file, in scan chunks.
    CDiskHandle disk;
    if (!OpenDisk(image, disk)) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    // 16384 sectors of 512 bytes is one 8 MiB scan chunk.
    constexpr std::uint32_t kChunk = 16384;
    // One buffer reused for every chunk.
    std::vector<std::byte> block(std::size_t{kChunk} * 512);
    const std::uint64_t sectors = bytes.size() / 512;
    const auto t0 = Clock::now();
    std::uint64_t walked = 0;
    hits = 0;
    for (std::uint64_t lba = 0; lba < sectors; lba += kChunk) {
        // The last chunk is shorter: with 20,000 sectors the second read is 3,616.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, sectors - lba));
        // A failed read ends the loop; walked counts only sectors read, so the rate covers those
        // alone.
        if (!ReadSectors(disk, block, lba, count))
            break;
        // Only the bytes just read are walked, so a short last chunk never matches stale data from
        // the chunk before.
        hits += walk(ByteView(block).first(std::size_t{count} * 512), lba);
        walked += count;
    }
    const double s = seconds(t0);
    // 2048 sectors make one MiB; the rate is decimal MB/s.
    std::printf("read and match:    %.1f MiB, %llu hits, %.3f s, %.1f MB/s\n", walked / 2048.0,
                static_cast<unsigned long long>(hits), s, walked * 512 / s / 1e6);
    CloseDisk(disk);
    return 0;
}
