// In-memory devices for the reading layer: a backend that opens named fake
// disks instead of paths, each scriptable to be slow (reads held until
// released), to fail at an offset, or to vanish. Also the sector-stamped
// images the reading tests check against.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/BlockDevice.h"

namespace testing_support {

class FakeDisk {
public:
    FakeDisk(std::vector<std::byte> bytes, std::uint32_t alignment) : bytes_(std::move(bytes)), alignment_(alignment) {}

    std::uint32_t alignment() const { return alignment_; }
    std::uint64_t size() const { return bytes_.size(); }

    // Reads wait until release(); a held read that comes back later still
    // fills the buffer it was given.
    void hold();
    void release();
    // Every read that touches this byte fails.
    void failAt(std::uint64_t byteOffset, platform::IoFailure failure, int sysError);
    // Every read from now on fails as an unplugged device does.
    void vanish();
    void setIdentity(platform::DeviceIdentity identity);
    // Lets the device take several reads at once, as the system's files do.
    void setConcurrentReads(bool on);
    bool concurrentReads();

    // (offset, length) of every read asked of the device, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads();
    // Reads that came back, held ones included.
    int completedReads();
    // Waits until `count` reads were asked (held ones included).
    bool waitForReads(std::size_t count, std::chrono::milliseconds timeout);
    bool waitForCompletedReads(int count, std::chrono::milliseconds timeout);

    platform::ReadOutcome readAt(std::span<std::byte> dst, std::uint64_t byteOffset);
    std::optional<platform::DeviceIdentity> identity();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::byte> bytes_;
    std::uint32_t alignment_;
    bool held_ = false;
    bool gone_ = false;
    bool concurrent_ = false;
    std::vector<std::tuple<std::uint64_t, platform::IoFailure, int>> failures_;
    std::optional<platform::DeviceIdentity> identity_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads_;
    int completed_ = 0;
};

// Installs itself as the block backend; restores the system's on destruction.
class FakeBlockBackend : public platform::BlockBackend {
public:
    FakeBlockBackend();
    ~FakeBlockBackend() override;

    // A fake disk opened by `path`; reads must be multiples of `alignment`.
    std::shared_ptr<FakeDisk> add(const std::string& path, std::vector<std::byte> bytes,
                                  std::uint32_t alignment = 512);

    std::unique_ptr<platform::BlockFile> open(const std::string& path, int& error) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeDisk>> disks_;
};

// `sectors` 512-byte sectors, each holding its own LBA (u64 little-endian)
// in its first 8 bytes and again, xor 0xA5A5..., in its last 8.
std::vector<std::byte> LbaStampedImage(std::uint64_t sectors);
// The LBA stamped in the sector at `offset` of `bytes`, checking both copies;
// nothing when the sector holds no stamp (zeros or damage).
std::optional<std::uint64_t> StampedLba(std::span<const std::byte> bytes, std::size_t offset);

}  // namespace testing_support
