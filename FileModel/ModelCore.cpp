// Records, views and results of the found-files model: building the record
// array, taking partitions and carved files, titles and counts.
#include "FileModel/ModelCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/CarvedFileNodes.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TreeWalk.h"
#include "FileModel/TypeFolders.h"

namespace {

// Allocation site tags passed to dupBlock when a fragment's name and extra blocks are copied into
// the carved record.
constexpr std::uint16_t kSiteFragmentName = 310;
constexpr std::uint16_t kSiteFragmentExtra = 311;
// The carved record's node count is set to this right after its root nodes are added.
constexpr std::uint32_t kCarvedFirstFileId = 233;

// Output longer than 127 characters is cut short, and snprintf always ends the buffer with a
// terminator.
std::string format(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Only unlabelled, non-carved records show this suffix, and any file system not listed gets none.
const char* fileSystemSuffix(FileSysType fs) {
    switch (fs) {
    case kFsNtfs: return " NTFS";
    case kFsFat16: return " FAT16";
    case kFsFat32: return " FAT32";
    case kFsExfat: return " EXFAT";
    case kFsFoundFat32: return " Fat32";
    case kFsFoundExfat: return " Exfat";
    default: return "";
    }
}

// The volumes of the device list that belong to the current scan target:
// the one with the target's letter, or those inside the target's range.
std::vector<CPartInfo> currentVolumes() {
    const CPartInfo scan = GetScanPart();
    std::vector<CPartInfo> found;
    for (const CPartInfo& p : GetPartListCopy()) {
        // A mounted target with a drive letter matches one volume by letter and stops there.
        // Otherwise every mounted volume on the same disk whose start lies inside the target's
        // range is taken. For example, with a target at 2048 and 1000 sectors, a volume at 2500
        // (offset 452) is kept, while one at 3048 (offset 1000) is not. The >= test runs first, so
        // the unsigned difference cannot wrap.
        if (scan.mounted && scan.driveLetter) {
            if (p.driveLetter == scan.driveLetter) {
                found.push_back(p);
                break;
            }
        } else if (p.mounted && p.diskNumber == scan.diskNumber && p.diskStartLba >= scan.diskStartLba &&
                   p.diskStartLba - scan.diskStartLba < scan.sectorCount) {
            found.push_back(p);
        }
    }
    return found;
}

std::string partTitle(const CPartInfo& r, std::uint32_t index) {
    // Titles are numbered from the fourth record: index 3 gives "00" and index 5 gives "02". The
    // cast to int makes an index below 3 print as a negative number instead of a huge unsigned
    // one.
    std::string text = format("%02d ", static_cast<int>(index) - 3);
    // A lettered record gets its label and "(X:)" only while its letter is among the current scan
    // target's volumes. Otherwise only the number and file kind follow.
    if (r.mounted && r.driveLetter) {
        for (const CPartInfo& v : currentVolumes()) {
            if (!v.mounted || v.driveLetter != r.driveLetter)
                continue;
            text += r.label + " (";
            appendUtf8(text, r.driveLetter);
            text += ":) ";
        }
    } else {
        text += r.label + " ";
    }
    if (r.pickState == 2)
        text += GetLangText("DelFile");
    else if (r.pickState == 1)
        text += GetLangText("NormalFile");
    // Only records without a label name their kind, with carved records using the found-files text
    // and others the file system suffix.
    if (r.label.empty() && r.fileSysType == kFsCarved)
        text += GetLangText("FindFile");
    else if (r.label.empty())
        text += fileSystemSuffix(r.fileSysType);
    // Every piece adds its own spaces, so SingleSpaced runs once over the joined text.
    text += " (" + CountLangText(r.nodes().fileCount, LangKey("FileCount")) + ")";
    SingleSpaced(text);
    return text;
}

}  // namespace

// ---- counting and pruning one record ----

bool CountFolderFiles(CPartInfo& part, std::uint32_t nodeId, std::uint64_t& files, std::uint64_t& bytes) {
    // Walks the subtree under nodeId and prunes it in place. Files whose type is filtered out are
    // freed unless ShowAllFile is "1". Folders left with nothing kept are freed, except the root.
    // Every kept folder gets fresh file and byte totals.
    files = bytes = 0;
    struct Frame : WalkFrame {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        std::uint32_t kept = 0;  // children kept so far, moved to the front of the array
    };
    const bool showAll = GetSoftCfg("ShowAllFile") == "1";
    bool rootKept = false;
    // A kept child is written over the parent's array in order; what was
    // not written is dropped. Writes never pass the entry being read.
    auto keep = [&](Frame* parent, std::uint32_t id, std::uint64_t f, std::uint64_t b) {
        // The start node has no parent frame, so its totals become the outputs.
        if (!parent) {
            files = f;
            bytes = b;
            rootKept = true;
            return;
        }
        parent->files += f;
        parent->bytes += b;
        GetFileNode(part, parent->id)->childIds[parent->kept++] = id;
    };
    auto enter = [&](std::uint32_t id, Frame& self, Frame* parent) {
        CFileNode* n = GetFileNode(part, id);
        // A child slot holding the root id is skipped, so the walk never re-enters the root.
        if (!n || (parent && id == kRootNodeId))
            return false;
        if (!n->isFolder()) {
            if (showAll || IsFileTypeAllowed(n->typeId))
                keep(parent, id, 1, n->size);
            else
                FreeFileNode(n);
            return false;
        }
        // Totals are cleared on entry because they are rebuilt from the kept children on leave.
        n->fileCount = 0;
        n->size = 0;
        self.kids = n->childIds;
        self.count = childSlots(*n);
        return true;
    };
    auto leave = [&](Frame& self, Frame* parent) {
        CFileNode* n = GetFileNode(part, self.id);
        n->fileCount = static_cast<std::uint32_t>(self.files);
        n->size = self.bytes;
        // The child count shrinks only when some children were dropped. An emptied array is freed
        // and its capacity zeroed.
        if (self.kept < self.count) {
            n->childCount = self.kept;
            if (self.kept == 0) {
                MemFree(n->childIds);
                n->childIds = nullptr;
                n->childCapacity = 0;
            }
        }
        // An empty root stays in place but is not reported as kept, so the function returns false
        // with both totals 0.
        if (self.kept == 0) {
            if (self.id != kRootNodeId)
                FreeFileNode(n);
            return;
        }
        keep(parent, self.id, self.files, self.bytes);
    };
    WalkTree<Frame>(nodeId, part.nodes().nodeCount, enter, leave);
    return rootKept;
}

// ---- the model ----

ModelCore::ModelCore() = default;

// Classification needs both the process-wide flag and the ClassifyFile setting equal to "1".
bool ModelCore::ClassifyOn() const { return ClassifyAllowed.load() != 0 && GetSoftCfg("ClassifyFile") == "1"; }

// Messages are queued in the outbox rather than sent, so the caller decides when the views receive
// them.
void ModelCore::NotifyViews(ModelOutbox& out, ViewHandle sender, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
    out.push_back({ModelMessage::To::Views, sender, message, wParam, lParam});
}

void ModelCore::PostContentReady(ModelOutbox& out, std::uintptr_t wParam, std::intptr_t lParam) {
    out.push_back({ModelMessage::To::ViewsPosted, 0, WM_FILEVIEW_CONTENTREADY, wParam, lParam});
}

void ModelCore::Rebuild(ModelOutbox& out, platform::StatusWord* cancel, bool notify,
                        const std::vector<CPartInfo>* keep) {
    // Order matters here. Clear frees the old tables. Reserving kMaxModelRecords means later
    // push_back calls never reallocate, since AddPart and AddFoundFilesPart stop at that size.
    // hasArray_ must be true before AddPseudoParts, or AddPart would drop the type and time
    // records.
    viewMode_ = ViewMode::ByPath;
    Clear(keep);
    records_.reserve(kMaxModelRecords);
    hasArray_ = true;
    AddPseudoParts(out, cancel);
    if (ClassifyOn())
        for (std::uint32_t i = 0; i < kClassRecordCount; ++i)
            InitClassRecord(i);
    AddFoundFilesPart(out, notify);
    classifier_.clear();
}

void ModelCore::Clear(const std::vector<CPartInfo>* keep) {
    // Old tables are released unless a record in keep shares the same tables pointer, so results
    // still in use survive the rebuild.
    ++generation_;
    auto kept = [&](const CPartInfo& r) {
        return keep && std::any_of(keep->begin(), keep->end(), [&](const CPartInfo& k) { return k.tables == r.tables; });
    };
    for (CPartInfo& r : records_)
        if (!kept(r))
            FreeNodeTable(r);
    records_.clear();
    records_.shrink_to_fit();
    hasArray_ = false;
    liveCarved_.Forget();
    for (std::uint32_t i = 0; i < kClassRecordCount; ++i)
        FreeClassRecord(i);
}

void ModelCore::FreeClassRecord(std::uint32_t i) {
    if (i >= kClassRecordCount)
        return;
    classRecords_[i].nodes().freeAll();
    classRecords_[i].reset();
}

void ModelCore::AddPart(ModelOutbox& out, const CPartInfo& record, platform::StatusWord* cancel, bool notify) {
    // A record arriving with no array or a full array is dropped without notice.
    if (!hasArray_ || records_.size() >= kMaxModelRecords)
        return;
    records_.push_back(record);
    const std::uint32_t index = RecordCount() - 1;
    // The first kClassRecordCount records are the classification folders. They get no title,
    // classification or message.
    if (RecordCount() <= kClassRecordCount)
        return;
    CPartInfo& part = records_[index];
    // The root is named even where the filter hides it: the name must be
    // right when the view mode changes.
    if (CFileNode* root = GetFileNode(part, kRootNodeId))
        SetNodeName(*root, utf8ToUtf16(partTitle(part, index)));
    // Carved files are never classified. After each partition is linked, every classification
    // total is counted again.
    if (ClassifyOn() && part.fileSysType != kFsCarved) {
        ClassifyPartFiles(cancel, part, index);
        CountClassFiles(cancel);
    }
    if (notify) {
        NotifyViews(out, 0, WM_FILEVIEW_PARTADDED, index, 0);
        // The main window hears of the first results once. This fires here when the first
        // partition arrives while the carved record is still empty, and noteCarvedAdd covers the
        // opposite order.
        if (RecordCount() == kFirstPartitionIndex + 1 && records_[kCarvedRecordIndex].nodes().fileCount == 0)
            out.push_back({ModelMessage::To::MainWindow, 0, WM_CLASSIFY_DONE, 0, 0});
    }
}

void ModelCore::AddParsedPart(ModelOutbox& out, CPartInfo& record, platform::StatusWord* cancel, bool notify) {
    // Partition records are pruned and counted first. One with no files left is not added at all,
    // and its tables are not freed here.
    if (RecordCount() >= kClassRecordCount) {
        std::uint64_t files = 0, bytes = 0;
        if (record.nodes().nodeCount > kRootNodeId)
            CountFolderFiles(record, kRootNodeId, files, bytes);
        if (files == 0)
            return;
        record.nodes().fileCount = static_cast<std::uint32_t>(files);
        CompactNodeTable(record);
    }
    AddPart(out, record, cancel, notify);
}

void ModelCore::AddFoundFilesPart(ModelOutbox& out, bool notify) {
    if (!hasArray_ || records_.size() >= kMaxModelRecords)
        return;
    CPartInfo record;
    record.displayName = GetLangText("FindFile");
    record.fileSysType = kFsCarved;
    record.openPath = GetScanPart().openPath;
    AddRootNodes(record);
    // The carved record is built directly, bypassing AddParsedPart, so its empty tree is not
    // pruned or dropped.
    record.nodes().nodeCount = kCarvedFirstFileId;
    records_.push_back(record);
    if (notify)
        NotifyViews(out, 0, WM_FILEVIEW_PARTADDED, RecordCount() - 1, 0);
}

void ModelCore::AddHandScanResults(ModelOutbox& out, platform::StatusWord* cancel, std::vector<CPartInfo>& results) {
    // A partition added early in the scan comes back in the results with
    // the same tables: releasing them here would empty it.
    Rebuild(out, cancel, false, &results);
    // A carved result replaces the found-files slot wholesale. Every other result goes through the
    // pruning path, and the views get one reset instead of a message per partition.
    for (CPartInfo& r : results) {
        if (r.fileSysType == kFsCarved) {
            if (RecordCount() > kCarvedRecordIndex)
                records_[kCarvedRecordIndex] = r;
        } else {
            AddParsedPart(out, r, cancel, false);
        }
    }
    if (RecordCount() >= kFirstPartitionIndex)
        NotifyViews(out, 0, WM_FILEVIEW_RESET, kFirstPartitionIndex, 0);
}

void ModelCore::noteCarvedAdd(ModelOutbox& out, std::uint32_t countBefore) {
    NotifyViews(out, 0, WM_FILEVIEW_FOUNDADDED, 0, 0);
    if (countBefore == 0)
        out.push_back({ModelMessage::To::MainWindow, 0, WM_CLASSIFY_DONE, 0, 0});
}

// Files are filtered by type unless ShowAllFile is "1". The views hear only when the live set
// gained or changed entries, and the main window only when the carved record first goes from empty
// to non-empty.
void ModelCore::AddDeepScanResults(ModelOutbox& out, const std::vector<CSectorInfo>& infos) {
    if (!hasArray_ || RecordCount() <= kCarvedRecordIndex)
        return;
    CPartInfo& carved = records_[kCarvedRecordIndex];
    const std::uint32_t before = carved.nodes().fileCount;
    std::vector<const CSectorInfo*> list;
    if (GetSoftCfg("ShowAllFile") == "1") {
        list.reserve(infos.size());
        for (const CSectorInfo& info : infos)
            list.push_back(&info);
    } else {
        list = FilterAllowedSectorInfos(infos);
    }
    const LiveCarvedFiles::Changes changes = liveCarved_.Add(carved, list);
    // A resized or dropped entry is news for the views as much as a new one.
    if (changes.added == 0 && changes.changed == 0)
        return;
    NotifyViews(out, 0, WM_FILEVIEW_FOUNDADDED, 0, 0);
    if (before == 0 && carved.nodes().fileCount > 0)
        out.push_back({ModelMessage::To::MainWindow, 0, WM_CLASSIFY_DONE, 0, 0});
}

void ModelCore::AddFragmentResult(ModelOutbox& out, const CFileNode& node) {
    // A fragment without a name is ignored.
    if (!hasArray_ || RecordCount() <= kCarvedRecordIndex || !node.name)
        return;
    CPartInfo& carved = records_[kCarvedRecordIndex];
    const std::uint32_t before = carved.nodes().fileCount;
    // Called with the fragment's parentId for its effect on the carved record; its result is not
    // used.
    GetTypeFolderNode(carved, node.parentId);
    // The record takes a copy of its own: the caller keeps its blocks. The
    // file count stays (a rebuilt MTS video keeps its first piece's skip there).
    CFileNode copy = node;
    copy.name = dupBlock(node.name, kSiteFragmentName);
    copy.extra = dupBlock(node.extra, kSiteFragmentExtra);
    copy.childIds = nullptr;
    copy.childCapacity = copy.childCount = 0;
    copy.preview = nullptr;
    copy.id = 0;
    AddFileNode(carved, copy, true);
    noteCarvedAdd(out, before);
}

void ModelCore::AddFoundFile(ModelOutbox& out, std::uint32_t typeId, const void* properties, std::uint64_t startLba,
                             std::uint64_t size) {
    // Both paths below notify even when typeId is out of range and no file is added.
    if (!hasArray_ || RecordCount() <= kCarvedRecordIndex)
        return;
    CPartInfo& carved = records_[kCarvedRecordIndex];
    const std::uint32_t before = carved.nodes().fileCount;
    // The type table has 177 slots: 177 itself names no type. A candidate
    // that waited for later blocks comes here once settled, and the live
    // display shows it again with the block after it: it stays one file
    // for its start, as the display's own files do.
    if (typeId < kFileTypeInfoSlots) {
        CSectorInfo settled;
        settled.typeId = static_cast<std::uint8_t>(typeId);
        settled.result = static_cast<std::uint8_t>(ValidateResult::Found);
        settled.lba = startLba;
        settled.size = size;
        // The properties are only borrowed for the duration of this Add call.
        settled.detail = SectorDetail(SectorDetail{}, const_cast<void*>(properties));  // borrowed, for the name
        liveCarved_.Add(carved, {&settled});
    }
    noteCarvedAdd(out, before);
}

bool ModelCore::GetPartTitle(PartId partId, std::string& text) {
    // Classification ids are checked first and numbered from 00 in the order type, creation time,
    // change time. For example, kClassPartBase + 1 gives "01 " followed by the creation-time text
    // and its count.
    if (partId >= kClassPartBase && partId < kClassPartBase + kClassRecordCount) {
        static constexpr const char* kKeys[] = {"SortByFileType", "SortByCreateTime", "SortByFixTime"};
        const std::uint32_t i = partId - kClassPartBase;
        text = format("%02u ", i) + GetLangText(kKeys[i]) + " (" +
               CountLangText(classRecords_[i].nodes().fileCount, LangKey("FileCount")) + ")";
        SingleSpaced(text);
        return true;
    }
    if (!arrayRecord(partId))
        return false;
    text = partTitle(records_[partId], partId);
    return true;
}

// Looks the record up by its tables pointer. A record not in the array is numbered as if it were
// appended next.
std::string ModelCore::RecordTitle(const CPartInfo& record) {
    for (std::uint32_t i = 0; i < RecordCount(); ++i)
        if (records_[i].tables == record.tables)
            return partTitle(records_[i], i);
    return partTitle(record, RecordCount());
}

bool ModelCore::GetPart(PartId partId, CPartInfo& out) const {
    // Returns a copy of the record, and classification ids are resolved before the array bounds
    // are checked.
    if (partId >= kClassPartBase && partId < kClassPartBase + kClassRecordCount) {
        out = classRecords_[partId - kClassPartBase];
        return true;
    }
    if (!hasArray_ || partId >= records_.size())
        return false;
    out = records_[partId];
    return true;
}

// ---- counting for the views ----

bool ModelCore::CountFolder(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals) {
    return countFiles(index, nodeId, false, totals);
}

bool ModelCore::CountCheckedFiles(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals) {
    return countFiles(index, nodeId, true, totals);
}

// Files and bytes below a visible node, each node once; with `checkedOnly`
// unticked nodes and their subtrees are left out.
bool ModelCore::countFiles(std::uint32_t index, std::uint32_t nodeId, bool checkedOnly, FileTotals& totals) {
    totals = {};
    CPartInfo* record = arrayRecord(index);
    if (!record || !visibleNode(index, nodeId))
        return false;
    // Depth-first with an explicit stack, where the marks stop a node shared by two folders from
    // being counted twice. A hidden node is skipped along with its subtree.
    VisitMarks marks(record->nodes().nodeCount);
    std::vector<std::uint32_t> stack{nodeId};
    marks.first(nodeId);
    while (!stack.empty()) {
        const CFileNode* n = visibleNode(index, stack.back());
        stack.pop_back();
        // With checkedOnly, an unticked folder drops its whole subtree even if some files below it
        // are ticked.
        if (!n || (checkedOnly && n->checkState() == kCheckNone))
            continue;
        if (!n->isFolder()) {
            totals.files += 1;
            totals.bytes += n->size;
            continue;
        }
        for (std::uint32_t k = 0; k < childSlots(*n); ++k)
            if (std::uint32_t c = n->childIds[k]; c != kRootNodeId && marks.first(c))
                stack.push_back(c);
    }
    return true;
}

bool ModelCore::CountClassFolder(PartId partId, std::uint32_t classId, FileTotals& totals) {
    totals = {};
    CPartInfo* record = classRecord(partId);
    // Links are looked up with the same false flag as the loop below, and the real node of a leaf
    // is fetched through GetNode.
    if (!record || !GetClassLink(partId, classId, false))
        return false;
    VisitMarks marks(record->nodes().nodeCount);
    std::vector<std::uint32_t> stack{classId};
    marks.first(classId);
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        const CClassNode* link = GetClassLink(partId, id, false);
        if (!link)
            continue;
        if (link->childCount == 0 || !link->childIds) {
            // A leaf is a file; a folder without links holds nothing.
            const CFileNode* real = GetNode(partId, id);
            if (real && !real->isFolder()) {
                totals.files += 1;
                totals.bytes += real->size;
            }
            continue;
        }
        // The loop is bounded by both childCount and childCapacity, so a count larger than the
        // array is never read past.
        for (std::uint32_t k = 0; k < std::min(link->childCount, link->childCapacity); ++k)
            if (std::uint32_t c = link->childIds[k]; c != kRootNodeId && marks.first(c))
                stack.push_back(c);
    }
    return true;
}

// Scans every id from 1 in all array records, including the classification and carved ones, but
// not classRecords_. Only visible, ticked files add to the totals.
void ModelCore::CountAllChecked(std::uint64_t& bytes, std::uint64_t& files) {
    bytes = files = 0;
    for (CPartInfo& r : records_) {
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* n = GetFileNode(r, id);
            if (n && !n->isFolder() && n->checkState() != kCheckNone && Visible(n)) {
                files += 1;
                bytes += n->size;
            }
        }
    }
}
