/*
 * Each entry point wraps the program's disk handle in a DiskHandleSource and passes it to the
 * SectorSource overload of the same name, so the volume code reads its sectors one way whatever it
 * reads from. ParseExfatPart also gates on configuration, opens the record's image itself and
 * closes it after the parse.
 */
#include "ParseFileSystem/ParseExfat/ExfatPart.h"

#include "Base/Config.h"
#include "ParseFileSystem/ParseExfat/ExfatDiskSource.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"

namespace exfat {

bool CheckExfatRootDir(std::uint64_t startLba, ByteView bootSector, const CDiskHandle& disk) {
    DiskHandleSource source(disk);
    return CheckExfatRootDir(startLba, bootSector, source);
}

bool MakeExfatPartInfo(CPartInfo& part, ByteView bootSector, const CDiskHandle& disk, std::uint64_t startLba) {
    DiskHandleSource source(disk);
    return MakeExfatPartInfo(part, bootSector, source, startLba);
}

bool MakeExfatLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& templ, const CDiskHandle& disk,
                        std::uint64_t startLba, std::uint64_t regionSectors) {
    DiskHandleSource source(disk);
    return MakeExfatLocalDisk(part, bootSector, templ, source, startLba, regionSectors);
}

bool GetExfatVolumeLabel(CPartInfo& part, const CDiskHandle& disk) {
    DiskHandleSource source(disk);
    return GetExfatVolumeLabel(part, source);
}

bool ParseExfatVolume(const platform::StatusWord& runState, CPartInfo& part, const CDiskHandle& disk) {
    DiskHandleSource source(disk);
    return ParseExfatVolume(runState, part, source);
}

// Returns true whenever the image opened; the bool that ParseExfatPartFrom returns is not passed
// on.
bool ParseExfatPart(CPartInfo& part, const platform::StatusWord& runState) {
    if (GetSoftCfg("ParseFileSys") != "1")
        return false;
    CDiskHandle disk;
    if (!OpenPartImage(part, disk))
        return false;
    DiskHandleSource source(disk);
    ParseExfatPartFrom(part, runState, source);
    // Closed only after ParseExfatPartFrom has run all its steps through `source`.
    CloseDisk(disk);
    return true;
}

}  // namespace exfat
