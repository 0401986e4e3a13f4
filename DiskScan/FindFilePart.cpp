// Registration of carved files; see FindFilePart.h.
#include "DiskScan/FindFilePart.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "Base/DiskHandle.h"
#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/CarvedNames.h"
#include "DiskScan/ContentCheck.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/Validators/TextValidator.h"
#include "ParseFileSystem/DeviceClaims.h"

namespace {

constexpr std::int32_t kMovTypeId = FileTypeId::Mov;

std::uint32_t folderFor(std::uint32_t typeId) {
    switch (typeId) {
        case FileTypeId::Doc: case FileTypeId::Docx: return kWordFolderTypeId;
        case FileTypeId::Xlsx: case FileTypeId::Xls: return kExcelFolderTypeId;
        case FileTypeId::Pptx: case FileTypeId::Ppt: return kPptFolderTypeId;
        default: return typeId;
    }
}

bool isLive(const CFileNode& node) {
    const unsigned kind = (node.flags >> 3) & 3;
    return kind == 1 || kind == 3;
}

}  // namespace

void ResetLastMovStart(CPartInfo& record) { record.tables->lastMovStart = ~std::uint64_t{0}; }

void AddCarvedFileNode(std::uint32_t typeId, CPartInfo& record, std::uint64_t startLba, std::uint64_t size,
                       const void* properties, ContentCheck content) {
    IFoundFileServices* services = foundFiles();
    if (!services)
        return;
    // The memory is the record's own: a MOV registered live in the model's
    // record must not hide the same MOV from the final record, and a record
    // made after another one was freed starts afresh.
    if (typeId == kMovTypeId) {
        std::uint64_t& last = record.tables->lastMovStart;
        if (last == startLba)
            return;
        last = startLba;
    }
    std::u16string name;
    if (!MakeFoundFileName(static_cast<std::int32_t>(typeId), name, startLba,
                           static_cast<const CFoundFileProps*>(properties)))
        return;
    CFileNode node{};
    node.startLba = startLba;
    node.size = size;
    node.typeId = static_cast<std::uint8_t>(typeId);
    node.flags = kNodeInUse;
    node.setContentCheck(content);
    node.name = static_cast<char16_t*>(MemAlloc((name.size() + 1) * sizeof(char16_t), kCarvedNameSite));
    std::memcpy(node.name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    const std::uint32_t folder = folderFor(typeId);
    node.parentId = services->GetTypeFolderNode(record, folder) ? folder : kLostNodeId;
    services->AddFileNode(record, node, true);
}

std::uint32_t AddCarvedFileNodes(std::span<const CarvedFile> files, CPartInfo& record) {
    std::uint32_t count = 0;
    for (const CarvedFile& f : files) {
        if (f.typeId < 0 || f.typeId > kLastFileTypeId || f.result == ValidateResult::NeedMore ||
            f.result == ValidateResult::Invalid)
            continue;
        AddCarvedFileNode(static_cast<std::uint32_t>(f.typeId), record, f.lba, f.size, f.detail, f.contentCheck);
        ++count;
    }
    return count;
}

void ClassifyFindFileNodes(CPartInfo& record) {
    IFoundFileServices* services = foundFiles();
    if (!services)
        return;
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, false);
    std::vector<std::uint32_t> folders;
    for (const CFileTypeInfo& info : infos)
        if (info.typeId != 0)
            folders.push_back(static_cast<std::uint32_t>(info.typeId));
    for (std::uint32_t id : folders) {
        CFileNode* folder = id < record.nodes().nodeCount ? services->GetFileNode(record, id) : nullptr;
        if (!folder || folder->id != id || !folder->name)
            continue;
        if (folder->childCount == 0) {
            MemFree(folder->name);
            folder->name = nullptr;
            folder->id = 0;
        } else if (std::char_traits<char16_t>::length(folder->name) > 64) {
            TraceText("File name len: " + std::to_string(std::char_traits<char16_t>::length(folder->name)) +
                      utf16ToUtf8(folder->name));
        }
    }
    for (std::uint32_t category = kFirstCategoryId; category <= kLastCategoryId; ++category) {
        CFileNode* folder = services->GetFileNode(record, category);
        if (!folder || folder->id != category)
            continue;
        bool live = false;
        for (std::uint32_t i = 0; i < folder->childCount && !live; ++i) {
            const CFileNode* child = services->GetFileNode(record, folder->childIds[i]);
            live = child && child->name && isLive(*child);
        }
        if (!live)
            folder->flags = static_cast<std::uint16_t>((folder->flags & ~kNodeInUse) | kNodeFolder);
    }
}

void AddFileTypeFolders(CPartInfo& part) {
    IFoundFileServices* services = foundFiles();
    if (!services)
        return;
    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, false);
    for (const CFileTypeGroup& g : groups)
        if (g.id >= kFirstCategoryId && g.id <= kLastCategoryId)
            services->AddFolderNode(part, kKindFolder, kRootNodeId, static_cast<std::uint32_t>(g.id),
                                    utf8ToUtf16(g.name), false);
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, false);
    for (const CFileTypeInfo& info : infos)
        if (info.typeId >= kFirstFileTypeId && info.typeId <= kLastFileTypeId)
            services->AddFolderNode(part, kKindFolder, static_cast<std::uint32_t>(info.category),
                                    static_cast<std::uint32_t>(info.typeId), utf8ToUtf16(info.extension), false);
}

void DropNestedCarvedFiles(std::vector<CarvedFile>& files) {
    std::map<std::int32_t, std::uint64_t> reach;  // per type: the furthest end of the files so far
    for (CarvedFile& f : files) {
        if (f.result == ValidateResult::NeedMore || f.result == ValidateResult::Invalid || f.typeId > kLastFileTypeId)
            continue;
        const std::uint64_t end = f.lba + (f.size + 511) / 512;
        auto it = reach.find(f.typeId);
        if (it != reach.end() && end <= it->second) {
            f.result = ValidateResult::Invalid;
            continue;
        }
        reach[f.typeId] = it == reach.end() ? end : std::max(end, it->second);
    }
}

namespace {

// Whether a carved find passed its own format's check: a content check
// that found it sound, or, for a type without one, a validator that walked
// its structure to its end. A find sized only by the next hit after it
// passed none, nor does text, whose end a closing tag gives but whose
// bytes nothing checks (markup a script quotes closes its tags too).
bool passedOwnCheck(const CarvedFile& f) {
    if (f.contentCheck == ContentCheck::Sound)
        return true;
    return ContentFormatOfType(f.typeId) == ContentFormat::None && f.result == ValidateResult::Found &&
           !validators::TextFormOfType(f.typeId);
}

}  // namespace

void CutCarvedPartsOfLiveFiles(std::vector<CarvedFile>& files, const DeviceFileClaims& live) {
    for (CarvedFile& f : files) {
        if (f.result == ValidateResult::NeedMore || f.result == ValidateResult::Invalid || f.typeId > kLastFileTypeId ||
            f.size == 0)
            continue;
        const std::optional<DeviceFileClaims::LiveFileAt> at = live.WholeLiveFileAt(f.lba);
        if (!at)
            continue;
        const bool checked = ContentFormatOfType(f.typeId) != ContentFormat::None;
        if (at->fileStart) {
            // The live file itself, found again by its signature. Lying in
            // one run, it reads as the live file does, to its size; in
            // pieces, a carve read in one piece would run on into other
            // files' clusters, and the live entry already lists it whole.
            if (!at->oneRun || at->size == 0) {
                f.result = ValidateResult::Invalid;
                continue;
            }
            f.size = at->size;
            f.contentCheck = checked ? ContentCheck::Sound : ContentCheck::Unchecked;
            continue;
        }
        // Begun inside the file, past its first sector: a piece of it (a
        // member of an archive in pieces, markup a script quotes) unless its
        // own format vouches for it (a picture kept whole in a document).
        if (!passedOwnCheck(f)) {
            f.result = ValidateResult::Invalid;
            continue;
        }
        if (f.contentCheck == ContentCheck::Sound)
            continue;  // its check passed over every byte it keeps
        const std::uint64_t sectors = f.size / kSectorBytes + (f.size % kSectorBytes != 0);
        if (f.lba > ~std::uint64_t{0} - sectors)
            continue;
        const std::optional<std::uint64_t> end = live.PartOfLiveFileEnd(f.lba, f.lba + sectors);
        if (!end)
            continue;
        f.size = (*end - f.lba) * kSectorBytes;
        f.contentCheck = checked ? ContentCheck::Sound : ContentCheck::Unchecked;
    }
}

bool BuildFindFilePart(const std::string& openPath, std::vector<CPartInfo>& results, std::vector<CarvedFile> files,
                       bool dropDuplicates, const CarvedFilePasses& passes) {
    IFoundFileServices* services = foundFiles();
    if (!services)
        return false;
    CPartInfo record;
    record.reset();
    record.displayName = GetLangText("FindFile");
    record.openPath = openPath;
    record.fileSysType = kFsCarved;
    services->AddRootNodes(record);
    record.nodes().nodeCount = kFirstCarvedNodeId;  // ids below stay free for the folders
    if (passes.dropNested)
        passes.dropNested(files);
    if (dropDuplicates && passes.dropDuplicates)
        passes.dropDuplicates(files, results);
    AddCarvedFileNodes(files, record);
    ClassifyFindFileNodes(record);
    results.push_back(record);
    return true;
}
