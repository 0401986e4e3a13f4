// Reads an exFAT volume through the program's disk handle.
#pragma once

#include <span>
#include <utility>

#include "Base/DiskHandle.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"

namespace exfat {

// Adapts a CDiskHandle to SectorSource. Each read fills `out` with `count` 512-byte sectors
// starting at `lba`, so `out` must hold count × 512 bytes. The listing read also moves the sectors
// that ReadSectors reports unread into `unread`. Only a reference to the handle is kept, so the
// handle must outlive the source.
class DiskHandleSource : public SectorSource {
public:
    explicit DiskHandleSource(const CDiskHandle& handle) : handle_(handle) {}
    bool readSectors(std::uint64_t lba, std::uint32_t count, std::byte* out) override {
        return ReadSectors(handle_, std::span<std::byte>(out, std::size_t{count} * 512), lba, count);
    }
    bool readListingUnread(std::uint64_t lba, std::uint32_t count, std::byte* out, UnreadSectors& unread) override {
        SectorRead read;
        const bool ok = ReadSectors(handle_, std::span<std::byte>(out, std::size_t{count} * 512), lba, count, read);
        unread = std::move(read.unread);
        return ok;
    }
    std::string path() const override { return handle_.path; }

private:
    const CDiskHandle& handle_;
};

}  // namespace exfat
