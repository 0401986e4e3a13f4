// Where bytes are really kept: a folder's file system or a scanned device
// as stretches of whole disks and of image files. A folder on a loop device
// is kept in the loop's backing file, so a folder on a volume mounted from
// an image overlaps a scan of that image (or of another loop device over
// it) even though the two are different devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A stretch of one store: a whole-disk block device or a regular file.
struct StoreExtent {
    enum class Kind { Disk, File };
    Kind kind = Kind::Disk;
    std::uint64_t device = 0;  // the disk's device number, or the file's st_dev
    std::uint64_t inode = 0;   // the file's inode; 0 for a disk
    std::uint64_t firstByte = 0;
    std::uint64_t byteCount = 0;
};

// The stretches that hold the file system of `path` (or of its nearest
// existing parent): its disk at the partition's place and, for a loop
// device, the backing file at the loop's offset; for a device-mapper or
// RAID disk also the whole of each device below it (LVM, an opened
// encrypted disk); for a file system mounted straight from a device or file
// path, that path's stretches. Empty when
// nothing block-backed holds it (tmpfs, a network file system).
std::vector<StoreExtent> folderExtents(const std::string& path);

// The stretches of `openPath` (a block device or an image file) from
// `firstByte`, `byteCount` bytes long (0: to the end).
std::vector<StoreExtent> sourceExtents(const std::string& openPath, std::uint64_t firstByte, std::uint64_t byteCount);

// True when some stretch of `a` shares a byte with one of `b` of the same store.
bool extentsOverlap(const std::vector<StoreExtent>& a, const std::vector<StoreExtent>& b);

}  // namespace platform
