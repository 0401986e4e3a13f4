/*
 * Keeps content payloads under one mutex: entries_ holds the latest payload per start LBA, held_
 * maps each payload's key to it and its LBA so overwritten payloads still resolve, and epoch_
 * rises on each Clear so stores from older requests are turned away.
 */
#include "FileModel/Preview/PreviewCache.h"

PreviewPayloadPtr PreviewCache::Find(std::uint64_t startLba) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(startLba);
    return it == entries_.end() ? nullptr : it->second.payload;
}

PreviewPayloadPtr PreviewCache::FindByKey(const std::uint8_t* key, std::uint64_t startLba) const {
    // A null key never matches and is answered without taking the lock.
    if (!key)
        return nullptr;
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    // A key is an address: one freed by a clear may come back for another
    // file's payload, which the start LBA tells apart.
    if (it == held_.end() || it->second.startLba != startLba)
        return nullptr;
    return it->second.payload;
}

bool PreviewCache::Store(const PreviewRequest& request, std::uint64_t epoch, PreviewPayloadPtr payload) {
    if (!payload)
        return false;
    std::lock_guard lock(mutex_);
    // A request begun before the last Clear carries an older epoch, so its payload is dropped
    // rather than refilling a cleared cache.
    if (epoch != epoch_)
        return false;
    // held_ is written before entries_ because the move below empties payload.
    held_[payload->key()] = Held{request.startLba, payload};
    entries_[request.startLba] = Entry{request.startLba, request.size, request.type, std::move(payload)};
    return true;
}

void PreviewCache::Clear() {
    std::map<std::uint64_t, Entry> entries;
    std::unordered_map<const std::uint8_t*, Held> held;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock and letting the locals die after it runs the payload destructors
        // unlocked.
        entries.swap(entries_);
        held.swap(held_);
        ++epoch_;
    }
    // The payloads go here, outside the lock.
}

std::uint64_t PreviewCache::Epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

std::size_t PreviewCache::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t PreviewCache::HeldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}
