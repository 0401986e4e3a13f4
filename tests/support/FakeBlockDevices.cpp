/*
 * Fakes the platform block-device layer in memory for tests. FakeBlockBackend installs itself as
 * the backend and maps paths to shared FakeDisk objects. Its open hands out a FakeBlockFile that
 * forwards each call to its disk. FakeDisk keeps all scripted state behind one mutex and one
 * condition variable, which is notified on every request, every completion and every release, so
 * hold/release and both wait functions share it. LbaStampedImage writes sector images whose
 * contents StampedLba can check later.
 */
#include "tests/support/FakeBlockDevices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "Base/Bytes.h"

namespace testing_support {
namespace {

// Applied to the second copy of each stamp, so a zero-filled sector never passes StampedLba: 0 xor
// this mask is not 0. Both functions must use the same value.
constexpr std::uint64_t kStampXor = 0xA5A5A5A5A5A5A5A5ull;

// Holds a shared_ptr, so an open file keeps its disk alive even after the backend drops or
// replaces the map entry.
class FakeBlockFile final : public platform::BlockFile {
public:
    explicit FakeBlockFile(std::shared_ptr<FakeDisk> disk) : disk_(std::move(disk)) {}
    std::uint32_t ioAlignment() const override { return disk_->alignment(); }
    platform::ReadOutcome readAt(std::span<std::byte> dst, std::uint64_t byteOffset) override {
        return disk_->readAt(dst, byteOffset);
    }
    // Only the device length is answered; every other query reports nothing.
    std::optional<std::uint64_t> size(platform::SizeQuery query) override {
        if (query == platform::SizeQuery::DeviceLength)
            return disk_->size();
        return std::nullopt;
    }
    std::optional<platform::DeviceIdentity> identity() override { return disk_->identity(); }
    bool concurrentReads() const override { return disk_->concurrentReads(); }

private:
    std::shared_ptr<FakeDisk> disk_;
};

}  // namespace

void FakeDisk::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeDisk::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
}

void FakeDisk::failAt(std::uint64_t byteOffset, platform::IoFailure failure, int sysError) {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(byteOffset, failure, sysError);
}

void FakeDisk::vanish() {
    std::lock_guard lock(mutex_);
    gone_ = true;
}

void FakeDisk::setConcurrentReads(bool on) {
    std::lock_guard lock(mutex_);
    concurrent_ = on;
}

bool FakeDisk::concurrentReads() {
    std::lock_guard lock(mutex_);
    return concurrent_;
}

void FakeDisk::setIdentity(platform::DeviceIdentity identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

std::optional<platform::DeviceIdentity> FakeDisk::identity() {
    std::lock_guard lock(mutex_);
    return identity_;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> FakeDisk::reads() {
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeDisk::completedReads() {
    std::lock_guard lock(mutex_);
    return completed_;
}

// Counts requests, held ones included, because readAt appends to reads_ before it waits on held_.
// False when the timeout passes first.
bool FakeDisk::waitForReads(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return reads_.size() >= count; });
}

bool FakeDisk::waitForCompletedReads(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return completed_ >= count; });
}

platform::ReadOutcome FakeDisk::readAt(std::span<std::byte> dst, std::uint64_t byteOffset) {
    std::unique_lock lock(mutex_);
    // The request is logged and waiters are woken before the hold wait, so a test can see a held
    // read arrive.
    reads_.emplace_back(byteOffset, dst.size());
    cv_.notify_all();
    // wait releases the mutex, so release() and other readers can go on; release wakes every held
    // read at once.
    cv_.wait(lock, [&] { return !held_; });
    platform::ReadOutcome out;
    // Offset, length and buffer address must all be multiples of the alignment. With 512, a read
    // of 4096 at 1024 passes, but one at offset 100 fails with EINVAL.
    if (byteOffset % alignment_ || dst.size() % alignment_ ||
        reinterpret_cast<std::uintptr_t>(dst.data()) % alignment_) {
        out.status = {platform::IoFailure::Other, EINVAL};
    } else if (gone_) {
        out.status = {platform::IoFailure::Gone, ENODEV};
    } else {
        // A failure hits when its byte lies in [byteOffset, byteOffset + size). A read of 512 at
        // 4096 hits one at 4200 (4200 - 4096 = 104 < 512) but not one at 4608. When several match,
        // the last one scripted wins.
        for (const auto& [at, failure, err] : failures_)
            if (at >= byteOffset && at - byteOffset < dst.size())
                out.status = {failure, err};
        // A read wholly past the end succeeds with 0 bytes. One that runs over the end copies only
        // what exists: a 1536-byte image read for 1024 at 1024 gives 512. The rest of the buffer
        // is left as it was.
        if (out.status.ok() && byteOffset < bytes_.size()) {
            out.bytes = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), bytes_.size() - byteOffset));
            std::memcpy(dst.data(), bytes_.data() + byteOffset, out.bytes);
        }
    }
    // Counted for every outcome, failures and alignment errors included.
    ++completed_;
    cv_.notify_all();
    return out;
}

FakeBlockBackend::FakeBlockBackend() { platform::setBlockBackend(this); }
FakeBlockBackend::~FakeBlockBackend() { platform::setBlockBackend(nullptr); }

// A path already added is replaced. Files opened before keep the old disk.
std::shared_ptr<FakeDisk> FakeBlockBackend::add(const std::string& path, std::vector<std::byte> bytes,
                                                std::uint32_t alignment) {
    auto disk = std::make_shared<FakeDisk>(std::move(bytes), alignment);
    std::lock_guard lock(mutex_);
    disks_[path] = disk;
    return disk;
}

// error is written only when the path is unknown (ENOENT); a success leaves it untouched.
std::unique_ptr<platform::BlockFile> FakeBlockBackend::open(const std::string& path, int& error) {
    std::lock_guard lock(mutex_);
    auto it = disks_.find(path);
    if (it == disks_.end()) {
        error = ENOENT;
        return nullptr;
    }
    return std::make_unique<FakeBlockFile>(it->second);
}

// Sector 3, for example, spans bytes 1536..2047: its LBA goes at 1536 and the xored copy at 2040.
std::vector<std::byte> LbaStampedImage(std::uint64_t sectors) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(sectors * 512));
    MutableByteView view(bytes);
    for (std::uint64_t lba = 0; lba < sectors; ++lba) {
        writeLe<std::uint64_t>(view, static_cast<std::size_t>(lba * 512), lba);
        writeLe<std::uint64_t>(view, static_cast<std::size_t>(lba * 512 + 504), lba ^ kStampXor);
    }
    return bytes;
}

// Gives nothing when either read yields nothing or the two copies disagree.
std::optional<std::uint64_t> StampedLba(std::span<const std::byte> bytes, std::size_t offset) {
    auto first = readLe<std::uint64_t>(bytes, offset);
    auto last = readLe<std::uint64_t>(bytes, offset + 504);
    if (!first || !last || (*first ^ kStampXor) != *last)
        return std::nullopt;
    return *first;
}

}  // namespace testing_support
