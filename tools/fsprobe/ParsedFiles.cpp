#include "tools/fsprobe/ParsedFiles.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "Base/FoundFileServices.h"
#include "Base/PackedTime.h"
#include "Base/PartitionTable.h"
#include "Base/TextUtil.h"
#include "FileModel/ScanSave/SaveEngine.h"

namespace fsprobe {
namespace {

constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kExfatClusterShiftOffset = 109;
constexpr std::uint32_t kMaxPathDepth = 4096;

// Every file of one record, by node id, with its listed path.
using RecordFiles = std::map<std::uint32_t, std::string>;

// Writes the record's tree below `folder` as the program's recovery does:
// through the save walk, which gives a name that is taken (a deleted and a
// live file of one name, a file and a folder of one name) a free " (n)"
// variant, reads no further than the scanned image, keeps the bytes of a
// file read before its first unreadable sector (the save settings' default),
// and ends when the target is full. Says on stderr which
// files are not whole or were not written; their number.
int saveRecord(CPartInfo& record, const std::filesystem::path& folder, const RecordFiles& files, bool& targetFull) {
    const auto where = static_cast<unsigned long long>(record.startLba);
    std::map<std::uint32_t, bool> saved;  // id -> written whole
    bool folderMade = false;
    if (!targetFull) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        folderMade = std::filesystem::is_directory(folder, ec);
    }
    if (folderMade) {
        RecordSaveSource source({&record});
        platform::StatusWord status{0};
        SaveWorker worker(source, status, kReadErrorKeepPart, folder.string());
        worker.onFileSaved = [&](std::uint32_t id, bool whole) { saved[id] = whole; };
        std::vector<std::uint32_t> ids;
        source.GetSaveChildIds(0, kRootNodeId, ids);
        worker.SaveEntries(folder.string(), 0, ids, false);
        targetFull = worker.targetFull;
    }
    int failures = 0;
    for (const auto& [id, path] : files) {
        const auto it = saved.find(id);
        if (it != saved.end() && it->second)
            continue;
        ++failures;
        if (it != saved.end())
            std::fprintf(stderr, "fsprobe: %s of the volume at %llu is not whole\n", path.c_str(), where);
        else
            std::fprintf(stderr, "fsprobe: %s of the volume at %llu was not written: %s\n", path.c_str(), where,
                         targetFull    ? "the target folder is full"
                         : folderMade ? "no folder of the record holds it"
                                      : "its record's folder cannot be made");
    }
    return failures;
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
    bool targetFull = false;
    std::unordered_map<std::string, int> keys;  // lost volumes may share start and pick
    for (CPartInfo& r : results) {
        if (r.fileSysType == kFsCarved)
            continue;
        std::string key =
            std::to_string(r.fileSysType) + "-" + std::to_string(r.startLba) + "-" + std::to_string(r.pickState);
        if (const int seen = keys[key]++; seen != 0)
            key += "-" + std::to_string(seen + 1);
        RecordFiles files;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* node = foundFiles()->GetFileNode(r, id);
            if (!node || node->id != id || !node->name || node->isFolder())
                continue;
            const std::string path = nodePath(r, id);
            std::printf("file\t%u\t%llu\t%u\t%u\t%llu\t%llu\t%s\t%s\n", r.fileSysType,
                        static_cast<unsigned long long>(r.startLba), r.pickState, id,
                        static_cast<unsigned long long>(node->size), static_cast<unsigned long long>(node->startLba),
                        path.c_str(), FormatPackedTimeIso(node->mtime).c_str());
            files.emplace(id, path);
        }
        if (!outDir.empty())
            failures += saveRecord(r, std::filesystem::path(outDir) / "parsed" / key, files, targetFull);
    }
    if (targetFull)
        std::fprintf(stderr, "fsprobe: the target folder is full\n");
    return failures;
}

}  // namespace fsprobe
