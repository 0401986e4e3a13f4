/*
 * Runs the preview service: views queue requests for a node, and one worker thread takes them
 * newest first, reads the file's head and may check its content. It answers either with a payload
 * sent to the preview window or with a cached content payload that the node points to. Each
 * request snapshots the node's fields and the model generation while the model's lock is held, so
 * the worker reads without that lock. Afterwards it touches the node only through WithNodeAt with
 * that generation. Content states move from unknown to queued to cached or nothing, and a request
 * dropped unserved sends its node back to unknown so the view asks again.
 */
#include "FileModel/Preview/PreviewWorker.h"

#include <cstdlib>

#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/Messages.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ClusterGeometry.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/Preview/PreviewBuild.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "Platform/AltSignalStack.h"

namespace {

constexpr std::uint16_t kPreviewReadSite = 655;
constexpr std::uint16_t kContentReadSite = 632;
// Zero bytes behind every read: the decoders get a terminated buffer.
constexpr std::uint64_t kPreviewSlack = 0x100000;
constexpr std::uint64_t kContentSlack = 0x400;

// Copies what the worker needs out of the node while the caller holds the model's lock; size
// starts equal to fileSize, and only PreparePreviewRequest shrinks it.
PreviewRequest requestOf(std::uint32_t kind, PartId part, std::uint32_t nodeId, const CPartInfo& record,
                         const CFileNode& node, std::uint64_t generation) {
    PreviewRequest r;
    r.kind = kind;
    r.part = part;
    r.nodeId = nodeId;
    r.startLba = node.startLba;
    r.size = node.size;
    r.fileSize = node.size;
    r.type = node.typeId;
    r.resident = (node.flags & kNodeResident) != 0;
    r.generation = generation;
    // A node already checked, or one ContentCheckWanted rejects, keeps checkFormat None, and
    // checkContent then skips it.
    if (node.contentCheck() == ContentCheck::Unchecked && ContentCheckWanted(record, node)) {
        r.checkFormat = ContentFormatOfNode(node);
        r.clusterBytes = RecordClusterBytes(record);
    }
    // A node of no known type whose name looks like text is previewed as a source file instead of
    // as bytes.
    if (r.type == static_cast<std::uint32_t>(kNoFileTypeId) && IsTextFileName(NodeName(node)))
        r.type = kSourceTextTypeId;
    return r;
}

bool isFolderKind(const CFileNode& node) {
    return node.kind() == kKindDeletedFolder || node.kind() == kKindFolder;
}

}  // namespace

PreviewService::PreviewService(CFoundFileModel& model) : model_(model) {}

PreviewService::~PreviewService() {
    // Retries 10-second stops until the worker has ended and been joined, so the destructor blocks
    // for as long as the worker runs.
    while (!Stop(std::chrono::seconds(10))) {
    }
}

// ---- the list ----

namespace {

// Puts the request in, as QueuePreview describes; a preview it replaces
// goes to `dropped`.
void putRequest(std::deque<PreviewRequest>& list, const PreviewRequest& r, std::vector<PreviewRequest>& dropped) {
    if (list.empty()) {
        list.push_back(r);
        return;
    }
    // At most one preview waits. For example, with [check, preview P] and a new preview Q, the
    // list becomes [check, Q], and P goes to dropped so its node is reset.
    if (r.kind == kPreviewForWindow) {
        if (list.back().kind == kPreviewForWindow) {
            dropped.push_back(list.back());
            list.pop_back();
        }
        list.push_back(r);
        return;
    }
    // A content check goes under a waiting preview, which stays at the back where
    // TakePreviewRequest takes it first: [P] plus check C gives [C, P].
    if (list.back().kind == kPreviewForWindow) {
        PreviewRequest preview = list.back();
        list.pop_back();
        list.push_back(r);
        list.push_back(preview);
        return;
    }
    list.push_back(r);
}

}  // namespace

bool PreviewService::QueuePreview(std::uint32_t kind, PartId part, std::uint32_t nodeId) {
    PreviewRequest r;
    const bool found = model_.WithNodeAndGeneration(part, nodeId, [&](CPartInfo& record, CFileNode& node, std::uint64_t g) {
        r = requestOf(kind, part, nodeId, record, node, g);
    });
    if (!found)
        return false;
    r.kind = kind;
    std::vector<PreviewRequest> dropped;
    {
        std::lock_guard lock(listMutex_);
        putRequest(list_, r, dropped);
    }
    // Resets the nodes after the list lock is released, keeping the lock order: the model's lock
    // is never taken under the list lock.
    resetDropped(dropped);
    wake_.set();
    return true;
}

int PreviewService::QueueContentCheck(PartId part, std::uint32_t nodeId, PreviewPayloadPtr* payload) {
    PreviewPayloadPtr found;
    bool queue = false;
    PreviewRequest r;
    model_.WithNodeAndGeneration(part, nodeId, [&](CPartInfo& record, CFileNode& node, std::uint64_t g) {
        ContentState state = node.contentState();
        if (state == kContentQueued)
            return;
        if (state == kContentCached) {
            // Tries the payload the node points to first, then any payload cached under the same
            // start LBA; node.preview is repointed to that payload or cleared.
            found = cache_.FindByKey(node.preview, node.startLba);
            if (!found) {
                found = cache_.Find(node.startLba);
                node.preview = found ? const_cast<std::uint8_t*>(found->key()) : nullptr;
            }
            if (found)
                return;
            // The payload went with a clear of the cache: look again.
            state = kContentUnknown;
            node.setContentState(kContentUnknown);
        }
        // Empty files, files over 32 MB, folders and types with no content check are marked
        // nothing and are not queued.
        const bool eligible = node.size >= 1 && node.size <= kMaxContentCheckSize && !isFolderKind(node) &&
                              IsContentCheckType(node.typeId);
        if (!eligible) {
            node.setContentState(kContentNothing);
        } else if (state == kContentUnknown) {
            node.setContentState(kContentQueued);
            r = requestOf(kContentCheck, part, nodeId, record, node, g);
            queue = true;
        }
    });
    if (found) {
        if (payload)
            *payload = std::move(found);
        return 1;
    }
    if (queue) {
        std::vector<PreviewRequest> dropped;
        {
            std::lock_guard lock(listMutex_);
            putRequest(list_, r, dropped);
        }
        resetDropped(dropped);
        wake_.set();
    }
    return 0;
}

bool PreviewService::TakePreviewRequest(PreviewRequest& request) {
    std::vector<PreviewRequest> dropped;
    bool taken = false;
    {
        std::lock_guard lock(listMutex_);
        // Drops from the front, where the oldest requests sit: with 300 waiting, 44 are dropped
        // and their nodes reset before the newest is taken.
        while (list_.size() > kMaxPreviewRequests) {
            dropped.push_back(list_.front());
            list_.pop_front();
        }
        if (!list_.empty()) {
            request = list_.back();
            list_.pop_back();
            taken = true;
        }
    }
    resetDropped(dropped);
    return taken;
}

void PreviewService::ClearPreviewQueue() {
    std::deque<PreviewRequest> list;
    {
        std::lock_guard lock(listMutex_);
        list.swap(list_);
    }
    // Swaps the list out under the lock and resets the nodes outside it, so the model's lock is
    // never taken inside the list lock.
    resetDropped(std::vector<PreviewRequest>(list.begin(), list.end()));
}

std::size_t PreviewService::PendingRequests() const {
    std::lock_guard lock(listMutex_);
    return list_.size();
}

void PreviewService::resetDropped(const std::vector<PreviewRequest>& dropped) {
    // The generation lets WithNodeAt leave alone a node of a model rebuilt since the request was
    // made.
    for (const PreviewRequest& r : dropped)
        model_.WithNodeAt(r.generation, r.part, r.nodeId,
                          [](CPartInfo&, CFileNode& node) { node.setContentState(kContentUnknown); });
}

bool PreviewService::StorePreviewCache(const PreviewRequest& request, PreviewPayloadPtr payload) {
    return cache_.Store(request, cache_.Epoch(), std::move(payload));
}

// ---- the worker ----

bool PreviewService::PreparePreviewRequest(PreviewRequest& request) {
    if (request.kind != kPreviewForWindow)
        return false;
    // Answers an empty file at once with the localized empty-file text; the same UTF-16 units
    // serve as both binary and text part, and no request pointer is sent.
    if (request.size == 0) {
        const std::u16string text = utf8ToUtf16(GetLangText("EmptyFile"));
        const auto units = std::as_bytes(std::span(text.data(), text.size()));
        sendPreview(MakeTextPayload(kPayloadText, units, text), nullptr);
        return true;
    }
    // fileSize is left unchanged, so after the cut size differs from it and checkContent skips the
    // file; a 40 MB file is previewed as its first 1 MB of bytes.
    if (request.size > kMaxContentCheckSize) {
        request.type = kPayloadBytes;
        request.size = kPreviewHeadBytes;
    }
    // From here the type field may hold the payload kind kPayloadBytes rather than a FileTypeId.
    if (request.type == static_cast<std::uint32_t>(kNoFileTypeId))
        request.type = kPayloadBytes;
    return false;
}

void PreviewService::sendPreview(std::unique_ptr<PreviewPayload> payload, const PreviewRequest* request) {
    if (!payload)
        return;
    const std::uintptr_t wParam = PassPreviewPayload(payload);
    // A zero answer means no receiver adopted the block; taking it back into a temporary frees it
    // at the end of the statement.
    if (appServices().SendPreviewMessage(WM_PREVIEW_READY, wParam, reinterpret_cast<std::intptr_t>(request)) == 0)
        TakePreviewPayload(wParam);  // nobody took it: freed here
}

bool PreviewService::readAndNote(const PreviewRequest& r, std::span<std::byte> data, std::uint64_t& readBytes) {
    const PreviewHead head = ReadPreviewHead(model_, r.part, r.nodeId, data, r.size);
    readBytes = head.bytes;
    const bool lost = head.deviceRead && head.bytes < r.size;
    if (!lost)
        return false;
    // Found by a read, so the views may mark the file: they hear of it as of
    // a new thumbnail.
    bool marked = false;
    model_.WithNodeAt(r.generation, r.part, r.nodeId, [&](CPartInfo&, CFileNode& node) {
        // marked is true only when this call sets the flag, so a repeated read of the same file
        // posts no second notice.
        marked = !(node.flags & kNodeReadLost);
        node.flags = static_cast<std::uint16_t>(node.flags | kNodeReadLost);
    });
    return marked;
}

bool PreviewService::checkContent(const PreviewRequest& r, ByteView data) {
    // Only the whole file says whether its bytes are its own.
    if (r.checkFormat == ContentFormat::None || r.size != r.fileSize || data.size() != r.size || stop_.load())
        return false;
    MemoryContentSource source(data);
    const ContentCheck verdict = CheckFileContent(r.checkFormat, source, r.clusterBytes).verdict;
    bool marked = false;
    model_.WithNodeAt(r.generation, r.part, r.nodeId, [&](CPartInfo&, CFileNode& node) {
        // Another request for the same node may have judged it already, in which case the first
        // verdict stands.
        if (node.contentCheck() != ContentCheck::Unchecked)
            return;
        node.setContentCheck(verdict);
        marked = verdict == ContentCheck::Damaged;
    });
    return marked;
}

void PreviewService::servePreview(PreviewRequest& r) {
    // Captured before PreparePreviewRequest runs, then compared with the model's generation once
    // the payload is built.
    const std::uint64_t generation = r.generation;
    if (PreparePreviewRequest(r))
        return;
    std::unique_ptr<std::byte, MemBlockDeleter> buffer(
        static_cast<std::byte*>(MemAlloc(r.size + kPreviewSlack, kPreviewReadSite)));
    const std::span<std::byte> data(buffer.get(), static_cast<std::size_t>(r.size));
    std::uint64_t read = 0;
    bool marked = readAndNote(r, data, read);
    // The call sits before the || so that the content check runs even when the read has already
    // marked the node.
    marked = checkContent(r, data.first(static_cast<std::size_t>(read))) || marked;
    if (marked)
        model_.PostContentReady(r.part, r.nodeId);
    std::unique_ptr<PreviewPayload> payload = BuildPreview(r, data.first(static_cast<std::size_t>(read)));
    buffer.reset();
    // A preview of a node of a model rebuilt meanwhile would show another file.
    if (stop_.load() || model_.Generation() != generation)
        return;
    sendPreview(std::move(payload), &r);
}

void PreviewService::serveContentCheck(const PreviewRequest& r) {
    // Reads the epoch before the slow read and decode; if the cache is cleared meanwhile, Store
    // with this older epoch fails and the node goes back to unknown.
    const std::uint64_t epoch = cache_.Epoch();
    PreviewPayloadPtr payload;
    bool marked = false;
    {
        // Scoped so that the read buffer is freed before the model's lock is taken below.
        std::unique_ptr<std::byte, MemBlockDeleter> buffer(
            static_cast<std::byte*>(MemAlloc(r.size + kContentSlack, kContentReadSite)));
        const std::span<std::byte> data(buffer.get(), static_cast<std::size_t>(r.size));
        std::uint64_t read = 0;
        marked = readAndNote(r, data, read);
        marked = checkContent(r, data.first(static_cast<std::size_t>(read))) || marked;
        // A file read in part shows what was read, as far as its decoder goes.
        if (read > 0)
            payload = CheckFoundContent(r, data.first(static_cast<std::size_t>(read)), &stop_);
    }
    bool ready = false;
    model_.WithNodeAt(r.generation, r.part, r.nodeId, [&](CPartInfo&, CFileNode& node) {
        // Storing while the model's lock is held follows the allowed order (cache lock inside
        // model lock), and the node points at the payload only once the cache holds it.
        if (payload && cache_.Store(r, epoch, payload)) {
            node.preview = const_cast<std::uint8_t*>(payload->key());
            node.setContentState(kContentCached);
            ready = true;
        } else if (stop_.load() || payload) {
            // Stopped half-way, or the cache was cleared while this was
            // built: the node is asked about again when next drawn.
            node.setContentState(kContentUnknown);
        } else {
            node.setContentState(kContentNothing);
        }
    });
    if (ready || marked)
        model_.PostContentReady(r.part, r.nodeId);
}

void PreviewService::serve(PreviewRequest& r) {
    // Catches any std::exception raised while serving one request, so the worker goes on serving
    // the rest.
    try {
        if (r.kind == kPreviewForWindow)
            servePreview(r);
        else
            serveContentCheck(r);
    } catch (const std::exception&) {
        // Our own bug or no memory: this request has no answer; the node is
        // asked about again when the view next draws it.
        resetDropped({r});
    }
}

void PreviewService::PreviewWorkerThread() {
    const platform::AltSignalStack altStack;
    TraceThreadBegin("PreviewWorkerThread");
    while (!stop_.load()) {
        // The event is auto-reset, and the inner loop drains the whole list before waiting again,
        // so several sets made while the worker was busy lose no request.
        wake_.wait();
        PreviewRequest r;
        while (!stop_.load() && TakePreviewRequest(r))
            serve(r);
    }
    // Requests left at stop are dropped and their nodes reset, so the views ask again after a
    // restart.
    ClearPreviewQueue();
    TraceThreadEnd("PreviewWorkerThread");
    std::lock_guard lock(threadMutex_);
    // Cleared under threadMutex_ and notified so that Stop's wait_for sees it; the thread still
    // has to be joined.
    running_ = false;
    ended_.notify_all();
}

bool PreviewService::Start() {
    std::lock_guard lock(threadMutex_);
    // A worker that missed a Stop's deadline is still joinable, so Start refuses until a later
    // Stop has joined it.
    if (running_ || worker_.joinable())
        return false;
    stop_.store(false);
    running_ = true;
    worker_ = std::thread([this] { PreviewWorkerThread(); });
    return true;
}

void PreviewService::RequestStop() {
    stop_.store(true);
    wake_.set();
}

bool PreviewService::Stop(std::chrono::milliseconds wait) {
    std::unique_lock lock(threadMutex_);
    if (!worker_.joinable())
        return true;
    stop_.store(true);
    wake_.set();
    // On timeout the thread stays in worker_ with stop_ set, so a later Stop can wait again.
    if (!ended_.wait_for(lock, wait, [&] { return !running_; }))
        return false;
    std::thread worker = std::move(worker_);
    lock.unlock();
    worker.join();
    return true;
}

bool PreviewService::Running() const {
    std::lock_guard lock(threadMutex_);
    return running_;
}

// ---- the program's service ----

namespace {

// Bounded to 2 seconds so a long decode cannot hold up exit; a worker still running meets a
// service that is never destroyed.
void stopAtExit() { StopPreviewWorker(std::chrono::seconds(2)); }

}  // namespace

PreviewService& previewService() {
    // Never destroyed: a worker that outlived its bounded stop at exit must
    // not meet a freed service. The model is made first, so it outlives the
    // stop that runs at exit.
    static PreviewService* service = new PreviewService(foundFileModel());
    return *service;
}

bool StartPreviewWorker() {
    PreviewService& service = previewService();
    static std::once_flag atExit;
    // Registers the exit hook only on the first start, however often the worker is restarted.
    std::call_once(atExit, [] { std::atexit(stopAtExit); });
    return service.Start();
}

bool StopPreviewWorker(std::chrono::milliseconds wait) {
    PreviewService& service = previewService();
    const bool joined = service.Stop(wait);
    // Empties the list and the cache only after a join, since a worker still running may yet use
    // them.
    if (joined) {
        service.ClearPreviewQueue();
        service.ClearPreviewCache();
    }
    return joined;
}

bool QueuePreview(std::uint32_t kind, PartId part, std::uint32_t nodeId) {
    return previewService().QueuePreview(kind, part, nodeId);
}
int QueueContentCheck(PartId part, std::uint32_t nodeId, PreviewPayloadPtr* payload) {
    return previewService().QueueContentCheck(part, nodeId, payload);
}
void ClearPreviewQueue() { previewService().ClearPreviewQueue(); }
void ClearPreviewCache() { previewService().ClearPreviewCache(); }
