#include "Base/DiskHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "Base/LostSectors.h"

std::atomic<std::uint32_t> SmallReadMode{0};
std::atomic<std::uint32_t> ScanChunkReads{0};
std::atomic<std::uint32_t> ScanChunkReadFails{0};
std::atomic<std::uint64_t> ScanSectorReads{0};
std::atomic<std::uint64_t> ScanSectorReadFails{0};
std::atomic<std::uint32_t> OtherReads{0};
std::atomic<std::uint32_t> OtherReadFails{0};
std::atomic<std::uint64_t> OtherSectorReadFails{0};

namespace {

// Serialises every request: one request is served at a time in the process.
// (A device may still be reading ahead of a sequential reader meanwhile,
// into buffers of its own: Platform/BlockDevice.cpp.)
std::mutex readLock;
std::atomic<std::int64_t> pieceTimeoutMs{kDefaultReadPieceTimeout.count()};
// A piece that failed is read again in pieces of this share of it, and
// those that fail sector by sector: few reads for the good sectors around
// a bad one, and each bad sector asked of the device three times at most.
constexpr std::uint64_t kSpareSplit = 32;

// Failures worth reading around: the device answered, but not for every
// sector. A time-out, a device gone or a closed handle are not: asking the
// device again sector by sector would cost a wait each.
bool spareable(const platform::IoStatus& status) {
    return status.failure == platform::IoFailure::Media || status.failure == platform::IoFailure::Other;
}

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

void UnreadSectors::add(std::uint64_t lba, std::uint64_t sectors) {
    if (sectors == 0)
        return;
    count += sectors;
    if (!runs.empty() && runs.back().lba + runs.back().sectors == lba &&
        runs.back().sectors + sectors <= std::numeric_limits<std::uint32_t>::max()) {
        runs.back().sectors += static_cast<std::uint32_t>(sectors);
        return;
    }
    while (sectors > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, std::numeric_limits<std::uint32_t>::max()));
        runs.push_back({lba, n});
        lba += n;
        sectors -= n;
    }
}

bool UnreadSectors::contains(std::uint64_t lba) const { return countIn(lba, 1) != 0; }

std::uint64_t UnreadSectors::countIn(std::uint64_t lba, std::uint64_t sectors) const {
    std::uint64_t n = 0;
    const std::uint64_t end = lba + sectors;
    for (const SectorRange& r : runs) {
        const std::uint64_t from = std::max(r.lba, lba);
        const std::uint64_t to = std::min(r.lba + r.sectors, end);
        if (to > from)
            n += to - from;
    }
    return n;
}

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

std::optional<MediumEnd> MeasureMediumEnd(const std::string& path) {
    CDiskHandle disk;
    if (!OpenDisk(path, disk))
        return std::nullopt;
    const MediumEnd end{disk.size, disk.handle->size(platform::SizeQuery::DeviceLength).has_value()};
    CloseDisk(disk);
    return end;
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
                 SectorRead& read, ReadKind kind);

}  // namespace

bool ReadSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                 std::uint32_t count) {
    SectorRead read;
    return readSectors(handle, buffer, startLba, count, read, ReadKind::Needed);
}

bool ReadSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                 std::uint32_t count, SectorRead& read) {
    return readSectors(handle, buffer, startLba, count, read, ReadKind::Needed);
}

bool ReadSectorsAhead(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba,
                      std::uint32_t count) {
    SectorRead read;
    return readSectors(handle, buffer, startLba, count, read, ReadKind::Ahead);
}

namespace {

// One request's reads from the device: the whole stretch in pieces first,
// then, around a piece that failed, smaller pieces and single sectors.
class SparingRead {
public:
    SparingRead(platform::BlockDevice& device, std::span<std::byte> out, std::uint64_t startLba,
                std::uint64_t pieceSectors, bool spare, UnreadSectors& unread)
        : device_(device), out_(out), startLba_(startLba), pieceSectors_(pieceSectors), spare_(spare),
          unread_(unread), dataEnd_(out.size()) {}

    // Reads every sector of `out` that the device gives.
    void run() {
        const std::uint64_t sectors = out_.size() / kSectorBytes;
        std::uint64_t at = 0;
        while (at < sectors && !ended_) {
            const platform::PieceReport r = read(at, sectors - at, pieceSectors_);
            if (r.status.ok())
                break;
            if (r.status.failure == platform::IoFailure::EndOfData) {
                reachEnd(at, r);
                break;
            }
            // Whole pieces were read before the one that failed.
            const std::uint64_t failed = at + r.bytesDone / kSectorBytes;
            const std::uint64_t length = std::min(pieceSectors_, sectors - failed);
            if (!spare_ || !spareable(r.status)) {
                lose(failed, sectors - failed, r.status);
                break;
            }
            readAround(failed, length, std::max<std::uint64_t>(pieceSectors_ / kSpareSplit, 1));
            at = failed + length;
        }
        if (ended_ && !atEnd_)
            lose(stoppedAt_, sectors - stoppedAt_, failure_);
    }

    bool atEnd() const { return atEnd_; }
    // Bytes before the first sector lost or the end of the data.
    std::uint64_t prefixBytes() const { return clean_ ? dataEnd_ : prefix_; }
    // The sectors the device answered it could not read, each asked alone:
    // not those a time-out, a device gone or a read ahead left unread.
    const UnreadSectors& refused() const { return refused_; }
    // The last failure met, ok when none.
    const platform::IoStatus& failure() const { return failure_; }

private:
    platform::PieceReport read(std::uint64_t at, std::uint64_t sectors, std::uint64_t piece) {
        return device_.read(out_.subspan(static_cast<std::size_t>(at * kSectorBytes),
                                         static_cast<std::size_t>(sectors * kSectorBytes)),
                            (startLba_ + at) * kSectorBytes, static_cast<std::uint32_t>(piece * kSectorBytes),
                            ReadPieceTimeout());
    }

    // `length` sectors from `at`, of a piece that failed: in pieces of
    // `size`, each that fails again sector by sector.
    void readAround(std::uint64_t at, std::uint64_t length, std::uint64_t size) {
        for (std::uint64_t s = at; s < at + length && !ended_; s += size) {
            const std::uint64_t n = std::min(size, at + length - s);
            const platform::PieceReport r = read(s, n, n);
            if (r.status.ok())
                continue;
            if (r.status.failure == platform::IoFailure::EndOfData) {
                reachEnd(s, r);
                return;
            }
            if (!spareable(r.status)) {
                stop(s, r.status);
                return;
            }
            if (n == 1) {
                lose(s, 1, r.status);
                refused_.add(startLba_ + s, 1);
            }
            else
                readAround(s, n, 1);
        }
    }

    void reachEnd(std::uint64_t at, const platform::PieceReport& r) {
        atEnd_ = true;
        ended_ = true;
        dataEnd_ = at * kSectorBytes + r.bytesDone;
        zero(out_.subspan(static_cast<std::size_t>(dataEnd_)));
    }

    void stop(std::uint64_t at, const platform::IoStatus& status) {
        ended_ = true;
        stoppedAt_ = at;
        failure_ = status;
    }

    void lose(std::uint64_t at, std::uint64_t sectors, const platform::IoStatus& status) {
        if (sectors == 0)
            return;
        if (clean_) {
            clean_ = false;
            prefix_ = at * kSectorBytes;
        }
        failure_ = status;
        unread_.add(startLba_ + at, sectors);
        zero(out_.subspan(static_cast<std::size_t>(at * kSectorBytes), static_cast<std::size_t>(sectors * kSectorBytes)));
    }

    platform::BlockDevice& device_;
    std::span<std::byte> out_;
    std::uint64_t startLba_;
    std::uint64_t pieceSectors_;
    bool spare_;
    UnreadSectors& unread_;
    UnreadSectors refused_;
    bool clean_ = true;
    bool ended_ = false;
    bool atEnd_ = false;
    std::uint64_t prefix_ = 0;
    std::uint64_t dataEnd_ = 0;
    std::uint64_t stoppedAt_ = 0;
    platform::IoStatus failure_;
};

bool readSectors(const CDiskHandle& handle, std::span<std::byte> buffer, std::uint64_t startLba, std::uint32_t count,
                 SectorRead& read, ReadKind kind) {
    const std::uint64_t pieceSectors = SmallReadMode.load() ? kSmallReadPieceSectors : kReadPieceSectors;
    std::lock_guard lock(readLock);
    read.error = 0;
    read.realBytes = 0;
    UnreadSectors& unread = read.unread;
    unread.clear();
    auto setError = [&read](std::uint32_t code) { read.error = code; };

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
    // Every sector the read lost was found lost by an earlier read (the
    // scan's, a parse's): told already, it is no new read error.
    bool repeated = false;
    std::uint64_t goodBytes = 0;
    if (sectors > 0) {
        const std::uint64_t bytes = sectors * kSectorSize;
        if (!handle.handle) {
            ok = false;
            setError(kReadErrorInvalidHandle);
            unread.add(startLba, sectors);
            zero(out);
        } else if (startLba > (std::numeric_limits<std::uint64_t>::max() - bytes) / kSectorSize) {
            ok = false;  // an offset no device has
            setError(kReadErrorEndOfFile);
            unread.add(startLba, sectors);
            zero(out);
        } else {
            SparingRead reading(*handle.handle, out.first(static_cast<std::size_t>(bytes)), startLba, pieceSectors,
                                kind == ReadKind::Needed, unread);
            reading.run();
            // Kept for the views, which mark the files over such sectors
            // before anything reads them again.
            if (!reading.refused().empty())
                repeated = !NoteLostSectors(handle.path, reading.refused().runs) &&
                           reading.refused().count == unread.count;
            goodBytes = reading.prefixBytes();
            if (reading.atEnd())
                atEnd = true;
            if (!reading.failure().ok()) {
                ok = false;
                setError(errorCodeFor(reading.failure()));
            }
        }
    }
    if (ok && atEnd) {
        ok = false;
        setError(kReadErrorEndOfFile);
    }
    if (ok)
        goodBytes = sectors * kSectorBytes;
    read.realBytes = goodBytes;
    // What lies past the end of the handle's range is zeros.
    zero(out.subspan(static_cast<std::size_t>(sectors * kSectorBytes)));

    // A short read at the end is counted as a read but not as a failed one:
    // the device gave every byte it has.
    const bool failed = !unread.empty();
    if (failed && kind == ReadKind::Ahead)
        return false;
    // A chunk is a chunk by the size asked for: the last, short chunk of a
    // device counts with the others.
    if (count == kScanChunkSectors || sectors == kScanChunkSectors) {
        ++ScanChunkReads;
        ScanSectorReads += sectors;
        if (failed) {
            ++ScanChunkReadFails;
            ScanSectorReadFails += unread.count;
        }
    } else {
        ++OtherReads;
        if (failed && !repeated) {
            ++OtherReadFails;
            OtherSectorReadFails += unread.count;
        }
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

bool MayHavePoorContact(const CPartInfo& record) {
    if (record.openPath.empty())
        return record.removable != 0;
    int error = 0;
    if (std::unique_ptr<platform::BlockFile> file = platform::blockBackend().open(record.openPath, error)) {
        const std::optional<platform::DeviceIdentity> id = file->identity();
        return id && (id->bus == platform::BusType::Usb || id->removable);
    }
    struct stat st {};
    if (::stat(record.openPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return false;
    return record.removable != 0;  // unplugged
}

bool IsTrimEnabled(const CDiskHandle& handle) {
    if (!handle.handle)
        return false;
    auto id = handle.handle->identity();
    return id && id->discardMaxBytes != 0;
}
