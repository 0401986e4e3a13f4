/*
 * Implements the found-files model. Nearly every public method wraps the matching ModelCore call
 * in Exclusive, and Rebuild, Clear and AddHandScanResults use ExclusiveRecords instead. Either way
 * the call runs under the model's mutex, and noteSummary refreshes the lock-free summary counters
 * while the lock is still held. The messages the call queued in its ModelOutbox go out through
 * deliver only after the lock is released. Queries copy a node into NodeInfo or ClassLink before
 * the lock drops. foundFileModel creates the one instance on first use and gives the memory report
 * two callbacks that read the summary through the theModel pointer.
 */
#include "FileModel/FoundFileModel.h"

#include "Base/TaggedMemory.h"
#include "FileModel/NodeTable.h"

namespace {

// The application's model, for the memory report; null before it exists
// and after it is gone.
std::atomic<CFoundFileModel*> theModel{nullptr};

}  // namespace

// The pointer is cleared only while it still names this object, so a second model (a test's) going
// away leaves the application model's entry as it is. Once cleared, the memory report's callbacks
// see null and report 0.
CFoundFileModel::~CFoundFileModel() {
    // compare_exchange_strong needs an lvalue for the expected value; on failure it overwrites
    // `self`, which is then dropped.
    CFoundFileModel* self = this;
    theModel.compare_exchange_strong(self, nullptr);
}

// Copies every field the views read. The name is taken through NodeName, so the copy outlives node
// pages that a later rebuild frees. The flags stay packed, and NodeInfo's accessors decode kind,
// check and content state from them.
NodeInfo NodeInfo::of(const CFileNode& node) {
    NodeInfo info;
    info.id = node.id;
    info.parentId = node.parentId;
    info.childCount = node.childCount;
    info.fileCount = node.fileCount;
    info.startLba = node.startLba;
    info.size = node.size;
    info.ctime = node.ctime;
    info.mtime = node.mtime;
    info.typeId = node.typeId;
    info.flags = node.flags;
    info.name = NodeName(node);
    return info;
}

// WithNode, a template in the header, reaches the node lookup through this static member.
CFileNode* CFoundFileModel::GetFileNodeIn(CPartInfo& record, std::uint32_t id) { return GetFileNode(record, id); }

// Runs from Exclusive's and ExclusiveRecords' Note guard, still under the lock. Example: three
// records holding 10, 0 and 42 nodes leave summaryNodes_ at 10, 0, 42 and summaryRecords_ at 3.
// Entries at or past the record count keep whatever they held before.
void CFoundFileModel::noteSummary() {
    const std::uint32_t count = core_.RecordCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t nodes = core_.NodeCount(i);
        if (summaryNodes_[i].load(std::memory_order_relaxed) != nodes)
            summaryNodes_[i].store(nodes, std::memory_order_relaxed);
    }
    // The release store follows the node-count stores. A reader whose acquire load sees this
    // record count also sees the node counts written before it.
    summaryRecords_.store(count, std::memory_order_release);
}

// Lock-free, so while an operation runs it returns the counts from the previous one. Any index
// outside the array reads as 0.
std::uint32_t CFoundFileModel::SummaryNodeCount(std::uint32_t index) const {
    return index < kMaxModelRecords ? summaryNodes_[index].load(std::memory_order_relaxed) : 0;
}

// Runs with the model's mutex already released: Exclusive's Deliver guard is declared before its
// lock_guard, so it is destroyed after it, and ExclusiveRecords calls deliver after its locked
// block. A message sent to a view waits for the UI thread, and that thread may be waiting for this
// lock.
void CFoundFileModel::deliver(ModelOutbox& out) {
    // An empty outbox never touches the lock.
    if (out.empty())
        return;
    std::vector<ViewHandle> views;
    {
        std::lock_guard lock(mutex_);
        // The view list can grow through AddView. Copying it under a short lock lets the sends
        // below run with the lock released.
        views = core_.Views();
    }
    IAppServices& app = appServices();
    for (const ModelMessage& m : out) {
        // Each main-window message goes out once, whatever the number of views.
        if (m.to == ModelMessage::To::MainWindow) {
            app.SendMainMessage(m.message, m.wParam, m.lParam);
            continue;
        }
        for (ViewHandle v : views) {
            // A sender of 0 excludes no view. Views are never unregistered, so ViewExists is what
            // skips the ones already destroyed.
            if ((m.sender != 0 && v == m.sender) || !app.ViewExists(v))
                continue;
            // ViewsPosted messages are posted; every other view message is sent, view by view in
            // registration order.
            if (m.to == ModelMessage::To::ViewsPosted)
                app.PostViewMessage(v, m.message, m.wParam, m.lParam);
            else
                app.SendViewMessage(v, m.message, m.wParam, m.lParam);
        }
    }
}

// ---- records, views and results ----

void CFoundFileModel::AddView(ViewHandle view) {
    // Takes the mutex directly rather than going through Exclusive: it queues no messages and
    // leaves the record summary unchanged.
    std::lock_guard lock(mutex_);
    core_.AddView(view);
}

void CFoundFileModel::NotifyViews(ViewHandle sender, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
    // The core only queues the messages; they reach the views from deliver, after the lock is
    // released.
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.NotifyViews(out, sender, message, wParam, lParam); });
}

void CFoundFileModel::PostContentReady(std::uintptr_t wParam, std::intptr_t lParam) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.PostContentReady(out, wParam, lParam); });
}

void CFoundFileModel::Rebuild(platform::StatusWord* cancel, bool notify) {
    // Goes through ExclusiveRecords because it renumbers or frees records. It waits until every
    // HoldRecords holder, such as a save worker in its walk, has released the gate. Clear and
    // AddHandScanResults wait the same way.
    ExclusiveRecords([&](ModelCore& c, ModelOutbox& out) { c.Rebuild(out, cancel, notify); });
}

void CFoundFileModel::Clear() {
    ExclusiveRecords([&](ModelCore& c, ModelOutbox&) { c.Clear(); });
}

void CFoundFileModel::AddPart(const CPartInfo& record, platform::StatusWord* cancel, bool notify) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.AddPart(out, record, cancel, notify); });
}

void CFoundFileModel::AddParsedPart(CPartInfo& record, platform::StatusWord* cancel, bool notify) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.AddParsedPart(out, record, cancel, notify); });
}

void CFoundFileModel::AddFoundFilesPart(bool notify) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.AddFoundFilesPart(out, notify); });
}

void CFoundFileModel::AddHandScanResults(platform::StatusWord* cancel, std::vector<CPartInfo>& results) {
    ExclusiveRecords([&](ModelCore& c, ModelOutbox& out) { c.AddHandScanResults(out, cancel, results); });
}

void CFoundFileModel::AddDeepScanResults(const std::vector<CSectorInfo>& infos) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.AddDeepScanResults(out, infos); });
}

void CFoundFileModel::AddFragmentResult(const CFileNode& node) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.AddFragmentResult(out, node); });
}

// The properties pointer is passed to the core as it is.
void CFoundFileModel::AddFoundFile(std::uint32_t typeId, const void* properties, std::uint64_t startLba,
                                   std::uint64_t size) {
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.AddFoundFile(out, typeId, properties, startLba, size); });
}

bool CFoundFileModel::GetPartTitle(PartId partId, std::string& text) {
    // Read-only calls also go through Exclusive, so each of them ends with a noteSummary pass as
    // well.
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetPartTitle(partId, text); });
}

std::string CFoundFileModel::RecordTitle(const CPartInfo& record) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.RecordTitle(record); });
}

bool CFoundFileModel::GetPart(PartId partId, CPartInfo& out) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetPart(partId, out); });
}

std::uint32_t CFoundFileModel::RecordCount() {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.RecordCount(); });
}

bool CFoundFileModel::CountFolder(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.CountFolder(index, nodeId, totals); });
}

bool CFoundFileModel::CountClassFolder(PartId partId, std::uint32_t classId, FileTotals& totals) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.CountClassFolder(partId, classId, totals); });
}

bool CFoundFileModel::CountCheckedFiles(std::uint32_t index, std::uint32_t nodeId, FileTotals& totals) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.CountCheckedFiles(index, nodeId, totals); });
}

void CFoundFileModel::CountAllChecked(std::uint64_t& bytes, std::uint64_t& files) {
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.CountAllChecked(bytes, files); });
}

// ---- queries ----

std::optional<NodeInfo> CFoundFileModel::GetNode(PartId partId, std::uint32_t id) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) -> std::optional<NodeInfo> {
        // The raw pointer never leaves the lambda. The copy is made while the lock still keeps the
        // node pages alive; an id that resolves to no node gives nullopt.
        const CFileNode* n = c.GetNode(partId, id);
        return n ? std::optional(NodeInfo::of(*n)) : std::nullopt;
    });
}

std::optional<ClassLink> CFoundFileModel::GetClassLink(PartId partId, std::uint32_t classId, bool needsChildren) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) -> std::optional<ClassLink> {
        // Same rule as GetNode. needsChildren goes to the core unchanged, and a null class node
        // gives nullopt.
        const CClassNode* n = c.GetClassLink(partId, classId, needsChildren);
        if (!n)
            return std::nullopt;
        return ClassLink{n->id, n->parentId, n->childCount, n->partIndex, n->nodeId};
    });
}

bool CFoundFileModel::GetChildIds(std::uint32_t index, std::uint32_t id, std::vector<std::uint32_t>& ids,
                                  bool foldersOnly) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetChildIds(index, id, ids, foldersOnly); });
}

bool CFoundFileModel::GetChildIdsFrom(std::uint32_t index, std::uint32_t id, std::uint32_t firstSlot,
                                      std::vector<std::uint32_t>& ids, std::uint32_t& slotCount) {
    return Exclusive(
        [&](ModelCore& c, ModelOutbox&) { return c.GetChildIdsFrom(index, id, firstSlot, ids, slotCount); });
}

bool CFoundFileModel::GetClassChildIds(std::uint32_t classId, PartId partId, std::vector<std::uint32_t>& ids,
                                       bool foldersOnly) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetClassChildIds(classId, partId, ids, foldersOnly); });
}

bool CFoundFileModel::HasSubfolders(PartId partId, std::uint32_t id) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.HasSubfolders(partId, id); });
}

bool CFoundFileModel::GetAncestors(std::uint32_t id, std::uint32_t index, std::vector<std::uint32_t>& ids) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetAncestors(id, index, ids); });
}

bool CFoundFileModel::GetClassAncestors(PartId partId, std::uint32_t classId, std::vector<std::uint32_t>& ids) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetClassAncestors(partId, classId, ids); });
}

bool CFoundFileModel::HasRoot(PartId partId) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.HasRoot(partId); });
}

bool CFoundFileModel::GetCheckState(PartId partId, std::uint32_t id, CheckState& state) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetCheckState(partId, id, state); });
}

bool CFoundFileModel::GetFolderTitle(std::uint32_t id, PartId partId, std::string& text, CheckState& state) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetFolderTitle(id, partId, text, state); });
}

bool CFoundFileModel::FindImageNode(const std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t& id) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.FindImageNode(ids, partId, id); });
}

bool CFoundFileModel::OpenFolder(PartId partId, std::uint32_t id) {
    // Opening a folder may queue view messages, which are delivered after the lock is released.
    return Exclusive([&](ModelCore& c, ModelOutbox& out) { return c.OpenFolder(out, partId, id); });
}

bool CFoundFileModel::GetShownParts(std::vector<std::uint32_t>& indexes) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetShownParts(indexes); });
}

bool CFoundFileModel::ShowFilteredParts() {
    return Exclusive([&](ModelCore& c, ModelOutbox& out) { return c.ShowFilteredParts(out); });
}

bool CFoundFileModel::GetCheckedParts(std::vector<std::uint32_t>& indexes) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetCheckedParts(indexes); });
}

bool CFoundFileModel::HasCheckedFatDelPart() {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.HasCheckedFatDelPart(); });
}

void CFoundFileModel::GetCheckedRootChildren(std::uint32_t index, std::vector<std::uint32_t>& ids) {
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.GetCheckedRootChildren(index, ids); });
}

// ---- ticks and selection ----

bool CFoundFileModel::SetChecked(ViewHandle sender, PartId partId, std::uint32_t id) {
    // The sender goes to the core, so the notice it queues can pass over the view that made the
    // change.
    return Exclusive([&](ModelCore& c, ModelOutbox& out) { return c.SetChecked(out, sender, partId, id); });
}

bool CFoundFileModel::UpdateFolderChecks(std::uint32_t index, std::uint32_t id, CheckState& state) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.UpdateFolderChecks(index, id, state); });
}

bool CFoundFileModel::UpdateClassFolderChecks(PartId partId, std::uint32_t classId, CheckState& state) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.UpdateClassFolderChecks(partId, classId, state); });
}

void CFoundFileModel::RefreshCheckStates(ViewMode mode) {
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.RefreshCheckStates(mode); });
}

void CFoundFileModel::SelectAll() {
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.SelectAll(); });
}

// ---- other changes ----

bool CFoundFileModel::RenameNode(PartId partId, std::uint32_t id, std::u16string_view name) {
    return Exclusive([&](ModelCore& c, ModelOutbox& out) { return c.RenameNode(out, partId, id, name); });
}

void CFoundFileModel::SetContentState(PartId partId, std::uint32_t id, ContentState state) {
    // Called from the preview worker. Any content-ready post the core queues goes out only after
    // the lock is released.
    Exclusive([&](ModelCore& c, ModelOutbox& out) { c.SetContentState(out, partId, id, state); });
}

bool CFoundFileModel::GetFragmentCounts(std::uint32_t& total, std::uint32_t& fragments) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetFragmentCounts(total, fragments); });
}

bool CFoundFileModel::CountRebuiltVideos(std::uint32_t folderId, std::uint32_t& count) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.CountRebuiltVideos(folderId, count); });
}

// ---- filter and sorting ----

bool CFoundFileModel::ApplyFilter() {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.ApplyFilter(); });
}

bool CFoundFileModel::SortNodeList(std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t sortKind,
                                   bool ascending) {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.SortNodeList(ids, partId, sortKind, ascending); });
}

// ---- settings ----

ViewMode CFoundFileModel::GetViewMode() {
    return Exclusive([&](ModelCore& c, ModelOutbox&) { return c.GetViewMode(); });
}

void CFoundFileModel::SetViewMode(ViewMode mode) {
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.SetViewMode(mode); });
}

void CFoundFileModel::SetUnattendedSelection(bool includeCarved, bool allRecords) {
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.SetUnattendedSelection(includeCarved, allRecords); });
}

void CFoundFileModel::SetClassifyProgress(ClassifyProgress progress) {
    // The progress is taken by value and moved into the core, so the caller's object is not
    // touched.
    Exclusive([&](ModelCore& c, ModelOutbox&) { c.SetClassifyProgress(std::move(progress)); });
}

// The function-local static reference is initialised once, even when first called from several
// threads at the same time. Later calls return the same instance without running the lambda again.
CFoundFileModel& foundFileModel() {
    static CFoundFileModel& model = [] () -> CFoundFileModel& {
        static CFoundFileModel instance;
        // Published before the callbacks are registered, so a report that runs right away already
        // finds the model.
        theModel.store(&instance, std::memory_order_release);
        // The callbacks read through theModel rather than capturing the instance. When the static
        // model is destroyed at exit, its destructor nulls the pointer and later reports read 0.
        setMemModelView({
            [] {
                CFoundFileModel* m = theModel.load(std::memory_order_acquire);
                return m ? m->SummaryRecordCount() : 0u;
            },
            [](std::uint32_t index) {
                CFoundFileModel* m = theModel.load(std::memory_order_acquire);
                return m ? m->SummaryNodeCount(index) : 0u;
            },
        });
        return instance;
    }();
    return model;
}
