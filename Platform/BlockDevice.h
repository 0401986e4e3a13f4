// Raw reading of disks, volumes and image files. Everything is opened
// read-only and, where the file system allows, without the page cache
// (O_DIRECT). Each open device has I/O threads of its own that read into
// aligned buffers of the device; the caller's buffer is filled from those by
// memory copies, and a request that is given up waits for the copies under
// way (never for the device), so a read that is given up after its wait can
// never write into memory the caller has reused. The backend that opens
// paths is replaceable, so tests can stand in slow, failing or vanishing
// devices.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace platform {

enum class IoFailure {
    None,
    Gone,       // the device was unplugged or its medium removed
    Media,      // the device reported an error reading (a bad sector)
    EndOfData,  // the read ran past the end of the device or file
    Timeout,    // the device did not answer within the wait
    Closed,     // the handle was closed
    Other,
};

struct IoStatus {
    IoFailure failure = IoFailure::None;
    int sysError = 0;  // errno, when the system gave one
    bool ok() const { return failure == IoFailure::None; }
};

// What a failed read's errno means. EIO from a device whose sysfs node has
// gone is an unplugged device, not a bad sector.
IoFailure classifyReadError(int error, bool deviceNodePresent);

// The ways of asking a device or file for its length, in the order a caller
// may fall back through them.
enum class SizeQuery {
    DeviceLength,  // the block device's length (BLKGETSIZE64)
    FileLength,    // a regular file's length
    VolumeTotal,   // for a mounted block device: the total bytes of its file system
    Geometry,      // the block device's sector count (BLKGETSIZE) times 512
    SeekEnd,       // the position of the end
};

// The bus a disk sits on, numbered as storage descriptors number them.
enum class BusType : std::uint32_t {
    Unknown = 0,
    Scsi = 1,
    Ata = 3,
    Usb = 7,
    Iscsi = 9,
    Sas = 10,
    Sata = 11,
    Sd = 12,
    Virtual = 14,
    FileBackedVirtual = 15,
    Nvme = 17,
};

// Facts about the disk behind a block device (the whole disk for a partition).
struct DeviceIdentity {
    BusType bus = BusType::Unknown;
    std::string vendor;   // as the device reports it, padding blanks kept
    std::string product;
    bool removable = false;
    std::uint64_t discardMaxBytes = 0;  // 0: the device takes no TRIM
};

struct ReadOutcome {
    std::size_t bytes = 0;  // read before the end of the data or the failure
    IoStatus status;
};

// One opened device or file, read synchronously. readAt is called from one
// thread at a time; size and identity may be asked from others meanwhile.
class BlockFile {
public:
    virtual ~BlockFile() = default;
    // The unit that offsets, lengths and buffer addresses of readAt are multiples of.
    virtual std::uint32_t ioAlignment() const = 0;
    // Reads up to dst.size() bytes at byteOffset; fewer only at the end of the
    // data. May block for as long as the device takes.
    virtual ReadOutcome readAt(std::span<std::byte> dst, std::uint64_t byteOffset) = 0;
    virtual std::optional<std::uint64_t> size(SizeQuery query) = 0;
    // Nothing for a regular file or when the system cannot tell.
    virtual std::optional<DeviceIdentity> identity() = 0;
    // True when readAt may run on several threads at once (at different
    // offsets): the device then has several pieces of a request in flight.
    virtual bool concurrentReads() const { return false; }
};

class BlockBackend {
public:
    virtual ~BlockBackend() = default;
    // Opens `path` read-only; null with `error` (an errno) when it cannot.
    virtual std::unique_ptr<BlockFile> open(const std::string& path, int& error) = 0;
};

// The backend in force: the operating system's unless a test installed another.
BlockBackend& blockBackend();
// Installs `backend` (nullptr restores the system's); the caller keeps it
// alive while it is installed and while devices it opened live.
void setBlockBackend(BlockBackend* backend);

struct PieceReport {
    // Bytes placed at the start of dst: the whole good pieces and, when the
    // data ended inside the next piece (EndOfData), that piece's bytes up to
    // the end of the data.
    std::uint64_t bytesDone = 0;
    IoStatus status;  // why the piece after the whole ones failed; ok when none did
};

// An open device or file with its I/O threads (one, or a few where the file
// takes concurrent reads, so that a fast disk sees more than one request at a
// time). Shared by the copies of a disk handle; close() ends it for all of them.
class BlockDevice {
public:
    explicit BlockDevice(std::unique_ptr<BlockFile> file);
    ~BlockDevice();
    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;

    // Opens through the backend in force; null with `error` when it cannot.
    static std::shared_ptr<BlockDevice> open(const std::string& path, int& error);

    // Reads dst.size() bytes from byteOffset as consecutive pieces of
    // pieceBytes (the last takes the rest), in order, stopping at the first
    // piece that fails or is not done within pieceTimeout. Offsets need no
    // alignment. dst receives only whole good pieces and the bytes before the
    // end of the data, and nothing at all once the call has returned,
    // whatever the device does later. A request of several pieces that
    // starts where the last one ended has the threads read the same length
    // after it into the device's own buffers while the caller is away; the
    // next request takes the pieces it finds there, and a failure met there
    // is reported only by the request that asks for those bytes.
    PieceReport read(std::span<std::byte> dst, std::uint64_t byteOffset, std::uint32_t pieceBytes,
                     std::chrono::milliseconds pieceTimeout);

    // Stretches of the device read one after another into one buffer.
    struct Extent {
        std::uint64_t byteOffset = 0;
        std::uint64_t bytes = 0;
    };
    // As read(), for several stretches at once: dst receives them in order,
    // back to back (dst.size() is the sum of their lengths), each cut into
    // pieces of pieceBytes; the pieces of all of them may be in the device
    // at once where the file takes concurrent reads, so scattered small
    // stretches cost the device's time once, not once each. bytesDone
    // counts the bytes of dst placed, in order.
    PieceReport readExtents(std::span<std::byte> dst, std::span<const Extent> extents, std::uint32_t pieceBytes,
                            std::chrono::milliseconds pieceTimeout);

    // Later reads fail as Closed. The file itself is closed once a read still
    // stuck in the device has come back.
    void close();
    bool closed() const;

    std::optional<std::uint64_t> size(SizeQuery query);
    std::optional<DeviceIdentity> identity();

private:
    struct State;
    static void workerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

// Free bytes that the file system holding `path` (or its nearest existing
// parent folder) offers; nothing when the system cannot tell.
std::optional<std::uint64_t> freeBytesAt(const std::string& path);

// The mount point of block device major:minor, from the mount table; nothing
// when it is not mounted.
std::optional<std::string> mountPointOf(unsigned major, unsigned minor);

}  // namespace platform
