// Times the NTFS log step at its limits, in memory: a node table of 200,000
// files (as many as bench/ntfs's image holds), a 128 MiB $LogFile of file
// lives whose records were reused, and 4.49 million change-journal deletions
// read in 64 MB windows. Prints the time of each stage and the peak memory.
#include <QCoreApplication>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "FileModel/EngineSetup.h"
#include "LogBuilder.h"
#include "ParseFileSystem/ParseNtfs/LogReconcile.h"
#include "ParseFileSystem/ParseNtfs/NtfsLog.h"
#include "bench/BenchStep.h"

// Records and pages name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace ntfs_test;

// Files take record numbers 264 to 200,263, after the folders.
constexpr std::uint32_t kFiles = 200000;
constexpr std::uint32_t kFolders = 200;
// Folders take record numbers 64 to 263.
constexpr std::uint32_t kFirstRecord = 64;
// 0x8000000 bytes is 128 MiB, 32,768 log pages of 4096.
constexpr std::uint64_t kLogBytes = 0x8000000;
constexpr std::uint64_t kJournalRecords = 4493897;

// Each byte becomes one char16_t, which suits the ASCII names built here.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Files spread over the folders in turn: file 205 goes under record 64 + 5 = 69. Sizes run 4096 to
// 28,672 bytes, and start LBAs step 64 sectors from 2048 + 800,000.
void buildTable(CPartInfo& part) {
    auto boot = makeBootSector({.totalSectors = 1ull << 30});
    std::copy(boot.begin(), boot.end(), part.bootSector.begin());
    part.startLba = 2048;
    part.sectorCount = 1ull << 30;
    part.fileSysType = kFsNtfs;
    IFoundFileServices* files = foundFiles();
    for (std::uint32_t f = 0; f < kFolders; ++f)
        files->AddFolderNode(part, kKindFolder, kRootNodeId, kFirstRecord + f, u"folder" + u16(std::to_string(f)), false);
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        CFileNode n;
        InitNamedNode(n, kFirstRecord + i % kFolders, u"live" + u16(std::to_string(i)) + u".bin", kKindFile);
        n.id = kFirstRecord + kFolders + i;
        n.size = 4096 * (1 + i % 7);
        n.startLba = part.startLba + 8ull * (100000 + 8 * i);
        files->AddFileNode(part, n, false);
    }
}

// One deleted file's life per record number, as NTFS logs it, until the
// log is full.
Bytes buildLogData() {
    std::vector<Bytes> pages;
    std::vector<Bytes> onPage;
    // Every page starts with 64 bytes used before its first record.
    std::size_t used = 64;
    std::uint64_t lsn = 1000;
    std::uint64_t usn = 0;
    std::uint32_t life = 0;
    // Runs while fewer than 32,765 pages are complete.
    while ((pages.size() + 3) * 4096 < kLogBytes) {
        // Records cycle through 250,000 numbers from 264, so each repeats after 250,000 lives;
        // lives 200,000 to 249,999 of a cycle use numbers no table node holds.
        const std::uint32_t record = kFirstRecord + kFolders + life % (kFiles + 50000);
        const std::uint32_t parent = kFirstRecord + life % kFolders;
        const std::u16string name = u"gone" + u16(std::to_string(life)) + u".dat";
        // Four records per vcn, two blocks each: record 265 gives vcn 66, block 2.
        const std::uint64_t vcn = record / 4, block = (record % 4) * 2;
        // Clusters step 16 per life; life 0's cluster 3,000,000 sets bit 18,112 of bitmap vcn 91.
        const std::uint32_t cluster = 3000000 + 16 * life;
        // The USN grows by 6,250 per life.
        usn += 1000000000ull / 160000;
        std::vector<Bytes> recs = {
            encodeLogRecord({.lsn = lsn, .redoOp = 14, .undoOp = 15, .redo = indexEntry(record, parent, name, 0, 0, 0)}),
            encodeLogRecord({.lsn = lsn + 1, .redoOp = 21, .undoOp = 22, .redo = bitRange(cluster % 32768, 3),
                             .vcn = cluster / 32768, .lcn = 50}),
            encodeLogRecord({.lsn = lsn + 2, .prevLsn = lsn + 1, .redoOp = 9, .undoOp = 9,
                             .redo = runList({{3, cluster}}), .attrOffset = 0x40, .clusterBlock = static_cast<std::uint16_t>(block), .vcn = vcn}),
            encodeLogRecord({.lsn = lsn + 3, .prevLsn = lsn + 2, .redoOp = 11, .undoOp = 11, .redo = attrSizes(9000),
                             .clusterBlock = static_cast<std::uint16_t>(block), .vcn = vcn}),
            encodeLogRecord({.lsn = lsn + 4, .redoOp = 8, .undoOp = 0, .redo = usnRecord(record, parent, usn, 0x200, name)}),
            encodeLogRecord({.lsn = lsn + 5, .redoOp = 13, .undoOp = 12, .undo = indexEntry(record, parent, name, 9000, 0, 0)}),
        };
        // The lsn steps 16 per life, though a life uses six.
        lsn += 16;
        ++life;
        for (Bytes& r : recs) {
            // A record that would pass 4088 bytes closes the page and starts a new one.
            if (used + r.size() > 4096 - 8) {
                pages.push_back(buildLogPage({.records = onPage, .lastLsn = 0, .lastEndLsn = 0, .nextOffset = 0,
                                              .tail = {}, .protect = true}));
                onPage.clear();
                used = 64;
            }
            used += r.size();
            onPage.push_back(std::move(r));
        }
    }
    return buildLog(pages, kLogBytes);
}

// Window `w` of a journal holding kJournalRecords deletions.
std::uint64_t journalWindow(std::uint64_t first, std::vector<std::uint8_t>& window) {
    // Zeroed so bytes after the last record written stay zero.
    std::fill(window.begin(), window.end(), 0);
    std::size_t at = 0;
    std::uint64_t i = first;
    for (; i < kJournalRecords; ++i) {
        const std::uint32_t record = kFirstRecord + kFolders + static_cast<std::uint32_t>(i % (kFiles + 50000));
        Bytes r = usnRecord(record, kFirstRecord + i % kFolders, i * 222, 0x200, u"jrnl" + u16(std::to_string(i % 100000)) + u".tmp");
        // A record that would cross a 4096-byte boundary starts at the next one: at offset 4000, a
        // 200-byte record moves to 4096.
        if (at / 4096 != (at + r.size() - 1) / 4096)
            at = (at / 4096 + 1) * 4096;
        // A record that no longer fits ends the window; its index is returned so the next window
        // starts with it.
        if (at + r.size() > window.size())
            break;
        std::copy(r.begin(), r.end(), window.begin() + static_cast<std::ptrdiff_t>(at));
        at += r.size();
    }
    return i;
}

// Peak resident size, kilobytes turned into MB.
long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    SetLangText("FileLost", "Lost Files");
    SetUpEngine();
    CPartInfo part;
    {
        Step s("node table of 200,000 files");
        buildTable(part);
    }
    Bytes log;
    {
        Step s("build a 128 MiB log");
        log = buildLogData();
    }
    std::vector<ntfs::CLsnFileRec> records;
    {
        Step s("AnalyseLogFile (128 MiB)");
        // One bitmap run, eight sectors from LBA 400.
        CDataRun bitmap;
        bitmap.startLba = 400;
        bitmap.sectorCount = 8;
        ntfs::AnalyseLogFile({reinterpret_cast<std::byte*>(log.data()), log.size()}, 4096, {bitmap}, records);
    }
    // Releases the 128 MiB log so it is not held through the later stages.
    log = Bytes();
    std::printf("  %zu log records\n", records.size());
    ntfs::CUsnJournal usn;
    usn.table = &part;  // as the parse collects them: names only for those the merge asks for
    {
        Step s("ScanUsnRecords (64 MB windows)");
        std::vector<std::uint8_t> window(ntfs::kUsnWindowBytes);
        // Each window resumes at the index the last one stopped at, until every deletion has been
        // placed.
        for (std::uint64_t next = 0; next < kJournalRecords;) {
            next = journalWindow(next, window);
            (void)ntfs::ScanUsnRecords(asBytes(window.data(), window.size()), usn);
        }
    }
    std::printf("  %zu journal deletions, %zu kept by name\n", usn.usns.size(), usn.named.size());
    {
        Step s("SortUsnRecords");
        ntfs::SortUsnRecords(usn);
    }
    {
        Step s("MatchUsnWithLog");
        ntfs::MatchUsnWithLog(usn, records);
        // Freed inside the timed step, so the figure includes the release.
        ntfs::FreeUsnRecords(usn);
    }
    std::vector<ntfs::CLsnFileRec> merged;
    // Filled by the merge and read by the three steps after it.
    auto index = std::make_unique<ntfs::CLogRecIndex>();
    {
        Step s("MergeLogRecords");
        // The merge must come first: the fix and add steps work on its merged records and index.
        ntfs::MergeLogRecords(records, part, merged, *index);
    }
    std::printf("  %zu merged records\n", merged.size());
    {
        Step s("FixDeletedNodesFromLog");
        ntfs::FixDeletedNodesFromLog(*index, part, merged);
    }
    {
        Step s("FixParentsFromLog");
        ntfs::FixParentsFromLog(part, merged, *index);
    }
    // Node count taken before adding, so the print shows only nodes the log recovered.
    const std::uint32_t before = part.nodes().nodeCount;
    {
        Step s("AddLogRecoveredNodes");
        ntfs::AddLogRecoveredNodes(merged, part, *index);
    }
    std::printf("  %u nodes added\n", part.nodes().nodeCount - before);
    // Both record lists and the node table are freed after the peak is read, so the figure covers
    // all stages.
    ntfs::FreeLsnFileRecs(merged);
    ntfs::FreeLsnFileRecs(records);
    std::printf("peak RSS %ld MB\n", peakRssMb());
    foundFiles()->FreeNodeTable(part);
    return 0;
}
