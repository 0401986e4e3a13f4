// Where the exFAT parser reads its sectors: the open device or image of the
// volume, or in tests a disk held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"

namespace exfat {

class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Reads `count` 512-byte sectors from device LBA `lba` into `out`
    // (count × 512 bytes). False when any part of the request failed; what
    // was not read is zeros.
    virtual bool readSectors(std::uint64_t lba, std::uint32_t count, std::byte* out) = 0;
    // The same, listing the sectors that could not be read (zeros in `out`).
    // A source that cannot tell which lists none.
    virtual bool readListingUnread(std::uint64_t lba, std::uint32_t count, std::byte* out, UnreadSectors& unread) {
        unread.clear();
        return readSectors(lba, count, out);
    }
    // The path the source was opened from (empty when none).
    virtual std::string path() const { return {}; }
};

// Reads `count` sectors into a buffer of exactly count × 512 bytes (zeros
// where the read failed); false when the read failed.
inline bool readSectorsInto(SectorSource& source, std::uint64_t lba, std::uint32_t count,
                            std::vector<std::byte>& buffer) {
    buffer.assign(std::size_t{count} * 512, std::byte{0});
    return count == 0 || source.readSectors(lba, count, buffer.data());
}

}  // namespace exfat
