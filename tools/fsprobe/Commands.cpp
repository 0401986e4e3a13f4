#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/ReadLosses.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/PackedTime.h"
#include "Base/PartitionTable.h"
#include "Base/TextUtil.h"
#include "FileModel/ContentCheckService.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "tools/fsprobe/CarveCommand.h"
#include "tools/fsprobe/ImageCommand.h"
#include "tools/fsprobe/ImageInput.h"
#include "tools/fsprobe/PartsCommand.h"
#include "tools/fsprobe/PickOptions.h"
#include "tools/fsprobe/PreviewCommand.h"
#include "tools/fsprobe/RecoverCommand.h"
#include "tools/fsprobe/ScanStateCommand.h"
#include "tools/fsprobe/ValidateCommand.h"
#include "tools/fsprobe/VideoCommand.h"
#include "tools/fsprobe/Volumes.h"

namespace fsprobe {
namespace {

const CFileNode* nodeAt(const CPartInfo& part, std::uint32_t id) { return FindFileNode(part.nodes(), id); }

const char* kindName(const CFileNode& n) {
    switch (n.kind()) {
    case kKindFile: return "file";
    case kKindFolder: return "folder";
    case kKindDeletedFolder: return "deleted-folder";
    default: return "deleted-file";
    }
}

// Full path from the volume's root; bounded, so a parent cycle cannot hang it.
std::string pathOf(const CPartInfo& part, const CFileNode& node) {
    std::string path = utf16ToUtf8(node.name);
    std::uint32_t parent = node.parentId;
    for (std::uint32_t steps = 0; parent != kRootNodeId && steps < part.nodes().nodeCount; ++steps) {
        const CFileNode* p = nodeAt(part, parent);
        if (!p || p->id == p->parentId)
            return "?/" + path;
        path = utf16ToUtf8(p->name) + "/" + path;
        parent = p->parentId;
    }
    return "/" + path;
}

int list(const CPartInfo& part) {
    std::printf("id\tparent\tkind\tsize\tstart_lba\tctime\tmtime\tpath\n");
    for (std::uint32_t id = 0; id < part.nodes().nodeCount; ++id) {
        const CFileNode* n = nodeAt(part, id);
        if (!n || id == kRootNodeId)
            continue;
        std::printf("%u\t%u\t%s\t%llu\t%llu\t%s\t%s\t%s\n", n->id, n->parentId, kindName(*n),
                    static_cast<unsigned long long>(n->size), static_cast<unsigned long long>(n->startLba),
                    FormatPackedTimeIso(n->ctime).c_str(), FormatPackedTimeIso(n->mtime).c_str(),
                    pathOf(part, *n).c_str());
    }
    return 0;
}

// Writes the node's bytes to `path` as the program recovers them: through
// the save engine's own copy of a node (its one reader of a node's extents,
// holes left unwritten, resident NTFS data out of the record), on the
// volume stored as the current scan record. False, with what could be read
// left in the file, when the file is not whole: its extents end before its
// size, a read fails, the image ends first, or its record is damaged.
bool catNode(CPartInfo& part, std::uint32_t id, const std::string& path) {
    const CFileNode* n = nodeAt(part, id);
    if (!n) {
        fail("no node " + std::to_string(id));
        return false;
    }
    SettleFoundRivals(part, *n);
    const SaveNode node = MakeSaveNode(part, *n);
    UniqueFile file;
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        fail("cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    file.path = path;
    if (node.size != 0 && !node.resident && !node.runsKnown) {
        fail("node " + std::to_string(id) + " is not whole: it has no extents" +
             (node.damaged ? ": its record in the file system is damaged" : ""));
        return false;
    }
    RecordSaveSource source({&part});
    platform::StatusWord running{platform::kStatusRunning};
    SaveWorker worker(source, running, kReadErrorKeepPart, std::filesystem::path(path).parent_path().string());
    bool whole = true;
    if (node.size != 0)
        whole = node.resident ? worker.CopyResidentToFile(file, node) : worker.CopyRunsToFile(file, node.runs, node.size);
    const bool closed = ::close(file.fd) == 0;
    file.fd = -1;
    if (!closed || worker.targetFull) {
        fail("cannot write " + path);
        return false;
    }
    if (whole && node.damaged) {
        fail("node " + std::to_string(id) + " is not whole: its record in the file system is damaged");
        return false;
    }
    if (!whole) {
        const std::string done = std::to_string(worker.progress.copy.bytesDone) + " of its " +
                                 std::to_string(node.size) + " bytes";
        // Where the content is, when not in the data.
        auto keptAs = [](ContestReason why) -> const char* {
            switch (why) {
            case ContestReason::KeptCompressed: return "kept compressed by Windows";
            case ContestReason::StoredOnline: return "stored online";
            case ContestReason::KeptElsewhere: return "kept elsewhere, where its reparse point says";
            default: return nullptr;
            }
        };
        const auto elsewhere = std::find_if(node.runs.begin(), node.runs.end(),
                                            [&](const CDataRun& r) { return r.contested && keptAs(r.contestedBy); });
        if (elsewhere != node.runs.end())
            fail("node " + std::to_string(id) + " is not whole: its content is " + keptAs(elsewhere->contestedBy) +
                 ", not in its data; " + done + " were written, zeros in its place");
        else if (AnyRunUntrusted(node.runs))
            fail("node " + std::to_string(id) + " is not whole: its extents may hold another file's bytes (they " +
                 "were guessed, another file or the volume's own structures hold them too, the allocation bitmap " +
                 "calls them free, or the bitmap over them could not be read); " + done + " were written");
        else
            fail("node " + std::to_string(id) + " is not whole: " + done + " could be read (its extents, the " +
                 "image or a read ended first)");
        return false;
    }
    return true;
}

// --out names the file, or a folder that gets one file per node named by its
// id (several nodes need a folder; one parse serves them all).
int cat(const Options& opt, CPartInfo& part) {
    if (opt.nodeIds.empty() || opt.out.empty())
        return fail("cat needs --node ID and --out FILE (several --node: --out FOLDER)");
    StoreScanPart(part);  // the save engine reads the current scan record's device
    std::error_code ec;
    if (opt.nodeIds.size() == 1 && !std::filesystem::is_directory(opt.out, ec))
        return catNode(part, opt.nodeIds[0], opt.out) ? 0 : 1;
    int failures = 0;
    for (std::uint32_t id : opt.nodeIds)
        if (!catNode(part, id, opt.out + "/" + std::to_string(id)))
            ++failures;
    return failures ? 1 : 0;
}

}  // namespace

int fail(const std::string& message) {
    std::fprintf(stderr, "fsprobe: %s\n", message.c_str());
    return 1;
}

bool ReportVolumeLosses(const std::string& fsName, std::uint64_t startLba) {
    return PrintReadLosses(TakeParseReadLosses(), fsName + " volume at LBA " + std::to_string(startLba) + ": ");
}

namespace {

int parseAt(const Options& opt, const PickOptions& pick, std::uint64_t start, std::uint64_t sectors = 0);

// list without --start: every partition of a partitioned image, each after a
// line "# partition LBA FS"; an image without a table is one volume at 0.
int listAll(const Options& opt, const PickOptions& pick) {
    std::vector<CPartInfo> parts = imagePartitions(opt.image, 1);
    bool any = false;
    // A volume the table names past the image's end is missing from the listing.
    int result = ReportTableEntriesPastEnd(opt.image) ? 1 : 0;
    for (const CPartInfo& p : parts) {
        if (p.fileSysType == kFsNone)
            continue;
        std::printf("# partition %llu %s\n", static_cast<unsigned long long>(p.startLba), FileSysTypeName(p.fileSysType));
        std::fflush(stdout);
        // A partition that cannot be read does not hide the ones after it.
        if (parseAt(opt, pick, p.startLba, p.sectorCount) != 0)
            result = 1;
        any = true;
    }
    return any ? result : std::max(result, parseAt(opt, pick, 0));
}

// list and cat take no option of another command: a mistyped option must
// not pass for a plain listing.
int refuseOthers(const Options& opt, const std::vector<std::string>& rest) {
    if (!rest.empty())
        return fail(opt.command + ": unknown or incomplete option " + rest.front());
    if (opt.command == "list" && (!opt.nodeIds.empty() || !opt.out.empty()))
        return fail("list: --node and --out belong to cat and recover");
    return 0;
}

}  // namespace

int run(const Options& opt) {
    if (TakesImage(opt.command) && !CheckImageInput(opt.image))
        return 1;
    if (opt.command == "model")
        return modelCommand(opt);
    if (opt.command == "parts")
        return runParts(opt);
    if (opt.command == "devices")
        return runDevices(opt);
    if (opt.command == "validate")
        return runValidate(opt);
    if (opt.command == "carve")
        return runCarve(opt);
    if (opt.command == "video")
        return runVideo(opt);
    if (opt.command == "load")
        return runLoad(opt);
    if (opt.command == "image")
        return runImage(opt);
    PickOptions pick;
    std::vector<std::string> rest = opt.extra;
    std::string error;
    if (opt.command == "cat") {
        if (!takePickOptions(rest, pick, error))
            return fail("cat: " + error);
        if (pick.picks())
            return fail("cat: --mode and --place belong to list, model and recover");
        if (refuseOthers(opt, rest))
            return 1;
    } else if (!takePickOptions(rest, pick, error)) {
        return fail(opt.command + ": " + error);
    } else if (opt.command == "list" && refuseOthers(opt, rest)) {
        return 1;
    }
    Options own = opt;
    own.extra = rest;
    if (opt.command == "list" && !opt.startLba)
        return listAll(own, pick);
    return parseAt(own, pick, opt.startLba.value_or(0));
}

namespace {

int parseAt(const Options& opt, const PickOptions& pick, std::uint64_t start, std::uint64_t sectors) {
    std::array<std::uint8_t, 512> boot{};
    const VolumeKind* found = nullptr;
    {
        CDiskHandle disk;
        if (!OpenDisk(opt.image, disk))
            return fail("cannot open " + opt.image + ": " + OpenErrorText(disk));
        if (sectors == 0 && start == 0)
            sectors = disk.lastLba + 1;  // a bare volume: the image is the volume
        // The program's own read: the backup when the device cannot give it.
        std::uint64_t from = start;
        const bool read = ReadBootSectorOrBackup(disk, start, sectors, std::as_writable_bytes(std::span(boot)), from);
        // A sector that reads but is damaged was taken from its backup too:
        // the parse tells that one.
        std::array<std::byte, kSectorSize> own{};
        const bool unreadable = from != start && !ReadSectors(disk, own, start, 1);
        CloseDisk(disk);
        if (!read)
            return fail("cannot read sector " + std::to_string(start) + " of " + opt.image);
        if (unreadable)
            std::fprintf(stderr, "fsprobe: the boot sector at LBA %llu could not be read: its backup at LBA %llu is "
                         "used\n", static_cast<unsigned long long>(start), static_cast<unsigned long long>(from));
        for (const VolumeKind& kind : volumeKinds())
            if (!found && kind.parse && kind.isBootSector(boot))
                found = &kind;
    }
    for (const VolumeKind& kind : volumeKinds()) {
        if (&kind != found)
            continue;
        // Each volume is a parse session of its own: the parsers' visited
        // folder lists, kept across a scan, must not carry one volume's
        // clusters into the next.
        fat::ClearFatVisitedDirs();
        exfat::ClearExfatVisitedDirs();
        storeScanRecord(opt.image, start, pick);
        CPartInfo part;
        platform::StatusWord status{platform::kStatusRunning};
        std::string error;
        (void)TakeParseReadLosses();
        const bool parsed = kind.parse(opt.image, start, boot, part, status, error);
        if (part.openPath.empty())
            part.openPath = opt.image;
        const bool cut = NoteCutVolume(part);
        const bool lost = ReportVolumeLosses(std::string(kind.name), start);
        if (!parsed)
            return fail(std::string(kind.name) + " volume at LBA " + std::to_string(start) + " not parsed: " + error);
        // A cut volume of which nothing could be read is a failure, not an empty volume.
        const int nothing = cut && !HoldsEntries(part) ? 1 : 0;
        int result = 0;
        if (opt.command == "list") {
            if (!pick.picks()) {
                result = list(part);
            } else {
                // Each record the program would show, after its pick state.
                for (CPartInfo& record : pickedRecords(part, pick)) {
                    std::printf("# record %u\n", record.pickState);
                    list(record);
                }
            }
        } else if (opt.command == "cat") {
            result = cat(opt, part);
        } else if (opt.command == "recover") {
            result = runRecover(opt, part, pick);
        } else if (opt.command == "thumb" || opt.command == "preview") {
            result = runPreviewCommand(opt, part);
        } else {
            return fail("unknown command " + opt.command);
        }
        if (nothing)
            return fail("nothing of the " + std::string(kind.name) + " volume at LBA " + std::to_string(start) +
                        " could be read");
        // What could not be read is missing from the listing: no whole result.
        return lost ? 1 : result;
    }
    return fail("no known file system at LBA " + std::to_string(start) + " of " + opt.image);
}

}  // namespace

}  // namespace fsprobe
