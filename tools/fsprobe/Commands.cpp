#include "tools/fsprobe/Commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "Base/DiskHandle.h"
#include "Base/PackedTime.h"
#include "Base/PartitionTable.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "tools/fsprobe/CarveCommand.h"
#include "tools/fsprobe/PartsCommand.h"
#include "tools/fsprobe/PickOptions.h"
#include "tools/fsprobe/RecoverCommand.h"
#include "tools/fsprobe/RunReader.h"
#include "tools/fsprobe/ScanStateCommand.h"
#include "tools/fsprobe/ValidateCommand.h"
#include "tools/fsprobe/Volumes.h"

namespace fsprobe {
namespace {

const CFileNode* nodeAt(const CPartInfo& part, std::uint32_t id) {
    std::uint32_t page, slot;
    if (!NodePageIndex(id, page, slot) || id >= part.nodes().nodeCount)
        return nullptr;
    const CFileNode* nodes = part.nodes().pages[page];
    if (!nodes || nodes[slot].id != id || !nodes[slot].name)
        return nullptr;
    return &nodes[slot];
}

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

int fail(const std::string& message) {
    std::fprintf(stderr, "fsprobe: %s\n", message.c_str());
    return 1;
}

bool readSector(const std::string& image, std::uint64_t lba, std::array<std::uint8_t, 512>& sector) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(sector.data()), 512);
    return in.gcount() == 512;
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

// The node's extents off the volume's image (see ReadRuns); false when
// the image does not open.
bool readRuns(const CPartInfo& part, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink) {
    CDiskHandle disk;
    if (!OpenPartImage(part, disk))
        return false;
    (void)ReadRuns(disk, runs, size, sink);
    CloseDisk(disk);
    return true;
}

// Writes the node's bytes as the program recovers them: through the file
// system's own reader, or its extents in order; cut at the node's size, and
// zero-filled past a read that ended early, as the program's buffer would be.
bool catNode(const VolumeKind& kind, CPartInfo& part, std::uint32_t id, const std::string& path) {
    const CFileNode* n = nodeAt(part, id);
    if (!n) {
        fail("no node " + std::to_string(id));
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t written = 0;
    auto sink = [&](ByteView piece) {
        std::uint64_t n2 = std::min<std::uint64_t>(piece.size(), n->size - written);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n2));
        written += n2;
        return static_cast<bool>(out) && written < n->size;
    };
    bool ok = false;
    if (kind.readNode) {
        ok = kind.readNode(part, n->id, sink);
    } else {
        DataRunList runs;
        ok = kind.nodeRuns && kind.nodeRuns(part, n->id, runs) && readRuns(part, runs, n->size, sink);
    }
    if (!ok && n->size > 0) {
        fail("node " + std::to_string(n->id) + " has no extents");
        return false;
    }
    std::vector<char> zeros(65536, 0);
    while (written < n->size) {
        std::uint64_t k = std::min<std::uint64_t>(zeros.size(), n->size - written);
        out.write(zeros.data(), static_cast<std::streamsize>(k));
        written += k;
    }
    if (!out) {
        fail("cannot write " + path);
        return false;
    }
    return true;
}

// --out names the file, or a folder that gets one file per node named by its
// id (several nodes need a folder; one parse serves them all).
int cat(const Options& opt, const VolumeKind& kind, CPartInfo& part) {
    if (opt.nodeIds.empty() || opt.out.empty())
        return fail("cat needs --node ID and --out FILE (several --node: --out FOLDER)");
    std::error_code ec;
    if (opt.nodeIds.size() == 1 && !std::filesystem::is_directory(opt.out, ec))
        return catNode(kind, part, opt.nodeIds[0], opt.out) ? 0 : 1;
    int failures = 0;
    for (std::uint32_t id : opt.nodeIds)
        if (!catNode(kind, part, id, opt.out + "/" + std::to_string(id)))
            ++failures;
    return failures ? 1 : 0;
}

}  // namespace

namespace {

int parseAt(const Options& opt, const PickOptions& pick, std::uint64_t start);

// list without --start: every partition of a partitioned image, each after a
// line "# partition LBA FS"; an image without a table is one volume at 0.
int listAll(const Options& opt, const PickOptions& pick) {
    std::vector<CPartInfo> parts = imagePartitions(opt.image, 1);
    bool any = false;
    for (const CPartInfo& p : parts) {
        if (p.fileSysType == kFsNone)
            continue;
        std::printf("# partition %llu %s\n", static_cast<unsigned long long>(p.startLba), FileSysTypeName(p.fileSysType));
        std::fflush(stdout);
        if (parseAt(opt, pick, p.startLba) != 0)
            return 1;
        any = true;
    }
    return any ? 0 : parseAt(opt, pick, 0);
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
    if (opt.command == "load")
        return runLoad(opt);
    PickOptions pick;
    std::vector<std::string> rest = opt.extra;
    std::string error;
    if (opt.command == "cat") {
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

int parseAt(const Options& opt, const PickOptions& pick, std::uint64_t start) {
    std::array<std::uint8_t, 512> boot{};
    if (!readSector(opt.image, start, boot))
        return fail("cannot read sector " + std::to_string(start) + " of " + opt.image);
    for (const VolumeKind& kind : volumeKinds()) {
        if (!kind.parse || !kind.isBootSector(boot))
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
        if (!kind.parse(opt.image, start, part, status, error))
            return fail(std::string(kind.name) + " volume at LBA " + std::to_string(start) + " not parsed: " + error);
        if (part.openPath.empty())
            part.openPath = opt.image;
        if (opt.command == "list") {
            if (!pick.picks())
                return list(part);
            // Each record the program would show, after its pick state.
            for (CPartInfo& record : pickedRecords(part, pick)) {
                std::printf("# record %u\n", record.pickState);
                list(record);
            }
            return 0;
        }
        if (opt.command == "cat")
            return cat(opt, kind, part);
        if (opt.command == "recover")
            return runRecover(opt, part, pick);
        return fail("unknown command " + opt.command);
    }
    return fail("no known file system at LBA " + std::to_string(start) + " of " + opt.image);
}

}  // namespace

}  // namespace fsprobe
