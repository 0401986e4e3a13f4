// A deep scan of an image as the program runs it: the real reader and
// handler threads with headless services, then the post-scan organisation.
// Prints the carved files (and writes them with --out), or with --records
// the result records the model would get, with --folders the folders and
// with --files the files of the parsed ones; --live prints the records the
// model takes while the scan runs, --max-chunks stops it as a user would,
// --stats prints the scan's counters after the records.
// Saving, pausing and resuming: ScanStateCommand.h.
#include "tools/fsprobe/CarveCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/PartitionTable.h"
#include "Base/TextUtil.h"
#include "Base/WholeFile.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/TypeNames.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/LiveRecords.h"
#include "tools/fsprobe/ParsedFiles.h"
#include "tools/fsprobe/PieceWriters.h"
#include "tools/fsprobe/ReadLosses.h"
#include "tools/fsprobe/RunReader.h"
#include "tools/fsprobe/ScanStateCommand.h"

namespace fsprobe {

namespace {

// A block device as the device lists know it (ram disks too), so that its
// mounted volumes are the scan's existing partitions.
bool listedDisk(const std::string& path, CPartInfo& disk) {
    std::error_code ec;
    if (!std::filesystem::is_block_file(path, ec))
        return false;
    SetCfgValue(SoftCfgTable(), "Default-ListVirtualDisks:", "1");
    platform::StatusWord status{0};
    GetAllPartInfo(status);
    return FindListedDisk(path, disk);
}

}  // namespace

bool SplitPair(const std::string& text, std::pair<std::string, std::string>& out) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

bool SetDeepScanOption(CDeepScanParam& p, const std::string& name, std::uint8_t value) {
    struct Named {
        const char* name;
        std::uint8_t CDeepScanParam::*field;
    };
    static constexpr Named kOptions[] = {
        {"AlignFileStarts", &CDeepScanParam::AlignFileStarts}, {"ShowAllFiles", &CDeepScanParam::ShowAllFiles},
        {"ScanFat", &CDeepScanParam::ScanFat},                 {"ScanNtfs", &CDeepScanParam::ScanNtfs},
        {"ScanExfat", &CDeepScanParam::ScanExfat},             {"ScanGpt", &CDeepScanParam::ScanGpt},
        {"ReReadFailed", &CDeepScanParam::ReReadFailed},       {"PreciseOffice", &CDeepScanParam::PreciseOffice},
        {"RepairNames", &CDeepScanParam::RepairNames},         {"DropDuplicates", &CDeepScanParam::DropDuplicates},
        {"ShowWhileScanning", &CDeepScanParam::ShowWhileScanning}, {"SmartScan", &CDeepScanParam::SmartScan},
    };
    for (const Named& n : kOptions)
        if (name == n.name) {
            p.*n.field = value;
            return true;
        }
    return false;
}

bool TargetRecord(const Options& opt, std::uint32_t mode, CPartInfo& part, std::string& error) {
    CDiskHandle disk;
    if (!OpenDisk(opt.image, disk)) {
        error = "cannot open " + opt.image;
        return false;
    }
    const std::uint64_t sectors = disk.lastLba + 1;
    bool ok = true;
    if (opt.startLba) {
        std::array<std::byte, 512> boot{};
        std::uint64_t from = 0;
        ok = ReadBootSectorOrBackup(disk, *opt.startLba, 0, boot, from) &&
             ProbeFileSystemAt(disk, boot, *opt.startLba, part);
        if (!ok)
            error = "no volume at LBA " + std::to_string(*opt.startLba);
    } else if (!listedDisk(opt.image, part)) {
        part.startLba = 0;
        part.sectorCount = sectors;
        part.deviceKind = kDevDisk;
        part.displayName = opt.image;
    }
    CloseDisk(disk);
    part.openPath = opt.image;
    part.deviceSectorCount = sectors;
    part.diskDisplayName = opt.image;
    if (part.startLba + part.sectorCount > sectors)
        part.sectorCount = sectors - std::min(sectors, part.startLba);
    part.recoveryMode = mode;
    return ok;
}

bool WriteNode(const CPartInfo& record, const CFileNode& node, const std::filesystem::path& path, bool& whole) {
    NodeWriter writer(record);
    return writer.Write(node, path, whole);
}

NodeWriter::NodeWriter(const CPartInfo& record) : record_(record) {}

NodeWriter::~NodeWriter() {
    reader_.reset();
    ahead_.reset();
    CloseDisk(disk_);
}

bool NodeWriter::open() {
    if (!opened_) {
        if (!OpenDisk(record_.openPath, disk_))
            return false;
        opened_ = true;
        reader_ = std::make_unique<CRunReader>(disk_);
    }
    return true;
}

bool NodeWriter::Prepare(const CFileNode& node, DataRunList& runs) {
    return GetNodeRuns(record_, node, runs) && open();
}

void NodeWriter::ReadAhead(const std::vector<const CFileNode*>& nodes) {
    // Each of them costs the device a request of its own, and the writer
    // would wait for each: read ahead, small neighbours go to the device in
    // one request, and the next file is read while the writer hands on the
    // one before. Their pieces are predicted as the run reader will ask.
    constexpr std::uint64_t kMaxAheadBytes = kRunPieceBytes;
    std::vector<SavePrefetch::Extent> extents;
    for (const CFileNode* node : nodes) {
        DataRunList runs;
        if (node->size == 0 || node->size > kMaxAheadBytes || !GetNodeRuns(record_, *node, runs) || runs.size() != 1)
            continue;
        const CDataRun& run = runs.front();
        const std::uint64_t head = run.headSkipBytes % 512;
        if (run.hole || run.compressionUnitSectors != 0 || run.sectorCount > kMaxAheadBytes / 512 ||
            run.sectorCount * 512 <= head)
            continue;
        const std::uint64_t bytes = std::min(node->size, run.sectorCount * 512 - head);
        extents.push_back({run.startLba, static_cast<std::uint32_t>((head + bytes + 511) / 512)});
    }
    if (extents.empty() || ahead_ || !open())
        return;
    CDiskHandle disk;
    if (!OpenDisk(record_.openPath, disk))
        return;
    ahead_ = std::make_unique<SavePrefetch>(std::move(disk));
    reader_->SetPieceSource([this](std::uint64_t lba, std::span<std::byte> dest) { return ahead_->Take(lba, dest); });
    ahead_->Plan(extents);
}

bool NodeWriter::Read(const DataRunList& runs, std::uint64_t size, const std::function<bool(ByteView)>& sink) {
    return ReadRuns(*reader_, runs, size, sink);
}

bool NodeWriter::Write(const CFileNode& node, const std::filesystem::path& path, bool& whole) {
    whole = false;
    DataRunList runs;
    if (!Prepare(node, runs))
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The run reader hands pieces of up to 4 MB: each goes out in one write.
    bool written = true;
    whole = Read(runs, node.size,
                 [&](ByteView piece) { return written = WriteFileSafe(fd, piece.data(), piece.size()); });
    if (::close(fd) != 0)
        written = false;
    return written;
}

namespace {

struct CarveOptions {
    std::uint32_t mode = kRecoverWholeDevice;
    bool records = false;
    bool folders = false;
    bool files = false;
    bool live = false;
    bool stats = false;  // --stats: the scan's counters after the records
    std::uint64_t maxChunks = 0;
    std::vector<std::pair<std::string, std::string>> options;  // deep-scan options
    std::vector<std::pair<std::string, std::string>> base;     // Base.dat values
    ScanStateOptions state;                                    // saving and resuming
    std::uint64_t rangeStart = 0;                              // --range: the region scanned
    std::uint64_t rangeSectors = 0;                            // 0: the whole image
    bool priority = false;                                     // --priority: read first
    std::uint64_t priorityStart = 0;
    std::uint64_t prioritySectors = 0;
    std::vector<int> untick;                                   // --untick: types not looked for
};

}  // namespace

bool ParseLbaRange(const std::string& text, std::uint64_t& start, std::uint64_t& count) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    char* end = nullptr;
    start = std::strtoull(text.c_str(), &end, 0);
    if (end != text.c_str() + colon)
        return false;
    count = std::strtoull(text.c_str() + colon + 1, &end, 0);
    return *end == 0 && count != 0;
}

namespace {

bool parseCarveOptions(const Options& opt, CarveOptions& out, std::string& error) {
    for (std::size_t i = 0; i < opt.extra.size(); ++i) {
        const std::string& a = opt.extra[i];
        const bool hasValue = i + 1 < opt.extra.size();
        std::pair<std::string, std::string> kv;
        if (a == "--records") {
            out.records = true;
        } else if (a == "--folders") {
            out.folders = true;
        } else if (a == "--files") {
            out.files = true;
        } else if (a == "--live") {
            out.live = true;
        } else if (a == "--stats") {
            out.stats = true;
        } else if (a == "--max-chunks" && hasValue) {
            out.maxChunks = std::strtoull(opt.extra[++i].c_str(), nullptr, 0);
        } else if (a == "--range" && hasValue) {
            if (!ParseLbaRange(opt.extra[++i], out.rangeStart, out.rangeSectors)) {
                error = "carve: --range needs LBA:COUNT";
                return false;
            }
        } else if (a == "--priority" && hasValue) {
            out.priority = true;
            if (!ParseLbaRange(opt.extra[++i], out.priorityStart, out.prioritySectors)) {
                error = "carve: --priority needs LBA:COUNT";
                return false;
            }
        } else if (a == "--untick" && hasValue) {
            char* end = nullptr;
            const std::string& id = opt.extra[++i];
            const unsigned long typeId = std::strtoul(id.c_str(), &end, 0);
            if (id.empty() || *end != 0 || typeId < kFirstFileTypeId || typeId > kLastFileTypeId) {
                error = "carve: --untick needs a type id from 36 to 176";
                return false;
            }
            out.untick.push_back(static_cast<int>(typeId));
        } else if (a == "--mode" && hasValue) {
            out.mode = static_cast<std::uint32_t>(std::strtoul(opt.extra[++i].c_str(), nullptr, 0));
        } else if (a == "--option" && hasValue && SplitPair(opt.extra[i + 1], kv)) {
            out.options.push_back(kv);
            ++i;
        } else if (a == "--base" && hasValue && SplitPair(opt.extra[i + 1], kv)) {
            out.base.push_back(kv);
            ++i;
        } else if (parseScanStateOption(opt.extra, i, out.state, error)) {
            if (!error.empty())
                return false;
        } else {
            error = "carve: unknown or incomplete option " + a;
            return false;
        }
    }
    return true;
}

// The deep scan's counters as the progress display shows them, one
// "stat, name, value" line each.
void printScanStatistics(const CProgressInfo& stats) {
    const ScanProgress& s = stats.scan;
    const std::pair<const char*, std::uint64_t> counters[] = {
        {"sectorsToScan", s.sectorsToScan},       {"sectorsHandled", s.sectorsHandled},
        {"filesFound", s.filesFound},             {"ebrSectors", s.ebrSectors},
        {"ntfsBootSectors", s.ntfsBootSectors},   {"fatBootSectors", s.fatBootSectors},
        {"exfatBootSectors", s.exfatBootSectors}, {"ntfsFileRecords", s.ntfsFileRecords},
        {"fatDirSectors", s.fatDirSectors},       {"ntfsIndexRecords", s.ntfsIndexRecords},
        {"exfatDirSectors", s.exfatDirSectors},
    };
    for (const auto& [name, value] : counters)
        std::printf("stat\t%s\t%llu\n", name, static_cast<unsigned long long>(value));
}

// What the settings dialog's OK does with the file-type tree: the types
// unticked, their categories' states following.
void untickTypes(const std::vector<int>& typeIds) {
    if (typeIds.empty())
        return;
    std::vector<CFileTypeInfo> infos;
    std::vector<CFileTypeGroup> groups;
    GetFileTypeInfos(infos, true);
    GetFileTypeGroups(groups, true);
    for (int id : typeIds)
        infos[static_cast<std::size_t>(id)].selected = 0;
    for (int category = kFirstCategoryId; category <= kLastCategoryId; ++category)
        groups[static_cast<std::size_t>(category)].selected = FileTypeGroupState(groups[category], infos);
    SetFileTypeInfos(infos);
    SetFileTypeGroups(groups);
}

std::string folderPath(CPartInfo& record, const CFileNode& node) {
    std::string path;
    std::uint32_t id = node.parentId;
    for (int depth = 0; depth < 16 && id != kRootNodeId; ++depth) {
        const CFileNode* folder = foundFiles()->GetFileNode(record, id);
        if (!folder || !folder->name)
            break;
        // A category without its language text has an empty name: left out.
        if (folder->name[0] != u'\0')
            path = utf16ToUtf8(folder->name) + (path.empty() ? "" : "/" + path);
        id = folder->parentId;
    }
    return path;
}

void printRecords(std::vector<CPartInfo>& results) {
    std::printf("fs\tstart_lba\tsectors\tpick\tfiles\ttitle\tspc\n");
    for (CPartInfo& r : results)
        std::printf("%u\t%llu\t%llu\t%u\t%llu\t%s\t%u\n", r.fileSysType, static_cast<unsigned long long>(r.startLba),
                    static_cast<unsigned long long>(r.sectorCount), r.pickState,
                    static_cast<unsigned long long>(countRecordFiles(r)), recordTitle(r).c_str(),
                    recordSectorsPerCluster(r));
}

// One line per folder of every parsed record: how the post-scan arranged
// them (the lost-files folder is node 4, its groups below it).
void printFolders(std::vector<CPartInfo>& results) {
    std::printf("folder\tfs\tstart_lba\tpick\tid\tparent\tentries\tname\n");
    for (CPartInfo& r : results) {
        if (r.fileSysType == kFsCarved)
            continue;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* node = foundFiles()->GetFileNode(r, id);
            if (!node || node->id != id || !node->name || !node->isFolder())
                continue;
            std::printf("folder\t%u\t%llu\t%u\t%u\t%u\t%u\t%s\n", r.fileSysType,
                        static_cast<unsigned long long>(r.startLba), r.pickState, id, node->parentId,
                        node->childCount, utf16ToUtf8(node->name).c_str());
        }
    }
}

// Writers of the carved files: the page-cache copy of a written file costs
// more than its read, so a few threads write while the image is read on.
constexpr unsigned kCarveWriterThreads = 3;
constexpr std::size_t kCarveWriterBuffers = 6;

int printCarved(CPartInfo& record, const std::string& outDir) {
    if (!outDir.empty())
        std::filesystem::create_directories(outDir);
    struct Carved {
        const CFileNode* node;
        std::string name;
        bool opened = true;  // false: its runs, the image or the file could not be opened
        bool whole = true;
        bool untrusted = false;  // its runs may hold another file's bytes
        std::size_t file = 0;
    };
    std::vector<Carved> carved;
    for (std::uint32_t id = kFirstCarvedNodeId; id < record.nodes().nodeCount; ++id) {
        const CFileNode* node = foundFiles()->GetFileNode(record, id);
        if (node && node->id == id && node->name && !node->isFolder())
            carved.push_back({node, utf16ToUtf8(node->name)});
    }
    if (!outDir.empty()) {
        NodeWriter reader(record);
        std::vector<const CFileNode*> nodes;
        for (const Carved& c : carved)
            nodes.push_back(c.node);
        reader.ReadAhead(nodes);
        PieceWriters writers(kCarveWriterThreads, kCarveWriterBuffers, std::size_t{kRunPieceSectors} * 512);
        for (Carved& c : carved) {
            if (c.node->size == 0)
                continue;
            DataRunList runs;
            const std::filesystem::path path = std::filesystem::path(outDir) / c.name;
            const int fd = reader.Prepare(*c.node, runs)
                               ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                               : -1;
            if (fd < 0) {
                c.opened = false;
                continue;
            }
            c.file = writers.Open(fd);
            c.untrusted = AnyRunUntrusted(runs);
            c.whole = reader.Read(runs, c.node->size, [&](ByteView piece) { return writers.Put(c.file, piece); });
            writers.Close(c.file);
        }
        writers.Finish();
        for (Carved& c : carved)
            if (c.opened && c.node->size != 0 && !writers.Written(c.file))
                c.opened = false;
    }
    int failures = 0;
    for (const Carved& c : carved) {
        if (!c.opened) {
            std::fprintf(stderr, "fsprobe: cannot write %s\n", c.name.c_str());
            ++failures;
        } else if (!c.whole) {
            std::fprintf(stderr, "fsprobe: %s is not whole: the image ends or a read failed before its end\n",
                         c.name.c_str());
            ++failures;
        } else if (c.untrusted) {
            // Written as it lies, as the program writes it: but a live file
            // of a volume on the image holds some of its sectors.
            std::fprintf(stderr, "fsprobe: %s is not whole: its extents hold another file's clusters\n",
                         c.name.c_str());
            ++failures;
        }
        const CFileNode& node = *c.node;
        std::printf("%u\t%u\t%s\t%llu\t%llu\t%s\n", node.id, node.typeId, folderPath(record, node).c_str(),
                    static_cast<unsigned long long>(node.startLba), static_cast<unsigned long long>(node.size),
                    c.name.c_str());
    }
    return failures ? 1 : 0;
}

// Tells on stderr what the scan and the parses of the volumes it found
// could not read, as the window's end of a scan tells it; true when
// something was lost.
bool reportScanLosses() {
    bool lost = PrintReadLosses(LastReportedParseReadLosses(), "");
    if (const std::uint64_t unread = ScanSectorReadFails.load()) {
        std::fprintf(stderr, "fsprobe: %llu sector(s) could not be read during the scan; what they held is missing\n",
                     static_cast<unsigned long long>(unread));
        lost = true;
    }
    return lost;
}

}  // namespace

int runCarve(const Options& opt) {
    CarveOptions carve;
    std::string error;
    if (!parseCarveOptions(opt, carve, error))
        return fail(error);
    if (opt.image.empty())
        return fail("carve needs IMAGE");
    if (carve.live && carve.state.any())
        return fail("carve: --live does not go with the scan-state options");

    // The program's configuration as far as the scan reads it.
    SoftCfgLoaded = 1;
    LoadSoftCfgKey("Default-ParseFileSys:1", "T", "ParseFileSys:");
    for (const auto& [key, value] : carve.base)
        SetCfgValue(BaseCfgTable(), key + ":", value);
    SetUpEngine();

    CPartInfo target;
    if (!TargetRecord(opt, carve.mode, target, error))
        return fail(error);
    if (carve.rangeSectors != 0) {
        // One region of the image, as a region of a disk is scanned.
        if (carve.rangeStart >= target.deviceSectorCount)
            return fail("carve: --range starts past the image's end");
        target.startLba = carve.rangeStart;
        target.sectorCount = std::min(carve.rangeSectors, target.deviceSectorCount - carve.rangeStart);
        target.deviceKind = kDevRegion;
    }
    // Recovered data never goes onto the device being read.
    if (!opt.out.empty() && IsFolderOnSourceDevice(opt.out, target))
        return fail("carve: " + opt.out + " lies on the device being scanned");
    ScanStateRun stateRun(carve.state);
    stateRun.prepare(target);
    SetScanPart(target);
    UpdateFollowUpFlag();  // as the settings step does: whole big disks steer by their finds
    CDeepScanParam param;
    InitDeepScanParam(carve.mode, param, target);
    for (const auto& [name, value] : carve.options)
        if (!SetDeepScanOption(param, name, static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0))))
            return fail("carve: unknown deep-scan option " + name);
    // As the settings dialog's OK: the block with its priority range inside
    // the scan range, the record's range, the type tables.
    if (carve.priority) {
        param.PriorityStartLba = carve.priorityStart;
        param.PrioritySectorCount = carve.prioritySectors;
    }
    ClampPriorityRange(param);
    ApplyDeepScanSettings(param);
    untickTypes(carve.untick);

    // The results stay here: the model is not needed to print them.
    std::vector<CPartInfo> results;
    bool organised = false;
    scanHooks().handFoundInfo = [&](platform::StatusWord& state, std::vector<CPartInfo>& out) {
        stateRun.afterScan();
        organised = HandFoundInfo(state, out);
        results = out;
        return false;
    };
    platform::StatusWord state{platform::kStatusStopRequested};
    {
        // The live lines come from the model while the threads run.
        std::optional<LiveRecords> live;
        if (carve.live)
            live.emplace();
        ChunkLimit limit(carve.maxChunks);
        if (!ScanThreads().Start(state))
            return fail("cannot start the scan");
        std::string pauseError;
        const bool pausedAsAsked = stateRun.pauseAndSave(state, pauseError);
        if (!ScanThreads().Join(std::chrono::hours(2)))
            return fail("the scan did not end");
        stateRun.printLines(target);
        FreeSectorIndex();
        if (!pausedAsAsked)
            return fail(pauseError);
        if (stateRun.paused())
            return 0;  // stopped after the save: no post-scan
        // Stopped as by the user: the scan organises nothing.
        if (limit.Fired())
            organised = true;
    }
    if (!organised && results.empty())
        return fail("the scan found nothing to organise");

    // What could not be read is missing from the results: no whole result.
    int failures = reportScanLosses() ? 1 : 0;
    if (carve.records || carve.folders || carve.files || carve.stats) {
        bool first = true;
        auto section = [&](bool on, auto print) {
            if (!on)
                return;
            if (!first)
                std::printf("\n");
            first = false;
            print();
        };
        section(carve.records, [&] { printRecords(results); });
        section(carve.folders, [&] { printFolders(results); });
        section(carve.files, [&] { failures += printParsedFiles(results, opt.out); });
        section(carve.stats, [&] { printScanStatistics(LastScanStatistics()); });
        if (opt.out.empty())
            return failures ? 1 : 0;
        std::printf("\n");
    }
    for (CPartInfo& r : results)
        if (r.fileSysType == kFsCarved)
            failures += printCarved(r, opt.out);
    return failures ? 1 : 0;
}

}  // namespace fsprobe
