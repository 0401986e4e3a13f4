/*
 * Prints, while a carve scan runs, a line for each partition record the found-files model
 * announces. It can also stop that scan after a set number of scanned chunks. LiveRecords becomes
 * both the application services and a model view for its lifetime, so the model's view messages
 * reach SendViewMessage. ChunkLimit runs a watcher thread that polls the chunk map through
 * scannedChunkCount and calls ScanThreads().Stop at the limit.
 */
#include "tools/fsprobe/LiveRecords.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Base/Messages.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ModelCore.h"
#include "tools/fsprobe/ParsedFiles.h"

namespace fsprobe {
namespace {

// The one view handle this file registers; ViewExists and SendViewMessage answer only to it.
constexpr ViewHandle kLiveView = 0x11FE;

}  // namespace

LiveRecords::LiveRecords() {
    setAppServices(this);
    foundFileModel().AddView(kLiveView);
}

// Only the services pointer is reset here; the view added in the constructor stays with the model.
LiveRecords::~LiveRecords() { setAppServices(nullptr); }

bool LiveRecords::ViewExists(ViewHandle view) { return view == kLiveView; }

std::intptr_t LiveRecords::SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                           std::intptr_t) {
    // wParam carries the record's PartId; values below kFirstPartitionIndex are skipped, and so is
    // a record that GetPart cannot find.
    if (view != kLiveView || message != WM_FILEVIEW_PARTADDED || wParam < kFirstPartitionIndex)
        return 0;
    CPartInfo record;
    if (!foundFileModel().GetPart(static_cast<PartId>(wParam), record))
        return 0;
    std::printf("live\t%llu\t%u\t%llu\t%u\t%llu\t%s\n", static_cast<unsigned long long>(scannedChunkCount()),
                record.fileSysType, static_cast<unsigned long long>(record.startLba), record.pickState,
                static_cast<unsigned long long>(countRecordFiles(record)), recordTitle(record).c_str());
    // Flushed per line so that a reader on a pipe sees each record while the scan still runs.
    std::fflush(stdout);
    return 0;
}

std::uint64_t scannedChunkCount() {
    std::vector<std::uint8_t> map;
    ScanChunks().CopyMap(map);
    // Each call takes a fresh copy of the map, so the count is a snapshot, and the 1 ms polling
    // makes that copy again and again.
    return static_cast<std::uint64_t>(std::count(map.begin(), map.end(), std::uint8_t{kChunkScanned}));
}

ChunkLimit::ChunkLimit(std::uint64_t maxChunks) {
    if (maxChunks == 0)
        return;
    // With maxChunks 0 no thread starts and Fired() stays false.
    watcher_ = std::thread([this, maxChunks] {
        // The threads are started after this watch begins: wait for them.
        while (!done_.load() && !ScanThreads().Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!done_.load() && ScanThreads().Running()) {
            if (scannedChunkCount() >= maxChunks) {
                // fired_ is set before Stop is called, so Fired() is already true when the scan
                // threads wind down.
                fired_ = true;
                ScanThreads().Stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

ChunkLimit::~ChunkLimit() {
    // done_ ends both waits, including the first one when the scan never starts, so the join
    // cannot hang there.
    done_ = true;
    if (watcher_.joinable())
        watcher_.join();
}

}  // namespace fsprobe
