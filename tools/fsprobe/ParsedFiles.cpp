#include "tools/fsprobe/ParsedFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/PackedTime.h"
#include "Base/PartitionTable.h"
#include "Base/PathUtil.h"
#include "Base/TextUtil.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "tools/fsprobe/RunReader.h"

namespace fsprobe {
namespace {

constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kExfatClusterShiftOffset = 109;
constexpr std::uint32_t kMaxPathDepth = 4096;

// Writes the node's bytes: resident data from its record, else its extents
// through the run reader. `whole` is false when fewer than its size could
// be read.
bool writeFile(const CPartInfo& record, const CFileNode& node, const std::filesystem::path& path, bool& whole) {
    whole = false;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    CDiskHandle disk;
    if (!OpenPartImage(record, disk))
        return false;
    if (node.size == 0) {
        whole = true;
    } else if (node.flags & kNodeResident) {
        std::uint8_t value[1024];
        std::uint32_t length = 0;
        if (ntfs::ReadResidentData(disk, node, length, value)) {
            out.write(reinterpret_cast<const char*>(value), static_cast<std::streamsize>(length));
            whole = length == node.size;
        }
    } else {
        DataRunList runs;
        if (GetNodeRuns(record, node, runs))
            whole = ReadRuns(disk, runs, node.size, [&](ByteView piece) {
                out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
                return static_cast<bool>(out);
            });
    }
    CloseDisk(disk);
    return static_cast<bool>(out);
}

}  // namespace

std::uint32_t recordSectorsPerCluster(const CPartInfo& record) {
    const auto& boot = record.bootSector;
    switch (record.fileSysType) {
    case kFsExfat:
    case kFsFoundExfat:
        return boot[kExfatClusterShiftOffset] < 32 ? 1u << boot[kExfatClusterShiftOffset] : 0;
    case kFsNtfs:
    case kFsFat16:
    case kFsFat32:
    case kFsFoundFat32: {
        const std::uint32_t bps = boot[kBytesPerSectorOffset] | boot[kBytesPerSectorOffset + 1] << 8;
        return boot[kSectorsPerClusterOffset] * (bps >= 512 ? bps / 512 : 1);
    }
    default:
        return 0;
    }
}

std::uint64_t countRecordFiles(CPartInfo& record) {
    std::uint64_t files = 0;
    for (std::uint32_t id = 1; id < record.nodes().nodeCount; ++id) {
        const CFileNode* node = foundFiles()->GetFileNode(record, id);
        if (node && node->id == id && node->name && !node->isFolder())
            ++files;
    }
    return files;
}

std::string recordTitle(const CPartInfo& r) {
    if (!r.displayName.empty())
        return r.displayName;
    if (r.fileSysType == kFsCarved)
        return "FindFile";
    return FileSysTypeName(r.fileSysType);
}

std::string nodePath(CPartInfo& record, std::uint32_t id) {
    std::vector<std::string> parts;
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t depth = 0; depth < kMaxPathDepth && id != kRootNodeId && seen.insert(id).second; ++depth) {
        const CFileNode* node = foundFiles()->GetFileNode(record, id);
        if (!node || node->id != id || !node->name)
            break;
        parts.push_back(utf16ToUtf8(node->name));
        id = node->parentId;
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path += (path.empty() ? "" : "/") + *it;
    return path;
}

int printParsedFiles(std::vector<CPartInfo>& results, const std::string& outDir) {
    std::printf("file\tfs\tstart_lba\tpick\tid\tsize\tfirst_lba\tpath\tmtime\n");
    int failures = 0;
    std::unordered_map<std::string, int> keys;  // lost volumes may share start and pick
    for (CPartInfo& r : results) {
        if (r.fileSysType == kFsCarved)
            continue;
        std::string key =
            std::to_string(r.fileSysType) + "-" + std::to_string(r.startLba) + "-" + std::to_string(r.pickState);
        if (const int seen = keys[key]++; seen != 0)
            key += "-" + std::to_string(seen + 1);
        const std::filesystem::path folder =
            outDir.empty() ? std::filesystem::path() : std::filesystem::path(outDir) / "parsed" / key;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* node = foundFiles()->GetFileNode(r, id);
            if (!node || node->id != id || !node->name || node->isFolder())
                continue;
            const std::string path = nodePath(r, id);
            std::printf("file\t%u\t%llu\t%u\t%u\t%llu\t%llu\t%s\t%s\n", r.fileSysType,
                        static_cast<unsigned long long>(r.startLba), r.pickState, id,
                        static_cast<unsigned long long>(node->size), static_cast<unsigned long long>(node->startLba),
                        path.c_str(), FormatPackedTimeIso(node->mtime).c_str());
            if (outDir.empty())
                continue;
            // Each part of the path through the one sanitiser: the output
            // stays inside the folder whatever the medium names.
            std::filesystem::path target = folder;
            std::size_t from = 0;
            for (std::size_t to; (to = path.find('/', from)) != std::string::npos; from = to + 1)
                target /= SanitizePathPart(std::string_view(path).substr(from, to - from));
            target /= SanitizePathPart(std::string_view(path).substr(from));
            bool whole = false;
            if (!writeFile(r, *node, target, whole) || !whole) {
                std::fprintf(stderr, "fsprobe: %s of the volume at %llu is not whole\n", path.c_str(),
                             static_cast<unsigned long long>(r.startLba));
                ++failures;
            }
        }
    }
    return failures;
}

}  // namespace fsprobe
