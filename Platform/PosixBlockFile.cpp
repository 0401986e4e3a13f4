// The operating system's backend: devices and files opened read-only with
// O_DIRECT (buffered where the file system refuses it), lengths from the
// block-device ioctls, and disk facts from sysfs.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Platform/BlockDevice.h"
#include "Platform/SysPaths.h"

namespace platform {
namespace {

constexpr std::uint32_t kFileAlignment = 4096;  // safe for the logical block of any disk below a file
constexpr std::uint32_t kSectorAlignment = 512;
constexpr long kFuseMagic = 0x65735546;
constexpr std::size_t kMaxIdentityText = 256;

// Only the first line of a sysfs file is kept; nothing when the file cannot be opened.
std::optional<std::string> readSysText(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string text;
    std::getline(in, text);
    if (text.size() > kMaxIdentityText)
        text.resize(kMaxIdentityText);
    return text;
}

std::optional<std::uint64_t> readSysNumber(const std::string& path) {
    auto text = readSysText(path);
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Base 10; text after the leading digits is ignored, and no digits at all or an out-of-range
    // value gives nothing.
    unsigned long long v = std::strtoull(text->c_str(), &end, 10);
    if (errno != 0 || end == text->c_str())
        return std::nullopt;
    return v;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    // Resolves links, so a sysfs node becomes the full device path; empty when that fails.
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

BusType busFromDevicePath(const std::string& p) {
    // The first part found wins, so the order matters: a path holding both "/usb" and "/host" is
    // Usb, not Scsi.
    auto has = [&](const char* part) { return p.find(part) != std::string::npos; };
    if (has("/usb"))
        return BusType::Usb;
    if (has("/nvme"))
        return BusType::Nvme;
    if (has("/mmc"))
        return BusType::Sd;
    if (has("/ata"))
        return BusType::Sata;
    if (has("/devices/virtual/"))
        return BusType::FileBackedVirtual;
    if (has("/virtio"))
        return BusType::Virtual;
    if (has("/session"))
        return BusType::Iscsi;
    if (has("/end_device-"))
        return BusType::Sas;
    if (has("/host"))
        return BusType::Scsi;
    return BusType::Unknown;
}

// Undoes the octal escapes of the mount table (\040 for a blank).
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash counts as an escape only when three octal digits follow; "\040" gives 0, 4,
        // then 4 × 8 + 0 = 32, a blank, and i skips the three digits.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool octal = true;
            for (std::size_t j = 1; j <= 3; ++j) {
                char c = s[i + j];
                if (c < '0' || c > '7') {
                    octal = false;
                    break;
                }
                v = v * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// The unit of direct reads of a regular file: what the file system reports
// for it, else 512 bytes on FUSE (which hands reads to its server as they
// are asked), else 4096. A unit larger than a sector would cost the
// readable sectors beside a bad one, which share its unit.
std::uint32_t fileAlignment(int fd) {
    struct statx sx {};
    // The reported offset unit is used only when it is a power of two from 512 to 4096 and the
    // memory unit is at most 4096; a file reporting 8192 falls through to the checks below.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        sx.stx_dio_offset_align >= kSectorAlignment && sx.stx_dio_offset_align <= kFileAlignment &&
        (sx.stx_dio_offset_align & (sx.stx_dio_offset_align - 1)) == 0 && sx.stx_dio_mem_align <= kFileAlignment)
        return sx.stx_dio_offset_align;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && fs.f_type == kFuseMagic)
        return kSectorAlignment;
    return kFileAlignment;
}

class PosixBlockFile final : public BlockFile {
public:
    PosixBlockFile(int fd, bool direct, const struct stat& st) : fd_(fd), direct_(direct) {
        isBlock_ = S_ISBLK(st.st_mode);
        isRegular_ = S_ISREG(st.st_mode);
        // A device node's own number is st_rdev; for a regular file it is the number of the device
        // holding it.
        dev_t node = isBlock_ ? st.st_rdev : st.st_dev;
        major_ = ::major(node);
        minor_ = ::minor(node);
        // Without a node at open time (tmpfs, overlay) there is nothing to
        // watch: EIO then stays a media error.
        std::string path = sysBlockNodePath(major_, minor_);
        if (exists(path))
            nodePath_ = path;
        // Three cases: a regular file gets its file-system unit, a block device the logical sector
        // size it reports when that is a power of two from 512 to 65536 (else 512), and anything
        // else, such as a character device, 512.
        align_ = isRegular_ ? fileAlignment(fd_) : kFileAlignment;
        if (isBlock_) {
            int lbs = 0;
            if (::ioctl(fd_, BLKSSZGET, &lbs) == 0 && lbs >= 512 && lbs <= 65536 && (lbs & (lbs - 1)) == 0)
                align_ = static_cast<std::uint32_t>(lbs);
            else
                align_ = 512;
        } else if (!isRegular_) {
            align_ = 512;
        }
    }
    ~PosixBlockFile() override { ::close(fd_); }

    std::uint32_t ioAlignment() const override { return align_; }
    // pread keeps no file position: reads at different offsets may overlap.
    bool concurrentReads() const override { return true; }

    // Reads until dst is full, the data ends or an error comes; out.bytes keeps what arrived
    // before an error, so a caller gets the readable part in front of a bad spot.
    ReadOutcome readAt(std::span<std::byte> dst, std::uint64_t byteOffset) override {
        ReadOutcome out;
        bool retriedBuffered = false;
        while (out.bytes < dst.size()) {
            // A short read is not an end: the loop asks again for the rest at the advanced offset.
            ssize_t n = ::pread(fd_, dst.data() + out.bytes, dst.size() - out.bytes,
                                static_cast<off_t>(byteOffset + out.bytes));
            if (n > 0) {
                out.bytes += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0)
                break;  // end of the data
            int err = errno;
            if (err == EINTR)
                continue;
            // Some file systems take O_DIRECT at open and refuse it at the read.
            if (err == EINVAL && direct_.load() && !retriedBuffered) {
                int flags = ::fcntl(fd_, F_GETFL);
                if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0) {
                    direct_ = false;
                    retriedBuffered = true;
                    continue;
                }
            }
            // Other errors, and EINVAL when the switch fails, are classified by whether the device
            // node still exists.
            out.status = {classifyReadError(err, nodePresent()), err};
            break;
        }
        return out;
    }

    // Each query is answered one way only; nothing when that way does not apply to this kind of
    // file or the call fails.
    std::optional<std::uint64_t> size(SizeQuery query) override {
        switch (query) {
        case SizeQuery::DeviceLength: {
            std::uint64_t bytes = 0;
            if (isBlock_ && ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0)
                return bytes;
            return std::nullopt;
        }
        case SizeQuery::FileLength: {
            struct stat st {};
            if (isRegular_ && ::fstat(fd_, &st) == 0 && st.st_size > 0)
                return static_cast<std::uint64_t>(st.st_size);
            return std::nullopt;
        }
        case SizeQuery::VolumeTotal: {
            if (!isBlock_)
                return std::nullopt;
            auto mount = mountPointOf(major_, minor_);
            struct statvfs vfs {};
            if (mount && ::statvfs(mount->c_str(), &vfs) == 0)
                return static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
            return std::nullopt;
        }
        case SizeQuery::Geometry: {
            unsigned long sectors = 0;
            // BLKGETSIZE counts 512-byte sectors whatever the logical sector size.
            if (isBlock_ && ::ioctl(fd_, BLKGETSIZE, &sectors) == 0)
                return static_cast<std::uint64_t>(sectors) * 512;
            return std::nullopt;
        }
        case SizeQuery::SeekEnd: {
            // Moving the file offset here is harmless: readAt uses pread, which ignores it.
            off_t end = ::lseek(fd_, 0, SEEK_END);
            if (end >= 0)
                return static_cast<std::uint64_t>(end);
            return std::nullopt;
        }
        }
        return std::nullopt;
    }

    std::optional<DeviceIdentity> identity() override {
        if (!isBlock_ || nodePath_.empty())
            return std::nullopt;
        // The resolved path names the device's place in the bus tree, which busFromDevicePath
        // reads.
        std::string disk = realPath(nodePath_);
        if (disk.empty())
            return std::nullopt;
        if (exists(disk + "/partition"))
            disk = disk.substr(0, disk.rfind('/'));
        DeviceIdentity id;
        id.bus = busFromDevicePath(disk);
        id.removable = readSysNumber(disk + "/removable").value_or(0) != 0;
        id.discardMaxBytes = readSysNumber(disk + "/queue/discard_max_bytes").value_or(0);
        // A vendor beginning with "0x" is left unset.
        if (auto vendor = readSysText(disk + "/device/vendor"); vendor && vendor->rfind("0x", 0) != 0)
            id.vendor = *vendor;
        if (auto model = readSysText(disk + "/device/model"))
            id.product = *model;
        else if (auto name = readSysText(disk + "/device/name"))
            id.product = *name;  // SD and MMC cards
        return id;
    }

private:
    bool nodePresent() const { return nodePath_.empty() || exists(nodePath_); }

    int fd_;
    // Atomic since readAt may run on several threads at once and any of them may clear O_DIRECT.
    std::atomic<bool> direct_;
    bool isBlock_ = false;
    bool isRegular_ = false;
    unsigned major_ = 0, minor_ = 0;
    std::string nodePath_;
    std::uint32_t align_ = kFileAlignment;
};

class PosixBlockBackend final : public BlockBackend {
public:
    std::unique_ptr<BlockFile> open(const std::string& path, int& error) override {
        // Read-only, always: the devices we read are the ones being rescued.
        bool direct = true;
        // O_DIRECT first; EINVAL at open means the file system refuses it, and the file is opened
        // buffered instead.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        if (fd < 0 && errno == EINVAL) {
            direct = false;
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        struct stat st {};
        // Directories are refused with EISDIR; a failed fstat leaves st zeroed, so its own errno
        // is reported.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixBlockFile>(fd, direct, st);
    }
};

// The default backend, used again whenever setBlockBackend gets null; a backend passed in is not
// owned and must outlive its use.
PosixBlockBackend systemBackend;
// Atomic so a backend can be swapped while other threads look it up; the release store pairs with
// the acquire load in blockBackend.
std::atomic<BlockBackend*> currentBackend{&systemBackend};

}  // namespace

// EIO with the device node gone means the device left, not a bad sector; the other listed codes
// always mean gone.
IoFailure classifyReadError(int error, bool deviceNodePresent) {
    switch (error) {
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ENOENT:
        return IoFailure::Gone;
    case EIO:
        return deviceNodePresent ? IoFailure::Media : IoFailure::Gone;
    default:
        return IoFailure::Other;
    }
}

BlockBackend& blockBackend() { return *currentBackend.load(std::memory_order_acquire); }

void setBlockBackend(BlockBackend* backend) {
    currentBackend.store(backend ? backend : &systemBackend, std::memory_order_release);
}

std::optional<std::uint64_t> freeBytesAt(const std::string& path) {
    // Walks up from a path that does not exist yet to the nearest existing folder: "/data/new/dir"
    // tries "/data/new", then "/data"; a name without '/' tries "."; at most 256 steps.
    std::string p = path.empty() ? std::string(".") : path;
    for (int depth = 0; depth < 256; ++depth) {
        struct statvfs vfs {};
        if (::statvfs(p.c_str(), &vfs) == 0)
            return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        if (errno != ENOENT && errno != ENOTDIR)
            return std::nullopt;
        // Trailing slashes are dropped first so rfind finds the last real separator; "/" itself is
        // kept.
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        auto slash = p.rfind('/');
        if (slash == std::string::npos)
            p = ".";
        else if (slash == 0)
            p = "/";
        else
            p.resize(slash);
    }
    return std::nullopt;
}

std::optional<std::string> mountPointOf(unsigned major, unsigned minor) {
    // Each mount-table line starts with mount id, parent id, major:minor, root and mount point;
    // the first line whose device numbers match gives the answer.
    std::ifstream in(mountInfoPath());
    const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devNumbers, root, mountPoint;
        if (!(fields >> id >> parent >> devNumbers >> root >> mountPoint))
            continue;
        if (devNumbers == wanted)
            return unescapeMountField(mountPoint);
    }
    return std::nullopt;
}

}  // namespace platform
