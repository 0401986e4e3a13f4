// Saves the state of a scan holding five million sector records (carved
// files, some with properties, FILE-record summaries with names and run
// lists, FAT directory summaries, index blocks) into a data file, loads it
// back into a fresh index, and copies the file with cp: MB/s of each and the
// peak resident memory after each step.
//
// Usage: bench_scansave [RECORDS] [FOLDER]   (default 5000000, the temp folder)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/FileTypeId.h"
#include "Base/PartInfo.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/ScanSave/ScanSaveData.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "FileModel/ScanSave/ScanSaveOps.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"
#include "bench/BenchStep.h"

namespace {

namespace fs = std::filesystem;
// Records placed in each scan chunk; the default 5,000,000 records fill 250,000 chunks.
constexpr std::uint64_t kRecordsPerChunk = 20;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ru_maxrss is a high-water mark in KiB on Linux, so dividing by 1024 gives MiB and the value
// never falls; the differences printed in main measure growth of the peak, not of current use.
long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Record i's kind depends on i % 10: 0 is a JPEG with camera properties, 1 and 2 are FILE-record
// summaries, 3 is a FAT directory summary, 4 is an index record, and 5 to 9 are plain records, so
// half the records carry no detail.
CSectorInfo makeRecord(std::uint64_t i, std::uint64_t lba) {
    CSectorInfo r;
    r.lba = lba;
    switch (i % 10) {
    case 0:
        r.typeId = FileTypeId::Jpeg;
        r.result = 5;
        // Sizes run from 100,000 to 4,099,999 bytes.
        r.size = 100000 + nextRandom() % 4000000;
        r.detail = AdoptTaggedDetail(NewFoundFileProps("Maker", "Model 12", "", "2021-05-06"));
        break;
    case 1: case 2: {
        r.typeId = kSectorFileRecord;
        auto info = std::make_unique<ntfs::CFoundFileRecInfo>();
        // The letter cycles with i % 26: i = 27 gives "document-b.txt", 14 UTF-16 units.
        const std::u16string name = u"document-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".txt";
        info->parentRef = 5;
        // Only the low 20 bits are kept, so record numbers wrap after 1,048,575: i = 1,048,577
        // gives 1.
        info->recordNumber = static_cast<std::uint32_t>(i & 0xFFFFF);
        info->nameLength = static_cast<std::uint16_t>(name.size());
        // Two bytes for each UTF-16 unit, plus room for one more unit beyond nameLength.
        info->name = static_cast<char16_t*>(MemAlloc(2 * (name.size() + 1), 1));
        std::copy(name.begin(), name.end(), info->name);
        // The declared length matches the 8 bytes allocated below; only the first of them is set.
        info->runListLength = 8;
        info->runList = static_cast<std::uint8_t*>(MemAlloc(8, 1));
        info->runList[0] = 0x31;
        info->dataSize = nextRandom();
        info->allocatedSize = info->dataSize + 4096;
        r.detail = AdoptFileRecordSummary(std::move(info));
        break;
    }
    case 3: {
        r.typeId = kSectorFatDir;
        auto dir = std::make_shared<fat::CFatDirSectorInfo>();
        dir->kind = 2;
        dir->ownCluster = static_cast<std::uint32_t>(i);
        r.detail = dir;
        break;
    }
    case 4:
        r.typeId = kSectorIndexRecord;
        r.detailValue = 5;
        break;
    default:
        // Here i % 10 is 5 to 9, so i % 100 runs from 5 to 99 and the type ids from 41 to 135.
        r.typeId = static_cast<std::uint8_t>(36 + i % 100);
        r.result = 6;
        break;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // strtoull yields 0 for text that is not a number, which builds an empty index and saves that.
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
    // The process id in the folder name keeps runs that overlap from sharing files.
    const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                          ("bench_scansave_" + std::to_string(::getpid()));
    fs::create_directories(work);
    // Set before SaveScanState, which writes beneath this folder.
    SetScanSaveFolder((work / "ScanSave").string());

    // Chunks needed, rounded up, plus one more: 45 records give (45 + 19) / 20 = 3, plus 1 = 4;
    // the default count gives 250,001.
    const std::uint64_t chunks = (count + kRecordsPerChunk - 1) / kRecordsPerChunk + 1;
    CPartInfo part;
    part.displayName = "bench disk";
    part.diskDisplayName = "bench disk";
    part.openPath = "/dev/bench";
    part.deviceKind = kDevDisk;
    part.recoveryMode = kRecoverWholeDevice;
    part.deviceSectorCount = chunks * kScanChunkSize;
    part.sectorCount = part.deviceSectorCount;
    StoreScanPart(part);
    // The chunk map and the sector index are both sized to the whole device before any record goes
    // in.
    ScanChunks().NewMap(part.deviceSectorCount);
    ScanChunks().SetRange(part);
    SectorIndex().Alloc(part.deviceSectorCount);
    // Taken after the index allocation, so the "+MB" printed below counts only the growth from
    // inserted records.
    const long rssStart = peakRssMb();
    {
        Step step("build the index");
        // c counts chunks and i counts records; the inner loop stops at 20 records or at count, so
        // the last chunk may be partial.
        for (std::uint64_t c = 0, i = 0; i < count; ++c) {
            std::vector<CSectorInfo> bucket;
            for (std::uint64_t k = 0; k < kRecordsPerChunk && i < count; ++k, ++i)
                bucket.push_back(makeRecord(i, c * kScanChunkSize + k * 800));
            // Within a chunk the records sit 800 sectors apart from its first sector; each chunk
            // is marked scanned after its records are inserted.
            InsertSectorInfos(c * kScanChunkSize, std::move(bucket));
            ScanChunks().SetState(c * kScanChunkSize, kChunkScanned);
        }
    }
    const long rssIndex = peakRssMb();
    std::printf("records %llu in %llu chunks; index: peak RSS %ld MB (+%ld MB)\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(chunks), rssIndex,
                rssIndex - rssStart);

    platform::StatusWord status{platform::kStatusRunning};
    std::string path;
    auto t0 = std::chrono::steady_clock::now();
    // SaveScanState fills path with the file it wrote; a false return ends the run with code 1.
    if (!SaveScanState(status, &path)) {
        std::fprintf(stderr, "the save failed\n");
        return 1;
    }
    const double saveSeconds = seconds(std::chrono::steady_clock::now() - t0);
    // MB here are decimal (1e6 bytes), unlike the RSS figures.
    const double mb = static_cast<double>(fs::file_size(path)) / 1e6;
    const long rssSave = peakRssMb();
    std::printf("save  %8.1f MB in %6.2f s: %7.1f MB/s   peak RSS %ld MB (+%ld MB over the index)\n", mb,
                saveSeconds, mb / saveSeconds, rssSave, rssSave - rssIndex);

    const std::string copy = (work / "copy.dat").string();
    t0 = std::chrono::steady_clock::now();
    // The sync makes the copy time include flushing to disk, so it can be compared with a save
    // that syncs.
    const std::string command = "cp '" + path + "' '" + copy + "' && sync '" + copy + "'";
    if (std::system(command.c_str()) != 0)
        return 1;
    const double cpSeconds = seconds(std::chrono::steady_clock::now() - t0);
    std::printf("cp    %8.1f MB in %6.2f s: %7.1f MB/s   (with sync, as the save syncs)\n", mb, cpSeconds,
                mb / cpSeconds);

    // The index and chunk map are freed and the index allocated again at the same size, so the
    // load fills an empty index.
    FreeSectorIndex();
    ScanChunks().Free();
    SectorIndex().Alloc(part.deviceSectorCount);
    t0 = std::chrono::steady_clock::now();
    if (!LoadScanSaveData(status, path)) {
        std::fprintf(stderr, "the load failed\n");
        return 1;
    }
    const double loadSeconds = seconds(std::chrono::steady_clock::now() - t0);
    const long rssLoad = peakRssMb();
    std::printf("load  %8.1f MB in %6.2f s: %7.1f MB/s   peak RSS %ld MB; %zu records back\n", mb, loadSeconds,
                mb / loadSeconds, rssLoad, SectorIndex().RecordCount());
    FreeSectorIndex();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    fs::remove_all(work, ec);
    // Exit code 0 only when freeing left no records in the index.
    return SectorIndex().RecordCount() == 0 ? 0 : 1;
}
