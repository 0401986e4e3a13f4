// Measures the NTFS log step at its limits, in memory: a node table of
// 200,000 files (as many as bench/ntfs's image holds), a 128 MiB $LogFile of
// file lives whose records were reused, read from a file in pieces as the
// step reads it from the volume, and 4.49 million change-journal deletions
// read in 64 MB windows. Runs twice, each in a process of its own: without
// the log step (the node table alone) and with it; prints the time and the
// peak memory of each stage, and each run's peak and their difference.
// Digests of the log's records and of the node table at the end compare runs
// of two builds: the step's result must not change with its memory.
#include <QCoreApplication>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr std::uint32_t kFiles = 200000;
constexpr std::uint32_t kFolders = 200;
constexpr std::uint32_t kFirstRecord = 64;
constexpr std::uint64_t kLogBytes = 0x8000000;
constexpr std::uint64_t kJournalRecords = 4493897;

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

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
// log is full: written to `file` page by page, after two restart pages and
// before the 0xFF pages that fill the log to its size.
void writeLog(std::FILE* file) {
    auto put = [&](const Bytes& page) { std::fwrite(page.data(), 1, page.size(), file); };
    put(restartPage());
    put(restartPage());
    std::uint64_t pages = 2;
    std::vector<Bytes> onPage;
    std::size_t used = 64;
    std::uint64_t lsn = 1000;
    std::uint64_t usn = 0;
    std::uint32_t life = 0;
    while ((pages + 1) * 4096 < kLogBytes) {
        const std::uint32_t record = kFirstRecord + kFolders + life % (kFiles + 50000);
        const std::uint32_t parent = kFirstRecord + life % kFolders;
        const std::u16string name = u"gone" + u16(std::to_string(life)) + u".dat";
        const std::uint64_t vcn = record / 4, block = (record % 4) * 2;
        const std::uint32_t cluster = 3000000 + 16 * life;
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
        lsn += 16;
        ++life;
        for (Bytes& r : recs) {
            if (used + r.size() > 4096 - 8) {
                put(buildLogPage({.records = onPage, .lastLsn = 0, .lastEndLsn = 0, .nextOffset = 0, .tail = {},
                                  .protect = true}));
                ++pages;
                onPage.clear();
                used = 64;
            }
            used += r.size();
            onPage.push_back(std::move(r));
        }
    }
    for (; pages * 4096 < kLogBytes; ++pages)
        put(Bytes(4096, 0xFF));
}

// Window `w` of a journal holding kJournalRecords deletions.
std::uint64_t journalWindow(std::uint64_t first, std::vector<std::uint8_t>& window) {
    std::fill(window.begin(), window.end(), 0);
    std::size_t at = 0;
    std::uint64_t i = first;
    for (; i < kJournalRecords; ++i) {
        const std::uint32_t record = kFirstRecord + kFolders + static_cast<std::uint32_t>(i % (kFiles + 50000));
        Bytes r = usnRecord(record, kFirstRecord + i % kFolders, i * 222, 0x200, u"jrnl" + u16(std::to_string(i % 100000)) + u".tmp");
        if (at / 4096 != (at + r.size() - 1) / 4096)
            at = (at / 4096 + 1) * 4096;
        if (at + r.size() > window.size())
            break;
        std::copy(r.begin(), r.end(), window.begin() + static_cast<std::ptrdiff_t>(at));
        at += r.size();
    }
    return i;
}

// A figure of /proc/self/status in MB: "VmHWM:" the peak resident memory
// since the last reset, "VmRSS:" the resident memory now.
long statusMb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    const std::size_t length = std::strlen(field);
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, length) == 0) {
            kb = std::atol(line + length);
            break;
        }
    if (f)
        std::fclose(f);
    return kb / 1024;
}

// The run's peak: the stages reset the kernel's.
long runPeakMb = 0;

void resetStagePeak() {
    runPeakMb = std::max(runPeakMb, statusMb("VmHWM:"));
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A stage: its time, and the most memory held while it ran.
class Stage {
public:
    explicit Stage(const char* name) : name_(name) {
        resetStagePeak();
        start_ = std::chrono::steady_clock::now();
    }
    ~Stage() {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::printf("%-36s %9.1f ms, peak %5ld MB, after %5ld MB\n", name_, ms, statusMb("VmHWM:"), statusMb("VmRSS:"));
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

private:
    const char* name_;
    std::chrono::steady_clock::time_point start_;
};

// FNV-1a over the fields the merge reads, so runs before and after a
// change compare.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const std::uint8_t*>(p)[i]) * 1099511628211ull;
    }
    template <typename T> void add(T v) { add(&v, sizeof v); }
    void node(const CFileNode& n) {
        add(n.id), add(n.parentId), add(n.startLba), add(n.size), add(n.ctime), add(n.mtime), add(n.flags);
        add(n.startCluster);
        const std::u16string_view name = NodeName(n);
        add(name.data(), name.size() * 2);
        if (n.extra)
            add(n.extra, n.startCluster);
    }
};

std::uint64_t recordsDigest(const std::vector<ntfs::CLsnFileRec>& records) {
    Digest d;
    for (const ntfs::CLsnFileRec& r : records) {
        d.add(r.position), d.add(r.kind), d.add(r.recordNumber), d.add(r.parent), d.add(r.lsn), d.add(r.previousLsn);
        d.add(r.attrOffset), d.add(r.bitCount), d.add(r.nameSpace), d.add(r.usn), d.add(std::uint32_t{r.journalFlag});
        d.node(r.node);
    }
    return d.h;
}

std::uint64_t tableDigest(CPartInfo& part) {
    Digest d;
    for (std::uint32_t id = 0; id < part.nodes().nodeCount; ++id)
        if (const CFileNode* n = foundFiles()->GetFileNode(part, id))
            d.node(*n);
    return d.h;
}

// One run, in the process of its own: the node table, then with `withLog`
// the log step in the order ParseNtfsLsn takes it.
int run(bool withLog, const char* logPath) {
    int argc = 1;
    char name[] = "ntfslog_bench";
    char* argv[] = {name, nullptr};
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    SetLangText("FileLost", "Lost Files");
    SetUpEngine();
    CPartInfo part;
    {
        Stage s("node table of 200,000 files");
        buildTable(part);
    }
    if (!withLog) {
        foundFiles()->FreeNodeTable(part);
        return 0;
    }
    ntfs::CUsnJournal usn;
    usn.table = &part;  // as the parse collects them: names only for those the merge asks for
    {
        Stage s("ScanUsnRecords (64 MB windows)");
        std::vector<std::uint8_t> window(ntfs::kUsnWindowBytes);
        for (std::uint64_t next = 0; next < kJournalRecords;) {
            next = journalWindow(next, window);
            (void)ntfs::ScanUsnRecords(asBytes(window.data(), window.size()), usn);
        }
        usn.parents.clear();
    }
    std::printf("  %zu journal deletions, %zu kept by name\n", usn.usns.size(), usn.named.size());
    {
        Stage s("SortUsnRecords");
        ntfs::SortUsnRecords(usn);
    }
    std::vector<ntfs::CLsnFileRec> records;
    {
        Stage s("the log's analysis (128 MiB)");
        ntfs::CLogContext context;
        context.clusterBytes = 4096;
        CDataRun bitmap;
        bitmap.startLba = 400;
        bitmap.sectorCount = 8;
        context.bitmapRuns = {bitmap};
        ntfs::CLogAnalysis analysis(context, kLogBytes);
        std::FILE* log = std::fopen(logPath, "rb");
        std::vector<std::uint8_t> piece(0x100000);
        for (std::size_t n; log && (n = std::fread(piece.data(), 1, piece.size(), log)) > 0;)
            analysis.add(asBytes(piece.data(), n));
        if (log)
            std::fclose(log);
        analysis.finish(records);
    }
    std::printf("  %zu log records, digest %016llx\n", records.size(),
                static_cast<unsigned long long>(recordsDigest(records)));
    {
        Stage s("MatchUsnWithLog");
        ntfs::MatchUsnWithLog(usn, records);
        ntfs::FreeUsnRecords(usn);
    }
    std::vector<ntfs::CLsnFileRec> merged;
    ntfs::CLogRecIndex index;
    {
        Stage s("MergeLogRecords");
        ntfs::MergeLogRecords(records, part, merged, index);
        ntfs::FreeLsnFileRecs(records);
        std::vector<ntfs::CLsnFileRec>().swap(records);
    }
    std::printf("  %zu merged records\n", merged.size());
    {
        Stage s("FixDeletedNodesFromLog");
        ntfs::FixDeletedNodesFromLog(index, part, merged);
    }
    {
        Stage s("FixParentsFromLog");
        ntfs::FixParentsFromLog(part, merged, index);
    }
    const std::uint32_t before = part.nodes().nodeCount;
    {
        Stage s("AddLogRecoveredNodes");
        ntfs::AddLogRecoveredNodes(merged, part, index);
    }
    std::printf("  %u nodes added, table digest %016llx\n", part.nodes().nodeCount - before,
                static_cast<unsigned long long>(tableDigest(part)));
    ntfs::FreeLsnFileRecs(merged);
    foundFiles()->FreeNodeTable(part);
    return 0;
}

// The peak memory of a run in a child process, in MB; -1 when it failed.
long runApart(bool withLog, const char* logPath) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int rc = run(withLog, logPath);
        resetStagePeak();
        std::fflush(stdout);
        const bool told = write(fds[1], &runPeakMb, sizeof runPeakMb) == static_cast<ssize_t>(sizeof runPeakMb);
        _exit(told ? rc : 1);
    }
    close(fds[1]);
    long peak = -1;
    if (pid < 0 || read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak))
        peak = -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0 && (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
        peak = -1;
    return peak;
}

}  // namespace

int main() {
    char logPath[] = "/tmp/ntfslog-bench-XXXXXX";
    const int fd = mkstemp(logPath);
    std::FILE* log = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!log) {
        std::perror("ntfslog_bench: a file for the log");
        return 1;
    }
    {
        Step s("write a 128 MiB log");
        writeLog(log);
        std::fclose(log);
    }
    std::printf("without the log step:\n");
    const long without = runApart(false, logPath);
    std::printf("with the log step:\n");
    const long with = runApart(true, logPath);
    std::remove(logPath);
    if (without < 0 || with < 0) {
        std::fprintf(stderr, "ntfslog_bench: a run failed\n");
        return 1;
    }
    std::printf("peak RSS %ld MB without the log step, %ld MB with it: %ld MB more\n", without, with, with - without);
    return 0;
}
