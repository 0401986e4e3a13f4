// Walks MBR, extended and GPT tables into partition records.
#include "Base/PartitionTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include <zlib.h>

#include "Base/LangText.h"

namespace {

constexpr std::size_t kGptEntryOffsetStart = 32;
constexpr std::size_t kGptEntryOffsetEnd = 40;
constexpr std::size_t kGptEntrySize = 128;
constexpr std::size_t kGptEntryCount = 128;
constexpr std::uint32_t kGptEntrySectors = 32;  // 128 entries of 128 bytes
// The GPT header's fields.
constexpr std::size_t kGptHeaderSizeOffset = 12;
constexpr std::size_t kGptHeaderCrcOffset = 16;
constexpr std::size_t kGptAlternateLbaOffset = 32;
constexpr std::size_t kGptEntriesLbaOffset = 72;
constexpr std::size_t kGptEntryCountOffset = 80;
constexpr std::size_t kGptEntrySizeOffset = 84;
constexpr std::size_t kGptEntriesCrcOffset = 88;
constexpr std::uint32_t kGptMinHeaderBytes = 92;

using Sector = std::array<std::byte, kSectorSize>;

bool readSector(const CDiskHandle& disk, std::uint64_t lba, Sector& sector) {
    sector.fill(std::byte{0});
    return ReadSectors(disk, sector, lba, 1);
}

constexpr std::uint64_t kMaxLba = std::numeric_limits<std::uint64_t>::max();

// The sector after the record; the largest LBA when a damaged count would
// carry it past 2^64.
std::uint64_t endOf(const CPartInfo& p) {
    return p.sectorCount > kMaxLba - p.startLba ? kMaxLba : p.startLba + p.sectorCount;
}

// The sector after the disk's last: what the walk can read ends there.
std::uint64_t diskEndOf(const TableWalk& walk) {
    return walk.handle.lastLba == kMaxLba ? kMaxLba : walk.handle.lastLba + 1;
}

// Names an entry that starts at or past the disk's end, when the walk is
// asked to: nothing of its volume can be read. One of no sectors, or below
// the floor, is no volume.
void namePastEnd(const TableWalk& walk, std::uint64_t start, std::uint64_t count) {
    if (walk.pastEnd && count != 0 && count >= walk.minSectors)
        walk.pastEnd->push_back(start);
}

// A gap between two ranges worth a record of its own, from `from` up to `to`
// (no further than the disk's end).
void addGap(const TableWalk& walk, std::uint64_t from, std::uint64_t to, std::vector<CPartInfo>& found) {
    to = std::min(to, diskEndOf(walk));
    if (to <= from || to - from <= walk.minSectors)
        return;
    CPartInfo rec;
    if (volumeProbe().MakePartInfoFromBootSector(rec, walk.disk, walk.handle, from, to - from, walk.minSectors))
        found.push_back(std::move(rec));
}

// How far past the disk's end a volume's record may reach: as far as an
// MBR entry can (2 TiB). What lies there is only told as missing; a range
// that a crafted entry or boot sector makes larger would be walked without
// end by whatever goes over the record's sectors (a scan's chunks).
constexpr std::uint64_t kMaxSectorsPastDiskEnd = 0xFFFFFFFFull;

// The record of a table entry for `count` sectors at `start`; `count` 0
// when the entry gives no end (a GPT entry whose last LBA lies before its
// first). An entry that runs past the disk's end is a volume cut short (an
// image that ended early) or an end field that lies: the file system's own
// extent, from its boot sector, is the volume's when it is the smaller. A
// volume that still runs past the end keeps its range (up to
// kMaxSectorsPastDiskEnd past it), for its parse to tell how much of it the
// disk holds; a range of no known file system stops at the disk's end.
// Nothing for an entry that starts past the end (named, see namePastEnd),
// or that has no end and no file system to give one.
std::optional<CPartInfo> entryRecord(const TableWalk& walk, std::uint64_t start, std::uint64_t count) {
    const std::uint64_t diskEnd = diskEndOf(walk);
    if (start >= diskEnd) {
        namePastEnd(walk, start, count);
        return std::nullopt;
    }
    const bool fits = count != 0 && count <= diskEnd - start;
    if (!fits) {
        Sector s;
        std::uint64_t from = start;
        const std::uint64_t own =
            volumeProbe().ReadBootSector(walk.handle, start, count, s, from) ? volumeProbe().VolumeSectors(s) : 0;
        if (own != 0 && (count == 0 || own < count))
            count = own;
        if (count == 0)
            return std::nullopt;
        count = std::min(count, diskEnd - start + std::min(kMaxSectorsPastDiskEnd, kMaxLba - diskEnd));
    }
    CPartInfo rec;
    if (!volumeProbe().MakePartInfoFromBootSector(rec, walk.disk, walk.handle, start, count, walk.minSectors))
        return std::nullopt;
    if (rec.fileSysType == kFsNone && rec.sectorCount > diskEnd - start)
        rec.sectorCount = diskEnd - start;
    return rec;
}

// The file system whose boot sector the sector at `lba` is; kFsNone for any
// other sector, or one past the disk's end. With `backups`, the volume's
// backup stands in where the device cannot give that sector: not for an
// entry that names no volume, whose range may hold a volume's backup that
// is not its own (an extended partition ends where its last volume does).
FileSysType volumeAt(const TableWalk& walk, std::uint64_t lba, std::uint64_t count, bool backups = false) {
    if (lba >= diskEndOf(walk))
        return kFsNone;
    Sector s;
    std::uint64_t from = lba;
    const bool read =
        backups ? volumeProbe().ReadBootSector(walk.handle, lba, count, s, from) : readSector(walk.handle, lba, s);
    return read ? volumeProbe().BootSectorType(s) : kFsNone;
}

// A sector that can be a table: 55 AA at its end and no volume's boot sector.
bool tableAt(const TableWalk& walk, std::uint64_t lba) {
    Sector s;
    return lba < diskEndOf(walk) && readSector(walk.handle, lba, s) && HasBootSignature(s) &&
           volumeProbe().BootSectorType(s) == kFsNone;
}

void noteOddType(const TableWalk& walk, std::uint64_t start, std::uint8_t type, FileSysType fs) {
    if (walk.oddTypes)
        walk.oddTypes->push_back({start, type, fs});
}

// An entry of a table (not a volume's boot code) that the plausibility test
// passes over but that still means a partition: an extended one whatever
// its boot flag, and any other whose first sector holds a known file
// system whatever its type byte or boot flag (Linux's fdisk leaves type
// 0x83, and the tools that make a FAT, exFAT or NTFS volume in it do not
// change it; an empty type, with a start and a size, is one flipped bit
// from FAT16's 0x04 or another tool's deleted entry over a volume still
// there). One that starts past the disk's end cannot be probed: it is
// kept, to be named as past the end, only when its type is set and its
// status byte is one a table writes, for text or code in the entries'
// bytes (a boot sector too damaged to be known, another system's boot
// code) reads as far starts.
bool meantAnyway(const TableWalk& walk, const MbrEntry& e, std::uint64_t floor) {
    if (!walk.anyEntryType || e.firstSector == 0 || e.sectorCount == 0 || e.sectorCount < floor)
        return false;
    if (IsExtendedType(e.type))
        return true;
    const std::uint64_t first = std::uint64_t{e.firstSector} * walk.sectorScale;
    if (first >= diskEndOf(walk))
        return e.type != 0 && (e.bootFlag == 0 || e.bootFlag == 0x80);
    return volumeAt(walk, first, std::uint64_t{e.sectorCount} * walk.sectorScale, e.type != 0) != kFsNone;
}

void addEntry(const TableWalk& walk, std::uint64_t start, std::uint64_t count, std::vector<CPartInfo>& found) {
    if (std::optional<CPartInfo> rec = entryRecord(walk, start, count))
        found.push_back(std::move(*rec));
}

// Keeps the records inside the regions, then what is left of the regions.
void keepInRegions(std::vector<CPartInfo>& found, const std::vector<CPartInfo>& regions, const TableWalk& walk,
                   std::vector<CPartInfo>& kept) {
    for (CPartInfo& rec : found)
        if (LiesInRegion(rec, regions, diskEndOf(walk)))
            kept.push_back(std::move(rec));
    std::vector<CPartInfo> left = regions;
    SplitRegionsByPartitions(kept, left, walk.disk, walk.minSectors);
    for (CPartInfo& r : left)
        kept.push_back(std::move(r));
}

bool startsWith(ByteView b, std::size_t off, const char* text) {
    std::size_t n = std::strlen(text);
    if (off > b.size() || b.size() - off < n)
        return false;
    return std::memcmp(b.data() + off, text, n) == 0;
}

}  // namespace

MbrEntry ReadMbrEntry(ByteView sector, int index) {
    MbrEntry e;
    std::size_t off = kMbrEntryOffset + static_cast<std::size_t>(index) * kMbrEntrySize;
    if (index < 0 || index > 3 || sector.size() < off + kMbrEntrySize)
        return e;
    e.bootFlag = leAt<std::uint8_t>(sector, off);
    e.type = leAt<std::uint8_t>(sector, off + 4);
    e.firstSector = leAt<std::uint32_t>(sector, off + 8);
    e.sectorCount = leAt<std::uint32_t>(sector, off + 12);
    return e;
}

bool IsExtendedType(std::uint8_t type) {
    return type == kTypeExtendedChs || type == kTypeExtendedLba || type == kTypeExtendedLinux;
}

bool HasBootSignature(ByteView sector) {
    return sector.size() >= 512 && sector[510] == std::byte{0x55} && sector[511] == std::byte{0xAA};
}

bool IsPlausibleMbrEntry(const MbrEntry& e, std::uint64_t minSectors) {
    return e.type != 0 && e.firstSector != 0 && e.sectorCount >= minSectors && e.sectorCount != 0 &&
           (e.type < 29 || e.type == kTypeProtectiveGpt) && (e.bootFlag == 0 || e.bootFlag == 0x80);
}

bool CheckMbrSector(ByteView sector) {
    if (!HasBootSignature(sector))
        return false;
    for (int i = 0; i < 4; ++i)
        if (IsPlausibleMbrEntry(ReadMbrEntry(sector, i)))
            return true;
    return false;
}

std::uint32_t DetectTableSectorSize(const CDiskHandle& disk, ByteView sector0) {
    Sector s;
    if (readSector(disk, 1, s) && startsWith(s, 0, "EFI PART"))
        return 512;
    if (readSector(disk, 8, s) && startsWith(s, 0, "EFI PART"))
        return 4096;
    for (int i = 0; i < 4; ++i) {
        MbrEntry e = ReadMbrEntry(sector0, i);
        if (e.type == 0 || e.firstSector == 0)
            continue;
        bool at512 = readSector(disk, e.firstSector, s) &&
                     (IsExtendedType(e.type) ? HasBootSignature(s) : volumeProbe().BootSectorType(s) != kFsNone);
        if (at512)
            return 512;
        bool at4096 = readSector(disk, std::uint64_t{e.firstSector} * 8, s) &&
                      (IsExtendedType(e.type) ? HasBootSignature(s) : volumeProbe().BootSectorType(s) != kFsNone);
        if (at4096)
            return 4096;
    }
    return 512;
}

bool LiesInRegion(const CPartInfo& part, const std::vector<CPartInfo>& regions, std::uint64_t diskEnd) {
    const std::uint64_t end = std::min(endOf(part), diskEnd);
    return part.startLba <= end && std::any_of(regions.begin(), regions.end(), [&](const CPartInfo& r) {
        return r.startLba <= part.startLba && end <= endOf(r);
    });
}

void SplitRegionsByPartitions(const std::vector<CPartInfo>& parts, std::vector<CPartInfo>& regions,
                              const CPartInfo& disk, std::uint64_t minSectors) {
    struct Range {
        std::uint64_t start, end;
    };
    std::vector<Range> ranges;
    for (const CPartInfo& r : regions)
        ranges.push_back({r.startLba, endOf(r)});
    // A volume cut short by the disk's end covers the disk up to there.
    const std::uint64_t diskEnd = disk.sectorCount != 0 ? endOf(disk) : kMaxLba;
    for (const CPartInfo& p : parts) {
        const std::uint64_t end = std::min(endOf(p), diskEnd);
        auto it = std::find_if(ranges.begin(), ranges.end(),
                               [&](const Range& r) { return r.start <= p.startLba && end <= r.end; });
        if (it == ranges.end())
            continue;
        Range whole = *it;
        it = ranges.erase(it);
        if (end < whole.end && whole.end - end > minSectors)
            it = ranges.insert(it, Range{end, whole.end});
        if (p.startLba > whole.start && p.startLba - whole.start > minSectors)
            ranges.insert(it, Range{whole.start, p.startLba});
    }
    regions.clear();
    for (const Range& r : ranges) {
        CPartInfo rec = disk;
        rec.startLba = r.start;
        rec.sectorCount = r.end - r.start;
        rec.deviceKind = kDevRegion;
        rec.openPath = disk.openPath;
        regions.push_back(std::move(rec));
    }
}

void WalkExtendedTable(const TableWalk& walk, std::uint64_t tableLba, std::uint64_t extendedStart,
                       std::vector<CPartInfo>& found) {
    // Links are relative to the extended partition's start, logical entries
    // to their own table; both are kept as absolute LBAs here so that a gap
    // is measured between real positions and never covers a partition. A
    // table past the disk's end cannot be read: its link is named instead.
    const std::uint64_t diskEnd = diskEndOf(walk);
    std::set<std::uint64_t> visited;
    std::vector<std::uint64_t> pending{tableLba};
    while (!pending.empty() && visited.size() < kMaxExtendedTables) {
        std::uint64_t lba = pending.back();
        pending.pop_back();
        if (!visited.insert(lba).second)
            continue;  // a chain that loops back
        Sector s;
        if (!readSector(walk.handle, lba, s) || !HasBootSignature(s))
            continue;
        std::uint64_t pos = lba;
        // The volume an entry that names none stands over, when the table
        // is one (not a volume's boot code): taken as a logical one there.
        auto volumeInstead = [&](const MbrEntry& e, std::uint64_t at, std::uint64_t count) {
            const FileSysType fs = volumeAt(walk, at, count);
            if (fs == kFsNone)
                return false;
            addGap(walk, pos, at, found);
            addEntry(walk, at, count, found);
            noteOddType(walk, at, e.type, fs);
            pos = std::max(pos, at + count);
            return true;
        };
        for (int i = 0; i < 4; ++i) {
            MbrEntry e = ReadMbrEntry(s, i);
            std::uint64_t first = std::uint64_t{e.firstSector} * walk.sectorScale;
            std::uint64_t count = std::uint64_t{e.sectorCount} * walk.sectorScale;
            const bool set = walk.anyEntryType && e.firstSector != 0 && e.sectorCount != 0;
            if (e.type == 0) {
                if (set && count >= walk.minSectors)
                    (void)volumeInstead(e, lba + first, count);
                continue;
            }
            // A link leads to the next table. One typed so that leads to
            // none is a logical entry whose type byte changed (its volume at
            // its own start), or a link that leads to a volume.
            if (IsExtendedType(e.type) && set && !tableAt(walk, extendedStart + first) &&
                (volumeInstead(e, lba + first, count) || volumeInstead(e, extendedStart + first, count)))
                continue;
            if (IsExtendedType(e.type)) {
                std::uint64_t next = extendedStart + first;
                addGap(walk, pos, next, found);
                if (e.firstSector != 0 && next >= diskEnd)
                    namePastEnd(walk, next, count);
                else if (e.firstSector != 0)
                    pending.push_back(next);
                pos = std::max(pos, next + count);
            } else {
                std::uint64_t start = lba + first;
                addGap(walk, pos, start, found);
                addEntry(walk, start, count, found);
                pos = std::max(pos, start + count);
            }
        }
    }
}

void WalkMbr(std::vector<CPartInfo>& out, const std::vector<CPartInfo>& regions, const TableWalk& walk) {
    Sector s;
    if (!readSector(walk.handle, 0, s))
        return;
    std::vector<CPartInfo> found;
    std::uint64_t pos = 0;
    const std::uint64_t floor = (walk.minSectors + walk.sectorScale - 1) / walk.sectorScale;
    for (int i = 0; i < 4; ++i) {
        MbrEntry e = ReadMbrEntry(s, i);
        std::uint64_t first = std::uint64_t{e.firstSector} * walk.sectorScale;
        std::uint64_t count = std::uint64_t{e.sectorCount} * walk.sectorScale;
        if (!IsPlausibleMbrEntry(e, floor) && !meantAnyway(walk, e, floor))
            continue;
        addGap(walk, pos, first, found);
        // An extended entry over a volume's boot sector rather than a table
        // is that volume: one bit turns NTFS's 0x07 into 0x05 or 0x0F.
        const FileSysType instead = walk.anyEntryType && (IsExtendedType(e.type) || e.type == 0)
                                        ? volumeAt(walk, first, count)
                                        : kFsNone;
        if (instead != kFsNone) {
            addEntry(walk, first, count, found);
            noteOddType(walk, first, e.type, instead);
        } else if (IsExtendedType(e.type) && first >= diskEndOf(walk)) {
            namePastEnd(walk, first, count);  // one name for it and the logical ones it holds
        } else if (IsExtendedType(e.type)) {
            WalkExtendedTable(walk, first, first, found);
        } else {
            addEntry(walk, first, count, found);
        }
        pos = std::max(pos, first + count);
    }
    // A volume starts at one place once: a primary entry over a logical
    // one's volume, or two entries at one start, would list it twice.
    std::vector<CPartInfo> once;
    for (CPartInfo& rec : found)
        if (rec.fileSysType == kFsNone || std::none_of(once.begin(), once.end(), [&](const CPartInfo& p) {
                return p.fileSysType != kFsNone && p.startLba == rec.startLba;
            }))
            once.push_back(std::move(rec));
    found = std::move(once);
    std::vector<CPartInfo> kept;
    keepInRegions(found, regions, walk, kept);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CPartInfo& a, const CPartInfo& b) { return a.startLba < b.startLba; });
    for (CPartInfo& r : kept)
        out.push_back(std::move(r));
}

namespace {

std::uint32_t crc32Of(ByteView bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// What a GPT header that passes its own check says of its entry array.
struct GptHeader {
    std::uint64_t alternateLba = 0;  // in table sectors
    std::uint64_t entriesLba = 0;    // in table sectors
    std::uint32_t entryCount = 0;
    std::uint32_t entriesCrc = 0;
};

// The header in the table sector at `lba` (512-byte LBA): its signature and
// CRC hold, and its array is one this walk reads whole (entries of 128
// bytes, at most 128 of them); nothing otherwise.
std::optional<GptHeader> readGptHeader(const CDiskHandle& disk, std::uint64_t lba) {
    Sector s;
    if (lba > disk.lastLba || !readSector(disk, lba, s) || !startsWith(s, 0, "EFI PART"))
        return std::nullopt;
    const ByteView b(s);
    const std::uint32_t headerBytes = leAt<std::uint32_t>(b, kGptHeaderSizeOffset);
    if (headerBytes < kGptMinHeaderBytes || headerBytes > kSectorSize)
        return std::nullopt;
    Sector zeroed = s;
    std::fill_n(zeroed.begin() + kGptHeaderCrcOffset, 4, std::byte{0});
    if (crc32Of(ByteView(zeroed).first(headerBytes)) != leAt<std::uint32_t>(b, kGptHeaderCrcOffset))
        return std::nullopt;
    GptHeader h;
    h.alternateLba = leAt<std::uint64_t>(b, kGptAlternateLbaOffset);
    h.entriesLba = leAt<std::uint64_t>(b, kGptEntriesLbaOffset);
    h.entryCount = leAt<std::uint32_t>(b, kGptEntryCountOffset);
    h.entriesCrc = leAt<std::uint32_t>(b, kGptEntriesCrcOffset);
    if (leAt<std::uint32_t>(b, kGptEntrySizeOffset) != kGptEntrySize || h.entryCount == 0 ||
        h.entryCount > kGptEntryCount)
        return std::nullopt;
    return h;
}

bool entriesMatch(ByteView entries, const GptHeader& h) {
    return crc32Of(entries.first(std::size_t{h.entryCount} * kGptEntrySize)) == h.entriesCrc;
}

// The backup header's array (the backup header sits where the primary one
// says, or in the disk's last table sector) into `entries`, when it reads
// whole and its CRC holds.
bool readBackupGptEntries(const TableWalk& walk, const std::optional<GptHeader>& primary,
                          std::vector<std::byte>& entries) {
    const std::uint64_t scale = walk.sectorScale;
    std::vector<std::uint64_t> places;
    if (primary && primary->alternateLba != 0 && primary->alternateLba <= walk.handle.lastLba / scale)
        places.push_back(primary->alternateLba * scale);
    if (walk.handle.lastLba + 1 >= 2 * scale)
        places.push_back(((walk.handle.lastLba + 1) / scale - 1) * scale);
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0 && places[i] == places[0])
            continue;
        const std::optional<GptHeader> backup = readGptHeader(walk.handle, places[i]);
        if (!backup || backup->entriesLba == 0 || backup->entriesLba > walk.handle.lastLba / scale)
            continue;
        std::fill(entries.begin(), entries.end(), std::byte{0});
        const std::uint32_t sectors =
            static_cast<std::uint32_t>((std::size_t{backup->entryCount} * kGptEntrySize + kSectorSize - 1) / kSectorSize);
        if (ReadSectors(walk.handle, std::span(entries).first(std::size_t{sectors} * kSectorSize),
                        backup->entriesLba * scale, sectors) &&
            entriesMatch(entries, *backup))
            return true;
    }
    return false;
}

}  // namespace

void WalkGpt(std::vector<CPartInfo>& out, const std::vector<CPartInfo>& regions, const TableWalk& walk) {
    const std::uint64_t scale = walk.sectorScale;
    std::vector<std::byte> entries(std::size_t{kGptEntrySectors} * kSectorSize);
    // The array at LBA 2 when its header vouches for it; else the backup at
    // the disk's end when its header does (it survives a wiped or failing
    // start of the disk); else the array at LBA 2 as it stands.
    const std::optional<GptHeader> primary = readGptHeader(walk.handle, scale);
    const bool primaryRead = ReadSectors(walk.handle, entries, 2 * scale, kGptEntrySectors);
    if (!primaryRead || !primary || !entriesMatch(entries, *primary)) {
        std::vector<std::byte> backup(entries.size());
        if (readBackupGptEntries(walk, primary, backup))
            entries.swap(backup);
        else if (!primaryRead)
            return;
    }
    // Every entry that starts on the disk counts. One whose end lies past
    // the disk (an image cut short, or a damaged end) or before its first
    // LBA is measured by its volume (entryRecord), and never costs the
    // entries after it.
    const std::uint64_t diskEnd = diskEndOf(walk);
    std::vector<CPartInfo> found;
    for (std::size_t i = 0; i < kGptEntryCount; ++i) {
        ByteView entry = ByteView(entries).subspan(i * kGptEntrySize, kGptEntrySize);
        std::uint64_t first = leAt<std::uint64_t>(entry, kGptEntryOffsetStart);
        std::uint64_t last = leAt<std::uint64_t>(entry, kGptEntryOffsetEnd);
        if (first == 0)
            continue;
        std::uint64_t count = 0;  // no end
        if (last >= first) {
            const std::uint64_t units = last - first + 1;
            if (units - 1 < walk.minSectors / scale + (walk.minSectors % scale != 0 ? 1 : 0))
                continue;  // not above the floor
            count = units > kMaxLba / scale ? kMaxLba : units * scale;
        }
        if (first > (diskEnd - 1) / scale) {
            namePastEnd(walk, first > kMaxLba / scale ? kMaxLba : first * scale, count);
            continue;
        }
        std::uint64_t start = first * scale;
        // Its start first: no boot sector of a volume outside them is read.
        CPartInfo probe;
        probe.startLba = start;
        if (!LiesInRegion(probe, regions, diskEnd))
            continue;
        // A volume starts at one place once: a second entry there (a
        // damaged copy whose end is gone) would list it twice.
        if (std::any_of(found.begin(), found.end(), [&](const CPartInfo& p) { return p.startLba == start; }))
            continue;
        std::optional<CPartInfo> rec = entryRecord(walk, start, count);
        if (rec && LiesInRegion(*rec, regions, diskEnd))
            found.push_back(std::move(*rec));
    }
    std::vector<CPartInfo> left = regions;
    SplitRegionsByPartitions(found, left, walk.disk, walk.minSectors);
    for (CPartInfo& r : found)
        out.push_back(std::move(r));
    for (CPartInfo& r : left)
        out.push_back(std::move(r));
}

bool ReadPartitionTable(const CPartInfo& disk, const std::vector<CPartInfo>& regions, std::vector<CPartInfo>& out,
                        std::uint64_t minSectors, std::vector<std::uint64_t>* pastEnd,
                        std::vector<OddTypedEntry>* oddTypes) {
    CDiskHandle handle;
    if (!OpenPartImage(disk, handle))
        return false;
    Sector s;
    MbrEntry first;
    bool usable = readSector(handle, 0, s) && HasBootSignature(s);
    if (usable) {
        first = ReadMbrEntry(s, 0);
        // An entry whose first sector is 0 points at the table itself (an
        // extended one would make the chain loop): the walks drop it, and a
        // damaged first entry does not cost the sound ones beside it.
        // An empty entry over a volume counts too (its type byte lost to a
        // flipped bit), in a table rather than a volume's boot code.
        const bool table = volumeProbe().BootSectorType(s) == kFsNone;
        bool anySound = false;
        for (int i = 0; i < 4 && !anySound; ++i) {
            const MbrEntry e = ReadMbrEntry(s, i);
            Sector boot;
            anySound = (e.type != 0 && e.firstSector != 0) ||
                       (table && e.type == 0 && e.firstSector != 0 && e.sectorCount != 0 &&
                        readSector(handle, e.firstSector, boot) && volumeProbe().BootSectorType(boot) != kFsNone);
        }
        usable = first.type != kTypeDynamicDisk && anySound;
    }
    if (!usable) {
        CloseDisk(handle);
        return false;
    }
    TableWalk walk{disk, handle, DetectTableSectorSize(handle, s) / kSectorSize, minSectors};
    // A volume without a table: the bytes where entries would be are its
    // boot code, and only entries that look plausible are taken.
    if (volumeProbe().BootSectorType(s) == kFsNone) {
        walk.pastEnd = pastEnd;
        walk.anyEntryType = true;
        walk.oddTypes = oddTypes;
    }
    if (first.type == kTypeProtectiveGpt && first.firstSector != 0)
        WalkGpt(out, regions, walk);
    else
        WalkMbr(out, regions, walk);
    CloseDisk(handle);
    return true;
}

bool ReadBootSectorCopy(const CDiskHandle& disk, std::uint64_t lba, CPartInfo& part) {
    Sector s;
    std::uint64_t from = lba;
    bool ok = volumeProbe().ReadBootSector(disk, lba, part.sectorCount, s, from);
    std::memcpy(part.bootSector.data(), s.data(), s.size());
    return ok;
}

void SetVolumeSerial(CPartInfo& part) {
    ByteView b = asBytes(part.bootSector.data(), part.bootSector.size());
    switch (part.fileSysType) {
    case kFsExfat: part.volumeSerial = leAt<std::uint32_t>(b, 100); break;
    case kFsFat16: part.volumeSerial = leAt<std::uint32_t>(b, 39); break;
    case kFsFat32: part.volumeSerial = leAt<std::uint32_t>(b, 67); break;
    case kFsNtfs: part.volumeSerial = leAt<std::uint32_t>(b, 72); break;
    default: part.volumeSerial = 0; break;
    }
}

const char* FileSysTypeName(FileSysType type) {
    switch (type) {
    case kFsNtfs: return "NTFS";
    case kFsFat16: return "FAT16";
    case kFsFat32: return "FAT32";
    case kFsExfat: return "exFat";
    default: return "";
    }
}

namespace {

// The type the table entry claims, read with the boot sector's OEM name.
FileSysType typeFromEntry(std::uint8_t type, ByteView boot) {
    bool exfat = startsWith(boot, 3, "EXFAT");
    bool ntfs = startsWith(boot, 3, "NTFS");
    if (type == 0x07 && !exfat)
        return kFsNtfs;
    if (type == 0x17 || ntfs)
        return kFsNtfs;
    switch (type) {
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E: return kFsFat16;
    case 0x07: return kFsExfat;
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: return kFsFat32;
    default: return kFsNone;
    }
}

}  // namespace

bool FillRecordFromMbrEntry(CPartInfo& part, const MbrEntry& entry, const CDiskHandle& disk, std::uint64_t baseLba) {
    part.active = entry.bootFlag == 0x80 ? 1 : 0;
    part.tableEntryKind = IsExtendedType(entry.type) ? 2 : 3;
    part.startLba = baseLba + entry.firstSector;
    part.sectorCount = entry.sectorCount;
    part.deviceKind = kDevPartition;
    part.openPath = disk.path;
    part.deviceSectorCount = disk.lastLba + 1;
    if (part.tableEntryKind == 3 && !ReadBootSectorCopy(disk, part.startLba, part))
        return false;
    ByteView boot = asBytes(part.bootSector.data(), part.bootSector.size());
    FileSysType fromBoot = volumeProbe().BootSectorType(boot);
    part.fileSysType = fromBoot != kFsNone ? fromBoot : typeFromEntry(entry.type, boot);
    part.fsName = FileSysTypeName(part.fileSysType);
    if (part.fileSysType != kFsNone)
        volumeProbe().ReadVolumeLabel(disk, part);
    SetVolumeSerial(part);
    if (part.label.empty())
        part.label = GetLangText("LocalDisk");
    return true;
}

void AddPartsFromEbrSectors(std::vector<CPartInfo>& list, const std::vector<FoundStructureSector>& found,
                            const CDiskHandle& disk, std::uint64_t minSectors) {
    for (const FoundStructureSector& f : found) {
        if (f.kind != kFoundEbr)
            continue;
        ByteView sector = asBytes(f.sector.data(), f.sector.size());
        for (int i = 0; i < 4; ++i) {
            MbrEntry e = ReadMbrEntry(sector, i);
            // An entry that names no volume over one: an empty one whose
            // start and size are set, or one typed extended in the logical
            // entry's slot (the first: the link stands after it). Its type
            // byte lost to a flipped bit does not lose the volume.
            const bool odd = (e.type == 0 || (i == 0 && IsExtendedType(e.type))) && e.firstSector != 0 &&
                             e.sectorCount != 0 && e.sectorCount >= minSectors &&
                             (e.bootFlag == 0 || e.bootFlag == 0x80);
            if (!odd && (!IsPlausibleMbrEntry(e, minSectors) || IsExtendedType(e.type)))
                continue;
            std::uint64_t start = f.lba + e.firstSector;
            if (std::any_of(list.begin(), list.end(), [&](const CPartInfo& p) { return p.startLba == start; }))
                continue;
            CPartInfo rec;
            MbrEntry asVolume = e;
            if (odd)
                asVolume.type = 0;  // read as a volume, never as a link
            if (!FillRecordFromMbrEntry(rec, asVolume, disk, f.lba))
                continue;
            if (volumeProbe().BootSectorType(asBytes(rec.bootSector.data(), rec.bootSector.size())) == kFsNone)
                continue;
            list.push_back(std::move(rec));
        }
    }
}
