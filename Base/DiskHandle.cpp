#include "Base/DiskHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

std::atomic<std::uint32_t> SmallReadMode{0};
std::atomic<std::uint32_t> LastReadError{0};
std::atomic<std::uint32_t> ScanChunkReads{0};
std::atomic<std::uint32_t> ScanChunkReadFails{0};
std::atomic<std::uint32_t> OtherReads{0};
std::atomic<std::uint32_t> OtherReadFails{0};

namespace {

// Serialises every request: one request is served at a time in the process.
// (A device may still be reading ahead of a sequential reader meanwhile,
// into buffers of its own: Platform/BlockDevice.cpp.)
std::mutex readLock;
std::atomic<std::int64_t> pieceTimeoutMs{kDefaultReadPieceTimeout.count()};

std::uint32_t errorCodeFor(const platform::IoStatus& status) {
    using platform::IoFailure;
    switch (status.failure) {
    case IoFailure::None:
        return 0;
    case IoFailure::Gone:
        return kReadErrorDeviceGone;
    case IoFailure::Media:
        return kReadErrorCrc;
    case IoFailure::EndOfData:
        return kReadErrorEndOfFile;
    case IoFailure::Timeout:
        return kReadErrorIncomplete;
    case IoFailure::Closed:
        return kReadErrorInvalidHandle;
    case IoFailure::Other:
        return kReadErrorIoDevice;
    }
    return kReadErrorIoDevice;
}

void zero(std::span<std::byte> bytes) {
    if (!bytes.empty())
        std::memset(bytes.data(), 0, bytes.size());
}

std::string trimTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool openPath(const std::string& path, CDiskHandle& handle) {
    int error = 0;
    handle.handle = platform::BlockDevice::open(path, error);
    handle.openError = handle.handle ? 0 : error;
    return handle.handle != nullptr;
}

}  // namespace

std::chrono::milliseconds ReadPieceTimeout() { return std::chrono::milliseconds(pieceTimeoutMs.load()); }

void SetReadPieceTimeout(std::chrono::milliseconds timeout) { pieceTimeoutMs = timeout.count(); }

bool OpenDisk(const std::string& path, CDiskHandle& handle) {
    if (!openPath(path, handle))
        return false;
    handle.displayName = path;
    handle.path = path;
    handle.size = GetDiskSize(handle);
    // An image file need not end on a sector boundary: its last, partial
    // sector is readable (the bytes past the end read as zeros, in a short
    // read). A device of no bytes keeps last LBA 0 rather than wrapping
    // round to "everything"; its one read ends at the device's end.
    handle.lastLba = handle.size > kSectorSize ? (handle.size - 1) / kSectorSize : 0;
    return true;
}

bool OpenPartImage(const CPartInfo& record, CDiskHandle& handle) {
    if (!openPath(record.openPath, handle))
        return false;
    handle.displayName = record.displayName;
    handle.path = record.openPath;
    if (record.sectorCount == kUnknownSectorCount)
        handle.lastLba = kUnknownEndLastLba;
    else if (record.sectorCount > std::numeric_limits<std::uint64_t>::max() - record.startLba)
        handle.lastLba = std::numeric_limits<std::uint64_t>::max();  // a damaged record: bounded by the device
    else
        handle.lastLba = record.startLba + record.sectorCount - 1;
    return true;
}

std::string OpenErrorText(const CDiskHandle& handle) {
    return handle.openError != 0 ? std::strerror(handle.openError) : std::string();
}

bool RootRightsWouldHelp(int error, bool asRoot) { return (error == EACCES || error == EPERM) && !asRoot; }

namespace {

enum class ReadKind { Needed, Ahead };

bool readSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba, std::uint32_t count,
                 std::uint64_t& realBytes, ReadKind kind);

}  // namespace

bool ReadSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                 std::uint32_t count) {
    std::uint64_t realBytes = 0;
    return readSectors(handle, buffer, startLba, count, realBytes, ReadKind::Needed);
}

bool ReadSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                 std::uint32_t count, std::uint64_t& realBytes) {
    return readSectors(handle, buffer, startLba, count, realBytes, ReadKind::Needed);
}

bool ReadSectorsAhead(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                      std::uint32_t count) {
    std::uint64_t realBytes = 0;
    return readSectors(handle, buffer, startLba, count, realBytes, ReadKind::Ahead);
}

namespace {

bool readSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba, std::uint32_t count,
                 std::uint64_t& realBytes, ReadKind kind) {
    const std::uint64_t pieceSectors = SmallReadMode.load() ? kSmallReadPieceSectors : kReadPieceSectors;
    std::lock_guard lock(readLock);
    realBytes = 0;
    // A read ahead that fails leaves the process-wide state to the read that needs the sectors.
    auto setError = [kind](std::uint32_t code) {
        if (kind == ReadKind::Needed)
            LastReadError = code;
    };

    const std::uint64_t requestBytes = std::uint64_t{count} * kSectorSize;
    if (buffer.size() < requestBytes) {
        zero(buffer);
        setError(kReadErrorBadBuffer);
        return false;
    }
    std::span<std::byte> out = buffer.first(static_cast<std::size_t>(requestBytes));
    if (startLba > handle.lastLba) {
        zero(out);
        setError(kReadErrorEndOfFile);
        return false;
    }
    std::uint64_t sectors = count;
    if (sectors > 0 && sectors - 1 > handle.lastLba - startLba)
        sectors = handle.lastLba - startLba + 1;

    bool ok = true;
    // The read ran into the end of the handle's range or of the data: a short
    // read, not a failure of the device.
    bool atEnd = sectors < count;
    std::uint64_t goodBytes = 0;
    if (sectors > 0) {
        const std::uint64_t bytes = sectors * kSectorSize;
        if (!handle.handle) {
            ok = false;
            setError(kReadErrorInvalidHandle);
        } else if (startLba > (std::numeric_limits<std::uint64_t>::max() - bytes) / kSectorSize) {
            ok = false;  // an offset no device has
            setError(kReadErrorEndOfFile);
        } else {
            auto report = handle.handle->read(out.first(static_cast<std::size_t>(bytes)), startLba * kSectorSize,
                                              static_cast<std::uint32_t>(pieceSectors * kSectorSize),
                                              ReadPieceTimeout());
            goodBytes = report.bytesDone;
            if (report.status.failure == platform::IoFailure::EndOfData)
                atEnd = true;
            else if (!report.status.ok()) {
                ok = false;
                setError(errorCodeFor(report.status));
            }
        }
    }
    if (ok && atEnd) {
        ok = false;
        setError(kReadErrorEndOfFile);
    }
    realBytes = goodBytes;
    // Whatever was not read, the failed piece and what lies past the end, is zeros.
    zero(out.subspan(static_cast<std::size_t>(goodBytes)));

    // A short read at the end is counted as a read but not as a failed one:
    // the device gave every byte it has.
    const bool failed = !ok && !atEnd;
    if (!ok && kind == ReadKind::Ahead)
        return false;
    if (sectors == kScanChunkSectors) {
        ++ScanChunkReads;
        if (failed)
            ++ScanChunkReadFails;
    } else {
        ++OtherReads;
        if (failed)
            ++OtherReadFails;
    }
    return ok;
}

}  // namespace

bool ReadRangesAhead(const CDiskHandle& handle, std::span<const SectorRange> ranges, std::span<std::byte> buffer,
                     std::uint64_t& goodBytes) {
    goodBytes = 0;
    if (!handle.handle)
        return false;
    std::vector<platform::BlockDevice::Extent> extents;
    extents.reserve(ranges.size());
    std::uint64_t total = 0;
    for (const SectorRange& r : ranges) {
        if (r.sectors == 0 || r.lba > handle.lastLba || r.sectors - 1 > handle.lastLba - r.lba ||
            r.lba > std::numeric_limits<std::uint64_t>::max() / kSectorSize - r.sectors)
            return false;
        extents.push_back({r.lba * kSectorSize, std::uint64_t{r.sectors} * kSectorSize});
        total += extents.back().bytes;
    }
    if (total != buffer.size() || total == 0)
        return false;
    const std::uint64_t pieceSectors = SmallReadMode.load() ? kSmallReadPieceSectors : kReadPieceSectors;
    std::lock_guard lock(readLock);
    auto report = handle.handle->readExtents(buffer, extents, static_cast<std::uint32_t>(pieceSectors * kSectorSize),
                                             ReadPieceTimeout());
    goodBytes = report.bytesDone;
    if (!report.status.ok() || report.bytesDone != total)
        return false;
    ++OtherReads;
    return true;
}

void CloseDisk(CDiskHandle& handle) {
    if (handle.handle)
        handle.handle->close();
    handle.handle.reset();
}

std::uint64_t GetDiskSize(const CDiskHandle& handle) {
    using platform::SizeQuery;
    if (!handle.handle)
        return 0;
    auto& device = *handle.handle;
    if (auto v = device.size(SizeQuery::DeviceLength))
        return *v;
    if (auto v = device.size(SizeQuery::FileLength); v && *v != 0)
        return *v;
    if (auto v = device.size(SizeQuery::VolumeTotal))
        return *v;
    if (auto v = device.size(SizeQuery::Geometry); v && *v != 0)
        return *v;
    return device.size(SizeQuery::SeekEnd).value_or(0);
}

std::uint64_t GetVolumeFreeBytes(const std::string& path) { return platform::freeBytesAt(path).value_or(0); }

bool GetDiskVendorProduct(const CDiskHandle& handle, std::string& text) {
    using platform::BusType;
    if (!handle.handle)
        return false;
    auto id = handle.handle->identity();
    if (!id)
        return false;
    constexpr BusType kNamedBuses[] = {BusType::Scsi, BusType::Ata,  BusType::Usb, BusType::Iscsi,
                                       BusType::Sas,  BusType::Sata, BusType::Sd,  BusType::Nvme};
    if (std::find(std::begin(kNamedBuses), std::end(kNamedBuses), id->bus) == std::end(kNamedBuses))
        return false;
    std::string result = trimTrailingBlanks(id->vendor);
    if (!result.empty())
        result += ' ';
    result += id->product;
    text = trimTrailingBlanks(result);
    return true;
}

bool IsUsbDisk(const CDiskHandle& handle) {
    if (!handle.handle)
        return false;
    auto id = handle.handle->identity();
    return id && id->bus == platform::BusType::Usb;
}

bool IsTrimEnabled(const CDiskHandle& handle) {
    if (!handle.handle)
        return false;
    auto id = handle.handle->identity();
    return id && id->discardMaxBytes != 0;
}
