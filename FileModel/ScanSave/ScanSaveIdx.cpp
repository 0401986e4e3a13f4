/*
 * Maintains the index of saved scans: ScanSave.idx in the save folder, a magic header followed by
 * fixed-size entries. Each entry holds little-endian numbers at fixed offsets and UTF-16LE text
 * fields laid out by kTextFields. Every change loads the whole index into a vector, edits it, and
 * rewrites the whole file through a temporary file renamed over the old one. The folder comes from
 * an override set under a mutex, or else the platform data folder. New entries are built from the
 * current scan partition and read counters. Deletion unlinks a data file only when its name
 * matches the save pattern and it lies directly in the save folder.
 */
#include "FileModel/ScanSave/ScanSaveIdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/PathUtil.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/WholeFile.h"
#include "DiskScan/ChunkQueue.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/TimeConv.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[6] = {'K', 'K', 'I', 'D', 'X', '2'};

// Offsets and capacities (characters) of the entry's fields.
struct TextField {
    // A pointer to member lets one table drive both encoding and decoding.
    std::u16string ScanSaveIdxEntry::*member;
    std::size_t offset;
    std::size_t capacity;
};
// Offsets are bytes from the entry start; capacities are UTF-16 units including the terminator.
// For example, readRate spans bytes 32..51 and scannedShare starts at 52. deviceName ends at
// 112+256=368, where diskName begins. devicePath ends at 1136, which holds the 4-byte device kind,
// so placePath starts at 1140.
constexpr TextField kTextFields[] = {
    {&ScanSaveIdxEntry::readRate, 32, 10},      {&ScanSaveIdxEntry::scannedShare, 52, 10},
    {&ScanSaveIdxEntry::saveTime, 72, 20},      {&ScanSaveIdxEntry::deviceName, 112, 128},
    {&ScanSaveIdxEntry::diskName, 368, 128},    {&ScanSaveIdxEntry::volumePath, 624, 128},
    {&ScanSaveIdxEntry::devicePath, 880, 128},  {&ScanSaveIdxEntry::placePath, 1140, 260},
    {&ScanSaveIdxEntry::dataPath, 1660, 260},
};
constexpr std::size_t kDeviceKindOffset = 1136;
// Each limit is one unit under its field's capacity (128 or 260), so a terminator always fits.
constexpr std::size_t kNameUnits = 127;
constexpr std::size_t kShortPathUnits = 127;
constexpr std::size_t kLongPathUnits = 259;

// An empty folderOverride means the default folder is used.
std::mutex folderLock;
std::string folderOverride;

// out is filled even when too long; the result only says whether it fits.
bool fitPath(const std::string& path, std::size_t units, std::u16string& out) {
    out = utf8ToUtf16(path);
    return out.size() <= units;
}

std::u16string percentText(std::uint64_t value) { return utf8ToUtf16(std::to_string(value) + "%"); }

std::u16string localTimeText() {
    // When the conversion fails, a zeroed time gives "0000-00-00 00:00:00". Either way the 19
    // characters fit the 20-unit field.
    const auto t = platform::localFromUnix(platform::nowUnixSeconds()).value_or(platform::CalendarTime{});
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.year),
                  static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                  static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
    return utf8ToUtf16(text);
}

// Writes `bytes` to a new file beside `path` and renames it over `path`.
bool replaceFile(const std::string& path, const std::vector<std::byte>& bytes) {
    // The temporary file lies in the same directory, so rename replaces the index in one step:
    // readers see either the old file or the new one.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // mkstemp makes the file private; the index is as readable as the data files.
    bool ok = ::fchmod(fd, 0644) == 0 && WriteFileSafe(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close runs even after an earlier failure, and every step must succeed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool insideFolder(const std::string& path, const std::string& folder) {
    std::error_code ec;
    // The parent directory is compared, not a prefix, so a file in a subfolder, or one reached
    // through "..", is refused.
    const fs::path dir = fs::weakly_canonical(fs::path(path).parent_path(), ec);
    if (ec)
        return false;
    const fs::path base = fs::weakly_canonical(folder, ec);
    return !ec && dir == base;
}

// Removes entry k of the loaded index and its data file (see
// DeleteScanSaveIdxEntry).
bool deleteEntry(std::vector<ScanSaveIdxEntry>& entries, std::size_t k) {
    if (k >= entries.size())
        return false;
    const std::string path = utf16ToUtf8(entries[k].dataPath);
    // Any other path keeps its entry and answers false.
    if (!IsScanSaveFileName(path) || !insideFolder(path, GetScanSaveFolder()))
        return false;
    // A file already gone only loses its entry.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    // The entry goes only once the file is unlinked or already absent.
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(k));
    return WriteScanSaveIdx(entries);
}

}  // namespace

bool EncodeScanSaveIdxEntry(const ScanSaveIdxEntry& e, MutableByteView out) {
    if (out.size() < kScanSaveIdxEntryBytes)
        return false;
    // Zero fill makes every unused unit a terminator.
    std::fill_n(out.begin(), kScanSaveIdxEntryBytes, std::byte{0});
    writeLe<std::uint32_t>(out, 0, e.recoveryMode);
    writeLe<std::uint32_t>(out, 4, e.reserved);
    writeLe<std::uint64_t>(out, 8, e.rangeStart);
    writeLe<std::uint64_t>(out, 16, e.rangeSectors);
    writeLe<std::uint64_t>(out, 24, e.deviceSectors);
    writeLe<std::uint32_t>(out, kDeviceKindOffset, e.deviceKind);
    for (const TextField& f : kTextFields) {
        // A text read from a damaged entry may fill its field: it is cut so
        // that the index can still be written.
        const std::u16string text = CutUtf16(e.*f.member, f.capacity - 1);
        for (std::size_t i = 0; i < text.size(); ++i)
            writeLe<std::uint16_t>(out, f.offset + 2 * i, text[i]);
        // Readers of the field stop at its terminator and never see this.
        if (f.member == &ScanSaveIdxEntry::placePath && !e.mountRoot.empty() &&
            text.size() + 1 + e.mountRoot.size() <= f.capacity - 1)
            for (std::size_t i = 0; i < e.mountRoot.size(); ++i)
                writeLe<std::uint16_t>(out, f.offset + 2 * (text.size() + 1 + i), e.mountRoot[i]);
    }
    return true;
}

ScanSaveIdxEntry DecodeScanSaveIdxEntry(ByteView b) {
    ScanSaveIdxEntry e;
    e.recoveryMode = leAt<std::uint32_t>(b, 0);
    e.reserved = leAt<std::uint32_t>(b, 4);
    e.rangeStart = leAt<std::uint64_t>(b, 8);
    e.rangeSectors = leAt<std::uint64_t>(b, 16);
    e.deviceSectors = leAt<std::uint64_t>(b, 24);
    e.deviceKind = leAt<std::uint32_t>(b, kDeviceKindOffset);
    auto readText = [&](std::size_t offset, std::size_t capacity, std::u16string& text) {
        for (std::size_t i = 0; i < capacity; ++i) {
            // Reading stops at a zero unit, at the capacity, or where the view ends (readLe gives
            // nothing).
            const auto c = readLe<std::uint16_t>(b, offset + 2 * i);
            if (!c || *c == 0)
                break;
            text.push_back(static_cast<char16_t>(*c));
        }
    };
    for (const TextField& f : kTextFields) {
        readText(f.offset, f.capacity, e.*f.member);
        // The condition leaves at least one unit after placePath's terminator to read.
        if (f.member == &ScanSaveIdxEntry::placePath && e.placePath.size() + 1 < f.capacity) {
            const std::size_t skip = e.placePath.size() + 1;
            readText(f.offset + 2 * skip, f.capacity - skip, e.mountRoot);
            // Entries written before hold zeros here; anything but a path
            // inside the volume is no mount root.
            if (!e.mountRoot.empty() && e.mountRoot.front() != u'/')
                e.mountRoot.clear();
        }
    }
    return e;
}

std::string GetScanSaveFolder() {
    {
        std::lock_guard lock(folderLock);
        if (!folderOverride.empty())
            return folderOverride;
    }
    // The default is built outside the lock; only the override needs it.
    return JoinPath(platform::dataFolder(), "ScanSave");
}

void SetScanSaveFolder(const std::string& folder) {
    std::lock_guard lock(folderLock);
    folderOverride = folder;
}

std::string GetScanSaveIdxPath() { return JoinPath(GetScanSaveFolder(), "ScanSave.idx"); }

bool ReadScanSaveIdx(std::vector<std::byte>& bytes) {
    bytes.clear();
    std::uint64_t size = 0;
    void* block = nullptr;
    if (!ReadWholeFile(GetScanSaveIdxPath(), size, block))
        return false;
    std::unique_ptr<void, MemBlockDeleter> owner(block);
    // A trailing partial entry rejects the whole file.
    if (size < kScanSaveIdxHeaderBytes || (size - kScanSaveIdxHeaderBytes) % kScanSaveIdxEntryBytes != 0)
        return false;
    const auto* data = static_cast<const std::byte*>(block);
    bytes.assign(data, data + size);
    return true;
}

bool WriteScanSaveIdx(const std::vector<ScanSaveIdxEntry>& entries) {
    std::vector<std::byte> bytes(kScanSaveIdxHeaderBytes + kScanSaveIdxEntryBytes * entries.size());
    // Header bytes after the magic stay zero.
    std::transform(std::begin(kMagic), std::end(kMagic), bytes.begin(), [](char c) { return std::byte(c); });
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!EncodeScanSaveIdxEntry(entries[i], MutableByteView(bytes).subspan(
                                                    kScanSaveIdxHeaderBytes + i * kScanSaveIdxEntryBytes)))
            return false;
    std::error_code ec;
    // An existing folder is no error. The folder is created on the first write.
    fs::create_directories(GetScanSaveFolder(), ec);
    return !ec && replaceFile(GetScanSaveIdxPath(), bytes);
}

bool LoadScanSaveIdx(std::vector<ScanSaveIdxEntry>& entries) {
    std::vector<std::byte> bytes;
    if (!ReadScanSaveIdx(bytes))
        return false;
    entries.clear();
    for (std::size_t at = kScanSaveIdxHeaderBytes; at < bytes.size(); at += kScanSaveIdxEntryBytes)
        entries.push_back(DecodeScanSaveIdxEntry(ByteView(bytes).subspan(at, kScanSaveIdxEntryBytes)));
    return true;
}

void FormatScannedPercent(const std::vector<std::uint8_t>& map, std::uint64_t rangeStart, std::uint64_t rangeEnd,
                          ScanSaveIdxEntry& entry) {
    // An empty map reports 100%.
    std::uint64_t value = 100;
    if (!map.empty()) {
        const std::uint64_t first = rangeStart / kScanChunkSize;
        // rangeEnd is the first LBA of the last chunk. With rangeStart 0 and rangeEnd at 2 chunks,
        // chunks 0..2 count (last = 3); two scanned give 2*100/3 = 66%. Chunks beyond the map
        // count as unscanned.
        const std::uint64_t last = rangeEnd / kScanChunkSize + 1;  // past the range's last chunk
        std::uint64_t scanned = 0;
        for (std::uint64_t i = first; i < last && i < map.size(); ++i)
            if (map[i] == kChunkScanned)
                ++scanned;
        value = last > first ? scanned * 100 / (last - first) : 0;
    }
    entry.scannedShare = percentText(value);
}

bool MakeScanSaveIdxEntry(ScanSaveIdxEntry& e, const std::string& dataPath, const std::vector<std::uint8_t>& map,
                          std::uint64_t rangeStart, std::uint64_t rangeEnd) {
    e = ScanSaveIdxEntry{};
    const CPartInfo part = GetScanPart();
    e.recoveryMode = part.recoveryMode;
    e.rangeStart = rangeStart;
    // The range runs through its last chunk. A rangeEnd of one chunk from the start gives two
    // chunks of sectors; an inverted range gives 0.
    e.rangeSectors = rangeEnd >= rangeStart ? rangeEnd + kScanChunkSize - rangeStart : 0;
    e.deviceSectors = part.deviceSectorCount;
    const std::uint64_t reads = ScanSectorReads.load();
    const std::uint64_t fails = ScanSectorReadFails.load();
    // No reads, or more failures than reads, report 100%.
    e.readRate = percentText(reads == 0 || fails > reads ? 100 : (reads - fails) * 100 / reads);
    FormatScannedPercent(map, rangeStart, rangeEnd, e);
    e.saveTime = localTimeText();
    e.deviceName = ScanSaveIdxName(part.displayName);
    e.diskName = ScanSaveIdxName(part.diskDisplayName);
    e.deviceKind = part.deviceKind;
    if (!part.placePath.empty())
        e.mountRoot = utf8ToUtf16(part.mountRoot);
    // A path too long for its field fails the whole entry instead of being cut. The evaluation
    // stops there, leaving later paths empty.
    return fitPath(part.volumePath, kShortPathUnits, e.volumePath) &&
           fitPath(part.openPath, kShortPathUnits, e.devicePath) &&
           fitPath(part.placePath, kLongPathUnits, e.placePath) && fitPath(dataPath, kLongPathUnits, e.dataPath);
}

bool AddScanSaveIdxEntry(const std::string& dataPath, const std::vector<std::uint8_t>& map, std::uint64_t rangeStart,
                         std::uint64_t rangeEnd) {
    ScanSaveIdxEntry entry;
    if (!MakeScanSaveIdxEntry(entry, dataPath, map, rangeStart, rangeEnd))
        return false;
    std::vector<ScanSaveIdxEntry> entries;
    std::error_code ec;
    // An absent index starts empty. An existing one that cannot be read is not replaced by a
    // one-entry index.
    if (fs::exists(GetScanSaveIdxPath(), ec) && !LoadScanSaveIdx(entries))
        return false;  // an index that cannot be read is not replaced
    // Duplicates are found by file name alone, so the same name in another folder counts as taken.
    if (ec || FindScanSaveIdxDataName(entries, dataPath))
        return false;
    entries.push_back(std::move(entry));
    return WriteScanSaveIdx(entries);
}

std::u16string ScanSaveIdxName(const std::string& name) { return CutUtf16(utf8ToUtf16(name), kNameUnits); }

bool IsScanSaveFileName(const std::string& path) {
    std::string upper = path;
    // The test is case-insensitive: "SAVE_" anywhere in the path and an extension of DAT.
    // "/x/Save_1.dat" passes, "save.dat" does not.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::size_t dot = upper.rfind('.');
    return upper.size() >= 8 && upper.find("SAVE_") != std::string::npos && dot != std::string::npos &&
           upper.substr(dot + 1) == "DAT";
}

std::optional<std::size_t> FindScanSaveIdxDataEntry(const std::vector<ScanSaveIdxEntry>& entries,
                                                    const std::string& dataPath) {
    const std::u16string wanted = utf8ToUtf16(dataPath);
    // This is an exact full-path match. An empty path never matches.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!wanted.empty() && entries[i].dataPath == wanted)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> FindScanSaveIdxDataName(const std::vector<ScanSaveIdxEntry>& entries,
                                                   const std::string& dataPath) {
    // A path ending in a separator has no file name and matches nothing.
    const std::string name = fs::path(dataPath).filename().string();
    if (name.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (fs::path(utf16ToUtf8(entries[i].dataPath)).filename() == name)
            return i;
    return std::nullopt;
}

bool DeleteScanSaveIdxEntryOf(const std::string& dataPath) {
    std::vector<ScanSaveIdxEntry> entries;
    if (!LoadScanSaveIdx(entries))
        return false;
    const auto k = FindScanSaveIdxDataEntry(entries, dataPath);
    return k && deleteEntry(entries, *k);
}

bool DeleteScanSaveIdxEntry(std::size_t k) {
    std::vector<ScanSaveIdxEntry> entries;
    // k indexes the index as loaded now.
    return LoadScanSaveIdx(entries) && deleteEntry(entries, k);
}
