/*
 * Gives SectorSource its disk-backed forms. DiskHandleSource turns a sector count into a byte span
 * of count times kSectorSize and reads through ReadSectors on a handle it borrows. The two open
 * functions build a source that holds its own handle, open a path or a record into it, and return
 * it only when that open succeeded. The owning source reads by wrapping its handle in a temporary
 * DiskHandleSource for each call, and it closes the handle when destroyed.
 */
#include "ParseFileSystem/ParseFat/SectorSource.h"

#include <cstddef>
#include <span>
#include <utility>

namespace fat {
namespace {

// A source that owns its handle and closes it at the end.
class OwnedHandleSource : public SectorSource {
public:
    ~OwnedHandleSource() override { CloseDisk(handle_); }
    bool readSectors(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count) override {
        return DiskHandleSource(handle_).readSectors(buffer, lba, count);
    }
    bool readListingUnread(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count,
                           UnreadSectors& unread) override {
        return DiskHandleSource(handle_).readListingUnread(buffer, lba, count, unread);
    }
    std::string path() const override { return handle_.path; }
    CDiskHandle handle_;
};

}  // namespace

bool DiskHandleSource::readSectors(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count) {
    auto bytes = std::span<std::byte>(reinterpret_cast<std::byte*>(buffer), std::size_t{count} * kSectorSize);
    return ReadSectors(handle_, bytes, lba, count);
}

bool DiskHandleSource::readListingUnread(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count,
                                         UnreadSectors& unread) {
    auto bytes = std::span<std::byte>(reinterpret_cast<std::byte*>(buffer), std::size_t{count} * kSectorSize);
    SectorRead read;
    const bool ok = ReadSectors(handle_, bytes, lba, count, read);
    // The unread list is moved out whatever `ok` says, so a failed read still reports which
    // sectors were left as zeros.
    unread = std::move(read.unread);
    return ok;
}

std::unique_ptr<SectorSource> OpenSectorFile(const std::string& path) {
    auto source = std::make_unique<OwnedHandleSource>();
    if (!OpenDisk(path, source->handle_))
        return nullptr;
    return source;
}

std::unique_ptr<SectorSource> OpenPartSource(const CPartInfo& part) {
    auto source = std::make_unique<OwnedHandleSource>();
    if (!OpenPartImage(part, source->handle_))
        return nullptr;
    return source;
}

}  // namespace fat
