// The disks and volumes the user can pick: the whole-disk block devices of
// the system, the volumes (the partitions, or disks without partitions,
// that hold NTFS, FAT or exFAT, mounted or not; a mount point stands for a
// drive letter), and the partitions and uncovered regions outside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

// Raised once the device lists are built (read by the unattended queue).
extern std::atomic<bool> DeviceInfoReady;

// FileSysType of a file-system name: "NTFS", "FAT", "FAT32", "exFAT"
// (exact); kFsNone for every other name.
FileSysType FileSysTypeFromName(const std::string& name);

// The program's name of what a volume holds: "NTFS", "FAT", "FAT32" or
// "exFAT" by its boot sector, else the mount's type.
std::string VolumeFsName(FileSysType type, const std::string& mountType);

// "LABEL (MOUNTPOINT FSNAME)"; the label only when it has 1 to 31 characters.
// A volume that is not mounted: "LABEL (DEVICE FSNAME)", or "DEVICE (FSNAME)"
// without a label; a partition of a table: "LABEL (FSNAME)".
std::string GetPartCaption(const CPartInfo& part);

// The mount that shows `path` (links resolved): the one with the longest
// mount point above it, the later of equal ones. `mountRoot` is the folder
// of its file system shown there: "/" but for a bind mount of a folder or
// a subvolume. False when the path does not exist or no mount holds it.
bool FindMountOfPath(const std::string& path, std::string& mountPoint, std::string& mountRoot);

// A disk of the system that could not be opened, and the system's reason
// (an errno value).
struct DiskOpenFailure {
    std::string path;
    int error = 0;
};

// The physical disks: whole-disk block devices, sorted by name, with the
// device-mapper disks and the loop devices a file is attached to (named
// after their map and their file); ram and zram disks only when
// "ListVirtualDisks" is "1". A loop device over a slice of a file that
// another loop device shows whole is a partition of that disk (containers
// make no partition nodes), not a disk. A disk that cannot be opened is
// left out and, but for a drive without its medium, added to `failures`.
bool EnumPhysicalDisks(std::vector<CPartInfo>& disks, std::vector<DiskOpenFailure>* failures = nullptr);

// One record per mounted block device on a listed disk, then one per
// unmounted partition (or disk without partitions) that holds a known file
// system, stopping early when the status word becomes 2.
void EnumVolumes(platform::StatusWord& status, const std::vector<CPartInfo>& disks, std::vector<CPartInfo>& volumes);

// Regions of the disk longer than 102400 sectors that no listed volume covers.
std::vector<CPartInfo> FindUnmountedRegions(const CPartInfo& disk, const std::vector<CPartInfo>& parts);

// Appends, per disk, the partitions and regions outside the mounted volumes.
void AddUnmountedPartitions(std::vector<CPartInfo>& parts, const std::vector<CPartInfo>& disks);

// Builds both lists and stores them (status 3; 2 when there is no disk).
void GetAllPartInfo(platform::StatusWord& status);
// The worker of RefreshDeviceList, traced as one.
void GetAllPartInfoThread(platform::StatusWord& status);

// Rebuilds the lists under the progress dialog and returns once the worker
// has ended; then fills `out` by BuildDeviceList. True when anything is listed.
bool RefreshDeviceList(std::vector<CPartInfo>& out, std::uint32_t mode);

// Marks the records the mode shows, then copies the partitions, then the
// disks into `out`. Returns the number of disks.
std::uint32_t BuildDeviceList(std::uint32_t mode, std::vector<CPartInfo>& out);

// The disks the last GetAllPartInfo could not open, in its order.
std::vector<DiskOpenFailure> GetDiskOpenFailures();

bool GetPartList(std::vector<CPartInfo>& out);
bool GetDiskList(std::vector<CPartInfo>& out);

// The listed disk that is the device at `path`: the same block device (by
// its device number, whatever the node's name) or the same file. False when
// no listed disk is.
bool FindListedDisk(const std::string& path, CPartInfo& disk);

// The mounted volumes of the current scan target: a listed volume by its
// mount point; for a disk, partition or region those of the listed disk it
// lies on (found by its device when it has an open path, so that a target
// that is no listed disk gets none) that start inside the range.
bool FindCurrentVolumes(std::vector<CPartInfo>& out, std::uint32_t diskNumber, std::uint64_t rangeStart,
                        std::uint64_t rangeLength);
