/*
 * Keeps the run's image path behind a mutex and stores the last one as UTF-16LE in the data
 * folder. It also answers what an imaging run asks: the free space its image needs, whether a path
 * would write onto the device being copied, and the run's summary text. The device check judges a
 * path that does not exist yet by its nearest existing folder, and climbs from a partition to its
 * whole disk through sysfs.
 */
#include "Base/DiskImage.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/WholeFile.h"
#include "Platform/Folders.h"

namespace {

// Byte bounds of an accepted path file, checked before decoding; 518 bytes is at most 259 UTF-16
// units.
constexpr std::uint64_t kClonePathMinBytes = 3;
constexpr std::uint64_t kClonePathMaxBytes = 518;

// Guards clonePath so that reads and writes of the string never overlap.
std::mutex pathMutex;
std::string clonePath;

// The whole disk a partition's device belongs to; nothing for a whole disk.
std::optional<dev_t> parentDisk(dev_t dev) {
    char link[64];
    // The sysfs entry named after major:minor is a link. For a partition, its canonical target
    // holds a file named "partition", and the parent folder's "dev" file gives the whole disk's
    // numbers as major:minor.
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(link, ec);
    if (ec || !std::filesystem::exists(real / "partition", ec))
        return std::nullopt;
    std::ifstream in(real.parent_path() / "dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':')
        return std::nullopt;
    return makedev(maj, min);
}

// The path itself, or the nearest folder above it that exists.
bool statNearest(const std::string& path, struct stat& st) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return false;
    // Climbs one folder at a time until stat succeeds, so an image file not yet created is judged
    // by the folder and volume that will hold it. Passing the root without success gives false.
    while (::stat(p.c_str(), &st) != 0) {
        if (!p.has_parent_path() || p.parent_path() == p)
            return false;
        p = p.parent_path();
    }
    return true;
}

}  // namespace

std::string ClonePath() {
    std::lock_guard lock(pathMutex);
    return clonePath;
}

void SetClonePath(const std::string& path) {
    std::lock_guard lock(pathMutex);
    clonePath = path;
}

std::string ClonePathFile() { return platform::dataFolder() + "ClonePath.txt"; }

bool SaveClonePath(const std::string& path) {
    const std::u16string wide = utf8ToUtf16(path);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return WriteFileData(ClonePathFile(), false, bytes.size(), bytes.data());
}

bool LoadClonePath(std::string& path) {
    std::uint64_t size = 0;
    void* block = nullptr;
    if (!ReadWholeFile(ClonePathFile(), size, block))
        return false;
    std::unique_ptr<void, MemBlockDeleter> owned(block);
    if (size < kClonePathMinBytes || size > kClonePathMaxBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(block);
    std::u16string text;
    // Read into a zeroed buffer: an odd last byte is a character of its own.
    for (std::uint64_t i = 0; i < size; i += 2) {
        // Units are little-endian pairs. With 5 bytes, i = 0 and i = 2 make full units, and i = 4
        // takes its byte alone with the high half zero. A zero unit ends the text early.
        const auto unit = static_cast<char16_t>(bytes[i] | (i + 1 < size ? bytes[i + 1] << 8 : 0));
        if (unit == 0)
            break;
        text += unit;
    }
    // Paths here are absolute: the first character is the root.
    if (text.empty() || text.front() != u'/')
        return false;
    path = utf16ToUtf8(text);
    return true;
}

std::uint64_t ImageBytesNeeded(std::uint64_t imageBytes, bool onSystemVolume) {
    return imageBytes + (onSystemVolume ? kImageMarginSystem : kImageMarginOther);
}

bool IsPathOnSourceDevice(const std::string& path, const CPartInfo& source) {
    struct stat src {};
    if (source.openPath.empty() || ::stat(source.openPath.c_str(), &src) != 0)
        return false;
    struct stat target {};
    if (!statNearest(path, target))
        return false;
    // With an image file as source, only that very file (same device and inode) counts, not
    // another file on its volume.
    if (S_ISREG(src.st_mode))
        return S_ISREG(target.st_mode) && target.st_dev == src.st_dev && target.st_ino == src.st_ino;
    if (!S_ISBLK(src.st_mode))
        return false;
    // st_rdev is the device the block node stands for; a target on that very device matches.
    if (target.st_dev == src.st_rdev)
        return true;
    // A volume on a partition of the whole disk being copied.
    const std::optional<dev_t> disk = parentDisk(target.st_dev);
    return disk && *disk == src.st_rdev;
}

std::string FormatCloneResult(const ImagingTotals& t) {
    const std::uint64_t handled = std::uint64_t{t.chunksRead} + t.chunksFailed;
    // The sum is taken in 64 bits so two 32-bit counts cannot wrap. The share is truncated: 3 read
    // and 1 failed give 75.
    const unsigned rate = handled == 0 ? 100u : static_cast<unsigned>(std::uint64_t{t.chunksRead} * 100 / handled);
    return FillLangText(GetLangText("ImagingResult"), {FormatByteSize(t.bytesTotal), FormatByteSize(t.bytesRead),
                                                       FormatByteSize(t.bytesFailed), std::to_string(rate)});
}
