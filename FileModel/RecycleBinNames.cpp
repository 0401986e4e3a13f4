#include "FileModel/RecycleBinNames.h"

#include <list>
#include <string_view>
#include <unordered_map>

#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/PathUtil.h"
#include "Base/TextUtil.h"
#include "FileModel/NodeTable.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "FileModel/TypeFolders.h"

namespace {

// A companion is a few hundred bytes; anything past this is not one.
constexpr std::uint64_t kMaxInfoBytes = 10240;
// The former name and path each fill a field of this many characters.
constexpr std::size_t kMaxFormerChars = 260;

bool repairsRecycleBins(FileSysType type) {
    switch (type) {
    case kFsNtfs:
    case kFsFat32:
    case kFsFoundFat32:
    case kFsExfat:
    case kFsFoundExfat:
        return true;
    default:
        return false;
    }
}

// "$R..." names a content entry. FAT keeps no first character of a deleted
// short name (the deleted-name mark stands in its place), so in a FAT record
// an emptied bin's content entries read "!R...": their companions ("!I...")
// still differ from them in the first two characters only.
bool isContentEntry(const CPartInfo& part, const CFileNode& node) {
    const std::u16string_view name = NodeName(node);
    if (name.size() <= 2 || name[1] != u'R')
        return false;
    if (name[0] == u'$')
        return true;
    const bool fat = part.fileSysType == kFsFat32 || part.fileSysType == kFsFoundFat32;
    const bool deleted = node.kind() == kKindDeletedFile || node.kind() == kKindDeletedFolder;
    return fat && deleted && name[0] == app_state::deletedNameMark();
}

std::vector<std::uint32_t> childIdsOf(CPartInfo& part, std::uint32_t folderId, bool foldersOnly) {
    std::vector<std::uint32_t> ids;
    if (const CFileNode* folder = GetFileNode(part, folderId))
        GetChildNodes(part, *folder, ids, false);
    if (foldersOnly)
        std::erase_if(ids, [&](std::uint32_t id) {
            const CFileNode* n = GetFileNode(part, id);
            return !n || !n->isFolder();
        });
    return ids;
}

bool isRecycleBinName(std::u16string_view name) {
    static constexpr std::u16string_view kRecycle = u"$RECYCLE.BIN";
    return name.size() == kRecycle.size() && CompareNoCaseN(name.data(), kRecycle.data(), kRecycle.size()) == 0;
}

// True when the walk from the root down the existing folders of the path
// enters the entry itself: its copy would have to go inside it. The path's
// recycle-bin component stands for the bin, whatever name it carries now.
bool leadsIntoItself(CPartInfo& part, std::uint32_t binId, std::uint32_t contentId,
                     const std::vector<std::u16string>& components) {
    std::uint32_t at = kRootNodeId;
    for (std::size_t k = 0; k + 1 < components.size(); ++k) {
        const CFileNode* next = FindFolderChild(part, at, components[k]);
        if (!next && at == kRootNodeId && isRecycleBinName(components[k]))
            next = GetFileNode(part, binId);
        if (!next)
            return false;
        at = next->id;
        if (IsInsideNode(part, at, contentId))
            return true;
    }
    return false;
}

}  // namespace

bool ParseRecycleInfo(std::span<const std::byte> data, std::u16string& name, std::u16string& path) {
    const std::size_t units = data.size() / 2;
    auto unit = [&](std::size_t k) {
        return static_cast<char16_t>(std::to_integer<unsigned>(data[2 * k]) |
                                     std::to_integer<unsigned>(data[2 * k + 1]) << 8);
    };
    if (units < 2)
        return false;
    // The last unit read stands for the terminator.
    const std::size_t textEnd = units - 1;
    std::size_t slash = 0;
    bool found = false;
    for (std::size_t k = units - 1; k-- > 0;)
        if (unit(k) == u':' && unit(k + 1) == u'\\') {
            slash = k + 1;
            found = true;
            break;
        }
    if (!found || slash >= textEnd)
        return false;
    std::u16string text;
    for (std::size_t k = slash; k < textEnd && unit(k) != 0; ++k)
        text += unit(k);
    const std::size_t last = text.rfind(u'\\');
    const std::u16string_view former = std::u16string_view(text).substr(last + 1);
    if (former.empty() || former.size() > kMaxFormerChars || text.size() > kMaxFormerChars)
        return false;
    name.assign(former);
    path = std::move(text);
    return true;
}

bool ReadRecycleInfoFile(std::uint32_t infoId, const CDiskHandle& disk, CPartInfo& part, std::u16string& name,
                         std::u16string& path) {
    const CFileNode* info = GetFileNode(part, infoId);
    if (!info || info->size < 1 || info->size > kMaxInfoBytes)
        return false;
    DataRunList runs;
    if (!(info->flags & kNodeResident) && !GetNodeRuns(part, *info, runs))
        return false;
    std::vector<std::byte> buffer(info->size);
    if (ReadFoundFileData(*info, buffer, disk, runs, 0, info->size) != info->size)
        return false;
    return ParseRecycleInfo(buffer, name, path);
}

std::vector<RecycledPair> ReadRecyclePairs(CPartInfo& part, const std::vector<std::uint32_t>& children) {
    std::vector<RecycledPair> pairs;
    std::vector<std::uint32_t> contents;
    // Companions by their name from the third character, in order.
    std::unordered_map<std::u16string_view, std::vector<std::uint32_t>> companions;
    for (std::uint32_t id : children) {
        const CFileNode* n = GetFileNode(part, id);
        if (!n)
            continue;
        const std::u16string_view name = NodeName(*n);
        if (isContentEntry(part, *n)) {
            if (!(n->flags & kNodeRecycleRestored))
                contents.push_back(id);
        } else if (name.size() > 2) {
            companions[name.substr(2)].push_back(id);
        }
    }
    if (contents.empty())
        return pairs;
    CDiskHandle disk;
    if (!OpenPartImage(GetScanPart(), disk))
        return pairs;
    for (std::uint32_t id : contents) {
        const auto at = companions.find(NodeName(*GetFileNode(part, id)).substr(2));
        if (at == companions.end())
            continue;
        for (std::uint32_t infoId : at->second) {
            std::u16string name, path;
            if (ReadRecycleInfoFile(infoId, disk, part, name, path))
                pairs.push_back({id, std::move(path)});
        }
    }
    CloseDisk(disk);
    return pairs;
}

bool EnsureFolderPath(CPartInfo& part, std::uint32_t& folderId, const std::vector<std::u16string>& components) {
    if (components.empty())
        return false;
    std::uint32_t at = folderId;
    for (std::size_t k = 0; k + 1 < components.size(); ++k) {
        if (const CFileNode* next = FindFolderChild(part, at, components[k])) {
            at = next->id;
            continue;
        }
        const std::uint32_t added = AddFolderNode(part, kKindDeletedFolder, at, 0, components[k], true);
        if (added == 0)
            return false;
        at = added;
    }
    folderId = at;
    return true;
}

void RestoreRecycledEntries(const std::vector<RecycledPair>& pairs, CPartInfo& part, std::uint32_t targetId) {
    for (const RecycledPair& pair : pairs) {
        std::list<std::string> parts;
        if (!SplitPathParts(utf16ToUtf8(pair.formerPath), parts) || parts.empty())
            continue;
        std::vector<std::u16string> components;
        for (const std::string& p : parts)
            components.push_back(utf8ToUtf16(p));
        if (leadsIntoItself(part, targetId, pair.contentId, components))
            continue;
        for (std::uint32_t from : {targetId, kRootNodeId}) {
            std::uint32_t folder = from;
            if (EnsureFolderPath(part, folder, components))
                CopyNodeTree(part, folder, pair.contentId, components.back());
        }
    }
}

void FixRecycleFolder(CPartInfo& part, std::uint32_t targetId, std::uint32_t folderId) {
    const std::vector<RecycledPair> pairs = ReadRecyclePairs(part, childIdsOf(part, folderId, false));
    RestoreRecycledEntries(pairs, part, targetId);
    // Marked after the whole folder: an entry with several companions is
    // restored for each of them, but never again by a later repair.
    for (const RecycledPair& pair : pairs)
        if (CFileNode* n = GetFileNode(part, pair.contentId))
            n->flags |= kNodeRecycleRestored;
}

void FixRecycleBinNames(CPartInfo& part) {
    if (!repairsRecycleBins(part.fileSysType) || part.nodes().nodeCount <= kRootNodeId ||
        !GetFileNode(part, kRootNodeId))
        return;
    std::vector<std::uint32_t> bins = childIdsOf(part, kRootNodeId, true);
    std::erase_if(bins, [&](std::uint32_t id) { return !IsRecycleBinNode(*GetFileNode(part, id)); });
    const bool rename = GetBaseCfg("NoFixRecycle") != "1";
    const std::u16string binText = utf8ToUtf16(GetLangText("RecycleBin"));
    for (std::uint32_t bin : bins) {
        // The per-user folders as found: restoring adds folders to the bin.
        const std::vector<std::uint32_t> users = childIdsOf(part, bin, true);
        if (rename && !binText.empty()) {
            CFileNode* node = GetFileNode(part, bin);
            SetNodeName(*node, binText);
            node->setKind(kKindDeletedFolder);
        }
        FixRecycleFolder(part, bin, bin);
        for (std::uint32_t user : users)
            FixRecycleFolder(part, bin, user);
    }
}
