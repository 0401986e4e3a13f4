// The records of the found-files model and every operation on them, for a
// caller that holds the model's lock (CFoundFileModel does). Operations
// never send a message themselves: they queue it in an outbox, which the
// caller delivers once the lock is released, so that a worker never waits
// for the UI thread while it keeps the UI thread's queries out.
//
// Records: 0 the type folders, 1 and 2 the calendar folders (the real
// folder nodes of the three classification records), 3 the carved files,
// 4 on the partitions. A PartId below the record count names an array
// record; 0x10000 + i (i below 3) names classification record i, a table of
// class nodes that stand for the folders of records 0 to 2 and for the
// files of the partitions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Base/Messages.h"
#include "Base/PartInfo.h"
#include "FileModel/CarvedFileNodes.h"
#include "Platform/StatusWord.h"

using PartId = std::uint32_t;
constexpr PartId kClassPartBase = 0x10000;
constexpr std::uint32_t kClassRecordCount = 3;
constexpr std::uint32_t kMaxModelRecords = 4096;
constexpr std::uint32_t kCarvedRecordIndex = 3;
constexpr std::uint32_t kFirstPartitionIndex = 4;

// First ids of the classification records' file links: below them lie the
// type folders (record 0) and the calendar folders (records 1 and 2).
constexpr std::uint32_t kFirstTypeLinkId = 233;
constexpr std::uint32_t kFirstTimeLinkId = 25080;
constexpr std::uint32_t kFirstDayFolderId = 2760;
constexpr std::uint32_t kLastDayFolderId = 25079;

enum class ViewMode : std::int32_t {
    ByPath = -2,
    FilterResult = -1,
    ByType = 0,
    ByCreationTime = 1,
    ByModificationTime = 2,
};

struct FileTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// The classifier's lists of (text, number) pairs; Rebuild empties them and
// nothing else uses them.
class CFileClassify {
public:
    virtual ~CFileClassify() = default;
    void clear() {
        for (auto& list : lists)
            list.clear();
    }
    std::array<std::vector<std::pair<std::string, std::uint32_t>>, 5> lists;
};

// A message an operation produced, delivered after the lock is released.
struct ModelMessage {
    enum class To { Views, ViewsPosted, MainWindow };
    To to = To::Views;
    ViewHandle sender = 0;  // the view left out; 0 leaves out none
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};
using ModelOutbox = std::vector<ModelMessage>;

// Every 1879 nodes of a partition being classified, the shared progress
// record gets a kind-10 deposit (done, total), and this observer, when set,
// is called; it runs under the model's lock and must not call the model.
using ClassifyProgress = std::function<void(std::uint32_t current, std::uint32_t total)>;

// Counts the files below a node of one record and prunes the tree on the
// way: a file whose type is not listed (unless "ShowAllFile" is "1") is
// released, a folder left without children is released (not the root), and
// every folder's file count and size become the exact totals of what is
// left. True when the node is kept. Runs without recursion.
bool CountFolderFiles(CPartInfo& part, std::uint32_t nodeId, std::uint64_t& files, std::uint64_t& bytes);

class ModelCore {
public:
    ModelCore();

    // ---- records, views and results ----
    void AddView(ViewHandle view) { views_.push_back(view); }
    const std::vector<ViewHandle>& Views() const { return views_; }
    void NotifyViews(ModelOutbox& out, ViewHandle sender, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam);
    void PostContentReady(ModelOutbox& out, std::uintptr_t wParam, std::intptr_t lParam);

    // Empties the model and builds records 0 to 3. The node tables of the
    // records in `keep` are not released (they are about to be added again).
    void Rebuild(ModelOutbox& out, platform::StatusWord* cancel, bool notify,
                 const std::vector<CPartInfo>* keep = nullptr);
    // Releases every record's node table (but those shared with `keep`).
    void Clear(const std::vector<CPartInfo>* keep = nullptr);
    void FreeClassRecord(std::uint32_t i);
    void AddPart(ModelOutbox& out, const CPartInfo& record, platform::StatusWord* cancel, bool notify);
    void AddParsedPart(ModelOutbox& out, CPartInfo& record, platform::StatusWord* cancel, bool notify);
    void AddFoundFilesPart(ModelOutbox& out, bool notify);
    void AddHandScanResults(ModelOutbox& out, platform::StatusWord* cancel, std::vector<CPartInfo>& results);
    // The carved files of one scanned block, while the scan runs; a start
    // shown before is updated in place (see LiveCarvedFiles).
    void AddDeepScanResults(ModelOutbox& out, const std::vector<CSectorInfo>& infos);
    void AddFragmentResult(ModelOutbox& out, const CFileNode& node);
    // A candidate the scan settled after waiting for later blocks; one file
    // per start with the live display's.
    void AddFoundFile(ModelOutbox& out, std::uint32_t typeId, const void* properties, std::uint64_t startLba,
                      std::uint64_t size);

    bool GetPartTitle(PartId partId, std::string& text);
    // The title a record has, or would have as the next record.
    std::string RecordTitle(const CPartInfo& record);
    bool GetPart(PartId partId, CPartInfo& out) const;
    std::uint32_t RecordCount() const { return static_cast<std::uint32_t>(records_.size()); }
    std::uint32_t NodeCount(std::uint32_t index) const {
        return index < records_.size() ? records_[index].nodes().nodeCount : 0;
    }

    bool CountFolder(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals);
    bool CountClassFolder(PartId partId, std::uint32_t classId, FileTotals& totals);
    bool CountCheckedFiles(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals);
    void CountAllChecked(std::uint64_t& bytes, std::uint64_t& files);

    // ---- queries, ticks, selection, rename ----
    CFileNode* GetNode(PartId partId, std::uint32_t id);
    CClassNode* GetClassLink(PartId partId, std::uint32_t classId, bool needsChildren);
    // The array record of an index, or the real record a class id's link
    // stands in; with the node id in that record.
    CPartInfo* ResolveRecord(PartId partId, std::uint32_t id, std::uint32_t& nodeId);
    bool GetChildIds(std::uint32_t index, std::uint32_t id, std::vector<std::uint32_t>& ids, bool foldersOnly);
    bool GetChildIdsFrom(std::uint32_t index, std::uint32_t id, std::uint32_t firstSlot,
                         std::vector<std::uint32_t>& ids, std::uint32_t& slotCount);
    bool GetClassChildIds(std::uint32_t classId, PartId partId, std::vector<std::uint32_t>& ids, bool foldersOnly);
    bool HasSubfolders(PartId partId, std::uint32_t id);
    bool GetAncestors(std::uint32_t id, std::uint32_t index, std::vector<std::uint32_t>& ids);
    bool GetClassAncestors(PartId partId, std::uint32_t classId, std::vector<std::uint32_t>& ids);
    bool HasRoot(PartId partId);
    bool GetCheckState(PartId partId, std::uint32_t id, CheckState& state);
    bool GetFolderTitle(std::uint32_t id, PartId partId, std::string& text, CheckState& state);
    bool FindImageNode(const std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t& id);
    bool OpenFolder(ModelOutbox& out, PartId partId, std::uint32_t id);

    bool GetShownParts(std::vector<std::uint32_t>& indexes);
    bool ShowFilteredParts(ModelOutbox& out);
    bool GetCheckedParts(std::vector<std::uint32_t>& indexes);
    bool HasCheckedFatDelPart();
    void GetCheckedRootChildren(std::uint32_t index, std::vector<std::uint32_t>& ids);

    bool SetChecked(ModelOutbox& out, ViewHandle sender, PartId partId, std::uint32_t id);
    void SetSubtreeChecks(std::uint32_t index, std::uint32_t id, CheckState state);
    void SetClassSubtreeChecks(PartId partId, std::uint32_t classId, CheckState state);
    void PropagateChecksUp(std::uint32_t index, std::uint32_t id);
    void PropagateClassChecksUp(PartId partId, std::uint32_t classId);
    bool UpdateFolderChecks(std::uint32_t index, std::uint32_t id, CheckState& state);
    bool UpdateClassFolderChecks(PartId partId, std::uint32_t classId, CheckState& state);
    void RefreshCheckStates(ViewMode mode);
    void SelectAll();

    bool RenameNode(ModelOutbox& out, PartId partId, std::uint32_t id, std::u16string_view name);
    void SetContentState(ModelOutbox& out, PartId partId, std::uint32_t id, ContentState state);
    bool GetFragmentCounts(std::uint32_t& total, std::uint32_t& fragments);
    bool CountRebuiltVideos(std::uint32_t folderId, std::uint32_t& count);

    // ---- classification by type and time ----
    void AddPseudoParts(ModelOutbox& out, platform::StatusWord* cancel);
    void BuildTimeClassRecord(CPartInfo& record);
    void ClassifyByTime(CPartInfo& record);
    void InitClassRecord(std::uint32_t i);
    void ClassifyPartFiles(platform::StatusWord* cancel, CPartInfo& record, std::uint32_t index);
    void CountClassFiles(platform::StatusWord* cancel);
    bool CountClassFolderFiles(platform::StatusWord* cancel, PartId partId, std::uint32_t classId,
                               std::uint64_t& files, std::uint64_t& bytes);

    // ---- filter and sorting ----
    // Filters every record from 3 with the stored filter; true when one of
    // them shows something.
    bool ApplyFilter();
    bool SortNodeList(std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t sortKind, bool ascending);

    // ---- settings ----
    ViewMode GetViewMode() const { return viewMode_; }
    void SetViewMode(ViewMode mode) { viewMode_ = mode; }
    // "ClassifyFile" is "1" and the scan engine's ClassifyAllowed is set
    // (CheckMemoryForDisk clears it for a disk too large for the free memory).
    bool ClassifyOn() const;
    // The unattended recovery's selection options (both off by default).
    void SetUnattendedSelection(bool includeCarved, bool allRecords) {
        selectCarved_ = includeCarved;
        selectAllRecords_ = allRecords;
    }
    void SetClassifyProgress(ClassifyProgress progress) { progress_ = std::move(progress); }
    CPartInfo& ClassRecord(std::uint32_t i) { return classRecords_[i]; }
    // Changes whenever Clear frees the records (so also on every rebuild):
    // work begun on one generation's nodes must not land on the next's.
    std::uint64_t Generation() const { return generation_; }
    CFileClassify& Classifier() { return classifier_; }

    // Visible in the current view mode: present, and shown in filter mode.
    bool Visible(const CFileNode* node) const;

private:
    CPartInfo* arrayRecord(PartId partId);
    CPartInfo* classRecord(PartId partId);
    CFileNode* visibleNode(std::uint32_t index, std::uint32_t id);
    bool countFiles(std::uint32_t index, std::uint32_t nodeId, bool checkedOnly, FileTotals& totals);
    CheckState folderRule(CPartInfo& record, const CFileNode& folder);
    CheckState classFolderRule(PartId partId, const CClassNode& folder);
    void noteCarvedAdd(ModelOutbox& out, std::uint32_t countBefore);

    std::vector<CPartInfo> records_;
    bool hasArray_ = false;
    std::array<CPartInfo, kClassRecordCount> classRecords_;
    LiveCarvedFiles liveCarved_;  // the live files of record 3
    std::vector<ViewHandle> views_;
    ViewMode viewMode_ = ViewMode::ByPath;
    CFileClassify classifier_;
    bool selectCarved_ = false;
    bool selectAllRecords_ = false;
    ClassifyProgress progress_;
    std::uint64_t generation_ = 1;
};
