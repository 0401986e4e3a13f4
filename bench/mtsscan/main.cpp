// The MTS fragment scan through the real scan threads on a cached image of
// random bytes, beside the ordinary deep scan of the same image; then on an
// image of near-miss packets (a sync byte at every packet position, the
// counters random, so every sector passes the sync test and no run ever
// holds); then the chaining of 100,000 runs of 25,000 recordings stored out
// of order.
//
// Usage: bench_mtsscan [image]   (default: a 2 GiB image made in the temp folder)
#include <QCoreApplication>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "bench/RandomImage.h"
#include "bench/ScanRun.h"
#include "DiskScan/MtsReassembly.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/EngineSetup.h"

namespace {

constexpr std::uint64_t kImageBytes = 2ull << 30;
constexpr std::uint64_t kNearMissBytes = 512ull << 20;
constexpr int kRounds = 2;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double bestOf(const std::string& path, std::uint64_t sectors, bool mts) {
    MtsFragRecoveryFlag = mts ? 1 : 0;
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round)
        best = std::min(best, ScanImageSeconds(path, sectors, std::chrono::minutes(20)));
    MtsFragRecoveryFlag = 0;
    FreeSectorIndex();
    return best;
}

bool makeNearMissImage(const std::string& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(192 * 4096);
    std::mt19937_64 rng(11);
    for (std::uint64_t done = 0; done < bytes && out; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t v = rng();
            std::copy_n(reinterpret_cast<const char*>(&v), 8, block.data() + i);
        }
        for (std::size_t p = 0; p < block.size(); p += 192) {
            // Ids 0x1011 and 0x1100 by turns, each counter at random.
            block[p + 4] = 0x47;
            block[p + 5] = (p / 192) % 2 ? 0x10 : 0x11;
            block[p + 6] = (p / 192) % 2 ? 0x11 : 0x00;
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
    }
    return static_cast<bool>(out);
}

// 25,000 recordings of 4 runs each, the runs in random order.
double chainBench(std::size_t& files) {
    constexpr std::size_t kFiles = 25000, kRuns = 4;
    std::mt19937 rng(5);
    std::vector<CMtsRunInfo> runs;
    for (std::size_t f = 0; f < kFiles; ++f) {
        std::int32_t c[4] = {0, 0, 0, -1};
        for (std::size_t r = 0; r < kRuns; ++r) {
            CMtsRunInfo run{};
            run.state = 2;
            for (int k = 0; k < 3; ++k)
                run.firstCounter[k] = c[k];
            run.firstCounter[3] = -1;
            for (int k = 0; k < 3; ++k) {
                c[k] = static_cast<std::int32_t>((c[k] + rng() % 4000) % 16);
                run.lastCounter[k] = c[k];
                c[k] = (c[k] + 1) % 16;
            }
            run.lastCounter[3] = -1;
            runs.push_back(run);
        }
    }
    std::shuffle(runs.begin(), runs.end(), rng);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].runStartLba = i * 4096;
        runs[i].runEndLba = i * 4096 + 4000;
    }
    std::vector<const CMtsRunInfo*> ptrs;
    for (const auto& r : runs)
        ptrs.push_back(&r);
    const auto t0 = std::chrono::steady_clock::now();
    MtsRunPool pool(ptrs);
    std::deque<std::uint32_t> chain;
    files = 0;
    while (PickMtsRunStart(chain, pool)) {
        ChainMtsRuns(pool, chain);
        ++files;
    }
    return seconds(std::chrono::steady_clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    namespace fs = std::filesystem;
    SetUpEngine();
    fs::path made;
    const std::string path = ImageFromArgs(argc, argv, "bench_mtsscan", kImageBytes, made);
    if (path.empty())
        return 1;
    const std::uint64_t bytes = fs::file_size(path);
    const double mb = static_cast<double>(bytes) / (1 << 20);
    const double plain = bestOf(path, bytes / 512, false);
    const double mts = bestOf(path, bytes / 512, true);
    if (!made.empty())
        fs::remove(made);
    const fs::path near = fs::temp_directory_path() / ("bench_mtsscan_near_" + std::to_string(::getpid()) + ".img");
    if (!makeNearMissImage(near.string(), kNearMissBytes))
        return 1;
    const double nearMts = bestOf(near.string(), kNearMissBytes / 512, true);
    fs::remove(near);
    if (plain < 0 || mts < 0 || nearMts < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::size_t files = 0;
    const double chain = chainBench(files);
    std::printf("image                                  %.0f MiB\n", mb);
    std::printf("deep scan (signatures, structures)     %8.0f MiB/s\n", mb / plain);
    std::printf("MTS fragment scan, random bytes        %8.0f MiB/s\n", mb / mts);
    std::printf("MTS fragment scan, near-miss packets   %8.0f MiB/s\n",
                static_cast<double>(kNearMissBytes >> 20) / nearMts);
    std::printf("chaining 100,000 runs                  %8.3f s, %zu files\n", chain, files);
    return 0;
}
