#include "tools/fsprobe/Commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>
#include <fstream>
#include <string>

#include "Base/PackedTime.h"
#include "Base/TextUtil.h"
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

// Writes the node's bytes: its extents in order, cut at its size.
int cat(const Options& opt, const VolumeKind& kind, CPartInfo& part) {
    if (opt.nodeIds.size() != 1 || opt.out.empty())
        return fail("cat needs --node ID and --out FILE");
    const CFileNode* n = nodeAt(part, opt.nodeIds[0]);
    if (!n)
        return fail("no node " + std::to_string(opt.nodeIds[0]));
    DataRunList runs;
    if (!kind.nodeRuns || !kind.nodeRuns(part, n->id, runs))
        return fail("node " + std::to_string(n->id) + " has no extents");
    std::ifstream in(opt.image, std::ios::binary);
    std::ofstream out(opt.out, std::ios::binary | std::ios::trunc);
    std::uint64_t left = n->size;
    std::vector<char> buf;
    for (const CDataRun& r : runs) {
        if (left == 0)
            break;
        std::uint64_t bytes = std::min<std::uint64_t>(left, r.sectorCount * 512);
        buf.assign(static_cast<std::size_t>(bytes), 0);
        in.clear();
        in.seekg(static_cast<std::streamoff>(r.startLba * 512));
        in.read(buf.data(), static_cast<std::streamsize>(bytes));
        out.write(buf.data(), static_cast<std::streamsize>(bytes));
        left -= bytes;
    }
    return out ? 0 : fail("cannot write " + opt.out);
}

}  // namespace

int run(const Options& opt) {
    std::uint64_t start = opt.startLba.value_or(0);
    std::array<std::uint8_t, 512> boot{};
    if (!readSector(opt.image, start, boot))
        return fail("cannot read sector " + std::to_string(start) + " of " + opt.image);
    for (const VolumeKind& kind : volumeKinds()) {
        if (!kind.parse || !kind.isBootSector(boot))
            continue;
        CPartInfo part;
        platform::StatusWord status{platform::kStatusRunning};
        std::string error;
        if (!kind.parse(opt.image, start, part, status, error))
            return fail(std::string(kind.name) + " volume at LBA " + std::to_string(start) + " not parsed: " + error);
        if (opt.command == "list")
            return list(part);
        if (opt.command == "cat")
            return cat(opt, kind, part);
        return fail("unknown command " + opt.command);
    }
    return fail("no known file system at LBA " + std::to_string(start) + " of " + opt.image);
}

}  // namespace fsprobe
