// What a FAT parse reads from: 512-byte sectors of the opened device or image,
// addressed by absolute LBA. A read that fails, wholly or in part, answers
// false and leaves zeros where nothing was read; the parser then treats the
// data as missing. The program reads through its disk handle; tests stand in
// volumes held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"

namespace fat {

class SectorSource {
public:
    virtual ~SectorSource() = default;
    virtual bool readSectors(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count) = 0;
    // The same, listing the sectors that could not be read (zeros in the
    // buffer). A source that cannot tell which lists none.
    virtual bool readListingUnread(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count,
                                   UnreadSectors& unread) {
        unread.clear();
        return readSectors(buffer, lba, count);
    }
    // The path the source reads (becomes a record's open path).
    virtual std::string path() const = 0;
};

// Reads through an open disk handle the caller owns.
class DiskHandleSource : public SectorSource {
public:
    explicit DiskHandleSource(const CDiskHandle& handle) : handle_(handle) {}
    bool readSectors(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count) override;
    bool readListingUnread(std::uint8_t* buffer, std::uint64_t lba, std::uint32_t count,
                           UnreadSectors& unread) override;
    std::string path() const override { return handle_.path; }

private:
    const CDiskHandle& handle_;
};

// Opens a device node or an image file by path (OpenDisk); null when it
// cannot be opened. The device is closed with the source.
std::unique_ptr<SectorSource> OpenSectorFile(const std::string& path);
// Opens the record's device or image (OpenPartImage), bounded by its last sector.
std::unique_ptr<SectorSource> OpenPartSource(const CPartInfo& part);

}  // namespace fat
