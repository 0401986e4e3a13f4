#include "Platform/StorageExtents.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "Platform/SysPaths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kSysSectorBytes = 512;  // sysfs counts in 512-byte units
constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> readNumber(const fs::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (in >> value)
        return value;
    return std::nullopt;
}

std::optional<dev_t> readDevNumber(const fs::path& file) {
    std::ifstream in(file);
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':')
        return std::nullopt;
    return makedev(maj, min);
}

std::uint64_t clampCount(std::uint64_t first, std::uint64_t count, std::optional<std::uint64_t> total) {
    if (count)
        return count;
    if (total && *total > first)
        return *total - first;
    return total ? 0 : kToTheEnd - first;
}

StoreExtent fileExtent(const struct stat& st, std::uint64_t first, std::uint64_t count) {
    StoreExtent e;
    e.kind = StoreExtent::Kind::File;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.firstByte = first;
    e.byteCount = clampCount(first, count, static_cast<std::uint64_t>(st.st_size));
    return e;
}

// Block device `dev` from `first`, `count` bytes: its disk's stretch, and
// for a loop disk the backing file's. Nothing when sysfs does not know it.
std::vector<StoreExtent> deviceExtents(dev_t dev, std::uint64_t first, std::uint64_t count) {
    std::error_code ec;
    fs::path node = fs::canonical(sysBlockNodePath(major(dev), minor(dev)), ec);
    if (ec)
        return {};
    std::optional<std::uint64_t> size = readNumber(node / "size");
    std::uint64_t start = 0;
    fs::path disk = node;
    dev_t diskDev = readDevNumber(node / "dev").value_or(dev);
    if (fs::exists(node / "partition", ec)) {
        start = readNumber(node / "start").value_or(0) * kSysSectorBytes;
        disk = node.parent_path();
        std::optional<dev_t> parent = readDevNumber(disk / "dev");
        if (!parent)
            return {};
        diskDev = *parent;
    }
    count = clampCount(first, count, size ? std::optional(*size * kSysSectorBytes) : std::nullopt);
    std::vector<StoreExtent> out;
    out.push_back({StoreExtent::Kind::Disk, diskDev, 0, start + first, count});

    std::ifstream backing(disk / "loop" / "backing_file");
    std::string file;
    if (std::getline(backing, file) && !file.empty()) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const std::uint64_t offset = readNumber(disk / "loop" / "offset").value_or(0);
            StoreExtent e = fileExtent(st, offset + start + first, count);
            e.byteCount = count;
            out.push_back(e);
        }
    }
    return out;
}

// What the block device `dev` is mapped onto: a device-mapper disk (LVM, an
// opened encrypted disk) or a software RAID keeps its data on the devices
// under its "slaves", each taken whole since sysfs does not say which
// stretch; those may be mapped in turn.
void appendLowerExtents(dev_t dev, std::vector<StoreExtent>& out, int depth = 0) {
    constexpr int kMaxStack = 8;  // LVM on encryption on RAID is three
    std::error_code ec;
    fs::path node = fs::canonical(sysBlockNodePath(major(dev), minor(dev)), ec);
    if (ec || depth >= kMaxStack)
        return;
    if (fs::exists(node / "partition", ec))
        node = node.parent_path();
    for (const auto& entry : fs::directory_iterator(node / "slaves", ec)) {
        const std::optional<dev_t> lower = readDevNumber(entry.path() / "dev");
        if (!lower)
            continue;
        std::vector<StoreExtent> held = deviceExtents(*lower, 0, 0);
        out.insert(out.end(), held.begin(), held.end());
        appendLowerExtents(*lower, out, depth + 1);
    }
}

// Mount-table fields escape blanks and backslashes as three octal digits.
std::string unescapeField(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// What the file system of device major:minor was mounted from (a device
// path, an image file, or a name such as "tmpfs").
std::optional<std::string> mountSourceOf(unsigned maj, unsigned min) {
    std::ifstream in(mountInfoPath());
    const std::string wanted = std::to_string(maj) + ":" + std::to_string(min);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, devNumbers, field;
        if (!(fields >> id >> parent >> devNumbers) || devNumbers != wanted)
            continue;
        // The optional fields end at "-"; then the type and the source.
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (field == "-" && fields >> type >> source)
            return unescapeField(source);
    }
    return std::nullopt;
}

std::vector<StoreExtent> pathExtents(const struct stat& st, std::uint64_t first, std::uint64_t count) {
    if (S_ISBLK(st.st_mode))
        return deviceExtents(st.st_rdev, first, count);
    if (S_ISREG(st.st_mode))
        return {fileExtent(st, first, count)};
    return {};
}

}  // namespace

std::vector<StoreExtent> folderExtents(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        return {};
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
        if (!p.has_parent_path() || p.parent_path() == p)
            return {};
        p = p.parent_path();
    }
    std::vector<StoreExtent> out = deviceExtents(st.st_dev, 0, 0);
    if (!out.empty()) {
        // Writing to the folder writes to the devices its disk is mapped onto.
        appendLowerExtents(st.st_dev, out);
        return out;
    }
    // A file system without a block device of its own (FUSE over a file or
    // a device path): what it was mounted from.
    std::optional<std::string> source = mountSourceOf(major(st.st_dev), minor(st.st_dev));
    struct stat src {};
    if (source && !source->empty() && source->front() == '/' && ::stat(source->c_str(), &src) == 0)
        return pathExtents(src, 0, 0);
    return {};
}

std::vector<StoreExtent> sourceExtents(const std::string& openPath, std::uint64_t firstByte, std::uint64_t byteCount) {
    struct stat st {};
    if (openPath.empty() || ::stat(openPath.c_str(), &st) != 0)
        return {};
    return pathExtents(st, firstByte, byteCount);
}

bool extentsOverlap(const std::vector<StoreExtent>& a, const std::vector<StoreExtent>& b) {
    for (const StoreExtent& x : a) {
        for (const StoreExtent& y : b) {
            if (x.kind != y.kind || x.device != y.device || x.inode != y.inode)
                continue;
            if (x.byteCount == 0 || y.byteCount == 0)
                continue;
            // Compared as [first, last] so that a stretch to the end never overflows.
            const std::uint64_t xLast = x.firstByte + std::min(x.byteCount - 1, kToTheEnd - x.firstByte);
            const std::uint64_t yLast = y.firstByte + std::min(y.byteCount - 1, kToTheEnd - y.firstByte);
            if (x.firstByte <= yLast && y.firstByte <= xLast)
                return true;
        }
    }
    return false;
}

}  // namespace platform
