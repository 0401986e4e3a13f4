// fsprobe carve --live and --max-chunks: the records the found-files model
// takes while the scan runs, printed as it takes them, and a stop after so
// many scanned chunks, as the user's Stop button gives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "Base/AppServices.h"

namespace fsprobe {

// Registers itself as a view of the model and as the application services
// for its life; prints "live" lines (chunks scanned, fs, start_lba, pick,
// files, title) for each partition record the model announces.
class LiveRecords final : public HeadlessAppServices {
public:
    LiveRecords();
    ~LiveRecords() override;
    LiveRecords(const LiveRecords&) = delete;
    LiveRecords& operator=(const LiveRecords&) = delete;

    bool ViewExists(ViewHandle view) override;
    std::intptr_t SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) override;
};

// The chunks of the running scan's map that are scanned.
std::uint64_t scannedChunkCount();

// Stops the scan threads once `maxChunks` chunks are scanned (0: never);
// the watch ends with the scan.
class ChunkLimit {
public:
    explicit ChunkLimit(std::uint64_t maxChunks);
    ~ChunkLimit();
    ChunkLimit(const ChunkLimit&) = delete;
    ChunkLimit& operator=(const ChunkLimit&) = delete;
    // Whether it stopped the scan.
    bool Fired() const { return fired_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> fired_{false};
    std::thread watcher_;
};

}  // namespace fsprobe
