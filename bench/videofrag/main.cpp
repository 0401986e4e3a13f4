// The fragment scan through the real scan threads on a cached image, with
// the sample switches off and all on, beside the ordinary deep scan of the
// same image; then the video reassembly of 1,000 moovs whose samples hide
// among 10 million positions (time and peak memory).
//
// Usage: bench_videofrag [image]   (default: a 2 GiB image made in the temp folder)
//        bench_videofrag --reassembly  (the reassembly alone)
#include <QCoreApplication>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/TaggedMemory.h"
#include "bench/RandomImage.h"
#include "bench/ScanRun.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/VideoFragmentScan.h"
#include "DiskScan/VideoReassembly.h"
#include "FileModel/EngineSetup.h"

namespace {

// 2 GiB, the size of the image made when no path is given.
constexpr std::uint64_t kImageBytes = 2ull << 30;
// Each scan configuration runs this many times and the fastest time is kept.
constexpr int kRounds = 2;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sets the fragment-recovery flag and every entry of VideoSampleFlags; scanBench uses the pairs
// (off, off), (on, off) and (on, on).
void setSwitches(bool movFrag, bool samples) {
    MovFragRecoveryFlag = movFrag ? 1 : 0;
    for (auto& f : VideoSampleFlags)
        f = samples ? 1 : 0;
}

// ru_maxrss in KiB on Linux; a high-water mark that never falls.
long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// 1,000 moovs of 2,000 samples each, laid one after the other from LBA
// 1,000,000; their sample starts and 8 million noise positions go into
// 205 records, one per 8 MiB block, with an ftyp and mdat beside each moov.
std::uint32_t reassemblyBench(double& secs, long& peakGrowthKiB) {
    // kBlock is counted in sectors: 16384 × 512 bytes = 8 MiB per offset-list record.
    constexpr std::uint32_t kMoovs = 1000, kSamples = 2000, kBlock = 16384;
    constexpr std::uint64_t kNoise = 8000000;
    // A fixed seed gives every run the same samples and noise.
    std::mt19937_64 rng(7);
    std::vector<std::vector<std::uint32_t>> lists;  // per block: offsets
    std::vector<CSectorInfo> records;
    std::uint64_t lba = 1000000;
    for (std::uint32_t k = 0; k < kMoovs; ++k) {
        std::vector<std::uint32_t> m;
        // The first sample sits 48 bytes into the file: the mdat box begins at byte 40, after the
        // ftyp and free, and its 8-byte header follows.
        std::uint32_t at = 40 + 8;
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            m.push_back(at);
            // Each sample starts 5,000 to 24,999 bytes after the previous one, so the data of one
            // moov spans about 30 MB on average.
            at += 5000 + static_cast<std::uint32_t>(rng() % 20000);
        }
        // at ends up one gap past the last sample start, where the moov is placed; fileBytes adds
        // the moov's 4,000 bytes.
        const std::uint64_t fileBytes = at + 4000;
        // ftyp + free + mdat at the file start, the moov after the data.
        CSectorInfo ftyp;
        ftyp.typeId = kVideoFtyp;
        ftyp.lba = lba;
        ftyp.size = 32;
        auto* mdat = static_cast<CMdatDetail*>(MemAlloc(sizeof(CMdatDetail), 1));
        mdat->position = lba * 512 + 40;
        // The mdat runs from byte 40 up to the moov at byte at.
        mdat->boxSize = at - 40;
        CSectorInfo mdatRec;
        mdatRec.typeId = kVideoMdat;
        mdatRec.result = 5;
        mdatRec.lba = lba;
        mdatRec.detail = AdoptTaggedDetail(mdat);
        CMoovDetail* moov = NewMoovDetail();
        moov->position = lba * 512 + at;
        moov->boxSize = 4000;
        AppendOffsetList(moov->samples, MakeSampleOffsetList(m, 5));
        CSectorInfo moovRec;
        moovRec.typeId = kVideoMoov;
        moovRec.result = 5;
        // Rounded down to the sector that holds the moov, which need not start on a sector
        // boundary.
        moovRec.lba = moov->position / 512;
        moovRec.detail = AdoptDetail(moov, [](void* p) { FreeMoovDetail(static_cast<CMoovDetail*>(p)); });
        records.push_back(ftyp);
        records.push_back(mdatRec);
        records.push_back(moovRec);
        for (std::uint32_t v : m) {
            const std::uint64_t pos = lba * 512 + v;
            // pos is in bytes, so block = pos / 512 / 16384; the stored offset is the byte offset
            // inside that 8 MiB block, always below 8,388,608, so it fits in 32 bits.
            const std::uint64_t block = pos / 512 / kBlock;
            if (lists.size() <= block)
                lists.resize(block + 1);
            lists[block].push_back(static_cast<std::uint32_t>(pos - block * kBlock * 512));
        }
        // The next file starts after this one's sectors, rounded up, plus a 64-sector gap:
        // fileBytes of 30,000,000 advance lba by 58,594 + 64 sectors.
        lba += (fileBytes + 511) / 512 + 64;
    }
    const std::uint64_t blocks = lists.size();
    for (std::uint64_t i = 0; i < kNoise; ++i) {
        // Noise blocks range from 1,000,000 / 16384 = 61, the block holding the first file, up to
        // the last sample block; offsets fall anywhere in the block.
        const std::uint64_t block = 1000000 / kBlock + rng() % (blocks - 1000000 / kBlock);
        lists[block].push_back(static_cast<std::uint32_t>(rng() % (kBlock * 512)));
    }
    for (std::uint64_t b = 0; b < blocks; ++b) {
        if (lists[b].empty())
            continue;
        // Noise was appended out of order, so each block's offsets are sorted before its list is
        // built.
        std::sort(lists[b].begin(), lists[b].end());
        CVideoListArray* array = nullptr;
        AppendOffsetList(array, MakeSampleOffsetList(lists[b], 1));
        CSectorInfo r;
        r.typeId = kVideoPattern02;
        r.result = 5;
        r.lba = b * kBlock;
        r.detail = AdoptDetail(array, [](void* p) { FreeVideoListArray(static_cast<CVideoListArray*>(p)); });
        records.push_back(r);
        // Swapping with an empty vector releases the block's memory at once rather than when lists
        // goes out of scope.
        std::vector<std::uint32_t>().swap(lists[b]);
    }
    // Sorting by LBA lets the loop below take each block's records as one contiguous run.
    std::sort(records.begin(), records.end(), [](const CSectorInfo& a, const CSectorInfo& b) { return a.lba < b.lba; });
    // One block more than the sample blocks, since a moov can start up to 24,999 bytes after its
    // last sample and so fall in the next block.
    SectorIndex().Alloc((blocks + 1) * kBlock);
    std::size_t i = 0;
    while (i < records.size()) {
        const std::uint64_t bucket = records[i].lba / kBlock;
        std::vector<CSectorInfo> one;
        while (i < records.size() && records[i].lba / kBlock == bucket)
            one.push_back(records[i++]);
        // Each bucket's records go in together, keyed by the bucket's first sector.
        SectorIndex().InsertSectorInfos(bucket * kBlock, std::move(one));
    }
    records.clear();
    CPartInfo scan;
    scan.deviceSectorCount = (blocks + 1) * kBlock;
    scan.sectorCount = scan.deviceSectorCount;
    SetScanPart(scan);
    CPartInfo part;
    part.reset();
    foundFiles()->AddRootNodes(part);
    // Because peakKiB is a high-water mark, the growth counts only memory beyond the highest point
    // reached while the records were built.
    const long before = peakKiB();
    const auto t0 = std::chrono::steady_clock::now();
    MatchMoovMdat(part);
    secs = seconds(std::chrono::steady_clock::now() - t0);
    peakGrowthKiB = peakKiB() - before;
    std::uint32_t videos = 0;
    // Counts the nodes that hold their own id, have a name and carry the fragment flag.
    for (std::uint32_t id = 1; id < part.nodes().nodeCount; ++id) {
        const CFileNode* n = foundFiles()->GetFileNode(part, id);
        videos += n && n->id == id && n->name && (n->flags & kNodeFragments) ? 1 : 0;
    }
    FreeSectorIndex();
    return videos;
}

// Declared here so that main can call it; the definition follows main.
bool scanBench(const std::string& path);

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    namespace fs = std::filesystem;
    SetUpEngine();
    // With --reassembly no image is made or scanned.
    const bool reassemblyOnly = argc > 1 && std::string(argv[1]) == "--reassembly";
    fs::path made;
    // ImageFromArgs sets made only when it creates the image, so only such an image is removed
    // afterwards.
    const std::string path = reassemblyOnly ? std::string() : ImageFromArgs(argc, argv, "bench_videofrag", kImageBytes, made);
    if (path.empty() && !reassemblyOnly)
        return 1;
    if (!reassemblyOnly && !scanBench(path))
        return 1;
    if (!made.empty())
        fs::remove(made);

    double secs = 0;
    long growth = 0;
    const std::uint32_t videos = reassemblyBench(secs, growth);
    // growth / 1024 converts KiB to MiB.
    std::printf("reassembly, 1000 moovs, 10M positions  %8.2f s, peak memory +%ld MiB, %u videos\n", secs,
                growth / 1024, videos);
    return 0;
}

namespace {

bool scanBench(const std::string& path) {
    namespace fs = std::filesystem;
    const std::uint64_t bytes = fs::file_size(path);
    // Any trailing partial sector is dropped.
    const std::uint64_t sectors = bytes / 512;
    const double mb = static_cast<double>(bytes) / (1 << 20);

    // Starting at 1e9 lets std::min take the first run's time; a negative time from a failed run
    // stays the minimum, so a failure in any round is caught below.
    double plain = 1e9, off = 1e9, on = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Each round runs all three configurations in turn.
        setSwitches(false, false);
        plain = std::min(plain, ScanImageSeconds(path, sectors, std::chrono::minutes(20)));
        setSwitches(true, false);
        off = std::min(off, ScanImageSeconds(path, sectors, std::chrono::minutes(20)));
        setSwitches(true, true);
        on = std::min(on, ScanImageSeconds(path, sectors, std::chrono::minutes(20)));
    }
    // The switches are turned off again and the last scan's index is freed before the reassembly
    // allocates its own.
    setSwitches(false, false);
    FreeSectorIndex();
    if (plain < 0 || off < 0 || on < 0) {
        std::fprintf(stderr, "a run failed\n");
        return false;
    }
    std::printf("image                                  %.0f MiB\n", mb);
    std::printf("deep scan (signatures, structures)     %8.0f MiB/s\n", mb / plain);
    std::printf("fragment scan, sample switches off     %8.0f MiB/s\n", mb / off);
    std::printf("fragment scan, all sample switches on  %8.0f MiB/s\n", mb / on);
    return true;
}

}  // namespace
