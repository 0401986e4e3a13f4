// The cache of content payloads, by the file's start LBA. The cache and
// every node that was handed a payload share it: a node keeps only the
// payload's key, which the cache resolves while it still holds the payload
// (entries overwritten under the same start LBA included) until the cache
// is cleared; a view that draws a payload holds its own reference, so a
// clear never frees a payload under it. A node whose key no longer resolves
// is simply checked again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "FileModel/Preview/PreviewPayload.h"

class PreviewCache {
public:
    // The payload stored under the start LBA, or null.
    PreviewPayloadPtr Find(std::uint64_t startLba) const;
    // The payload a node's key names, when the cache still holds it and it
    // was made for a file at this start LBA; null otherwise.
    PreviewPayloadPtr FindByKey(const std::uint8_t* key, std::uint64_t startLba) const;
    // Stores the payload under the request's start LBA, inserting or
    // overwriting. False, nothing stored, when the cache was cleared since
    // `epoch` (the request is older than the clear).
    bool Store(const PreviewRequest& request, std::uint64_t epoch, PreviewPayloadPtr payload);
    // Drops every payload (what a view still holds lives on with it) and
    // starts a new epoch.
    void Clear();
    std::uint64_t Epoch() const;

    std::size_t Count() const;      // entries by start LBA
    std::size_t HeldCount() const;  // payloads held, overwritten ones included

private:
    struct Entry {
        std::uint64_t startLba = 0;
        std::uint64_t size = 0;
        std::uint32_t type = 0;
        PreviewPayloadPtr payload;
    };
    struct Held {
        std::uint64_t startLba = 0;
        PreviewPayloadPtr payload;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::unordered_map<const std::uint8_t*, Held> held_;
    std::uint64_t epoch_ = 1;
};
