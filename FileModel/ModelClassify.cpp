// Classification by type and time: the folder records 0 to 2, the three
// classification records, linking a partition's files into them and their
// totals.
#include <cstdio>

#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/CarvedFileNodes.h"
#include "FileModel/ClassFolders.h"
#include "FileModel/ModelCore.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TreeWalk.h"

namespace {

constexpr std::uint32_t kProgressStep = 1879;
constexpr std::uint32_t kFirstYear = 1980;
constexpr std::uint32_t kYears = 60;

std::uint32_t firstLinkId(std::uint32_t i) { return i == 0 ? kFirstTypeLinkId : kFirstTimeLinkId; }

// A calendar folder's name: the number, then the language's word (if any).
std::u16string numbered(const char* fmt, std::uint32_t n, const std::string& word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, n);
    std::string name = buf + word;
    SingleSpaced(name);
    return utf8ToUtf16(name);
}

}  // namespace

void ModelCore::AddPseudoParts(ModelOutbox& out, platform::StatusWord* cancel) {
    CPartInfo types;
    AddRootNodes(types);
    EnsureFoundFileServices();
    AddFileTypeFolders(types);
    AddParsedPart(out, types, cancel, false);
    for (int k = 0; k < 2; ++k) {
        CPartInfo times;
        BuildTimeClassRecord(times);
        AddParsedPart(out, times, cancel, false);
    }
}

void ModelCore::BuildTimeClassRecord(CPartInfo& record) {
    record.nodes().freeAll();
    record.reset();
    AddRootNodes(record);
    if (ClassifyOn())
        ClassifyByTime(record);
}

void ModelCore::ClassifyByTime(CPartInfo& record) {
    // English names the year by itself and the month by its name (the number
    // first, so that every listing keeps the calendar's order); Chinese puts
    // its words for year, month and day after the numbers.
    static constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                                  "July",    "August",   "September", "October", "November", "December"};
    const bool english = EnglishInterface();
    const std::string year = english ? "" : GetLangText("Year");
    const std::string day = english ? "" : GetLangText("Day");
    const std::string month = GetLangText("Month");
    auto monthWord = [&](std::uint32_t m) { return english ? std::string(kMonthNames[m - 1]) : month; };
    auto store = [&](std::uint32_t id, std::uint32_t parentId, std::u16string name) {
        CFileNode node;
        InitNamedNode(node, parentId, name, kKindFolder);
        node.id = id;
        AddFileNode(record, node, false);
    };
    for (std::uint32_t y = 0; y < kYears; ++y) {
        const std::uint32_t yearId = kFirstYear + y;
        store(yearId, kRootNodeId, numbered("%u ", yearId, year));
        for (std::uint32_t m = 1; m <= 12; ++m) {
            const std::uint32_t monthId = 2040 + 12 * y + (m - 1);
            store(monthId, yearId, numbered("%02u ", m, monthWord(m)));
            for (std::uint32_t d = 1; d <= 31; ++d)
                store(2728 + 372 * y + 31 * m + d, monthId, numbered("%02u ", d, day));
        }
    }
}

void ModelCore::InitClassRecord(std::uint32_t i) {
    if (i >= kClassRecordCount)
        return;
    CPartInfo& record = classRecords_[i];
    CClassNode root{};
    root.id = kRootNodeId;
    root.parentId = kRootNodeId;
    root.partIndex = i;
    root.nodeId = kRootNodeId;
    AddClassNode(record, root);
    record.label = "Virtual";
    record.fileSysType = kFsVirtualNtfs;
    if (i > 0) {
        // Every calendar id has its slot from the start.
        for (std::uint32_t id : {1u, 2000u, 10000u})
            GetClassNodeSlot(record, id);
    }
    record.nodes().nodeCount = firstLinkId(i);
}

void ModelCore::ClassifyPartFiles(platform::StatusWord* cancel, CPartInfo& record, std::uint32_t index) {
    const std::uint32_t count = record.nodes().nodeCount;
    if (count == 0)
        return;
    // Links stored before the records were set up would take folder ids.
    for (std::uint32_t i = 0; i < kClassRecordCount; ++i)
        if (classRecords_[i].nodes().nodeCount < firstLinkId(i))
            return;
    const TypeCatalogIndex catalog = TypeCatalogIndex::current();
    auto link = [&](std::uint32_t i, std::uint32_t folderId, std::uint32_t fileId) {
        CClassNode node{};
        node.parentId = folderId;
        node.partIndex = index;
        node.nodeId = fileId;
        return AddClassNodeWithFolders(classRecords_[i], node, static_cast<ClassKind>(i), catalog) != 0;
    };
    // From id 1: ids 1-3 are meant to stay empty, but a parser that keeps
    // NTFS system files there must not lose them from the views.
    for (std::uint32_t id = 1; id < count; ++id) {
        if (cancel && cancel->load() == platform::kStatusStopRequested)
            break;
        if (id % kProgressStep == 0) {
            CProgressInfo info;
            info.kind = kProgressSortNodes;
            info.count = {id, count};
            SetProgressInfo(info);  // dropped while the last one is unread
            if (progress_)
                progress_(id, count);
        }
        const CFileNode* n = GetFileNode(record, id);
        if (!n || n->isFolder())
            continue;
        // A type no group claims goes to "Other": By type holds every file
        // that By path holds.
        const std::uint32_t folder = TypeClassFolderId(n->typeId);
        if (folder == 0 || !link(0, folder, id))
            link(0, kOtherCategoryId, id);
        // A date outside the calendar gets no link: its "folder" id would
        // name another file's link.
        if (std::uint32_t dayId = DayClassFolderId(n->ctime); IsDayClassFolderId(dayId))
            link(1, dayId, id);
        if (std::uint32_t dayId = DayClassFolderId(n->mtime); IsDayClassFolderId(dayId))
            link(2, dayId, id);
    }
}

void ModelCore::CountClassFiles(platform::StatusWord* cancel) {
    for (std::uint32_t i = 0; i < kClassRecordCount; ++i) {
        if (cancel && cancel->load() == platform::kStatusStopRequested)
            return;
        CPartInfo& record = classRecords_[i];
        const CClassNode* root = record.nodes().nodeCount > kRootNodeId ? GetClassNode(record, kRootNodeId) : nullptr;
        CFileNode* real = root && root->partIndex < RecordCount() ? GetFileNode(records_[root->partIndex], root->nodeId)
                                                                   : nullptr;
        if (!real)
            continue;
        std::uint64_t files = 0, bytes = 0;
        const std::vector<std::uint32_t> children(root->childIds, root->childIds + childSlots(*root));
        for (std::uint32_t c : children) {
            std::uint64_t f = 0, b = 0;
            if (c != kRootNodeId && CountClassFolderFiles(cancel, kClassPartBase + i, c, f, b)) {
                files += f;
                bytes += b;
            }
        }
        // An empty classification shows 0 files, not 1.
        real->fileCount = static_cast<std::uint32_t>(files);
        real->size = bytes;
        record.nodes().fileCount = static_cast<std::uint32_t>(files);
    }
}

bool ModelCore::CountClassFolderFiles(platform::StatusWord* cancel, PartId partId, std::uint32_t classId,
                                      std::uint64_t& files, std::uint64_t& bytes) {
    files = bytes = 0;
    CPartInfo* record = classRecord(partId);
    if (!record || (cancel && cancel->load() == platform::kStatusStopRequested))
        return false;
    // The filter plays no part: the real nodes are looked up as they are.
    auto realNode = [&](const CClassNode& link) -> CFileNode* {
        return link.partIndex < RecordCount() ? GetFileNode(records_[link.partIndex], link.nodeId) : nullptr;
    };
    struct Frame : WalkFrame {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
    };
    bool cancelled = false;
    auto addUp = [&](Frame* parent, std::uint64_t f, std::uint64_t b) {
        std::uint64_t& tf = parent ? parent->files : files;
        std::uint64_t& tb = parent ? parent->bytes : bytes;
        tf += f;
        tb += b;
    };
    auto enter = [&](std::uint32_t id, Frame& self, Frame* parent) {
        if (cancel && cancel->load() == platform::kStatusStopRequested) {
            cancelled = true;
            return false;
        }
        const CClassNode* link = (parent && id == kRootNodeId) ? nullptr : GetClassNode(*record, id);
        const CFileNode* real = link ? realNode(*link) : nullptr;
        if (!real)
            return false;
        if (childSlots(*link) == 0) {
            // A leaf stands for a file; a folder without links holds nothing.
            if (!real->isFolder())
                addUp(parent, 1, real->size);
            return false;
        }
        self.kids = link->childIds;
        self.count = childSlots(*link);
        return true;
    };
    auto leave = [&](Frame& self, Frame* parent) {
        CFileNode* real = realNode(*GetClassNode(*record, self.id));
        real->fileCount = static_cast<std::uint32_t>(self.files);
        real->size = self.bytes;
        addUp(parent, self.files, self.bytes);
    };
    const CClassNode* start = GetClassNode(*record, classId);
    if (!start || !realNode(*start))
        return false;
    WalkTree<Frame>(classId, record->nodes().nodeCount, enter, leave);
    return !cancelled;
}
