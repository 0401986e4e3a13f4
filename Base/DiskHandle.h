// The one road by which the program reads disks, volumes and image files.
// Reads come in 512-byte sectors (LBAs), are bounded by the handle's last
// LBA, split into pieces of 2048 sectors (256 in small-read mode), each piece
// waited for at most 8 seconds, and serialised process-wide by one lock.
// Devices are only ever opened for reading.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "Platform/BlockDevice.h"
#include "Platform/Process.h"

// An open device or image. Copies share the open device; CloseDisk on any of
// them closes it for all, and the device itself goes when the last copy does.
struct CDiskHandle {
    std::shared_ptr<platform::BlockDevice> handle;  // null when closed or not opened
    std::string displayName;  // OpenDisk: the path; OpenPartImage: the record's display name
    std::string path;         // the opened path
    std::uint64_t lastLba = 0;  // highest sector ReadSectors will read
    std::uint64_t size = 0;     // device length in bytes (OpenDisk only)
    // Why the last open of this handle failed: the system's error number
    // (ENOENT, EACCES, EISDIR...); 0 after an open that succeeded.
    int openError = 0;

    bool IsOpen() const { return handle != nullptr; }
};

constexpr std::uint32_t kSectorSize = 512;
// The same as a 64-bit count, for byte offsets and lengths that must not be
// reckoned in 32 bits.
constexpr std::uint64_t kSectorBytes = kSectorSize;
constexpr std::uint64_t kSectorsPerMB = (1u << 20) / kSectorSize;
constexpr std::uint32_t kReadPieceSectors = 2048;
constexpr std::uint32_t kSmallReadPieceSectors = 256;
constexpr std::uint32_t kScanChunkSectors = 16384;
constexpr std::chrono::milliseconds kDefaultReadPieceTimeout{8000};
// The last LBA of an image opened without a known end.
constexpr std::uint64_t kUnknownEndLastLba = 0x0001000000000000ull;

// A stretch of sectors.
struct SectorRange {
    std::uint64_t lba = 0;
    std::uint32_t sectors = 0;
};

// The sectors of a request that the device could not give, in runs of
// ascending LBAs; the buffer holds zeros there.
struct UnreadSectors {
    std::vector<SectorRange> runs;
    std::uint64_t count = 0;

    void add(std::uint64_t lba, std::uint64_t sectors);
    bool contains(std::uint64_t lba) const;
    // How many of `sectors` sectors from `lba` are unread.
    std::uint64_t countIn(std::uint64_t lba, std::uint64_t sectors) const;
    bool empty() const { return count == 0; }
    void clear() {
        runs.clear();
        count = 0;
    }
};

// Why a read failed, numbered as the system errors they stand for.
enum ReadErrorCode : std::uint32_t {
    kReadErrorDeviceGone = 2,      // unplugged, medium removed: worth a retry prompt
    kReadErrorInvalidHandle = 6,   // the handle was closed or never opened
    kReadErrorCrc = 23,            // the device could not read the sector
    kReadErrorEndOfFile = 38,      // past the end of the device or image
    kReadErrorBadBuffer = 87,      // the buffer cannot hold the sectors asked for
    kReadErrorIncomplete = 996,    // the piece was not done within its wait
    kReadErrorIoDevice = 1117,     // any other failure of the device
};

// What one read gave besides its bytes. It travels with the read: reads of
// other threads meanwhile leave it alone.
struct SectorRead {
    // Why the read failed (a ReadErrorCode), 0 when every sector asked for
    // was read. A short read at the end of the data is kReadErrorEndOfFile;
    // when a sector was lost as well, the device's error wins.
    std::uint32_t error = 0;
    // The bytes really read at the buffer's start (those of the device, not
    // the zeros after them): on a short read the bytes up to the end of the
    // data, on a failure those before the first sector lost.
    std::uint64_t realBytes = 0;
    // Every sector lost (past the end of the data none is).
    UnreadSectors unread;

    bool endOfData() const { return error == kReadErrorEndOfFile; }
};

// Process-wide read state; written under the read lock, read without it.
// When set, reads go in pieces of 256 sectors instead of 2048 (removable targets).
extern std::atomic<std::uint32_t> SmallReadMode;
// Requests of 16384 sectors (asked for, or left after clamping at the last
// LBA), and those of them that lost a sector.
extern std::atomic<std::uint32_t> ScanChunkReads;
extern std::atomic<std::uint32_t> ScanChunkReadFails;
// The sectors those requests covered, and those the device could not give:
// one bad sector costs one sector, not its chunk.
extern std::atomic<std::uint64_t> ScanSectorReads;
extern std::atomic<std::uint64_t> ScanSectorReadFails;
// Every other request, and those that lost a sector (not counted when an
// earlier read found every one of its lost sectors lost: told already);
// and the sectors lost.
extern std::atomic<std::uint32_t> OtherReads;
extern std::atomic<std::uint32_t> OtherReadFails;
extern std::atomic<std::uint64_t> OtherSectorReadFails;

// How long one piece is waited for; 8 seconds unless a test shortens it.
std::chrono::milliseconds ReadPieceTimeout();
void SetReadPieceTimeout(std::chrono::milliseconds timeout);

// Opens a device, volume device or file for reading. Sets display name and
// path to `path`, size from GetDiskSize and the last LBA to that of the
// sector holding the last byte (an image file's partial last sector counts).
// False (handle left closed) when it cannot be opened: the handle's
// openError then says why, for the caller to show (OpenErrorText). An empty
// file opens, with size 0.
bool OpenDisk(const std::string& path, CDiskHandle& handle);

// Where a medium ends, and whether it is a block device (a disk) rather
// than an image file.
struct MediumEnd {
    std::uint64_t bytes = 0;
    bool blockDevice = false;
};
// Opens the path to measure its end (OpenDisk's size), then closes it; each
// call measures anew (a parse of an image cut meanwhile must see its new
// end). Nothing when the path cannot be opened.
std::optional<MediumEnd> MeasureMediumEnd(const std::string& path);

// Opens the record's open path for reading: display name from the record,
// last LBA = start LBA + sector count - 1, or 2^48 for a record whose sector
// count is 2^48 (an image without a known end: reads then end at the file's
// end). On failure openError says why.
bool OpenPartImage(const CPartInfo& record, CDiskHandle& handle);

// The system's text for why the handle's last open failed ("No such file
// or directory", "Permission denied", "Is a directory"); empty when it did
// not fail.
std::string OpenErrorText(const CDiskHandle& handle);

// True when running with root's rights would likely let an open that failed
// with `error` succeed: a permission error (EACCES, EPERM) of a program not
// running as root. Root refused is refused by something sudo does not
// change (a container, a security module, a read-only node).
bool RootRightsWouldHelp(int error, bool asRoot = platform::runsAsRoot());

// Reads `count` sectors from `startLba` into the first count * 512 bytes of
// `buffer`; true only when every byte asked for was read. A start past the
// last LBA fails. A request that runs past the last LBA or past the end of
// the device's data is a short read: the bytes up to the end are read, the
// rest is zeros, and the answer is false with error 38 (end of file); it
// does not count as a failed read.
// A piece the device cannot read (a bad sector, an error of the device) is
// read again in smaller pieces, and each of those that fails sector by
// sector, once each and in the order of the disk, so that every sector it
// can still give is in the buffer and only the unreadable ones are zeros;
// the answer is then false with the device's error. A piece not done within
// its wait, a device gone or a closed handle ends the request at that piece
// (the rest is zeros): a device that stops answering costs one wait, not one
// per sector. A count of 0 succeeds.
bool ReadSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                 std::uint32_t count);
// The same, telling in `read` why it failed and what it lost.
bool ReadSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                 std::uint32_t count, SectorRead& read);

// A read ahead of need, of sectors a later read may ask for: as ReadSectors,
// but only a read that succeeds counts (under OtherReads or ScanChunkReads).
// A failure leaves the counters as they were, since the read that needs the
// sectors meets it again and reports it; a read ahead that ran into a bad
// sector nobody asked for reports nothing.
bool ReadSectorsAhead(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                      std::uint32_t count);

// Several stretches of sectors read ahead in one request, one after another
// into `buffer` (whose size is their sum): scattered small files cost the
// device one wait, not one each. As ReadSectorsAhead: a stretch outside the
// handle's range fails the request, and only a request that succeeds counts
// (once, under OtherReads). `goodBytes` gives the bytes of the buffer read
// before a failure, whole pieces in order.
bool ReadRangesAhead(const CDiskHandle& handle, std::span<const SectorRange> ranges, std::span<std::byte> buffer,
                     std::uint64_t& goodBytes);

// Closes the device (for every copy of the handle) and clears the handle's device.
void CloseDisk(CDiskHandle& handle);

// The device's length in bytes, the first of: the block device's length; the
// file's length when not 0; for a mounted volume its file system's total
// bytes; the sector count times 512 when not 0; the end position. 0 when
// nothing answers.
std::uint64_t GetDiskSize(const CDiskHandle& handle);

// Free bytes of the file system that holds `path` (its nearest existing
// folder when the path does not exist yet); 0 when the system cannot tell.
std::uint64_t GetVolumeFreeBytes(const std::string& path);

// "Vendor Product" of a disk on a bus that reports them (SCSI, ATA, USB,
// iSCSI, SAS, SATA, SD, NVMe), trailing blanks removed; false otherwise.
bool GetDiskVendorProduct(const CDiskHandle& handle, std::string& text);

bool IsUsbDisk(const CDiskHandle& handle);
// True when the record is read from a disk whose cable or socket may be
// what fails: a device on the USB bus or a removable disk, as the system
// tells them, or one that cannot be opened any more though its record says
// it is removable. Never for a disk-image file, whatever its record's
// removable flag says (a small image has it, to be read in small pieces).
// What decides the "poor connection" advice after read errors.
bool MayHavePoorContact(const CPartInfo& record);
// True when the disk takes TRIM (discards).
bool IsTrimEnabled(const CDiskHandle& handle);
