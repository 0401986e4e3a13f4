// The preview worker: one request list served by one long-lived thread for
// the preview window (a payload sent with WM_PREVIEW_READY) and the
// thumbnail view (a content payload cached under the file's start LBA and
// the node's ContentState set, state 3 posting WM_FILEVIEW_CONTENTREADY).
// A read of either kind that finds part of the file unreadable marks the
// node kNodeReadLost and posts WM_FILEVIEW_CONTENTREADY too, so the views
// mark the file; a file read in part is shown as far as it was read.
//
// Locks: the model's lock, the list lock and the cache lock. Node flags
// change only under the model's lock; the model's lock is never taken while
// the list lock is held (dropped requests reset their nodes after the list
// lock is released); the cache lock may be taken inside the model's lock,
// never the other way round.
//
// Every result carries the model generation it was asked on: one that
// arrives after a rebuild or clear of the model (a scan started or ended)
// is dropped, so it never lands on another scan's node.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "FileModel/FoundFileModel.h"
#include "FileModel/Preview/PreviewCache.h"
#include "FileModel/Preview/PreviewPayload.h"
#include "Platform/AutoResetEvent.h"

// Files of 1 byte to this size are content-checked; previews of larger
// files show their first kPreviewHeadBytes as bytes.
constexpr std::uint64_t kMaxContentCheckSize = 0x2000000;
constexpr std::uint64_t kPreviewHeadBytes = 0x100000;
// The list keeps the newest this many requests.
constexpr std::size_t kMaxPreviewRequests = 256;

class PreviewService {
public:
    explicit PreviewService(CFoundFileModel& model);
    // Stops the worker and waits for it.
    ~PreviewService();
    PreviewService(const PreviewService&) = delete;
    PreviewService& operator=(const PreviewService&) = delete;

    // Puts a request for the node into the list and wakes the worker: kind
    // 1 (the preview window) replaces a preview still waiting; kind 0 (a
    // content check) goes behind a waiting preview's back, which stays the
    // newest. An unknown type with a text-like name is previewed as text.
    // False when the node is not there.
    bool QueuePreview(std::uint32_t kind, PartId part, std::uint32_t nodeId);
    // The thumbnail view's question for one cell: 1 with `payload` set when
    // the node's content payload is at hand; else 0, having queued a content
    // check for an eligible node seen for the first time (state 2) or marked
    // a node that cannot have one (state 1). A node whose payload the cache
    // no longer holds is checked again.
    int QueueContentCheck(PartId part, std::uint32_t nodeId, PreviewPayloadPtr* payload = nullptr);
    // The worker's next request, the newest first; the oldest beyond 256 are
    // dropped (their nodes go back to state 0). False for an empty list.
    bool TakePreviewRequest(PreviewRequest& request);
    // Empties the list; every dropped request's node goes back to state 0.
    void ClearPreviewQueue();
    // Empties the cache (see PreviewCache::Clear).
    void ClearPreviewCache() { cache_.Clear(); }
    // The worker's first step for a preview: true when it is answered
    // already (an empty file); a file over 32 MB is cut to its first 1 MB
    // shown as bytes, as is one of no type.
    bool PreparePreviewRequest(PreviewRequest& request);

    PreviewPayloadPtr FindPreviewCache(std::uint64_t startLba) const { return cache_.Find(startLba); }
    bool StorePreviewCache(const PreviewRequest& request, PreviewPayloadPtr payload);
    PreviewCache& cache() { return cache_; }
    CFoundFileModel& model() { return model_; }
    std::size_t PendingRequests() const;

    // Starts the worker (again after a stop); false when it runs already.
    bool Start();
    // Asks the worker to stop (a decode under way is cancelled) and returns.
    void RequestStop();
    // Asks the worker to stop (a decode under way is cancelled), waits up to
    // `wait` for it to end and joins it; the worker empties the list as it
    // ends. False when it did not end in time (it still ends on its own; a
    // later Stop waits again).
    bool Stop(std::chrono::milliseconds wait);
    bool Running() const;

private:
    void PreviewWorkerThread();
    void serve(PreviewRequest& request);
    void servePreview(PreviewRequest& request);
    void serveContentCheck(const PreviewRequest& request);
    // Reads the request's first bytes into `data` (`readBytes` of them came);
    // when part of the file could not be read, marks its node (kNodeReadLost).
    // True when the node was marked just now.
    bool readAndNote(const PreviewRequest& request, std::span<std::byte> data, std::uint64_t& readBytes);
    // The content check of a file read whole, when its request asks for
    // one: the node gets the verdict; true when it failed (the views are to
    // mark the file).
    bool checkContent(const PreviewRequest& request, ByteView data);
    void sendPreview(std::unique_ptr<PreviewPayload> payload, const PreviewRequest* request);
    // Back to state 0 for requests dropped from the list; call without the list lock.
    void resetDropped(const std::vector<PreviewRequest>& dropped);

    CFoundFileModel& model_;
    PreviewCache cache_;

    mutable std::mutex listMutex_;
    std::deque<PreviewRequest> list_;
    platform::AutoResetEvent wake_;

    std::atomic<bool> stop_{false};  // also the decoders' cancel flag
    mutable std::mutex threadMutex_;
    std::condition_variable ended_;
    bool running_ = false;
    std::thread worker_;
};

// The program's one preview service, over the program's model.
PreviewService& previewService();

// Starts the program's preview worker (at start-up, before the main
// window; fsprobe and the tests likewise). False when it runs already.
bool StartPreviewWorker();
// Stops it at shut-down: the worker is cancelled and joined, waiting at
// most `wait`, then the list and the cache are emptied (payloads nobody
// holds are freed). False when the worker did not end in time.
bool StopPreviewWorker(std::chrono::milliseconds wait = std::chrono::seconds(10));

// The calls of the views and the scan engine on the program's service.
bool QueuePreview(std::uint32_t kind, PartId part, std::uint32_t nodeId);
int QueueContentCheck(PartId part, std::uint32_t nodeId, PreviewPayloadPtr* payload = nullptr);
void ClearPreviewQueue();
void ClearPreviewCache();
