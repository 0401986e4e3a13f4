// The found-files model: the one store of everything found, safe to call
// from any thread. The scan threads fill it (a rebuild at the start of a
// scan, partitions, carved files while the views are live), the preview
// worker records content states, and the views query it on the UI thread.
//
// One lock covers every write and every query, so a query never sees a
// half-built record and two flag changes on one node never lose each other.
// The lock is never held while a message goes to a view or to the main
// window: a worker that sends a view message waits for the UI thread, which
// may be waiting for the lock in a query.
//
// Queries hand out copies (NodeInfo, ClassLink), never pointers into the
// node pages: a rebuild on a scan thread frees the pages. Code that needs
// the node itself (its extents, its preview) reads it inside WithNode.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Base/AppServices.h"
#include "FileModel/ModelCore.h"

// A copy of a node as the views show it.
struct NodeInfo {
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t childCount = 0;
    std::uint32_t fileCount = 0;
    std::uint64_t startLba = 0;
    std::uint64_t size = 0;
    PackedTime ctime = 0;
    PackedTime mtime = 0;
    std::uint8_t typeId = 0;
    std::uint16_t flags = 0;
    std::u16string name;

    static NodeInfo of(const CFileNode& node);
    NodeKind kind() const { return static_cast<NodeKind>((flags & kNodeKindMask) >> 3); }
    bool isFolder() const { return (flags & kNodeFolder) != 0; }
    CheckState checkState() const { return static_cast<CheckState>((flags & kNodeCheckMask) >> 1); }
    ContentState contentState() const { return static_cast<ContentState>((flags & kNodeContentMask) >> 7); }
    bool shown() const { return (flags & kNodeShown) != 0; }
    bool rebuiltVideo() const { return (flags & kNodeFragments) != 0; }
    bool readLost() const { return (flags & kNodeReadLost) != 0; }
};

// A copy of a classification record's class node.
struct ClassLink {
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t childCount = 0;
    std::uint32_t partIndex = 0;
    std::uint32_t nodeId = 0;
};

class CFoundFileModel {
public:
    CFoundFileModel() = default;
    ~CFoundFileModel();
    CFoundFileModel(const CFoundFileModel&) = delete;
    CFoundFileModel& operator=(const CFoundFileModel&) = delete;

    // A save worker holds this for its whole walk: the merges and rebuilds
    // that renumber or free records (Rebuild, Clear, AddHandScanResults)
    // wait until it is released. Carved files may still be added meanwhile.
    // Taken on the worker's thread, never on the UI thread.
    std::shared_lock<std::shared_mutex> HoldRecords() { return std::shared_lock(recordsGate_); }

    // ---- records, views and results ----
    // Views register once and are never removed; a view that no longer
    // exists is skipped. A view registered twice hears everything twice.
    void AddView(ViewHandle view);
    // Sends to every live view in registration order but `sender` (0: all).
    void NotifyViews(ViewHandle sender, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Posts WM_FILEVIEW_CONTENTREADY to every live view.
    void PostContentReady(std::uintptr_t wParam, std::intptr_t lParam);

    // Empties the model and builds records 0 to 3 (view mode by path).
    void Rebuild(platform::StatusWord* cancel, bool notify);
    void Clear();
    void AddPart(const CPartInfo& record, platform::StatusWord* cancel, bool notify);
    // Counts and prunes the partition (a partition without files is not
    // added), compacts its table and adds it; the model shares its tables.
    void AddParsedPart(CPartInfo& record, platform::StatusWord* cancel, bool notify);
    void AddFoundFilesPart(bool notify);
    void AddHandScanResults(platform::StatusWord* cancel, std::vector<CPartInfo>& results);
    void AddDeepScanResults(const std::vector<CSectorInfo>& infos);
    // Stores a copy of the node in record 3; the caller keeps its blocks.
    void AddFragmentResult(const CFileNode& node);
    void AddFoundFile(std::uint32_t typeId, const void* properties, std::uint64_t startLba, std::uint64_t size);

    bool GetPartTitle(PartId partId, std::string& text);
    std::string RecordTitle(const CPartInfo& record);
    // A copy of the record; it shares the node pages, which the next
    // rebuild frees.
    bool GetPart(PartId partId, CPartInfo& out);
    std::uint32_t RecordCount();

    bool CountFolder(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals);
    bool CountClassFolder(PartId partId, std::uint32_t classId, FileTotals& totals);
    bool CountCheckedFiles(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals);
    void CountAllChecked(std::uint64_t& bytes, std::uint64_t& files);

    // ---- queries ----
    std::optional<NodeInfo> GetNode(PartId partId, std::uint32_t id);
    std::optional<ClassLink> GetClassLink(PartId partId, std::uint32_t classId, bool needsChildren);
    bool GetChildIds(std::uint32_t index, std::uint32_t id, std::vector<std::uint32_t>& ids, bool foldersOnly);
    // GetChildIds (all children) from the folder's child slot `firstSlot`
    // on; `slotCount` gets its slot count, where the next call starts. A scan
    // only appends children, so a view showing a growing folder asks for
    // what came since its last call.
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
    bool OpenFolder(PartId partId, std::uint32_t id);

    bool GetShownParts(std::vector<std::uint32_t>& indexes);
    bool ShowFilteredParts();
    bool GetCheckedParts(std::vector<std::uint32_t>& indexes);
    bool HasCheckedFatDelPart();
    void GetCheckedRootChildren(std::uint32_t index, std::vector<std::uint32_t>& ids);

    // ---- ticks and selection ----
    bool SetChecked(ViewHandle sender, PartId partId, std::uint32_t id);
    bool UpdateFolderChecks(std::uint32_t index, std::uint32_t id, CheckState& state);
    bool UpdateClassFolderChecks(PartId partId, std::uint32_t classId, CheckState& state);
    void RefreshCheckStates(ViewMode mode);
    void SelectAll();

    // ---- other changes ----
    bool RenameNode(PartId partId, std::uint32_t id, std::u16string_view name);
    // From the preview worker: the content bits of one node; state 3 posts
    // WM_FILEVIEW_CONTENTREADY.
    void SetContentState(PartId partId, std::uint32_t id, ContentState state);
    bool GetFragmentCounts(std::uint32_t& total, std::uint32_t& fragments);
    bool CountRebuiltVideos(std::uint32_t folderId, std::uint32_t& count);

    // ---- filter and sorting ----
    bool ApplyFilter();
    bool SortNodeList(std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t sortKind, bool ascending);

    // ---- settings ----
    ViewMode GetViewMode();
    void SetViewMode(ViewMode mode);
    void SetUnattendedSelection(bool includeCarved, bool allRecords);
    void SetClassifyProgress(ClassifyProgress progress);

    // Calls f(CPartInfo& record, CFileNode& node) under the lock with the
    // real record and node a PartId and id resolve to; false when they do
    // not. `f` must not call the model or send messages.
    template <class F>
    bool WithNode(PartId partId, std::uint32_t id, F&& f) {
        std::lock_guard lock(mutex_);
        std::uint32_t nodeId = 0;
        CPartInfo* record = core_.ResolveRecord(partId, id, nodeId);
        CFileNode* node = record ? GetFileNodeIn(*record, nodeId) : nullptr;
        if (!node)
            return false;
        f(*record, *node);
        return true;
    }

    // WithNode that also hands f the model's generation (ModelCore::Generation):
    // f(CPartInfo& record, CFileNode& node, std::uint64_t generation).
    template <class F>
    bool WithNodeAndGeneration(PartId partId, std::uint32_t id, F&& f) {
        // Under the lock already: the generation cannot change meanwhile.
        return WithNode(partId, id,
                        [&](CPartInfo& record, CFileNode& node) { f(record, node, core_.Generation()); });
    }
    // WithNode while the model is still at `generation`: false, f not
    // called, once a rebuild or clear came between (the ids now name other
    // nodes, or none).
    template <class F>
    bool WithNodeAt(std::uint64_t generation, PartId partId, std::uint32_t id, F&& f) {
        bool current = false;
        WithNodeAndGeneration(partId, id, [&](CPartInfo& record, CFileNode& node, std::uint64_t now) {
            if (now != generation)
                return;
            current = true;
            f(record, node);
        });
        return current;
    }
    std::uint64_t Generation() {
        std::lock_guard lock(mutex_);
        return core_.Generation();
    }

    // Runs f(ModelCore&, ModelOutbox&) under the lock as one step, then
    // delivers what it queued (tools and tests that need several steps at once).
    template <class F>
    decltype(auto) Exclusive(F&& f) {
        ModelOutbox out;
        struct Deliver {
            CFoundFileModel& model;
            ModelOutbox& out;
            ~Deliver() { model.deliver(out); }
        } deliver{*this, out};
        std::lock_guard lock(mutex_);
        struct Note {
            CFoundFileModel& model;
            ~Note() { model.noteSummary(); }
        } note{*this};
        return f(core_, out);
    }

    // The model's shape as of its last operation (records, nodes of each),
    // read without the lock: the memory report asks for it from inside an
    // allocation, and the model allocates while it holds its lock.
    std::uint32_t SummaryRecordCount() const { return summaryRecords_.load(std::memory_order_acquire); }
    std::uint32_t SummaryNodeCount(std::uint32_t index) const;

private:
    // Exclusive for the steps that renumber or free records: under the
    // records gate as well, which is let go before the messages go out. The
    // views' thread may itself wait for the gate (Clear, Rebuild) while a
    // worker's message waits for the views' thread.
    template <class F>
    void ExclusiveRecords(F&& f) {
        ModelOutbox out;
        {
            std::unique_lock gate(recordsGate_);
            std::lock_guard lock(mutex_);
            struct Note {
                CFoundFileModel& model;
                ~Note() { model.noteSummary(); }
            } note{*this};
            f(core_, out);
        }
        deliver(out);
    }
    static CFileNode* GetFileNodeIn(CPartInfo& record, std::uint32_t id);
    void deliver(ModelOutbox& out);
    // Under the lock, after each operation.
    void noteSummary();

    std::mutex mutex_;
    std::shared_mutex recordsGate_;
    ModelCore core_;
    std::atomic<std::uint32_t> summaryRecords_{0};
    std::array<std::atomic<std::uint32_t>, kMaxModelRecords> summaryNodes_{};
};

// The application's one model; the memory report's summary of the model
// ("Mem big") reads it from its creation on.
CFoundFileModel& foundFileModel();
