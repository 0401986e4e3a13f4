/*
 * Provides the fallback volume probe and the switch between it and an installed one. volumeProbe()
 * loads the installed pointer atomically on each call and otherwise returns a PlainProbe that
 * knows no file system. The fallback reads only the sector asked for, builds records from the
 * template and the range, and reports free space as unknown. setVolumeProbe only stores the
 * pointer, so the installed object must outlive its use.
 */
#include "Base/VolumeProbe.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

class PlainProbe final : public IVolumeProbe {
public:
    FileSysType BootSectorType(ByteView) override { return kFsNone; }

    bool ReadBootSector(const CDiskHandle& disk, std::uint64_t lba, std::uint64_t,
                        std::span<std::byte, kSectorSize> sector, std::uint64_t& from) override {
        // No backup boot sector is tried, so from is always the requested LBA and the sector count
        // is ignored.
        from = lba;
        std::fill(sector.begin(), sector.end(), std::byte{0});
        return ReadSectors(disk, sector, lba, 1);
    }

    bool MakePartInfoFromBootSector(CPartInfo& out, const CPartInfo& templ, const CDiskHandle& disk,
                                    std::uint64_t lba, std::uint64_t sectorCount, std::uint64_t minSectors) override {
        // A zero count is refused even when minSectors is 0.
        if (sectorCount < minSectors || sectorCount == 0)
            return false;
        std::array<std::byte, kSectorSize> sector{};
        bool read = ReadSectors(disk, sector, lba, 1);
        out = templ;
        out.startLba = lba;
        out.sectorCount = sectorCount;
        // The 55 AA signature at offsets 510 and 511 makes a partition; anything else makes a
        // region, and that includes a failed read of the zero-initialised sector.
        out.deviceKind = read && sector[510] == std::byte{0x55} && sector[511] == std::byte{0xAA} ? kDevPartition
                                                                                                   : kDevRegion;
        // A partition of a file system not known here tells no free space.
        out.freeSectors = out.deviceKind == kDevPartition ? kFreeSectorsUnknown : 0;
        return true;
    }

    // Knows no file system's count, so no table entry can be measured by this probe.
    std::uint64_t VolumeSectors(ByteView) override { return 0; }

    void ReadVolumeLabel(const CDiskHandle&, CPartInfo&) override {}

    void ReadFreeSpace(const CDiskHandle&, CPartInfo& part) override { part.freeSectors = kFreeSectorsUnknown; }

    bool DetectVolumeFsType(const CDiskHandle&, CPartInfo&, FileSysType& type) override {
        type = kFsNone;
        return false;
    }
};

PlainProbe plainProbe;
std::atomic<IVolumeProbe*> installed{nullptr};

}  // namespace

IVolumeProbe& volumeProbe() {
    IVolumeProbe* p = installed.load();
    return p ? *p : plainProbe;
}

void setVolumeProbe(IVolumeProbe* probe) { installed.store(probe); }
